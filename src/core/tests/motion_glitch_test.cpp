// Damage to the motion data of an otherwise sound clip of a hand-held camera: faulty readings,
// time stamps out of line, a clock jump and a gap. Through every integration method and every
// smoothing algorithm the damage costs the samples it touches, with one warning that names it:
// where it loses no time (a clock jump that the video's duration leaves no time for among
// them), outside a few tens of milliseconds around it the camera path, the stabilised view
// and the zoom are those of the clean clip; where time is lost, the frames before it are
// those of the clean clip, the camera makes no turn across it that its neighbouring samples
// do not show, after it the camera moves as the clean clip's does at the same video time,
// and the view is steady again. No frame renders black, and the zoom stays within its limit.
#include "imu_integration_streams.hpp"
#include "motion_manager_support.hpp"

#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/stabilization/frame_transform.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

using imu_test::sensor_from_body;
using motilog::IMUData;
using motilog::Vector3d;
using vantorix_core::CoreManager;
using vantorix_core::OrientationMap;
using vantorix_core::TelemetryFileMetadata;
using vbase::Quat;
namespace gs = vantorix_core::gyro_source;
namespace st = vantorix_core::stabilization;

constexpr double kRateHz = 800.0;
constexpr double kPeriodMs = 1000.0 / kRateHz;
constexpr double kDurationMs = 4000.0;
constexpr std::uint64_t kFrames = 120;
constexpr double kG = 9.81;
using motion_support::kFps;
using motion_support::kHeight;
using motion_support::kWidth;
using motion_support::kZoomLimit;
// The faulty readings start at sample 932 (1165 ms); the clock jump and the gap at sample 699
// (873.75 ms).
constexpr std::size_t kGlitchIndex = 932;
constexpr std::size_t kCutIndex = 699;
constexpr std::size_t kSamples = static_cast<std::size_t>(kDurationMs / kPeriodMs);
// Frames this close to the damage may differ from the clean clip's.
constexpr double kNearMs = 50.0;
constexpr double kToleranceDeg = 0.1;

// A hand-held camera: hand shake of 6 to 9 Hz about all three axes (about a degree), a slow
// sway, and a steady roll drift of 3.4 °/s; body rates in rad/s.
Eigen::Vector3d body_rate(double t) {
    constexpr double kTwoPi = 6.283185307179586;
    return {0.60 * std::sin(kTwoPi * 6.3 * t) + 0.15 * std::sin(kTwoPi * 0.9 * t),
            0.52 * std::sin(kTwoPi * 7.6 * t + 1.0) + 0.10 * std::sin(kTwoPi * 0.6 * t + 0.5),
            -0.06 + 0.40 * std::sin(kTwoPi * 8.8 * t + 2.0)};
}

// The true path, integrated in fine steps from a level camera (body y up, a turn of 90° about
// X, where the filters start), and what the camera's sensors read along it: the body rate and
// gravity in the body frame, in sensor axes. The true orientations are also the camera's own
// record, at a quarter of the sample rate.
struct Clip {
    std::vector<IMUData> samples;
    OrientationMap recorded;
};

const Clip& hand_held_clip() {
    static const Clip clip = [] {
        Clip c;
        constexpr int kSubsteps = 16;
        const double dt = 1.0 / kRateHz / kSubsteps;
        Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitX()));
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / kRateHz;
            const Eigen::Vector3d w = body_rate(t) * vbase::kRadToDeg;
            const Eigen::Vector3d a = q.conjugate() * Eigen::Vector3d(0.0, 0.0, kG);
            c.samples.push_back(imu_test::sample(t * 1000.0, sensor_from_body(vbase::Vec3(w.x(), w.y(), w.z())),
                                                 sensor_from_body(vbase::Vec3(a.x(), a.y(), a.z()))));
            if (i % 4 == 0) {
                c.recorded[static_cast<std::int64_t>(i) * 1250] = Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()};
            }
            for (int k = 0; k < kSubsteps; ++k) {
                const Eigen::Vector3d h = body_rate(t + (k + 0.5) * dt) * dt;
                q = (q * Eigen::Quaterniond(Eigen::AngleAxisd(h.norm(), h.normalized()))).normalized();
            }
        }
        return c;
    }();
    return clip;
}

using motion_support::degrees_between;
using motion_support::frame_ms;
using motion_support::Frames;
using motion_support::Options;
using motion_support::recompute;
using motion_support::warnings;
using motion_support::Warnings;

// A manager of the clip through the tables' video, whose 120 frames are the first 4 s of the
// `video_ms` it lasts.
std::unique_ptr<CoreManager> loaded_manager(const Clip& clip, std::size_t method, const Options& options,
                                            Warnings& warned, double video_ms = kDurationMs) {
    return motion_support::loaded_manager({.samples = clip.samples, .recorded = &clip.recorded, .video_ms = video_ms, .frames = kFrames},
                                          method, options, warned);
}

Frames frames_of(const CoreManager& m) { return motion_support::frames_of(m, kFrames); }

std::vector<std::uint64_t> unstabilised_frames(CoreManager& m) { return motion_support::unstabilised_frames(m, kFrames); }

// The camera's turn from its last orientation before `from_ms` to its first at or after
// `to_ms`, and the larger of the turns from the orientation before that one and to the one
// after the other: what the neighbouring samples show. Degrees.
struct TurnAcross {
    double across = 360.0;
    double neighbours = 0.0;
};

TurnAcross turn_across(const CoreManager& m, double from_ms, double to_ms) {
    const auto g = m.gyro->read();
    const OrientationMap& q = g->quaternions;
    const auto after = q.lower_bound(vbase::ms_to_key_truncated(to_ms));
    auto before = q.lower_bound(vbase::ms_to_key_truncated(from_ms));
    if (after == q.end() || std::next(after) == q.end() || before == q.begin() || std::prev(before) == q.begin()) {
        return {};
    }
    --before;
    return {degrees_between(before->second, after->second),
            std::max(degrees_between(std::prev(before)->second, before->second),
                     degrees_between(after->second, std::next(after)->second))};
}

// The mean turn of the view from frame to frame (degrees) over frames [first, last).
double view_motion(const Frames& f, std::uint64_t first, std::uint64_t last) {
    double sum = 0.0;
    for (std::uint64_t i = first + 1; i < last; ++i) sum += degrees_between(f.view[i - 1], f.view[i]);
    return sum / static_cast<double>(last - first - 1);
}

enum class Sensor { Gyroscope, Accelerometer, Time };

// Where time is lost: the video time at which the samples after the damage begin, and how
// much later their stamps put them than the clean clip has their motion (0 where samples were
// lost, the jump where a clock jumped that the video's duration does not say took no time).
// Clip time that no motion data covers, from the last sample before it to the first after it
// (ms; infinite where it runs to an end of the clip), and the spacing of the samples about it.
// The frames farther into it than the bridging distance (eight spacings) have no motion to be
// stabilised by: they show their input and count as unstabilised.
struct Uncovered {
    double after_ms = 0.0;
    double before_ms = 0.0;
    double spacing_ms = kPeriodMs;
};
constexpr double kRecordPeriodMs = 4.0 * kPeriodMs;

struct Loss {
    double resumes_ms = 0.0;
    double lag_ms = 0.0;
    std::vector<Uncovered> uncovered{};
    // The same of the camera's record where it differs: method 0 keys the camera by the record.
    std::optional<std::vector<Uncovered>> record_uncovered{};
};
constexpr std::nullopt_t kNoLoss = std::nullopt;

struct Damage {
    const char* name;
    std::function<void(Clip&)> spoil;
    Sensor sensor;
    const char* named;  // what the one warning says
    // The clean clip's times the damage touches, ms.
    double first_ms = 0.0;
    double last_ms = 0.0;
    std::optional<Loss> loss;
    double video_ms = kDurationMs;
};

void spoil_gyro(Clip& c, std::size_t first, std::size_t count, const Vector3d& v) {
    for (std::size_t k = first; k < first + count; ++k) c.samples[k].gyro = v;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kGlitchMs = static_cast<double>(kGlitchIndex) * kPeriodMs;
const double kCutMs = static_cast<double>(kCutIndex) * kPeriodMs;
const double kLastMs = static_cast<double>(kSamples - 1) * kPeriodMs;
constexpr std::size_t kGapSamples = 1200;  // 1.5 s
constexpr std::int64_t kCutUs = static_cast<std::int64_t>(kCutIndex) * 1250;
constexpr std::int64_t kGapUs = static_cast<std::int64_t>(kGapSamples) * 1250;

// The clock 2 s ahead from sample kCutIndex on; the camera's record shares the samples' clock.
void spoil_by_clock_jump(Clip& c) {
    for (std::size_t k = kCutIndex; k < c.samples.size(); ++k) c.samples[k].timestamp_ms += 2000.0;
    OrientationMap record;
    for (const auto& [t, q] : c.recorded) record[t < kCutUs ? t : t + 2'000'000] = q;
    c.recorded = std::move(record);
}

// 1.5 s of samples and of the record lost from sample kCutIndex on.
void spoil_by_gap(Clip& c) {
    c.samples.erase(c.samples.begin() + static_cast<std::ptrdiff_t>(kCutIndex),
                    c.samples.begin() + static_cast<std::ptrdiff_t>(kCutIndex + kGapSamples));
    c.recorded.erase(c.recorded.lower_bound(kCutUs), c.recorded.lower_bound(kCutUs + kGapUs));
}

// The clock set back by `back_ms` at sample `from`, the samples after it running on at their
// rate; the camera's record keeps its own clock.
void set_clock_back(Clip& c, std::size_t from, double back_ms) {
    for (std::size_t k = from; k < c.samples.size(); ++k) c.samples[k].timestamp_ms -= back_ms;
}
constexpr std::size_t kNinetyPercent = kSamples * 9 / 10;
const double kNinetyPercentMs = static_cast<double>(kNinetyPercent) * kPeriodMs;

// Only `count` samples from kGlitchIndex on are left, spanning `span_ms`, and as many
// orientations of the camera's record at their times.
void keep_few_samples(Clip& c, std::size_t count, double span_ms) {
    std::vector<IMUData> kept(c.samples.begin() + static_cast<std::ptrdiff_t>(kGlitchIndex),
                              c.samples.begin() + static_cast<std::ptrdiff_t>(kGlitchIndex + count));
    OrientationMap record;
    auto entry = c.recorded.lower_bound(static_cast<std::int64_t>(kGlitchIndex) * 1250);
    for (std::size_t k = 0; k < count; ++k, ++entry) {
        kept[k].timestamp_ms = kGlitchMs + span_ms * static_cast<double>(k) / static_cast<double>(count - 1);
        record[vbase::ms_to_key_truncated(kept[k].timestamp_ms)] = entry->second;
    }
    c.samples = std::move(kept);
    c.recorded = std::move(record);
}
Loss few_samples_loss(std::size_t count, double span_ms) {
    const double spacing = span_ms / static_cast<double>(count - 1);
    return Loss{.resumes_ms = kInf,
                .uncovered = {{-kInf, kGlitchMs, spacing}, {kGlitchMs + span_ms, kInf, spacing}}};
}

const Damage kDamages[] = {
    {"gyro_1e308", [](Clip& c) { spoil_gyro(c, kGlitchIndex, 1, {1e308, 1e308, -1e308}); }, Sensor::Gyroscope,
     "readings", kGlitchMs, kGlitchMs, kNoLoss},
    {"ten_gyro_1e308", [](Clip& c) { spoil_gyro(c, kGlitchIndex, 10, {1e308, 1e308, -1e308}); }, Sensor::Gyroscope,
     "readings", kGlitchMs, kGlitchMs + 9 * kPeriodMs, kNoLoss},
    {"ten_gyro_nan", [](Clip& c) { spoil_gyro(c, kGlitchIndex, 10, {1.0, kNaN, 2.0}); }, Sensor::Gyroscope, "readings",
     kGlitchMs, kGlitchMs + 9 * kPeriodMs, kNoLoss},
    {"ten_gyro_inf", [](Clip& c) { spoil_gyro(c, kGlitchIndex, 10, {-kInf, 0.0, 0.0}); }, Sensor::Gyroscope, "readings",
     kGlitchMs, kGlitchMs + 9 * kPeriodMs, kNoLoss},
    {"ten_gyro_1e30", [](Clip& c) { spoil_gyro(c, kGlitchIndex, 10, {0.0, 1e30, 0.0}); }, Sensor::Gyroscope, "readings",
     kGlitchMs, kGlitchMs + 9 * kPeriodMs, kNoLoss},
    {"first_gyro_1e200", [](Clip& c) { spoil_gyro(c, 0, 1, {1e200, 0.0, -1e200}); }, Sensor::Gyroscope, "readings", 0.0,
     0.0, kNoLoss},
    // Beyond any camera's or flight controller's gyroscope, within the range of a double.
    {"gyro_1e4_dps", [](Clip& c) { spoil_gyro(c, kGlitchIndex, 1, {1e4, 0.0, 0.0}); }, Sensor::Gyroscope, "readings",
     kGlitchMs, kGlitchMs, kNoLoss},
    {"gyro_1e5_dps", [](Clip& c) { spoil_gyro(c, kGlitchIndex, 1, {0.0, -1e5, 3e4}); }, Sensor::Gyroscope, "readings",
     kGlitchMs, kGlitchMs, kNoLoss},
    {"last_accelerometer_1e308", [](Clip& c) { c.samples.back().accl = Vector3d{-1e308, 1e308, 1e308}; },
     Sensor::Accelerometer, "accelerometer", kLastMs, kLastMs, kNoLoss},
    {"ten_accelerometer_nan",
     [](Clip& c) {
         for (std::size_t k = kGlitchIndex; k < kGlitchIndex + 10; ++k) c.samples[k].accl = Vector3d{kNaN, 9.0, 1.0};
     },
     Sensor::Accelerometer, "accelerometer", kGlitchMs, kGlitchMs + 9 * kPeriodMs, kNoLoss},
    {"one_stamp_500_ms_early", [](Clip& c) { c.samples[kGlitchIndex].timestamp_ms -= 500.0; }, Sensor::Time, "time",
     kGlitchMs - 500.0, kGlitchMs, kNoLoss},
    {"first_stamp_1_s_late", [](Clip& c) { c.samples.front().timestamp_ms += 1000.0; }, Sensor::Time, "time", 0.0,
     1000.0, kNoLoss},
    {"last_stamp_1_s_early", [](Clip& c) { c.samples.back().timestamp_ms -= 1000.0; }, Sensor::Time, "time",
     kLastMs - 1000.0, kLastMs, kNoLoss},
    {"ten_equal_stamps",
     [](Clip& c) {
         for (std::size_t k = 1; k < 10; ++k) c.samples[kGlitchIndex + k].timestamp_ms = c.samples[kGlitchIndex].timestamp_ms;
     },
     Sensor::Time, "time", kGlitchMs, kGlitchMs + 9 * kPeriodMs, kNoLoss},
    {"ten_reversed_stamps",
     [](Clip& c) {
         for (std::size_t k = 0; k < 5; ++k) {
             std::swap(c.samples[kGlitchIndex + k].timestamp_ms, c.samples[kGlitchIndex + 9 - k].timestamp_ms);
         }
     },
     Sensor::Time, "time", kGlitchMs, kGlitchMs + 9 * kPeriodMs, kNoLoss},
    // The stamps span 6 s of a 4 s video: the clock jumped, and no time passed in the jump.
    {"clock_jump_2_s", spoil_by_clock_jump, Sensor::Time, "the time stamps jumped by 2000 ms", kCutMs, kCutMs,
     kNoLoss},
    // The same stamps in a video as long as they are: the camera held still for 2 s, as far as
    // anything tells.
    {"clock_jump_2_s_in_a_6_s_video", spoil_by_clock_jump, Sensor::Time,
     "held the orientation across a gap of 2000 ms", kCutMs, kCutMs,
     Loss{.resumes_ms = kCutMs + 2000.0,
          .lag_ms = 2000.0,
          .uncovered = {{kCutMs - kPeriodMs, kCutMs + 2000.0}},
          .record_uncovered = {{{870.0, 2875.0, kRecordPeriodMs}}}},
     kDurationMs + 2000.0},
    // Dropped packets or a cut recording: the stamps after the gap are the true times.
    {"gap_1500_ms", spoil_by_gap, Sensor::Time, "held the orientation across a gap of 1500 ms", kCutMs, kCutMs,
     Loss{.resumes_ms = kCutMs + 1500.0,
          .uncovered = {{kCutMs - kPeriodMs, kCutMs + 1500.0}},
          .record_uncovered = {{{870.0, 2375.0, kRecordPeriodMs}}}}},
    // Bad readings where the clip begins: bridged from the samples after them alone.
    {"ten_first_gyro_1e308", [](Clip& c) { spoil_gyro(c, 0, 10, {1e308, 1e308, -1e308}); }, Sensor::Gyroscope,
     "readings", 0.0, 9 * kPeriodMs, kNoLoss},
    // A clock set back, the samples after it running on at their rate: they continue the
    // clip's time at it.
    {"clock_reset_to_0_after_1_s", [](Clip& c) { set_clock_back(c, 800, 1000.0); }, Sensor::Time,
     "fell back by 1000 ms", 1000.0, 1000.0, kNoLoss},
    {"clock_back_200_ms", [](Clip& c) { set_clock_back(c, kCutIndex, 200.0); }, Sensor::Time, "fell back by 200 ms",
     kCutMs, kCutMs, kNoLoss},
    {"clock_back_500_ms", [](Clip& c) { set_clock_back(c, kCutIndex, 500.0); }, Sensor::Time, "fell back by 500 ms",
     kCutMs, kCutMs, kNoLoss},
    {"clock_reset_at_half", [](Clip& c) { set_clock_back(c, kSamples / 2, kDurationMs / 2.0); }, Sensor::Time,
     "fell back by 2000 ms", kDurationMs / 2.0, kDurationMs / 2.0, kNoLoss},
    {"clock_reset_at_90_percent", [](Clip& c) { set_clock_back(c, kNinetyPercent, kNinetyPercentMs); },
     Sensor::Time, "fell back by 3600 ms", kNinetyPercentMs, kNinetyPercentMs, kNoLoss},
    // A clock that stopped at 0: the samples after it have no time to go by, and the frames
    // they leave without motion are not stabilised. The camera's record keeps its own clock
    // and covers them.
    {"clock_stopped_at_0_at_90_percent",
     [](Clip& c) {
         for (std::size_t k = kNinetyPercent; k < c.samples.size(); ++k) c.samples[k].timestamp_ms = 0.0;
     },
     Sensor::Time, "passed over 320 samples", kNinetyPercentMs, kNinetyPercentMs,
     Loss{.resumes_ms = kInf, .uncovered = {{kNinetyPercentMs - kPeriodMs, kInf}}, .record_uncovered = std::vector<Uncovered>{}}},
    // Almost no samples: the frames away from them have no motion.
    {"two_samples_in_1_9_ms", [](Clip& c) { keep_few_samples(c, 2, 1.9); }, Sensor::Time, "IMU duration", 0.0,
     kDurationMs, few_samples_loss(2, 1.9)},
    {"ten_samples_in_12_ms", [](Clip& c) { keep_few_samples(c, 10, 12.0); }, Sensor::Time, "IMU duration", 0.0,
     kDurationMs, few_samples_loss(10, 12.0)},
};

const char* const kMethodNames[] = {"none", "complementary", "vqf", "simple_gyro", "simple_gyro_accel", "mahony",
                                    "madgwick"};
const char* const kSmoothingNames[] = {"none", "default", "plain_3d", "fixed_camera"};

// The plain gyroscope integration reads no accelerometer: it has nothing to pass over.
std::size_t expected_warnings(std::size_t method, const Damage& damage) {
    return damage.sensor == Sensor::Accelerometer && method == gs::kIntegrationSimpleGyro ? 0 : 1;
}

// Every frame has a finite transform and a zoom within the limit, and those farther than
// kNearMs from [first_ms, last_ms] show what the clean clip's show; with `before_only`, only
// the frames before it are compared.
void expect_as_clean(const Frames& got, const Frames& expected, double first_ms, double last_ms, bool before_only) {
    ASSERT_EQ(got.fovs.size(), expected.fovs.size());
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(got.faults[i], "") << "frame " << i;
        ASSERT_TRUE(std::isfinite(got.fovs[i])) << "frame " << i;
        EXPECT_GE(got.fovs[i], 1.0 / kZoomLimit - 1e-12) << "frame " << i;
        if (frame_ms(i) > first_ms - kNearMs && (before_only || frame_ms(i) < last_ms + kNearMs)) continue;
        EXPECT_LT(degrees_between(got.camera[i], expected.camera[i]), kToleranceDeg) << "frame " << i;
        EXPECT_LT(degrees_between(got.view[i], expected.view[i]), kToleranceDeg) << "frame " << i;
        if (!before_only) {
            EXPECT_NEAR(got.fovs[i], expected.fovs[i], 1e-3 * expected.fovs[i]) << "frame " << i;
        }
    }
}

// Outside kNearMs of the lost time from `first_ms` to where the samples resume, the camera turns
// from each frame to the next as the clean clip's does at the same video time (after the loss,
// `lag_ms` earlier): the relative turn, in the camera's own frame, within kToleranceDeg, which
// a constant offset of the orientation (the turn the lost time held) leaves as it is. The
// integrations that correct the tilt by the accelerometer as they go level the camera again
// after the loss, by the tilt that the held orientation lacks: for them only the part of the
// difference about the vertical, which no accelerometer senses, is held to it.
void expect_turns_as_clean(const Frames& got, const Frames& clean, std::size_t method, double first_ms,
                           const Loss& loss) {
    const auto lag = static_cast<std::uint64_t>(std::llround(loss.lag_ms * kFps / 1000.0));
    const bool levels = method != gs::kIntegrationSimpleGyro && method != gs::kIntegrationVqf;
    for (std::uint64_t i = 1; i < kFrames; ++i) {
        if (frame_ms(i) > first_ms - kNearMs && frame_ms(i - 1) < loss.resumes_ms + kNearMs) continue;
        const std::uint64_t j = frame_ms(i) < first_ms ? i : i - lag;
        const Quat turn = vbase::conj(got.camera[i - 1]) * got.camera[i];
        const Quat clean_turn = vbase::conj(clean.camera[j - 1]) * clean.camera[j];
        // The difference of the two turns, in world axes.
        const Quat apart = got.camera[i - 1] * turn * vbase::conj(clean_turn) * vbase::conj(got.camera[i - 1]);
        const double about_vertical = 2.0 * std::abs(std::atan2(apart.z, apart.w)) * vbase::kRadToDeg;
        EXPECT_LT(about_vertical, kToleranceDeg) << "frame " << i;
        if (!levels) {
            EXPECT_LT(degrees_between(turn, clean_turn), kToleranceDeg) << "frame " << i;
        }
    }
}

constexpr std::size_t kEverySmoothing[] = {0, 1, 2, 3};

// One method over the damages and smoothing algorithms, against the clean clip through the
// same method and algorithm. The integration of a damaged clip serves every algorithm.
void expect_damage_costs_only_what_it_touches(std::size_t method, std::span<const Damage> damages,
                                              const Options& options = {},
                                              std::span<const std::size_t> smoothings = kEverySmoothing) {
    const Clip& clean = hand_held_clip();
    Warnings warned;
    std::vector<Frames> expected;
    {
        const std::unique_ptr<CoreManager> reference = loaded_manager(clean, method, options, warned);
        for (const std::size_t smoothing : smoothings) {
            recompute(*reference, smoothing, warned);
            expected.push_back(frames_of(*reference));
            EXPECT_TRUE(unstabilised_frames(*reference).empty()) << kSmoothingNames[smoothing];
        }
        ASSERT_TRUE(warned.empty()) << warned.front().message;
    }
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Clip spoilt = clean;
        damage.spoil(spoilt);
        const std::unique_ptr<CoreManager> m = loaded_manager(spoilt, method, options, warned, damage.video_ms);
        for (std::size_t k = 0; k < smoothings.size(); ++k) {
            SCOPED_TRACE(kSmoothingNames[smoothings[k]]);
            Warnings all = warned;
            recompute(*m, smoothings[k], all);
            EXPECT_EQ(all.size(), expected_warnings(method, damage)) << (all.empty() ? "" : all[0].message);
            if (!all.empty()) {
                EXPECT_NE(all[0].message.find(damage.named), std::string::npos) << all[0].message;
            }
            const Frames got = frames_of(*m);
            const Frames& clean_frames = expected[k];
            if (!damage.loss) {
                expect_as_clean(got, clean_frames, damage.first_ms, damage.last_ms, false);
            } else {
                // The camera before the loss is the clean clip's. So is the view where the
                // smoothing does not reach across the loss: Plain 3D and Default carry the path
                // after it back over their time constants, and Default scales its coefficients by
                // the largest deviation of the whole clip, and that path lacks the motion lost.
                Frames compared = got;
                if (smoothings[k] == 1 || smoothings[k] == 2) compared.view = clean_frames.view;
                expect_as_clean(compared, clean_frames, damage.first_ms, damage.last_ms, true);
            }
            if (damage.loss) {
                const Loss& loss = *damage.loss;
                const std::vector<Uncovered>& uncovered =
                    method == gs::kIntegrationNone && loss.record_uncovered ? *loss.record_uncovered : loss.uncovered;
                std::vector<std::uint64_t> without_motion;
                for (std::uint64_t i = 0; i < kFrames; ++i) {
                    if (std::any_of(uncovered.begin(), uncovered.end(), [&](const Uncovered& u) {
                            const double reach = 8.0 * u.spacing_ms;
                            return frame_ms(i) > u.after_ms + reach && frame_ms(i) < u.before_ms - reach;
                        })) {
                        without_motion.push_back(i);
                    }
                }
                EXPECT_EQ(unstabilised_frames(*m), without_motion);
                if (std::isfinite(loss.resumes_ms)) {
                    // Across the lost time the camera turns no more than from one sample to the
                    // next. The camera's own record holds orientations, not rates: across a gap in
                    // it, the turn of its neighbours is the camera's.
                    if (method != gs::kIntegrationNone) {
                        const TurnAcross turn = turn_across(*m, damage.first_ms, loss.resumes_ms);
                        EXPECT_LE(turn.across, 1.5 * turn.neighbours) << "the neighbours turn " << turn.neighbours;
                    }
                    expect_turns_as_clean(got, clean_frames, method, damage.first_ms, loss);
                    // Half a second after the samples resume, the view moves from frame to frame
                    // as little as the clean clip's does.
                    const auto settled = static_cast<std::uint64_t>(std::ceil((loss.resumes_ms + 500.0) / 1000.0 * kFps));
                    EXPECT_LT(view_motion(got, settled, kFrames), 1.5 * view_motion(clean_frames, 0, kFrames) + 0.01);
                }
            }
        }
    }
}

class MotionDamage : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MotionDamage, CostsOnlyTheSamplesItTouches) { expect_damage_costs_only_what_it_touches(GetParam(), kDamages); }

INSTANTIATE_TEST_SUITE_P(EveryMethod, MotionDamage, ::testing::Range<std::size_t>(0, gs::kIntegrationMadgwick + 1),
                         [](const auto& info) { return std::string(kMethodNames[info.param]); });


// One accelerometer reading that no camera's sensor gives, or one far out of line with its
// neighbours', under the filters that level the camera by the accelerometer and with the
// horizon lock, which shows any tilt they take from it.
void spike_accelerometer(Clip& c, double value) {
    Vector3d& a = *c.samples[kGlitchIndex].accl;
    a[0] = a[2] = value;
}
const Damage kAccelerometerSpikes[] = {
    {"accelerometer_2000", [](Clip& c) { spike_accelerometer(c, -2000.0); }, Sensor::Accelerometer, "accelerometer",
     kGlitchMs, kGlitchMs, kNoLoss},
    {"accelerometer_1e4", [](Clip& c) { spike_accelerometer(c, -1e4); }, Sensor::Accelerometer, "accelerometer",
     kGlitchMs, kGlitchMs, kNoLoss},
    {"accelerometer_1e5", [](Clip& c) { spike_accelerometer(c, -1e5); }, Sensor::Accelerometer, "accelerometer",
     kGlitchMs, kGlitchMs, kNoLoss},
    // Within what a sensor can read, 30 g off its neighbours, which read gravity.
    {"accelerometer_300_out_of_line", [](Clip& c) { spike_accelerometer(c, -300.0); }, Sensor::Accelerometer,
     "accelerometer", kGlitchMs, kGlitchMs, kNoLoss},
};

TEST(MotionGlitch, AnAccelerometerReadingOutOfLineCostsOnlyItsCorrection) {
    for (const std::size_t method : {gs::kIntegrationVqf, gs::kIntegrationMahony, gs::kIntegrationMadgwick}) {
        SCOPED_TRACE(kMethodNames[method]);
        expect_damage_costs_only_what_it_touches(method, kAccelerometerSpikes, {.horizon_lock = true});
    }
}

// The camera's own record (method 0, merged with the samples as a GoPro's is, or taken as it
// stands): an orientation keyed far out of line with the others, or one far from unit length.
const std::int64_t kGlitchUs = static_cast<std::int64_t>(kGlitchIndex) * 1250;
const Damage kRecordDamages[] = {
    {"recorded_key_20_s_early",
     [](Clip& c) {
         const auto entry = c.recorded.extract(kGlitchUs);
         c.recorded[kGlitchUs - 20'000'000] = entry.mapped();
     },
     Sensor::Time, "recorded orientation", kGlitchMs, kGlitchMs, kNoLoss},
    {"recorded_quaternion_of_length_1e5",
     [](Clip& c) {
         Quat& q = c.recorded.at(kGlitchUs);
         q = Quat{.x = q.x * 1e5, .y = q.y * 1e5, .z = q.z * 1e5, .w = q.w * 1e5};
     },
     Sensor::Time, "recorded orientation", kGlitchMs, kGlitchMs, kNoLoss},
};

TEST(MotionGlitch, RecordedOrientationsOutOfLineAreLeftOut) {
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "as recorded");
        expect_damage_costs_only_what_it_touches(gs::kIntegrationNone, kRecordDamages, {.merged = merged});
    }
}

// Time stamps at the ends of their range, as a damaged file can give them: no arithmetic on
// them overflows, and no clip comes out endless or longer than any recording. Motion data
// whose span no clip can have is refused; keys far off among sound ones are passed over. What
// loads smooths, zooms and renders: a record that lies far from every frame leaves them all
// without motion.
TEST(MotionGlitch, StampsAtTheEndsOfTheirRangeMakeNoEndlessClip) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t k62 = std::int64_t{1} << 62;
    constexpr double kFar = 1.7e308;
    const Clip& clean = hand_held_clip();
    std::vector<std::int64_t> at_the_end;  // 100 orientations 5 ms apart, the last at the largest key
    for (std::int64_t k = 99; k >= 0; --k) at_the_end.push_back(kMax - k * 5000);
    const struct {
        const char* name;
        std::vector<std::int64_t> keys;  // recorded orientations added
        std::vector<double> stamps_ms;   // samples added
        bool with_clip;                  // beside the clean clip's record or samples
        double duration_ms;              // once loaded, 0 where the load is refused
    } cases[] = {
        {"keys at both ends", {kMin, kMax}, {}, false, 0.0},
        {"keys 2^62 apart", {0, k62}, {}, false, 0.0},
        {"three keys 2^62 apart", {-k62, 0, k62}, {}, false, 0.0},
        {"a record with keys at both ends", {kMin, kMax}, {}, true, kDurationMs},
        {"a record at the end of the key range", at_the_end, {}, false, 101.0 / 100.0 * 495.0},
        {"samples at both ends", {}, {-kFar, kFar}, false, 0.0},
        {"samples with stamps at both ends", {}, {-kFar, kFar}, true, kDurationMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip;
        const bool samples = !c.stamps_ms.empty();
        if (c.with_clip && samples) clip.samples = clean.samples;
        if (c.with_clip && !samples) clip.recorded = clean.recorded;
        for (const std::int64_t key : c.keys) clip.recorded[key] = clean.recorded.begin()->second;
        for (const double t : c.stamps_ms) {
            IMUData s = clean.samples[1];
            s.timestamp_ms = t;
            clip.samples.insert(t < 0.0 ? clip.samples.begin() : clip.samples.end(), s);
        }
        const std::size_t method = samples ? gs::kIntegrationComplementary : gs::kIntegrationNone;
        TelemetryFileMetadata record;
        record.raw_imu = clip.samples;
        record.quaternions = clip.recorded;
        EXPECT_GE(record.imu_sample_rate(), 0.0);
        EXPECT_TRUE(std::isfinite(record.imu_sample_rate()));
        gs::GyroSource g;
        g.duration_ms = kDurationMs;
        g.integration_method = method;
        const vbase::log::ScopedCapture capture;
        const bool loaded = g.load_from_telemetry(std::move(record));
        const auto warned = warnings(capture);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(loaded, c.duration_ms > 0.0) << warned[0].message;
        if (!loaded) {
            EXPECT_TRUE(g.quaternions.empty());
            continue;
        }
        EXPECT_NEAR(g.duration_ms, c.duration_ms, 10.0) << warned[0].message;
        ASSERT_FALSE(g.quaternions.empty());
        const double span_ms =
            (static_cast<double>(g.quaternions.rbegin()->first) - static_cast<double>(g.quaternions.begin()->first)) /
            1000.0;
        EXPECT_LE(span_ms, c.duration_ms + 10.0);

        Warnings more;
        const std::unique_ptr<CoreManager> m = loaded_manager(clip, method, {.merged = false}, more);
        recompute(*m, 1, more);
        std::vector<std::uint64_t> every_frame(kFrames);
        std::iota(every_frame.begin(), every_frame.end(), std::uint64_t{0});
        EXPECT_EQ(unstabilised_frames(*m), c.with_clip ? std::vector<std::uint64_t>{} : every_frame);
    }
}

// The integrators on their own, with the clip's duration or without one (0): a gap keeps its
// time, the orientations after it keyed by their own stamps, unless the duration leaves no
// time for it; then the keys are the clean clip's. The orientation is held across it either
// way, and the one warning says which it was. VQF needs a duration.
TEST(MotionGlitch, AGapKeepsItsTimeUnlessTheDurationLeavesNoneForIt) {
    namespace ii = vantorix_core::imu_integration;
    const struct {
        const char* name;
        void (*spoil)(Clip&);
        double duration_ms;
        bool taken_out;
        const char* named;
    } cases[] = {
        {"gap, no duration", spoil_by_gap, 0.0, false, "held the orientation across a gap of 1500 ms"},
        {"gap in a 4 s clip", spoil_by_gap, kDurationMs, false, "held the orientation across a gap of 1500 ms"},
        {"gap in a 2.5 s clip", spoil_by_gap, kDurationMs - 1500.0, true, "the time stamps jumped by 1500 ms"},
        {"jump, no duration", spoil_by_clock_jump, 0.0, false, "held the orientation across a gap of 2000 ms"},
        {"jump in a 6 s clip", spoil_by_clock_jump, kDurationMs + 2000.0, false,
         "held the orientation across a gap of 2000 ms"},
        {"jump in a 4 s clip", spoil_by_clock_jump, kDurationMs, true, "the time stamps jumped by 2000 ms"},
    };
    const struct {
        const char* name;
        OrientationMap (*integrate)(std::span<const IMUData>, double);
    } integrators[] = {{"complementary", ii::complementary},
                       {"vqf", ii::vqf},
                       {"simple_gyro_accel", ii::simple_gyro_accel},
                       {"mahony", ii::mahony},
                       {"madgwick", ii::madgwick}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clip spoilt = hand_held_clip();
        c.spoil(spoilt);
        const std::vector<IMUData>& samples = spoilt.samples;
        for (const auto& f : integrators) {
            SCOPED_TRACE(f.name);
            if (f.integrate == ii::vqf && c.duration_ms == 0.0) continue;
            const vbase::log::ScopedCapture capture;
            const OrientationMap out = f.integrate(samples, c.duration_ms);
            const auto warned = warnings(capture);
            ASSERT_EQ(warned.size(), 1u);
            EXPECT_NE(warned[0].message.find(c.named), std::string::npos) << warned[0].message;
            ASSERT_EQ(out.size(), samples.size());
            // Within the microsecond that rounding the stamps less the gap may cost.
            const std::vector<IMUData>& clean = hand_held_clip().samples;
            auto at = out.begin();
            for (std::size_t i = 0; i < samples.size(); ++i, ++at) {
                const double key_ms = c.taken_out ? clean[i].timestamp_ms : samples[i].timestamp_ms;
                ASSERT_NEAR(at->first, vbase::ms_to_key_truncated(key_ms), 1) << "sample " << i;
            }
            // Across the cut the camera turns no more than from one sample to the next.
            const auto after = std::next(out.begin(), static_cast<std::ptrdiff_t>(kCutIndex));
            const auto before = std::prev(after);
            const double neighbours = std::max(degrees_between(std::prev(before)->second, before->second),
                                               degrees_between(after->second, std::next(after)->second));
            EXPECT_LE(degrees_between(before->second, after->second), 1.5 * neighbours);
        }
    }
}

// The sample low pass neither rings with a reading beyond measure nor turns NaN from it.
TEST(MotionGlitch, TheSampleLowPassLeavesAFaultySampleOut) {
    const Damage huge[] = {kDamages[0], kDamages[9]};
    constexpr std::size_t kDefault[] = {1};
    for (std::size_t method = 1; method <= gs::kIntegrationMadgwick; ++method) {
        SCOPED_TRACE(kMethodNames[method]);
        expect_damage_costs_only_what_it_touches(method, huge, {.lpf = 40.0}, kDefault);
    }
}

// Method 0 taking the camera's record as it stands, or low-passed: a recorded orientation
// that is no rotation is left out with one warning.
TEST(MotionGlitch, ARecordedOrientationThatIsNoRotationIsLeftOut) {
    const Clip& clean = hand_held_clip();
    const auto middle = std::next(clean.recorded.begin(), static_cast<std::ptrdiff_t>(clean.recorded.size() / 2));
    const Quat spoils[] = {Quat{.x = std::nan(""), .y = 0.0, .z = 0.0, .w = 1.0}, Quat{.x = 0, .y = 0, .z = 0, .w = 0},
                           Quat{.x = 1e308, .y = 1e308, .z = 0.0, .w = 1e308}};
    for (const double lpf : {0.0, 20.0}) {
        const Options options{.merged = false, .lpf = lpf};
        Warnings warned;
        const std::unique_ptr<CoreManager> reference = loaded_manager(clean, gs::kIntegrationNone, options, warned);
        recompute(*reference, 1, warned);
        ASSERT_TRUE(warned.empty());
        const Frames expected = frames_of(*reference);
        for (const Quat& spoil : spoils) {
            SCOPED_TRACE(::testing::Message() << "low pass " << lpf << ", x " << spoil.x << ", w " << spoil.w);
            Clip spoilt = clean;
            spoilt.recorded[middle->first] = spoil;
            const std::unique_ptr<CoreManager> m = loaded_manager(spoilt, gs::kIntegrationNone, options, warned);
            recompute(*m, 1, warned);
            EXPECT_EQ(warned.size(), 1u);
            const double at_ms = static_cast<double>(middle->first) / 1000.0;
            expect_as_clean(frames_of(*m), expected, at_ms, at_ms, false);
        }
    }
}

// An orientation that is not finite, however it came into the camera path, costs its own
// frame and no other: the smoothing and every kind of zoom keep the other frames as they
// are without it, and the frame entry shows the one frame's input instead of rendering it
// black as stabilised.
TEST(MotionGlitch, AnOrientationThatIsNotFiniteCostsOnlyItsFrame) {
    const Clip& clip = hand_held_clip();
    constexpr std::uint64_t kFrame = 30;  // at 1000 ms, exactly the time of sample 800
    const Options zooms[] = {{.zoom_window_s = 1.0, .zoom_method = 1},
                             {.zoom_window_s = 1.0, .zoom_method = 0},
                             {.zoom_window_s = -1.0}};
    for (const Options& options : zooms) {
        SCOPED_TRACE(::testing::Message() << "zoom window " << options.zoom_window_s << ", method "
                                          << options.zoom_method);
        Warnings warned;
        const std::unique_ptr<CoreManager> m = loaded_manager(clip, gs::kIntegrationComplementary, options, warned);
        recompute(*m, 1, warned);
        const Frames expected = frames_of(*m);
        m->gyro->write()->quaternions.at(1'000'000) = Quat{.x = std::nan(""), .y = 0.0, .z = 0.0, .w = 1.0};
        m->recompute_all();

        const Frames got = frames_of(*m);
        ASSERT_EQ(got.fovs.size(), kFrames);
        for (std::uint64_t i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(std::isfinite(got.fovs[i])) << "frame " << i;
            if (i == kFrame) continue;
            EXPECT_EQ(got.faults[i], "") << "frame " << i;
            EXPECT_LT(degrees_between(got.camera[i], expected.camera[i]), kToleranceDeg) << "frame " << i;
            EXPECT_LT(degrees_between(got.view[i], expected.view[i]), kToleranceDeg) << "frame " << i;
            EXPECT_NEAR(got.fovs[i], expected.fovs[i], 1e-3 * expected.fovs[i]) << "frame " << i;
        }
        EXPECT_NE(got.faults[kFrame], "");

        std::vector<std::uint8_t> in(kWidth * kHeight * 4, 200), out(in.size(), 7);
        namespace gpu = vantorix_core::gpu;
        gpu::FrameBuffers buffers;
        buffers.input.size = buffers.output.size = {kWidth, kHeight, kWidth * 4};
        buffers.input.data = gpu::FrameBufferKind::Cpu{in};
        buffers.output.data = gpu::FrameBufferKind::Cpu{out};
        const auto refused = m->process_pixels<st::RGBA8>(1'000'000, buffers);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(std::holds_alternative<vantorix_core::CoreError::NoStabilizationData>(refused.error().value));
        EXPECT_EQ(out, in);
        EXPECT_TRUE(m->process_pixels<st::RGBA8>(1'033'333, buffers));
    }
}

}  // namespace
