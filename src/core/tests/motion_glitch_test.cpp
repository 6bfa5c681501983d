// One faulty motion sample, or a run of ten, in an otherwise sound clip of a hand-held camera:
// every integration method passes it over with one warning, and outside a few tens of
// milliseconds around it the camera path, the stabilised view and the zoom are those of the
// clean clip, and every frame of the clip keeps a finite transform.
#include "imu_integration_streams.hpp"

#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/stabilization/frame_transform.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <limits>
#include <iterator>
#include <memory>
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
constexpr double kDurationMs = 3000.0;
constexpr double kFps = 30.0;
constexpr std::uint64_t kFrames = 90;
constexpr std::uint64_t kWidth = 160;
constexpr std::uint64_t kHeight = 120;
constexpr double kG = 9.81;
// The first faulty sample, at 1165 ms.
constexpr std::size_t kGlitchIndex = 932;
// Frames this close to a faulty sample may differ from the clean clip's.
constexpr double kNearMs = 50.0;
constexpr double kToleranceDeg = 0.1;

// A hand-held camera: a slow pan with shake about all three axes, body rates in rad/s (up to
// about 25 °/s, turning over a few hertz).
Eigen::Vector3d body_rate(double t) {
    constexpr double kTwoPi = 6.283185307179586;
    return {0.14 + 0.20 * std::sin(kTwoPi * 1.3 * t), 0.25 * std::sin(kTwoPi * 0.7 * t + 1.0),
            0.12 * std::cos(kTwoPi * 2.1 * t) - 0.05};
}

// The true path, integrated in fine steps from the identity, and what the camera's sensors
// read along it: the body rate and gravity in the body frame, in sensor axes. The true
// orientations are also the camera's own record, at a quarter of the sample rate.
struct Clip {
    std::vector<IMUData> samples;
    OrientationMap recorded;
};

Clip hand_held_clip() {
    Clip clip;
    constexpr int kSubsteps = 16;
    const double dt = 1.0 / kRateHz / kSubsteps;
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    const auto n = static_cast<std::size_t>(kDurationMs / 1000.0 * kRateHz);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRateHz;
        const Eigen::Vector3d w = body_rate(t) * vbase::kRadToDeg;
        const Eigen::Vector3d a = q.conjugate() * Eigen::Vector3d(0.0, 0.0, kG);
        clip.samples.push_back(imu_test::sample(t * 1000.0, sensor_from_body(vbase::Vec3(w.x(), w.y(), w.z())),
                                                sensor_from_body(vbase::Vec3(a.x(), a.y(), a.z()))));
        if (i % 4 == 0) {
            clip.recorded[static_cast<std::int64_t>(i) * 1250] = Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()};
        }
        for (int k = 0; k < kSubsteps; ++k) {
            const Eigen::Vector3d h = body_rate(t + (k + 0.5) * dt) * dt;
            q = (q * Eigen::Quaterniond(Eigen::AngleAxisd(h.norm(), h.normalized()))).normalized();
        }
    }
    return clip;
}

struct Options {
    // Method 0 merges the camera's record with the samples, as a GoPro's is; otherwise it
    // takes the record as it stands.
    bool merged = true;
    double lpf = 0.0;  // Hz, the sample low pass (method 0: the low pass over the record)
    double zoom_window_s = 1.0;
    std::int32_t zoom_method = 1;  // 0 sliding window, 1 exponential
};

std::size_t warnings(const vbase::log::ScopedCapture& capture) {
    std::size_t count = 0;
    for (const auto& e : capture.entries()) count += e.level <= vbase::log::Level::Warn ? 1 : 0;
    return count;
}

// A manager of a 160 x 120 clip through a mild fisheye with the default smoothing and a
// dynamic zoom, its motion integrated by `method` (0 uses the camera's record), recomputed.
// `warned` receives the number of warnings and errors of the last integration (a low pass
// set after loading integrates again) and the recomputations.
std::unique_ptr<CoreManager> manager_of(const Clip& clip, std::size_t method, Options options, std::size_t& warned) {
    auto m = std::make_unique<CoreManager>();
    {
        auto p = m->params->write();
        p->video_width = kWidth;
        p->video_height = kHeight;
        p->fps = kFps;
        p->num_frames = kFrames;
        p->duration_ms = kDurationMs;
        p->adaptive_zoom_window = options.zoom_window_s;
        p->adaptive_zoom_method = options.zoom_method;
    }
    {
        auto l = m->lens->write();
        l->calib_dimension = {kWidth, kHeight};
        l->fisheye_params.camera_matrix = {{110.0, 0.0, 80.0}, {0.0, 110.0, 60.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = {0.03, -0.01, 0.0, 0.0};
    }
    std::optional<vbase::log::ScopedCapture> capture(std::in_place);
    {
        TelemetryFileMetadata record;
        record.raw_imu = clip.samples;
        if (method == gs::kIntegrationNone) {
            record.quaternions = clip.recorded;
            if (options.merged) record.detected_source = "GoPro HERO";
        }
        auto g = m->gyro->write();
        g->duration_ms = kDurationMs;
        g->integration_method = method;
        g->load_from_telemetry(std::move(record));
        if (options.lpf > 0.0) {
            capture.reset();
            capture.emplace();
            g->lpf = options.lpf;
            g->apply_transforms();
        }
    }
    m->set_processing_size(kWidth, kHeight);
    m->recompute_all();
    warned = warnings(*capture);
    return m;
}

double frame_ms(std::uint64_t i) { return static_cast<double>(i) * 1000.0 / kFps; }

double degrees_between(const Quat& a, const Quat& b) {
    const Quat d = vbase::conj(a) * b;
    return 2.0 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::abs(d.w)) * vbase::kRadToDeg;
}

// What a manager shows at every frame: the camera's orientation, the steadied view
// (orientation ⊗ conj(correction)), the zoom, and whether the frame's transform is finite.
struct Frames {
    std::vector<Quat> camera, view;
    std::vector<double> fovs;
    std::vector<std::string> faults;
};

Frames frames_of(const CoreManager& m) {
    Frames f;
    {
        const auto g = m.gyro->read();
        for (std::uint64_t i = 0; i < kFrames; ++i) {
            const Quat camera = g->quat_at_timestamp(g->quaternions, frame_ms(i));
            f.camera.push_back(camera);
            f.view.push_back(camera * vbase::conj(g->quat_at_timestamp(g->smoothed_quaternions, frame_ms(i))));
        }
    }
    f.fovs = m.params->read()->fovs;
    const st::ComputeParams& params = m.stabilization->read()->compute_params;
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        f.faults.push_back(st::FrameTransform::at_timestamp(params, frame_ms(i), i).fault());
    }
    return f;
}

struct Glitch {
    const char* name;
    std::function<void(IMUData&)> spoil;
    bool accelerometer = false;
};

const Glitch kGlitches[] = {
    {"gyro_1e308", [](IMUData& s) { s.gyro = Vector3d{1e308, 1e308, -1e308}; }},
    {"gyro_1e200", [](IMUData& s) { s.gyro = Vector3d{1e200, 0.0, -1e200}; }},
    {"gyro_nan", [](IMUData& s) { (*s.gyro)[1] = std::numeric_limits<double>::quiet_NaN(); }},
    {"accelerometer_1e308", [](IMUData& s) { s.accl = Vector3d{-1e308, 1e308, 1e308}; }, true},
};

// The plain gyroscope integration reads no accelerometer, and the simple filter's rule for an
// accelerometer beyond measure is to make no correction: neither has a faulty sample to skip.
std::size_t expected_warnings(std::size_t method, const Glitch& glitch) {
    const bool ignored = method == gs::kIntegrationSimpleGyro || method == gs::kIntegrationSimpleGyroAccel;
    return glitch.accelerometer && ignored ? 0 : 1;
}

const char* const kMethodNames[] = {"none", "complementary", "vqf", "simple_gyro", "simple_gyro_accel", "mahony",
                                    "madgwick"};

// Every frame has a finite transform, and those farther than kNearMs from [first_ms,
// last_ms] show what the clean clip's show.
void expect_as_clean(const Frames& got, const Frames& expected, double first_ms, double last_ms) {
    ASSERT_EQ(got.fovs.size(), expected.fovs.size());
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(got.faults[i], "") << "frame " << i;
        ASSERT_TRUE(std::isfinite(got.fovs[i])) << "frame " << i;
        if (frame_ms(i) > first_ms - kNearMs && frame_ms(i) < last_ms + kNearMs) continue;
        EXPECT_LT(degrees_between(got.camera[i], expected.camera[i]), kToleranceDeg) << "frame " << i;
        EXPECT_LT(degrees_between(got.view[i], expected.view[i]), kToleranceDeg) << "frame " << i;
        EXPECT_NEAR(got.fovs[i], expected.fovs[i], 1e-3 * expected.fovs[i]) << "frame " << i;
    }
}

void expect_glitches_cost_only_their_samples(std::size_t method, Options options, std::span<const Glitch> glitches) {
    const Clip clean = hand_held_clip();
    std::size_t warned = 0;
    const std::unique_ptr<CoreManager> reference = manager_of(clean, method, options, warned);
    ASSERT_EQ(warned, 0u);
    const Frames expected = frames_of(*reference);
    for (const Glitch& glitch : glitches) {
        for (const std::size_t run : {std::size_t{1}, std::size_t{10}}) {
            SCOPED_TRACE(std::string(glitch.name) + " x" + std::to_string(run));
            Clip spoilt = clean;
            for (std::size_t k = 0; k < run; ++k) glitch.spoil(spoilt.samples[kGlitchIndex + k]);
            const std::unique_ptr<CoreManager> m = manager_of(spoilt, method, options, warned);
            EXPECT_EQ(warned, expected_warnings(method, glitch));
            expect_as_clean(frames_of(*m), expected, clean.samples[kGlitchIndex].timestamp_ms,
                            clean.samples[kGlitchIndex + run - 1].timestamp_ms);
        }
    }
}

TEST(MotionGlitch, ASampleOrARunOfTenCostsOnlyThoseSamplesInEveryMethod) {
    for (std::size_t method = 0; method <= gs::kIntegrationMadgwick; ++method) {
        SCOPED_TRACE(kMethodNames[method]);
        expect_glitches_cost_only_their_samples(method, {}, kGlitches);
    }
}

// The sample low pass neither rings with a reading beyond measure nor turns NaN from it.
TEST(MotionGlitch, TheSampleLowPassLeavesAFaultySampleOut) {
    const Glitch huge[] = {kGlitches[0], kGlitches[3]};
    for (std::size_t method = 1; method <= gs::kIntegrationMadgwick; ++method) {
        SCOPED_TRACE(kMethodNames[method]);
        expect_glitches_cost_only_their_samples(method, {.lpf = 40.0}, huge);
    }
}

// Method 0 taking the camera's record as it stands, or low-passed: a recorded orientation
// that is no rotation is left out with one warning.
TEST(MotionGlitch, ARecordedOrientationThatIsNoRotationIsLeftOut) {
    const Clip clean = hand_held_clip();
    const auto middle = std::next(clean.recorded.begin(), static_cast<std::ptrdiff_t>(clean.recorded.size() / 2));
    const Quat spoils[] = {Quat{.x = std::nan(""), .y = 0.0, .z = 0.0, .w = 1.0}, Quat{.x = 0, .y = 0, .z = 0, .w = 0},
                           Quat{.x = 1e308, .y = 1e308, .z = 0.0, .w = 1e308}};
    for (const double lpf : {0.0, 20.0}) {
        const Options options{.merged = false, .lpf = lpf};
        std::size_t warned = 0;
        const std::unique_ptr<CoreManager> reference = manager_of(clean, gs::kIntegrationNone, options, warned);
        ASSERT_EQ(warned, 0u);
        const Frames expected = frames_of(*reference);
        for (const Quat& spoil : spoils) {
            SCOPED_TRACE(::testing::Message() << "low pass " << lpf << ", x " << spoil.x << ", w " << spoil.w);
            Clip spoilt = clean;
            spoilt.recorded[middle->first] = spoil;
            const std::unique_ptr<CoreManager> m = manager_of(spoilt, gs::kIntegrationNone, options, warned);
            EXPECT_EQ(warned, 1u);
            const double at_ms = static_cast<double>(middle->first) / 1000.0;
            expect_as_clean(frames_of(*m), expected, at_ms, at_ms);
        }
    }
}

// An orientation that is not finite, however it came into the camera path, costs its own
// frame and no other: the smoothing and every kind of zoom keep the other frames as they
// are without it, and the frame entry shows the one frame's input instead of rendering it
// black as stabilised.
TEST(MotionGlitch, AnOrientationThatIsNotFiniteCostsOnlyItsFrame) {
    const Clip clip = hand_held_clip();
    constexpr std::uint64_t kFrame = 30;  // at 1000 ms, exactly the time of sample 800
    const Options zooms[] = {{.zoom_window_s = 1.0, .zoom_method = 1},
                             {.zoom_window_s = 1.0, .zoom_method = 0},
                             {.zoom_window_s = -1.0}};
    for (const Options& options : zooms) {
        SCOPED_TRACE(::testing::Message() << "zoom window " << options.zoom_window_s << ", method "
                                          << options.zoom_method);
        std::size_t warned = 0;
        const std::unique_ptr<CoreManager> m = manager_of(clip, gs::kIntegrationComplementary, options, warned);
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
