// Real motion data through every integration method and every smoothing algorithm: what
// loggers and cameras give in ordinary use (phone logs with jitter and dropped samples, logs
// that run before and past their video, flight logs with dropouts, impacts, motor vibration,
// potholes, steady pans, a still camera) costs nothing, and the faults of a logger (blocks of
// samples sent twice, a clock set back by a few periods, bad first readings) cost no more than a
// small fraction of a degree, with one warning. Each clip comes from a generator that shares no
// code with the core (real_motion_clips.hpp), with its true path.
//
// Every clip renders every frame stabilised (a loss of up to half a second is bridged; only
// longer ones leave frames without motion), and a clip that is not damaged loads without a
// warning but the row's. Where a loss or a fault touches a clip, its camera and view stay within
// the row's bound of those the same clip gives without it through the same method; each clean
// clip's plain gyroscope integration follows its true path, and where the row says so, every
// method's camera does.
#include "motion_manager_support.hpp"
#include "real_motion_clips.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace gs = vantorix_core::gyro_source;
namespace rm = real_motion;
using motion_support::degrees_between;
using motion_support::frame_ms;
using motion_support::Frames;
using motion_support::Warnings;
using vantorix_core::CoreManager;
using vantorix_core::OrientationMap;

struct Row {
    const char* name;
    std::function<rm::Clip()> make;
    // The loss or fault, applied to the clip; none for a clip that is only legitimate data.
    std::function<void(rm::Clip&)> damage = nullptr;
    // How far (degrees) the damaged clip's camera and view may lie from the clean clip's.
    double bound_deg = 0.0;
    // What the one warning of the damaged clip says; none for no warning.
    const char* warned = nullptr;
    // Clip time that no motion reaches (ms): the frames farther into it than eight sample
    // periods are refused.
    std::vector<std::pair<double, double>> without_motion_ms{};
    // Samples are lost: the clean clip's view (smoothed over the motion they held) is not the
    // damaged clip's.
    bool loses_time = false;
    // Frames this close to the start are not compared: the damage is there (ms).
    double compared_from_ms = 0.0;
    // How far (degrees) the clean clip's camera may lie from its true path through every
    // method; not checked where 0.
    double truth_deg = 0.0;
    // The video's length where it is not the samples' (ms): a logger that ran before and past it.
    double video_ms = 0.0;
    // What the one warning of the clean clip says; none for no warning.
    const char* clean_warned = nullptr;
    // The camera turns farther than a fixed camera sees: under "Fixed camera" its frames show
    // nothing of the scene.
    bool turns_away = false;
};

rm::Clip clip_of(const rm::Motion& motion, double rate_hz, double jitter, double seconds = 4.0) {
    return rm::make_clip(motion, {.rate_hz = rate_hz, .jitter = jitter, .seconds = seconds});
}

// Drops [at_ms, at_ms + length_ms) of each pair.
std::function<void(rm::Clip&)> drops(std::vector<std::pair<double, double>> losses) {
    return [losses](rm::Clip& c) {
        for (const auto& [at, length] : losses) rm::drop(c, at, length);
    };
}

constexpr double kPhone = 0.3;  // the jitter of a phone logger's sampling instants

// The body's axes: the camera starts level with body y up, so a turn about it is a yaw, about
// x a tilt and about z (the view axis) a roll.
const Eigen::Vector3d kYaw = Eigen::Vector3d::UnitY();
const Eigen::Vector3d kTilt = Eigen::Vector3d::UnitX();
const Eigen::Vector3d kRoll = Eigen::Vector3d::UnitZ();

// A phone log that starts `early_ms` before the video and stops as long after its 4 s.
rm::Clip log_past_video(double rate_hz, double early_ms) {
    const double period = 1000.0 / rate_hz;
    return rm::make_clip(rm::panning_phone(), {.rate_hz = rate_hz,
                                               .jitter = kPhone,
                                               .seconds = (4000.0 + 2.0 * early_ms + period) / 1000.0,
                                               .start_ms = -early_ms});
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // Phone logs drop 100-300 ms of samples now and then.
        {"phone_50_hz_drops", [] { return clip_of(rm::panning_phone(), 50.0, kPhone); },
         drops({{1000.0, 120.0}, {2600.0, 300.0}}), 1.5, nullptr, {}, true},
        {"phone_100_hz_drops", [] { return clip_of(rm::panning_phone(), 100.0, kPhone); },
         drops({{800.0, 100.0}, {1900.0, 200.0}, {3000.0, 300.0}}), 1.5, nullptr, {}, true},
        {"phone_200_hz_drops", [] { return clip_of(rm::panning_phone(), 200.0, kPhone); },
         drops({{1200.0, 150.0}, {2700.0, 300.0}}), 1.5, nullptr, {}, true},
        {"phone_25_hz_jitter", [] { return clip_of(rm::panning_phone(), 25.0, kPhone); }, nullptr},
        // Past the bridge: the frames inside the loss have no motion, and it is said.
        {"phone_100_hz_drop_of_800_ms", [] { return clip_of(rm::panning_phone(), 100.0, kPhone); },
         drops({{1500.0, 800.0}}), 360.0, "held the orientation across a gap", {{1500.0, 2300.0}}, true},
        // Flight logs drop out for 1-10 ms; a frame lies inside the longest dropout.
        {"flight_log_2_khz_dropouts", [] { return clip_of(rm::racing_drone(4.0), 2000.0, 0.0); },
         drops({{700.0, 1.0}, {1600.0, 4.0}, {2895.0, 10.0}}), 0.3, nullptr, {}, true},
        {"flight_log_8_khz_dropouts", [] { return clip_of(rm::racing_drone(4.0), 8000.0, 0.0, 2.0); },
         drops({{500.0, 1.0}, {1100.0, 3.0}, {1596.0, 10.0}}), 0.3, nullptr, {}, true},
        // Impacts of 8-16 g for 5-20 ms are motion.
        {"mountain_bike_1_khz_12_g_10_ms", [] { return clip_of(rm::mountain_bike(12.0, 10.0), 1000.0, 0.0); }, nullptr},
        {"mountain_bike_400_hz_16_g_5_ms", [] { return clip_of(rm::mountain_bike(16.0, 5.0), 400.0, 0.0); }, nullptr},
        {"mountain_bike_200_hz_8_g_20_ms", [] { return clip_of(rm::mountain_bike(8.0, 20.0), 200.0, kPhone); }, nullptr},
        {"running_200_hz_10_g_15_ms", [] { return clip_of(rm::running(10.0, 15.0), 200.0, kPhone); }, nullptr},
        {"car_100_hz_potholes", [] { return clip_of(rm::car(), 100.0, kPhone); }, nullptr},
        // Motor vibration of ±4 g.
        {"drone_1_khz_vibration", [] { return clip_of(rm::drone(4.0), 1000.0, 0.0); }, nullptr},
        {"drone_2_khz_vibration", [] { return clip_of(rm::drone(4.0), 2000.0, 0.0); }, nullptr},
        // Samples sent twice: passed over.
        {"resent_1_sample", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::resend(c, 1500.0, 1); }, 0.15, "sent again"},
        {"resent_8_samples", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::resend(c, 1500.0, 8); }, 0.15, "sent again"},
        {"resent_16_samples", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::resend(c, 1500.0, 16); }, 0.15, "sent again"},
        {"resent_32_samples", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::resend(c, 1500.0, 32); }, 0.15, "sent again"},
        {"resent_64_samples", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::resend(c, 1500.0, 64); }, 0.15, "sent again"},
        // A clock set back by a few periods: re-based.
        {"clock_back_3_periods", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::set_clock_back(c, 1500.0, 3.0); }, 0.15, "fell back by 3"},
        {"clock_back_5_periods", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::set_clock_back(c, 1500.0, 5.0); }, 0.15, "fell back by 5"},
        {"clock_back_8_periods", [] { return clip_of(rm::hand_held(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::set_clock_back(c, 1500.0, 8.0); }, 0.15, "fell back by 8"},
        {"clock_back_12_periods_at_200_hz", [] { return clip_of(rm::hand_held(), 200.0, 0.0); },
         [](rm::Clip& c) { rm::set_clock_back(c, 1500.0, 60.0); }, 0.15, "fell back by 60"},
        // Bad readings where a rolling clip begins.
        {"rolling_ten_first_gyro_1e308", [] { return clip_of(rm::rolling(), 1000.0, 0.0); },
         [](rm::Clip& c) { rm::spoil_first_gyro(c, 10); }, 0.1, "readings", {}, false, 60.0},
        // Steady pans, slow and fast, about each axis: the accelerometer reads gravity alone, and
        // a steady turn is no bias of the gyroscope. About a horizontal axis, gravity turns in
        // the body's axes: a low-passed reading that stood still in them would lag the turn, and a
        // tilt correction towards it pull the camera after it, farther the longer the pan.
        {.name = "pan_yaw_5_dps_for_10_s", .make = [] { return clip_of(rm::steady_pan(kYaw, 5.0), 200.0, kPhone, 10.0); },
         .truth_deg = 0.5, .turns_away = true},
        {.name = "pan_yaw_30_dps", .make = [] { return clip_of(rm::steady_pan(kYaw, 30.0), 200.0, kPhone); },
         .truth_deg = 0.5, .turns_away = true},
        {.name = "pan_tilt_30_dps", .make = [] { return clip_of(rm::steady_pan(kTilt, 30.0), 200.0, kPhone); },
         .truth_deg = 0.5, .turns_away = true},
        {.name = "pan_roll_30_dps", .make = [] { return clip_of(rm::steady_pan(kRoll, 30.0), 200.0, kPhone); },
         .truth_deg = 0.5, .turns_away = true},
        {.name = "pan_tilt_30_dps_for_10_s", .make = [] { return clip_of(rm::steady_pan(kTilt, 30.0), 200.0, kPhone, 10.0); },
         .truth_deg = 0.5, .turns_away = true},
        {.name = "pan_yaw_90_dps", .make = [] { return clip_of(rm::steady_pan(kYaw, 90.0), 200.0, kPhone); },
         .truth_deg = 0.5, .turns_away = true},
        // A camera on a tripod: still, and still in the view.
        {.name = "still_200_hz", .make = [] { return clip_of(rm::still(), 200.0, kPhone); }, .truth_deg = 0.5},
        // A phone logger runs before and after its video: an ordinary drop in it keeps its time.
        {.name = "phone_log_past_its_video_100_hz_drop", .make = [] { return log_past_video(100.0, 150.0); },
         .damage = drops({{2000.0, 290.0}}), .bound_deg = 1.5, .loses_time = true, .video_ms = 4000.0,
         .clean_warned = "is different than video duration"},
        {.name = "phone_log_past_its_video_50_hz_drop", .make = [] { return log_past_video(50.0, 100.0); },
         .damage = drops({{2000.0, 200.0}}), .bound_deg = 1.5, .loses_time = true, .video_ms = 4000.0,
         .clean_warned = "is different than video duration"},
        {.name = "phone_log_past_its_video_200_hz_two_drops", .make = [] { return log_past_video(200.0, 150.0); },
         .damage = drops({{1200.0, 120.0}, {2700.0, 180.0}}), .bound_deg = 1.5, .loses_time = true,
         .video_ms = 4000.0, .clean_warned = "is different than video duration"},
        // Losses of up to half a second are bridged, the longest too.
        {"phone_100_hz_drop_of_495_ms", [] { return clip_of(rm::panning_phone(), 100.0, kPhone); },
         drops({{1500.0, 495.0}}), 3.0, nullptr, {}, true},
        {"phone_100_hz_drop_of_500_ms", [] { return clip_of(rm::panning_phone(), 100.0, kPhone); },
         drops({{1505.0, 500.0}}), 3.0, nullptr, {}, true},
        {"phone_50_hz_drop_of_485_ms", [] { return clip_of(rm::panning_phone(), 50.0, kPhone); },
         drops({{1495.0, 485.0}}), 3.0, nullptr, {}, true},
        {"phone_50_hz_drop_of_500_ms", [] { return clip_of(rm::panning_phone(), 50.0, kPhone); },
         drops({{1510.0, 500.0}}), 3.0, nullptr, {}, true},
    };
    return table;
}

const rm::Clip& clean_clip(const Row& row) {
    static std::map<std::string, rm::Clip> made;
    auto it = made.find(row.name);
    if (it == made.end()) it = made.emplace(row.name, row.make()).first;
    return it->second;
}

OrientationMap record_of(const rm::Clip& c) {
    OrientationMap out;
    for (const auto& [key, q] : c.recorded) out[key] = vbase::Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()};
    return out;
}

// The video a clip is filmed with: as long as its samples last by the span rule, whole frames.
struct Video {
    double ms = 0.0;
    std::uint64_t frames = 0;
};
Video video_of(const rm::Clip& c, const Row& row) {
    const double n = static_cast<double>(c.samples.size());
    const double ms = row.video_ms > 0.0 ? row.video_ms
                                         : (n + 1.0) / n * (c.samples.back().timestamp_ms - c.samples.front().timestamp_ms);
    return {ms, static_cast<std::uint64_t>(std::floor(ms / 1000.0 * motion_support::kFps))};
}

Eigen::Quaterniond eigen(const vbase::Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }

// How far (degrees) the camera lies from the true path at each frame from `first` on, after
// the turn that matches them at that frame: what an integration loses of the true path.
std::vector<double> from_truth(const Frames& f, const rm::Clip& c, std::size_t first) {
    const Eigen::Quaterniond at_start = eigen(f.camera[first]) * c.truth(frame_ms(first)).conjugate();
    std::vector<double> out;
    for (std::size_t i = first; i < f.camera.size(); ++i) {
        out.push_back(rm::degrees_between(eigen(f.camera[i]) * c.truth(frame_ms(i)).conjugate(), at_start));
    }
    return out;
}

double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The most that `damaged` lies farther from the true path than `clean` at any frame from
// `first` on (degrees).
double farther_from_truth(const Frames& damaged, const Frames& clean, const rm::Clip& c, std::size_t first) {
    const std::vector<double> d = from_truth(damaged, c, first), e = from_truth(clean, c, first);
    double worst = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) worst = std::max(worst, d[i] - e[i]);
    return worst;
}

double worst_apart(const std::vector<vbase::Quat>& a, const std::vector<vbase::Quat>& b, std::size_t first) {
    double worst = 0.0;
    for (std::size_t i = first; i < a.size(); ++i) worst = std::max(worst, degrees_between(a[i], b[i]));
    return worst;
}

std::string texts(const Warnings& w) {
    std::string out;
    for (const auto& e : w) out += "\n  " + e.message;
    return out;
}

// `warned` holds one warning for each text of `said` that is given, in order, each saying its text.
void expect_warnings(const Warnings& warned, std::initializer_list<const char*> said) {
    std::vector<const char*> expected;
    for (const char* text : said) {
        if (text) expected.push_back(text);
    }
    ASSERT_EQ(warned.size(), expected.size()) << texts(warned);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NE(warned[k].message.find(expected[k]), std::string::npos) << texts(warned);
    }
}

// gcc marks an AddressSanitizer build with a macro, clang with a feature test. There, where
// rendering a frame takes twenty times as long, the table runs under one smoothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t kFixedCamera = 3;
constexpr std::size_t kEverySmoothing[] = {0, 1, 2, kFixedCamera};
constexpr std::size_t kDefaultSmoothing[] = {1};
constexpr std::span<const std::size_t> kSmoothings =
    kSanitized ? std::span<const std::size_t>(kDefaultSmoothing) : std::span<const std::size_t>(kEverySmoothing);
const char* const kMethodNames[] = {"none", "complementary", "vqf", "simple_gyro", "simple_gyro_accel", "mahony",
                                    "madgwick"};

class RealMotion : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealMotion, CostsNothingAndFaultsCostTheirSamplesOnly) {
    const std::size_t method = GetParam();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const rm::Clip& clean = clean_clip(row);
        const Video video = video_of(clean, row);
        const OrientationMap clean_record = record_of(clean);
        const motion_support::Footage clean_footage{
            .samples = clean.samples, .recorded = &clean_record, .video_ms = video.ms, .frames = video.frames};

        // The clip as it is: no warning (but the row's), every frame stabilised.
        Warnings warned;
        const auto reference = motion_support::loaded_manager(clean_footage, method, {}, warned);
        // A fixed camera on a drone that flips looks away from what it filmed, and such frames
        // are refused whatever the data; a loss costs no frame the clean clip stabilises.
        std::vector<Frames> expected;
        std::vector<std::vector<std::uint64_t>> clean_refused;
        for (const std::size_t smoothing : kSmoothings) {
            motion_support::recompute(*reference, smoothing, warned);
            expected.push_back(motion_support::frames_of(*reference, video.frames));
            clean_refused.push_back(motion_support::unstabilised_frames(*reference, video.frames));
            if (!row.damage && !(row.turns_away && smoothing == kFixedCamera)) {
                EXPECT_EQ(clean_refused.back(), std::vector<std::uint64_t>{}) << "smoothing " << smoothing;
            }
        }
        expect_warnings(warned, {row.clean_warned});
        // The camera follows the true path.
        if (row.truth_deg > 0.0) {
            EXPECT_LE(largest(from_truth(expected.front(), clean, 0)), row.truth_deg);
        }
        // The gyroscope alone follows the true path at every sample: the readings and the path
        // agree.
        if (method == gs::kIntegrationSimpleGyro) {
            const auto g = reference->gyro->read();
            const auto& q = g->quaternions;
            const Eigen::Quaterniond at_start = eigen(q.begin()->second) * clean.truth(q.begin()->first / 1000.0).conjugate();
            double worst = 0.0;
            for (const auto& [key, orientation] : q) {
                worst = std::max(worst, rm::degrees_between(eigen(orientation) * clean.truth(key / 1000.0).conjugate(), at_start));
            }
            EXPECT_LT(worst, 0.05);
        }
        if (!row.damage) continue;

        rm::Clip spoilt = clean;
        row.damage(spoilt);
        const OrientationMap spoilt_record = record_of(spoilt);
        const auto m = motion_support::loaded_manager(
            {.samples = spoilt.samples, .recorded = &spoilt_record, .video_ms = video.ms, .frames = video.frames},
            method, {}, warned);
        // Frames farther into clip time without motion than the bridging distance of the samples'
        // spacing are refused; frames outside it are not. Those within a spacing of the line
        // between may be either.
        const double spacing = clean.period_ms;
        const auto refusal = [&](std::uint64_t i) -> std::optional<bool> {
            for (const auto& [from, to] : row.without_motion_ms) {
                if (frame_ms(i) > from + 9.0 * spacing && frame_ms(i) < to - 9.0 * spacing) return true;
                if (frame_ms(i) > from + 7.0 * spacing && frame_ms(i) < to - 7.0 * spacing) return std::nullopt;
            }
            return false;
        };
        const auto first = static_cast<std::size_t>(std::ceil(row.compared_from_ms / 1000.0 * motion_support::kFps));
        for (std::size_t k = 0; k < kSmoothings.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "smoothing " << kSmoothings[k]);
            Warnings all = warned;
            motion_support::recompute(*m, kSmoothings[k], all);
            expect_warnings(all, {row.clean_warned, row.warned});
            const std::vector<std::uint64_t> unstabilised = motion_support::unstabilised_frames(*m, video.frames);
            for (std::uint64_t i = 0; i < video.frames; ++i) {
                const bool is = std::binary_search(unstabilised.begin(), unstabilised.end(), i);
                const bool clean_is = std::binary_search(clean_refused[k].begin(), clean_refused[k].end(), i);
                if (const std::optional<bool> expect = refusal(i)) {
                    EXPECT_EQ(is, *expect || clean_is) << "frame " << i;
                }
            }
            const Frames got = motion_support::frames_of(*m, video.frames);
            EXPECT_LE(farther_from_truth(got, expected[k], clean, first), row.bound_deg)
                << "the true path: " << largest(from_truth(got, clean, first)) << "° off, the clean clip "
                << largest(from_truth(expected[k], clean, first)) << "°";
            // Where no time is lost, the camera and the view are the clean clip's too.
            if (!row.loses_time) {
                EXPECT_LE(worst_apart(got.camera, expected[k].camera, first), row.bound_deg);
                EXPECT_LE(worst_apart(got.view, expected[k].view, first), row.bound_deg);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, RealMotion, ::testing::Range<std::size_t>(0, gs::kIntegrationMadgwick + 1),
                         [](const auto& info) { return std::string(kMethodNames[info.param]); });

}  // namespace
