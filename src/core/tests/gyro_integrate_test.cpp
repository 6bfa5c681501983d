/*
 * Runs GyroSource's integration on small made-up recordings and compares the resulting map of
 * orientations, keyed in microseconds, with rotations worked out separately. Method 0 starts from
 * the recorded orientations and may filter, rotate or merge them, method 3 adds up gyroscope
 * steps, and the other known methods go to functions of imu_integration. A case builds its source
 * with source_with, then sets filter, rotation or gravity options, and opens a log capture where
 * messages matter; all of this has to happen before integrate() runs. Stale orientations are
 * sometimes planted beforehand to show whether a run replaces, clears or keeps them.
 */
#include "gyro_test_support.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

namespace {

using motilog::IMUData;
using motilog::Vector3d;
using vantorix_core::OrientationMap;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::gyro_source::GyroSource;
using gyro_test::eigen_rotation;
using gyro_test::gyro_sample;
using gyro_test::same_rotation;

constexpr double kPi = 3.141592653589793;
// A quarter turn about X, the orientation that method 3 starts from. Expected results are kStart
// times the body's turn, and conj(kStart) * q takes the start away again to leave the turn alone.
// Some checks allow only 1e-15, so the digits matter.
const vbase::Quat kStart{.x = 0.7071067811865475, .y = 0.0, .z = 0.0, .w = 0.7071067811865476};

// Sets the fields directly instead of calling load_from_telemetry, so the duration and method
// given here reach integrate() unchanged, without the corrections a load makes.
GyroSource source_with(TelemetryFileMetadata meta, double duration_ms, std::size_t method) {
    GyroSource gyro;
    gyro.duration_ms = duration_ms;
    gyro.integration_method = method;
    gyro.file_metadata = vantorix_core::new_shared_file_metadata(std::move(meta));
    return gyro;
}

// Fifty orientations 10 ms apart, with keys from 0 to 490000. The Y angle grows with the square of
// i, so the axis of the turn keeps changing and a wrong multiplication order would show. Every
// call computes the same values, which allows exact comparison.
OrientationMap recorded_path() {
    OrientationMap map;
    for (int i = 0; i < 50; ++i) map[i * 10000] = vbase::normalize(vbase::rot_x(0.02 * i) * vbase::rot_y(0.01 * i * i / 50.0));
    return map;
}

TEST(GyroIntegrate, RecordedOrientationsAreCopiedExactlyWithoutFilterOrRotation) {
    TelemetryFileMetadata meta;
    meta.quaternions = recorded_path();
    meta.detected_source = "GoPro HERO";
    // A GoPro source without gravity vectors in use would be merged with the accelerometer. Giving
    // one vector and switching its use on keeps this case on the plain copy.
    meta.gravity_vectors = vantorix_core::Vector3Map{{0, {0, 1, 0}}};
    GyroSource gyro = source_with(std::move(meta), 500.0, 0);
    gyro.use_gravity_vectors = true;
    vbase::log::ScopedCapture capture;
    gyro.integrate();
    EXPECT_EQ(gyro.quaternions, recorded_path());
    EXPECT_TRUE(capture.find("No gravity vectors").empty());

    // Without recorded orientations method 0 ends with an empty map; the path planted here must
    // not survive as if it were current.
    GyroSource empty = source_with(TelemetryFileMetadata{}, 500.0, 0);
    empty.quaternions = recorded_path();
    empty.integrate();
    EXPECT_TRUE(empty.quaternions.empty());
}

TEST(GyroIntegrate, RecordedOrientationsTurnByTheImuRotationOnTheLeft) {
    TelemetryFileMetadata meta;
    meta.quaternions = recorded_path();
    GyroSource gyro = source_with(std::move(meta), 500.0, 0);
    // (0, 90, 0) is Rz(90°).
    GyroSource::set_imu_rotation(gyro.imu_transforms, 0, 90, 0);
    gyro.integrate();
    const vbase::Quat r = eigen_rotation(kPi / 2, Eigen::Vector3d::UnitZ());
    ASSERT_EQ(gyro.quaternions.size(), recorded_path().size());
    // The IMU rotation is multiplied on the left, r * q. For this path q * r would give other
    // orientations, since turns about different axes do not commute.
    for (const auto& [ts, q] : recorded_path()) EXPECT_TRUE(same_rotation(gyro.quaternions.at(ts), r * q, 1e-15)) << ts;
}

TEST(GyroIntegrate, RecordedOrientationsLowPassStaysUnitAndSmooth) {
    // A slow turn with jitter that flips sign on every sample.
    OrientationMap jittery;
    // Odd samples are 0.01 rad ahead and even ones 0.01 rad behind, so the jitter averages out and
    // the path left after filtering should be rot_z(0.005 * i).
    for (int i = 0; i < 200; ++i) jittery[i * 5000] = vbase::rot_z(0.005 * i + (i % 2 ? 0.01 : -0.01));
    TelemetryFileMetadata meta;
    meta.quaternions = jittery;
    GyroSource gyro = source_with(std::move(meta), 1000.0, 0);  // 200 Hz
    gyro.lpf = 40.0;  // normalised 0.1: the 100 Hz jitter is far above it
    gyro.integrate();
    ASSERT_EQ(gyro.quaternions.size(), jittery.size());
    for (int i = 50; i < 150; ++i) {  // away from the passes' start-up at either end
        const vbase::Quat& q = gyro.quaternions.at(i * 5000);
        // Smoothing the components of quaternions shortens them, so unit length is checked apart
        // from direction. The next check compares equal indices: a filter that lagged by a single
        // sample would already be 0.005 rad behind.
        EXPECT_NEAR(vbase::norm(q), 1.0, 1e-12);
        EXPECT_TRUE(same_rotation(q, vbase::rot_z(0.005 * i), 2e-4)) << i;
    }
}

TEST(GyroIntegrate, RecordedOrientationsCutoffTooHighIsReportedAndRotationStillRuns) {
    TelemetryFileMetadata meta;
    meta.quaternions = recorded_path();  // 50 entries over 500 ms: rate 100 Hz
    GyroSource gyro = source_with(std::move(meta), 500.0, 0);
    // At 100 Hz the highest usable cutoff is 50 Hz, so 200 is refused. The path stays unfiltered
    // but must still be turned, hence the comparison with r * q from the untouched recording.
    gyro.lpf = 200.0;
    GyroSource::set_imu_rotation(gyro.imu_transforms, 0, 90, 0);
    vbase::log::ScopedCapture capture;
    gyro.integrate();
    EXPECT_EQ(capture.find("Filter error OutsideNyquist").size(), 1u);
    const vbase::Quat r = eigen_rotation(kPi / 2, Eigen::Vector3d::UnitZ());
    for (const auto& [ts, q] : recorded_path()) EXPECT_TRUE(same_rotation(gyro.quaternions.at(ts), r * q, 1e-15)) << ts;
}

TEST(GyroIntegrate, SimpleGyroSingleStepIsOneAverageInterval) {
    TelemetryFileMetadata meta;
    // With no earlier sample to measure from, the first step is the duration divided by the number
    // of samples, 10 ms / 1. The timestamp of 100 ms sets only the key, 100000, and not the length
    // of the step.
    meta.raw_imu = {gyro_sample(100.0, {0, 0, 90})};
    GyroSource gyro = source_with(std::move(meta), 10.0, 3);
    gyro.integrate();
    ASSERT_EQ(gyro.quaternions.size(), 1u);
    ASSERT_EQ(gyro.quaternions.begin()->first, 100000);
    // 90°/s over 10 ms: 0.9° about the body's Z axis, after the start.
    const vbase::Quat expected = kStart * eigen_rotation(0.9 * kPi / 180.0, Eigen::Vector3d::UnitZ());
    EXPECT_TRUE(same_rotation(gyro.quaternions.begin()->second, expected, 1e-15));
}

TEST(GyroIntegrate, SimpleGyroTurnsAtTheSensorRateAboutTheMappedBodyAxis) {
    // The sensor's x and y axes enter as the body's y and -x.
    const struct {
        Vector3d rate;  // degrees per second
        Eigen::Vector3d body_axis;
    } cases[] = {
        {{0, 0, 90}, Eigen::Vector3d::UnitZ()},
        {{90, 0, 0}, Eigen::Vector3d::UnitY()},
        {{0, 90, 0}, -Eigen::Vector3d::UnitX()},
        {{0, -45, 0}, Eigen::Vector3d::UnitX()},
    };
    for (const auto& c : cases) {
        TelemetryFileMetadata meta;
        for (int i = 0; i < 1000; ++i) meta.raw_imu.push_back(gyro_sample(i, c.rate));  // 1 kHz for one second
        GyroSource gyro = source_with(std::move(meta), 1000.0, 3);
        gyro.integrate();
        ASSERT_EQ(gyro.quaternions.size(), 1000u);
        const double degrees = std::sqrt(c.rate[0] * c.rate[0] + c.rate[1] * c.rate[1] + c.rate[2] * c.rate[2]);
        // Each sample integrates over one millisecond, the first one included.
        const vbase::Quat turned = vbase::conj(kStart) * gyro.quaternions.rbegin()->second;
        EXPECT_TRUE(same_rotation(turned, eigen_rotation(degrees * kPi / 180.0, c.body_axis), 1e-10))
            << c.rate[0] << " " << c.rate[1] << " " << c.rate[2];
        const vbase::Quat half = vbase::conj(kStart) * gyro.quaternions.at(499000);
        EXPECT_TRUE(same_rotation(half, eigen_rotation(degrees / 2 * kPi / 180.0, c.body_axis), 1e-10));
    }
}

TEST(GyroIntegrate, SimpleGyroSkipsSamplesWithoutAGyroscope) {
    TelemetryFileMetadata meta;
    IMUData accl_only;
    accl_only.timestamp_ms = 5.0;
    accl_only.accl = Vector3d{0, 0, 9.8};
    meta.raw_imu = {gyro_sample(0.0, {0, 0, 100}), accl_only, gyro_sample(10.0, {0, 0, 100})};
    // The average counts the accelerometer sample as well: 30 / 3 = 10 ms. Counting only the two
    // gyroscope samples would give a first step of 15 ms and a total of 2.5° instead of 2°.
    GyroSource gyro = source_with(meta, 30.0, 3);  // 3 samples over 30 ms: the first step is 10 ms
    gyro.integrate();
    ASSERT_EQ(gyro.quaternions.size(), 2u);
    // Two steps of 10 ms at 100°/s; the accelerometer sample neither adds a key nor splits a step.
    const vbase::Quat expected = kStart * eigen_rotation(2.0 * kPi / 180.0, Eigen::Vector3d::UnitZ());
    EXPECT_TRUE(same_rotation(gyro.quaternions.at(10000), expected, 1e-15));

    meta.raw_imu = {accl_only, accl_only};
    GyroSource accl = source_with(meta, 30.0, 3);
    // With no gyroscope reading at all the result is an empty map, and orientations from before
    // must go.
    accl.quaternions = recorded_path();
    accl.integrate();
    EXPECT_TRUE(accl.quaternions.empty());
}

TEST(GyroIntegrate, SimpleGyroReadsTheFilteredSamples) {
    TelemetryFileMetadata meta;
    for (int i = 0; i < 100; ++i) meta.raw_imu.push_back(gyro_sample(i * 10.0, {0, 0, 0}));
    GyroSource gyro = source_with(std::move(meta), 1000.0, 3);
    gyro.imu_transforms.gyro_bias = std::array<double, 3>{0, 0, 90};  // the bias alone turns it
    // apply_transforms() prepares the filtered samples and then integrates, so integrate() is not
    // called here. The raw rates are all zero: the quarter turn, 90°/s for 100 steps of 10 ms, can
    // come only from the bias having been added to the samples that the integrator reads.
    gyro.apply_transforms();
    const vbase::Quat turned = vbase::conj(kStart) * gyro.quaternions.rbegin()->second;
    EXPECT_TRUE(same_rotation(turned, eigen_rotation(kPi / 2, Eigen::Vector3d::UnitZ()), 1e-10));
}

TEST(GyroIntegrate, UnknownMethodIsReportedAndKeepsTheOrientations) {
    TelemetryFileMetadata meta;
    meta.raw_imu = {gyro_sample(0.0, {0, 0, 90})};
    GyroSource gyro = source_with(std::move(meta), 10.0, 7);
    // Unlike a known method without data, which clears the map, an unknown number must leave
    // existing orientations as they are and log one error.
    gyro.quaternions = recorded_path();
    vbase::log::ScopedCapture capture;
    gyro.integrate();
    EXPECT_EQ(gyro.quaternions, recorded_path());
    const auto errors = capture.find("Unknown integrator");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, vbase::log::Level::Error);
    EXPECT_EQ(errors[0].target, "vantorix_core::gyro_source");
}

TEST(GyroIntegrate, MotionDataIsSamplesOrOrientations) {
    EXPECT_FALSE(GyroSource{}.has_motion_data());
    TelemetryFileMetadata samples;
    samples.raw_imu = {gyro_sample(0, {0, 0, 0})};
    EXPECT_TRUE(source_with(samples, 1, 0).has_motion_data());
    TelemetryFileMetadata orientations;
    orientations.quaternions = {{0, vbase::Quat{}}};
    EXPECT_TRUE(source_with(orientations, 1, 0).has_motion_data());
}

}  // namespace

namespace {

TEST(GyroIntegrate, FilterMethodsDispatchToTheirIntegrator) {
    TelemetryFileMetadata meta;
    for (int i = 0; i < 400; ++i) {
        motilog::IMUData sample = gyro_sample(i * 2.5, {3.0, -2.0, 10.0});
        sample.accl = motilog::Vector3d{0.1, 0.2, 9.81};
        meta.raw_imu.push_back(sample);
    }
    // A reference into meta, which therefore has to stay whole: source_with gets a copy in each
    // round. Moving meta there would leave later integrators with no samples.
    const auto& samples = meta.raw_imu;
    using Integrator = OrientationMap (*)(std::span<const motilog::IMUData>, double);
    const std::pair<std::size_t, Integrator> methods[] = {
        {1, vantorix_core::imu_integration::complementary}, {2, vantorix_core::imu_integration::vqf},
        {4, vantorix_core::imu_integration::simple_gyro_accel}, {5, vantorix_core::imu_integration::mahony},
        {6, vantorix_core::imu_integration::madgwick},
    };
    for (const auto& [method, integrator] : methods) {
        GyroSource gyro = source_with(meta, 1000.0, method);
        gyro.integrate();
        // Two empty maps would compare equal, so the result is first shown to hold something. The
        // equality after it is exact: integrate() passes on the samples and duration and changes
        // nothing in what comes back.
        EXPECT_FALSE(gyro.quaternions.empty()) << method;
        EXPECT_EQ(gyro.quaternions, integrator(samples, 1000.0)) << method;
    }
}

TEST(GyroIntegrate, RecordedOrientationsMergeOnlyForGoProWithoutUsableGravity) {
    struct Case {
        const char* source;
        bool gravity_present;
        bool use_gravity;
        bool merges;
    };
    // The source name has to begin with GoPro, which "A GoPro" does not. Gravity vectors count
    // only if they are present and switched on; in the second row they exist but are not used, so
    // the merge takes place as if there were none.
    const Case cases[] = {
        {"GoPro HERO", true, true, false},  {"GoPro HERO", true, false, true},
        {"GoPro HERO", false, true, true},  {"Sony ILCE", false, false, false},
        {"A GoPro", false, false, false},
    };
    for (const auto& c : cases) {
        TelemetryFileMetadata meta;
        meta.quaternions = recorded_path();
        meta.detected_source = c.source;
        if (c.gravity_present) meta.gravity_vectors = vantorix_core::Vector3Map{{0, {0, 1, 0}}};
        for (int i = 0; i < 50; ++i) meta.raw_imu.push_back(gyro_sample(i * 10.0, {1.0, 0.0, 0.0}));
        // Copied before meta is moved into the source, because the expected merge below needs the
        // same samples.
        const auto samples = meta.raw_imu;
        GyroSource gyro = source_with(std::move(meta), 500.0, 0);
        gyro.use_gravity_vectors = c.use_gravity;
        vbase::log::ScopedCapture capture;
        gyro.integrate();
        EXPECT_EQ(capture.find("No gravity vectors - using accelerometer").size(), c.merges ? 1u : 0u) << c.source;
        const OrientationMap expected =
            c.merges ? vantorix_core::imu_integration::merge_file_quaternions(0, recorded_path(), {}, samples, 500.0)
                     : recorded_path();
        EXPECT_EQ(gyro.quaternions, expected) << c.source;
    }
}

}  // namespace
