/*
 * Checks how apply_transforms fills filtered_imu from the raw samples, using a bias, axis letters,
 * rotations, a low-pass and a median filter. If no setting is active, filtered_imu ends up empty,
 * not as a copy of the input. The filters treat the axes of the gyroscope and accelerometer
 * separately, skip samples that lack the vector, and run forward and then backward so the result
 * does not lag. The sample rate is the number of samples divided by duration_ms, whatever the
 * timestamps say.
 */
#include "gyro_test_support.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/gyro_source/imu_filters.hpp"
#include "vantorix_core/gyro_source/imu_transforms.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using motilog::IMUData;
using motilog::Vector3d;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::gyro_source::GyroSource;
namespace imu_transforms = vantorix_core::gyro_source::imu_transforms;
namespace imu_filters = vantorix_core::gyro_source::imu_filters;
using gyro_test::gyro_sample;

constexpr double kPi = 3.141592653589793;

void expect_near(const Vector3d& a, const Vector3d& b, double tolerance, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " component " << i;
}

GyroSource source_with(std::vector<IMUData> samples, double duration_ms) {
    GyroSource gyro;
    // The filter tests pick this together with the sample count to set the rate: 1000 samples over
    // 1000 ms are 1000 Hz.
    gyro.duration_ms = duration_ms;
    TelemetryFileMetadata meta;
    meta.raw_imu = std::move(samples);
    gyro.file_metadata = vantorix_core::new_shared_file_metadata(std::move(meta));
    return gyro;
}

TEST(ImuTransforms, BiasThenAxisLettersThenRotation) {
    imu_transforms::ImuTransforms rx90;
    // The third angle turns about X and the second about Z, so this is Rx(90) and the
    // accelerometer's own rotation below is Rz(90).
    GyroSource::set_imu_rotation(rx90, 0, 0, 90);
    imu_transforms::ImuTransforms own_acc = rx90;
    GyroSource::set_acc_rotation(own_acc, 0, 90, 0);

    imu_transforms::ImuTransforms biased;
    biased.gyro_bias = std::array<double, 3>{0.5, 0, 0};
    imu_transforms::ImuTransforms letters;
    // A letter names the input axis that goes into that place, and lower case negates it.
    letters.imu_orientation = "YXz";
    imu_transforms::ImuTransforms all = letters;
    // A bias on x makes the order visible. Added after the letters it would give (3, 1, -3), and
    // after the rotation (3, 3, 1), instead of (2, 3, 2).
    all.gyro_bias = std::array<double, 3>{1, 0, 0};
    GyroSource::set_imu_rotation(all, 0, 0, 90);

    const struct {
        const char* name;
        imu_transforms::ImuTransforms transforms;
        Vector3d in;
        // This flag only affects which rotation is used: the accelerometer's own if there is one,
        // otherwise the IMU rotation. The bias applies either way.
        bool accelerometer;
        Vector3d expected;
    } cases[] = {
        {"none", {}, {1, 2, 3}, false, {1, 2, 3}},
        {"bias on the gyroscope", biased, {1, 2, 3}, false, {1.5, 2, 3}},
        {"bias on the accelerometer too", biased, {1, 2, 3}, true, {1.5, 2, 3}},
        {"YXz swaps x and y, negates z", letters, {1, 2, 3}, false, {2, 1, -3}},
        {"Rx(90) takes y to z", rx90, {0, 1, 0}, false, {0, 0, 1}},
        {"the accelerometer falls back to the IMU rotation", rx90, {0, 1, 0}, true, {0, 0, 1}},
        {"the accelerometer's own rotation, Rz(90)", own_acc, {1, 0, 0}, true, {0, 1, 0}},
        {"the gyroscope ignores the accelerometer's rotation", own_acc, {0, 1, 0}, false, {0, 0, 1}},
        // (1, 2, 3) + bias (1, 0, 0) = (2, 2, 3); YXz -> (2, 2, -3); Rx(90) -> (2, 3, 2).
        {"all three in order", all, {1, 2, 3}, false, {2, 3, 2}},
    };
    for (const auto& c : cases) {
        Vector3d v = c.in;
        imu_transforms::apply(c.transforms, v, c.accelerometer);
        expect_near(v, c.expected, 1e-15, c.name);
    }
}

TEST(ImuTransforms, RotationSetterMatchesAxisAngleComposition) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    for (int i = 0; i < 50; ++i) {
        const double a = angle(rng), b = angle(rng), c = angle(rng);
        imu_transforms::ImuTransforms t;
        ASSERT_TRUE(GyroSource::set_imu_rotation(t, a, b, c));
        // The angles are kept exactly as given, in degrees and in argument order, next to the
        // matrix made from them.
        EXPECT_EQ(t.imu_rotation_angles, (std::array<double, 3>{a, b, c}));
        const double k = kPi / 180.0;
        // The first angle turns about Y, the second about Z, the third about X.
        const Eigen::Matrix3d expected = (Eigen::AngleAxisd(b * k, Eigen::Vector3d::UnitZ()) *
                                          Eigen::AngleAxisd(a * k, Eigen::Vector3d::UnitY()) *
                                          Eigen::AngleAxisd(c * k, Eigen::Vector3d::UnitX()))
                                             .toRotationMatrix();
        EXPECT_TRUE(t.imu_rotation->isApprox(expected, 1e-12)) << a << " " << b << " " << c;
    }
}

TEST(ImuTransforms, ZeroOrNaNAnglesClearTheRotation) {
    const double nan = std::nan("");
    for (const auto& angles : {std::array<double, 3>{0, 0, 0}, std::array<double, 3>{nan, 0, nan}}) {
        imu_transforms::ImuTransforms t;
        // Both rotations are set first, so the checks show that a call with no usable angle
        // removes an earlier rotation and its stored angles. NaN counts as zero, and the return
        // value says whether a rotation is now set.
        GyroSource::set_imu_rotation(t, 10, 20, 30);
        GyroSource::set_acc_rotation(t, 10, 20, 30);
        EXPECT_FALSE(GyroSource::set_imu_rotation(t, angles[0], angles[1], angles[2]));
        EXPECT_FALSE(GyroSource::set_acc_rotation(t, angles[0], angles[1], angles[2]));
        EXPECT_FALSE(t.imu_rotation || t.imu_rotation_angles || t.acc_rotation || t.acc_rotation_angles);
    }
}

TEST(ImuTransforms, OnlyActiveTransformsFillTheFilteredSamples) {
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*setup)(GyroSource&);
        bool active;
    } cases[] = {
        {"nothing", [](GyroSource&) {}, false},
        {"XYZ letters", [](GyroSource& g) { g.imu_transforms.imu_orientation = "XYZ"; }, false},
        {"zero bias", [](GyroSource& g) { g.imu_transforms.gyro_bias = std::array<double, 3>{0, 0, 0}; }, false},
        {"NaN bias", [](GyroSource& g) { g.imu_transforms.gyro_bias = std::array<double, 3>{std::nan(""), 0, 0}; }, false},
        {"negative filters", [](GyroSource& g) { g.lpf = -1; g.mf = -3; }, false},
        {"XYz letters", [](GyroSource& g) { g.imu_transforms.imu_orientation = "XYz"; }, true},
        {"bias", [](GyroSource& g) { g.imu_transforms.gyro_bias = std::array<double, 3>{0, 0, 0.5}; }, true},
        {"rotation", [](GyroSource& g) { GyroSource::set_imu_rotation(g.imu_transforms, 1, 0, 0); }, true},
        {"accelerometer rotation", [](GyroSource& g) { GyroSource::set_acc_rotation(g.imu_transforms, 1, 0, 0); }, true},
        {"low-pass", [](GyroSource& g) { g.lpf = 1; }, true},
        {"median", [](GyroSource& g) { g.mf = 1; }, true},
    };
    for (const auto& c : cases) {
        GyroSource gyro = source_with({gyro_sample(0, {1, 2, 3}), gyro_sample(10, {4, 5, 6})}, 20);
        gyro.filtered_imu = {gyro_sample(0, {9, 9, 9})};  // left over from earlier settings
        c.setup(gyro);
        gyro.apply_transforms();
        // Inactive settings must also clear the left-over sample. A median of 1 counts as active
        // although it changes no value, and so does a rotation that concerns only the
        // accelerometer.
        EXPECT_EQ(gyro.filtered_imu.size(), c.active ? 2u : 0u) << c.name;
    }
}

TEST(ImuTransforms, BiasReachesEveryVectorAndZIsNegated) {
    IMUData sample;
    sample.timestamp_ms = 3;
    sample.gyro = Vector3d{1, 2, 3};
    sample.accl = Vector3d{4, 5, 6};
    sample.magn = Vector3d{7, 8, 9};
    GyroSource gyro = source_with({sample}, 10);
    // Despite its name, gyro_bias is added to the accelerometer and magnetometer as well, before
    // the letters are applied.
    gyro.imu_transforms.gyro_bias = std::array<double, 3>{0.5, 0, 0};
    gyro.imu_transforms.imu_orientation = "XYz";
    gyro.apply_transforms();
    ASSERT_EQ(gyro.filtered_imu.size(), 1u);
    const IMUData& out = gyro.filtered_imu[0];
    EXPECT_EQ(out.timestamp_ms, 3);
    // The numbers are exact in binary, so plain equality is enough.
    EXPECT_EQ(*out.gyro, (Vector3d{1.5, 2, -3}));
    EXPECT_EQ(*out.accl, (Vector3d{4.5, 5, -6}));
    EXPECT_EQ(*out.magn, (Vector3d{7.5, 8, -9}));
}

TEST(ImuTransforms, InvalidAxisLettersAreReportedOnceAndLeaveTheAxes) {
    // The capture has to exist before apply_transforms runs, or the message would be missed.
    vbase::log::ScopedCapture capture;
    GyroSource gyro = source_with({gyro_sample(0, {1, 2, 3}), gyro_sample(10, {4, 5, 6})}, 20);
    gyro.imu_transforms.imu_orientation = "XQZ";
    gyro.apply_transforms();
    // Letters other than XYZ count as an active setting even when they are invalid, so the samples
    // are still filled in, with their axes as they were.
    ASSERT_EQ(gyro.filtered_imu.size(), 2u);
    EXPECT_EQ(*gyro.filtered_imu[1].gyro, (Vector3d{4, 5, 6}));
    // One message for the whole run, not one for each of the two samples.
    EXPECT_EQ(capture.find("Invalid orientation Q").size(), 1u);
}

// A sine at `hz` sampled at 1 kHz for one second.
double sine(double hz, int i) { return std::sin(2.0 * kPi * hz * i / 1000.0); }

double middle_amplitude(const std::vector<IMUData>& samples, int axis, bool accelerometer) {
    double peak = 0.0;
    // The ends are left out because the filter is still settling there. The input needs at least
    // 700 samples, and each one in this range must carry the chosen vector, since it is read
    // without a check.
    for (std::size_t i = 300; i < 700; ++i) {
        const auto& v = accelerometer ? samples[i].accl : samples[i].gyro;
        peak = std::max(peak, std::abs((*v)[axis]));
    }
    return peak;
}

TEST(ImuLowPass, ForwardBackwardHalvesTheAmplitudeAtAQuarterOfTheCutoff) {
    std::vector<IMUData> samples;
    for (int i = 0; i < 1000; ++i) {
        // The three axes probe the filter at different points: 50 Hz where it halves the
        // amplitude, 5 Hz well inside the pass band and 400 Hz far above it.
        IMUData s = gyro_sample(i, {sine(50, i), sine(5, i), sine(400, i)});
        s.accl = Vector3d{sine(50, i), 0, 0};
        s.magn = Vector3d{sine(400, i), 0, 0};
        samples.push_back(s);
    }
    vbase::log::ScopedCapture capture;
    GyroSource gyro = source_with(samples, 1000.0);  // rate 1000 Hz
    gyro.lpf = 200.0;  // normalised 0.1: one pass is 3 dB down at 50 Hz, both passes 6 dB
    gyro.apply_transforms();
    ASSERT_EQ(gyro.filtered_imu.size(), 1000u);
    // One pass scales the amplitude by 1/√2, so two passes scale it by 1/2.
    EXPECT_NEAR(middle_amplitude(gyro.filtered_imu, 0, false), 0.5, 2e-3);
    EXPECT_NEAR(middle_amplitude(gyro.filtered_imu, 1, false), 1.0, 2e-3);
    EXPECT_LT(middle_amplitude(gyro.filtered_imu, 2, false), 1e-3);
    EXPECT_NEAR(middle_amplitude(gyro.filtered_imu, 0, true), 0.5, 2e-3);
    // The low-pass leaves the magnetometer alone; its 400 Hz sine would otherwise be almost gone.
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(gyro.filtered_imu[i].magn, samples[i].magn) << i;
    EXPECT_TRUE(capture.find("Filter error").empty());
}

TEST(ImuLowPass, SamplesWithoutTheVectorDoNotAdvanceItsFilter) {
    std::vector<IMUData> gyro_only, mixed;
    for (int i = 0; i < 100; ++i) {
        gyro_only.push_back(gyro_sample(i, {sine(30, i), sine(70, i), 1.0}));
        mixed.push_back(gyro_sample(i, {sine(30, i), sine(70, i), 1.0}));
        IMUData accl_only;
        // The accelerometer samples fall between the gyroscope samples, so gyroscope reading i
        // sits at index 2 * i of the mixed list.
        accl_only.timestamp_ms = i + 0.5;
        accl_only.accl = Vector3d{sine(90, i), 0, 9.8};
        mixed.push_back(accl_only);
    }
    GyroSource a = source_with(gyro_only, 100.0);
    GyroSource b = source_with(mixed, 200.0);  // the same rate: twice the samples over twice the time
    a.lpf = b.lpf = 150.0;
    a.apply_transforms();
    b.apply_transforms();
    // Exact equality holds only if the filter state is untouched by samples without a gyroscope
    // reading. Feeding it zeros or repeated values for them would change the output.
    for (std::size_t i = 0; i < gyro_only.size(); ++i) EXPECT_EQ(b.filtered_imu[2 * i].gyro, a.filtered_imu[i].gyro) << i;
}

TEST(ImuLowPass, ACutoffAtOrAboveTheLimitIsReportedAndSkipped) {
    std::vector<IMUData> samples;
    // The helper assumes 1 kHz, but these samples are 5 ms apart, so this is really a 4 Hz sine: 4
    // cycles in 200 samples over one second.
    for (int i = 0; i < 200; ++i) samples.push_back(gyro_sample(i * 5.0, {sine(20, i), 0, 0}));
    // The normalised cutoff is lpf / rate / 2, so 400 / 200 / 2 = 1 lies exactly on the limit,
    // which is itself rejected.
    for (const double lpf : {400.0, 1e9}) {
        vbase::log::ScopedCapture capture;
        GyroSource gyro = source_with(samples, 1000.0);  // rate 200 Hz, so 400 Hz normalises to 1
        gyro.lpf = lpf;
        gyro.mf = 1;  // the median still runs (and with one slot changes nothing)
        gyro.apply_transforms();
        const auto errors = capture.find("Filter error OutsideNyquist");
        // The error appears once per run, not once per axis, sample or direction.
        ASSERT_EQ(errors.size(), 1u) << lpf;
        EXPECT_EQ(errors[0].level, vbase::log::Level::Error);
        EXPECT_EQ(errors[0].target, "vantorix_core::gyro_source");
        EXPECT_EQ(gyro.filtered_imu, samples) << lpf;
    }
    vbase::log::ScopedCapture capture;
    GyroSource gyro = source_with(samples, 1000.0);
    gyro.lpf = 100.0;  // normalised 0.25
    gyro.apply_transforms();
    EXPECT_TRUE(capture.find("Filter error").empty());
    // A cutoff inside the range must change the data, which shows that the unchanged samples above
    // come from skipping the filter.
    EXPECT_NE(gyro.filtered_imu, samples);
}

TEST(ImuMedian, RunningWindowKeepsTheLowerMiddle) {
    const struct {
        // Until the window is full, the median covers the values seen so far. With an even count
        // the lower of the two middle values is taken: for window 4, after 4, 3, 2, 1 the sorted
        // window is 1, 2, 3, 4 and the result is 2.
        std::size_t window;
        std::vector<double> in;
        std::vector<double> out;
    } cases[] = {
        {3, {5, 1, 4, 2, 3}, {5, 1, 4, 2, 3}},
        {3, {1, 2, 3, 4}, {1, 1, 2, 3}},
        {1, {3, -1, 2}, {3, -1, 2}},
        {4, {4, 3, 2, 1, 9, 9}, {4, 3, 3, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        imu_filters::RunningMedian median(c.window);
        std::vector<double> out;
        for (double v : c.in) out.push_back(median.push(v));
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i], c.out[i]) << "window " << c.window << " at " << i;
        }
    }
    // NaN readings keep the window consistent instead of corrupting it.
    imu_filters::RunningMedian median(2);
    for (double v : {1.0, std::nan(""), 2.0, std::nan(""), 3.0, 4.0}) median.push(v);
    // By now the NaN values have left the window of two, which holds 4 and 5, so the lower middle
    // is 4. A NaN that could not be found and removed would still be in it.
    EXPECT_EQ(median.push(5.0), 4.0);
}

// Sorting every window anew: the plainest median there is.
std::vector<double> reference_median(const std::vector<double>& values, std::size_t window) {
    std::vector<double> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Testing the size first keeps the unsigned subtraction from wrapping: with window 3,
        // index 1 starts at 0 and index 4 starts at 2. The window must be at least 1, or w would
        // be empty below.
        const std::size_t begin = i + 1 >= window ? i + 1 - window : 0;
        std::vector<double> w(values.begin() + begin, values.begin() + i + 1);
        std::sort(w.begin(), w.end());
        // The index rounds down to the lower middle: 1 for both three and four values, 0 for two.
        out.push_back(w[(w.size() - 1) / 2]);
    }
    return out;
}

// A window looks only backward, so one pass delays the signal. The second pass, over the reversed
// result, delays it the other way, and the last reverse restores the order.
std::vector<double> reference_forward_backward(std::vector<double> values, std::size_t window) {
    values = reference_median(values, window);
    std::reverse(values.begin(), values.end());
    values = reference_median(values, window);
    std::reverse(values.begin(), values.end());
    return values;
}

TEST(ImuMedian, ForwardBackwardMatchesSortedWindowsPerAxis) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<IMUData> samples;
    for (int i = 0; i < 120; ++i) {
        IMUData s;
        s.timestamp_ms = i;
        // The two vectors are missing in different patterns, and some samples, such as index 5,
        // have neither. That leaves 80 gyroscope and 60 accelerometer readings.
        if (i % 3 != 2) s.gyro = Vector3d{noise(rng), noise(rng), noise(rng)};
        if (i % 2 == 0) s.accl = Vector3d{noise(rng), noise(rng), noise(rng)};
        samples.push_back(s);
    }
    // The windows run from one value to far more than there are readings; the largest must work
    // without ever being filled.
    for (const std::int32_t mf : {1, 2, 3, 8, 200, std::numeric_limits<std::int32_t>::max()}) {
        GyroSource gyro = source_with(samples, 120.0);
        gyro.mf = mf;
        gyro.apply_transforms();
        ASSERT_EQ(gyro.filtered_imu.size(), samples.size());
        for (const bool accelerometer : {false, true}) {
            for (int axis = 0; axis < 3; ++axis) {
                std::vector<double> in, out;
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    const auto& v = accelerometer ? samples[i].accl : samples[i].gyro;
                    const auto& f = accelerometer ? gyro.filtered_imu[i].accl : gyro.filtered_imu[i].gyro;
                    // A vector that is missing in the input must stay missing, and the filter may
                    // not invent one.
                    ASSERT_EQ(v.has_value(), f.has_value());
                    if (v) {
                        // Only readings that exist are collected, so the reference window counts
                        // readings, not samples, just as the filter does.
                        in.push_back((*v)[axis]);
                        out.push_back((*f)[axis]);
                    }
                }
                // A window longer than the input never fills, so it matches the whole input.
                const std::size_t window = std::min<std::size_t>(static_cast<std::size_t>(mf), in.size());
                // A median picks one of its inputs without any arithmetic, so the results must
                // match exactly.
                EXPECT_EQ(out, reference_forward_backward(in, window)) << "mf " << mf << " axis " << axis;
            }
        }
    }
}

}  // namespace
