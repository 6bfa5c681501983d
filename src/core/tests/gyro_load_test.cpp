/*
 * Exercises loading telemetry into a GyroSource and clearing it again, together with the sample
 * rate derived from the metadata. A load takes over the metadata and the file's axis letters,
 * compares the duration found from the timestamps with the video's, and fills the orientations
 * through the chosen method. The source's duration_ms is input as well as output: it must be
 * positive and finite beforehand, and the load may correct it. Outcomes are read from the returned
 * flag, the fields and the captured log, so a capture has to be open before the load.
 */
#include "gyro_test_support.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

using vantorix_core::OrientationMap;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::gyro_source::GyroSource;
using gyro_test::gyro_sample;

// Three entries at 0, 10 and 20 ms. Three is also the smallest count from which a sample rate is
// derived; two give 0.
OrientationMap three_orientations() {
    return {{0, vbase::rot_x(0.1)}, {10000, vbase::rot_x(0.2)}, {20000, vbase::rot_x(0.3)}};
}

TEST(GyroLoad, RefusesADurationThatIsNotPositiveAndFinite) {
    // NaN needs a row of its own because every ordered comparison with it is false: a check
    // written only as duration <= 0 would let it pass.
    for (const double duration : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        vbase::log::ScopedCapture capture;
        GyroSource gyro;
        gyro.duration_ms = duration;
        gyro.quaternions = {{1, vbase::rot_z(1.0)}};
        gyro.offsets = {{0, 5.0}};
        // Holds the same metadata object, so the comparison after the load is one of identity:
        // even an equal but newly made object would count as a change.
        const auto previous = gyro.file_metadata;

        TelemetryFileMetadata meta;
        meta.quaternions = three_orientations();
        gyro.load_from_telemetry(std::move(meta));

        EXPECT_EQ(gyro.file_metadata, previous) << duration;
        EXPECT_EQ(gyro.quaternions.size(), 1u) << duration;
        EXPECT_EQ(gyro.offsets.size(), 1u) << duration;
        const auto errors = capture.find("Invalid duration_ms");
        ASSERT_EQ(errors.size(), 1u) << duration;
        EXPECT_EQ(errors[0].level, vbase::log::Level::Error);
        EXPECT_EQ(errors[0].target, "vantorix_core::gyro_source");
    }
}

TEST(GyroLoad, OrientationsOnlyAreCopiedAndCorrectTheDuration) {
    vbase::log::ScopedCapture capture;
    GyroSource gyro;
    gyro.duration_ms = 100.0;
    // Method 3 would integrate samples, of which there are none. Recorded orientations switch the
    // method to 0 whatever was chosen, and the result equals the record even with a cutoff set.
    gyro.integration_method = 3;
    gyro.lpf = 50.0;
    TelemetryFileMetadata meta;
    meta.quaternions = three_orientations();
    gyro.load_from_telemetry(std::move(meta));

    EXPECT_EQ(gyro.quaternions, three_orientations());
    EXPECT_EQ(gyro.integration_method, 0u);
    EXPECT_TRUE(gyro.filtered_imu.empty());
    // 3 entries over 20 ms last 4/3 × 20 ms.
    EXPECT_DOUBLE_EQ(gyro.duration_ms, 80.0 / 3.0);
    // Only the leading digits of 26.666… are searched for, so the check does not depend on how the
    // last digit is rounded.
    EXPECT_EQ(capture.find("IMU duration 26.6666666666").size(), 1u);
    EXPECT_EQ(capture.find("is different than video duration (100)").size(), 1u);
}

TEST(GyroLoad, RawSampleDurationRulesAndMessages) {
    // The duration d found from the stamps is (n + 1) / n times their span. It replaces the
    // video's duration, with a warning, when the two differ by more than 0.01 ms. With one sample
    // d is 0: against 100 that still warns but cannot replace anything, and against 0.005 it is
    // within the limit, so nothing is logged.
    const struct {
        std::vector<double> timestamps;
        double duration_ms;
        double expected_duration;
        bool warned;
    } cases[] = {
        {{0.0, 10.0}, 15.005, 15.005, false},  // d = 3/2 × 10 = 15, within 0.01
        {{0.0, 10.0}, 100.0, 15.0, true},
        {{5.0}, 100.0, 100.0, true},  // one sample: d = 0 never replaces the duration
        {{5.0}, 0.005, 0.005, false},
    };
    for (const auto& c : cases) {
        vbase::log::ScopedCapture capture;
        GyroSource gyro;
        gyro.duration_ms = c.duration_ms;
        TelemetryFileMetadata meta;
        for (double t : c.timestamps) meta.raw_imu.push_back(gyro_sample(t, {0, 0, 0}));
        gyro.load_from_telemetry(std::move(meta));
        EXPECT_DOUBLE_EQ(gyro.duration_ms, c.expected_duration) << c.duration_ms;
        const auto warnings = capture.find("is different than video duration");
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.duration_ms;
        if (c.warned) {
            EXPECT_EQ(warnings[0].level, vbase::log::Level::Warn);
        }
    }
}

TEST(GyroLoad, RawSamplesWinOverOrientationsAndAreIntegrated) {
    GyroSource gyro;
    gyro.duration_ms = 1000.0;
    gyro.integration_method = 3;
    TelemetryFileMetadata meta;
    meta.quaternions = three_orientations();  // lasts 26.67 ms
    // Both kinds of data give a duration, 19.8 ms from the samples and 26.67 ms from the
    // orientations, and the samples decide. For the orientations it is the other way round:
    // integrating these ten samples would give ten keys, not the three recorded ones.
    for (int i = 0; i < 10; ++i) meta.raw_imu.push_back(gyro_sample(i * 2.0, {0, 0, 0}));  // 11/10 × 18 ms
    gyro.load_from_telemetry(std::move(meta));
    EXPECT_DOUBLE_EQ(gyro.duration_ms, 19.8);
    // Orientations force method 0, and the integration after the transforms copies them.
    EXPECT_EQ(gyro.integration_method, 0u);
    EXPECT_EQ(gyro.quaternions, three_orientations());
}

TEST(GyroLoad, NeitherSamplesNorOrientationsIntegratesNothing) {
    for (std::size_t method : {0u, 3u}) {
        GyroSource gyro;
        gyro.duration_ms = 100.0;
        gyro.integration_method = method;
        // Orientations of an earlier clip, planted to show that loading empty metadata clears them
        // under the copying method 0 as well as under an integrator.
        gyro.quaternions = three_orientations();
        gyro.load_from_telemetry(TelemetryFileMetadata{});
        EXPECT_TRUE(gyro.quaternions.empty()) << method;
        EXPECT_FALSE(gyro.has_motion_data());
    }
}

// Motion samples of which none has a time in line and a gyroscope reading within any sensor's
// range are no motion at all: the load fails with an error, and no orientation is made. One
// usable sample, or a usable recorded orientation beside them, is motion.
TEST(GyroLoad, NoUsableMotionSampleFailsTheLoad) {
    const double nan = std::nan("");
    // A step of NaN makes every timestamp NaN, the first included, because 0 * NaN is NaN too. One
    // helper can thus spoil either the times or the readings.
    const auto samples = [](std::size_t n, double t_step, motilog::Vector3d gyro) {
        std::vector<motilog::IMUData> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(gyro_sample(static_cast<double>(i) * t_step, gyro));
        return out;
    };
    // 1e4 is an ordinary finite number and is refused only for lying beyond ±7000 °/s. The last
    // row has a single usable reading among 200, at index 100, and that is enough for the load to
    // succeed.
    const struct {
        const char* name;
        std::vector<motilog::IMUData> raw;
        OrientationMap recorded;
        bool usable;
    } cases[] = {
        {"every reading 1e308", samples(200, 5.0, {1e308, 1e308, 1e308}), {}, false},
        {"every reading 1e4 °/s", samples(200, 5.0, {0.0, 1e4, 0.0}), {}, false},
        {"every time NaN", samples(200, nan, {1.0, 2.0, 3.0}), {}, false},
        {"every reading NaN but the recorded orientations", samples(200, 5.0, {nan, 0.0, 0.0}), three_orientations(),
         true},
        {"one usable reading", [&] {
             auto s = samples(200, 5.0, {1e308, 0.0, 0.0});
             s[100].gyro = motilog::Vector3d{1.0, 0.0, 0.0};
             return s;
         }(), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether there is usable motion must not depend on the method, so each case is repeated
        // for the copying method 0 and for several integrators.
        for (const std::size_t method : {0u, 1u, 2u, 3u, 6u}) {
            vbase::log::ScopedCapture capture;
            GyroSource gyro;
            gyro.duration_ms = 1000.0;
            gyro.integration_method = method;
            TelemetryFileMetadata meta;
            meta.raw_imu = c.raw;
            meta.quaternions = c.recorded;
            // The returned flag is what tells the caller that the load failed; the message below
            // is in addition to it.
            EXPECT_EQ(gyro.load_from_telemetry(std::move(meta)), c.usable) << method;
            const auto errors = capture.find("No usable motion data");
            if (c.usable) {
                EXPECT_TRUE(errors.empty()) << method;
                continue;
            }
            EXPECT_TRUE(gyro.quaternions.empty()) << method;
            ASSERT_EQ(errors.size(), 1u) << method;
            EXPECT_EQ(errors[0].level, vbase::log::Level::Error);
            EXPECT_EQ(errors[0].target, "vantorix_core::gyro_source");
            EXPECT_EQ(errors[0].message,
                      "No usable motion data: none of the 200 motion samples has a finite time in line with the others "
                      "and a gyroscope reading within any sensor's range (±7000 °/s)");
        }
    }
}

// The duration the load finds goes by the time the samples account for: stamps out of line at
// either end leave it the video's, without a word. A gap keeps its time, and the orientations
// after it their stamps, unless the video's duration leaves no time for it (a clock that
// jumped): then its time is taken out of both. A gap that the video's duration confirms
// either way is no duration mismatch; anything else still differs as before. The camera's
// recorded orientations go by the same rule.
TEST(GyroLoad, DamagedStampsKeepTheDurationOfTheSamples) {
    // Shifts the second half by 2 s, so the last stamp moves from 3995 to 5995 ms and a gap opens
    // in the middle. The same stamps are then judged against a video of 4000 ms, where the gap is
    // taken out, and one of 6000 ms, where it stays.
    const auto clock_jump = [](std::vector<motilog::IMUData>& s) {
        for (std::size_t i = 400; i < s.size(); ++i) s[i].timestamp_ms += 2000.0;
    };
    // Removes samples 200 to 499. The stamps then go from 995 straight to 2500 ms, and 500 samples
    // remain with the last one still at 3995 ms.
    const auto drop = [](std::vector<motilog::IMUData>& s) { s.erase(s.begin() + 200, s.begin() + 500); };
    const struct {
        const char* name;
        std::function<void(std::vector<motilog::IMUData>&)> spoil;
        double video_ms;
        double expected_ms;
        bool warned;
        double last_key_ms;  // of the orientations
        bool recorded = false;  // the stamps are the keys of the camera's record, not samples
    } cases[] = {
        {"clean", [](auto&) {}, 4000.0, 4000.0, false, 3995.0},
        {"first stamp 1 s late", [](auto& s) { s.front().timestamp_ms += 1000.0; }, 4000.0, 4000.0, false, 3995.0},
        {"last stamp 1 s early", [](auto& s) { s.back().timestamp_ms -= 1000.0; }, 4000.0, 4000.0, false, 3995.0},
        {"clock 2 s ahead from the middle", clock_jump, 4000.0, 4000.0, false, 3995.0},
        {"clock 2 s ahead in a video as long as the stamps", clock_jump, 6000.0, 6000.0, false, 5995.0},
        {"1.5 s of samples dropped", drop, 4000.0, 4000.0, false, 3995.0},
        {"1.5 s dropped from a clip of another length", drop, 6000.0, 4000.0, true, 3995.0},
        {"recorded clock 2 s ahead", clock_jump, 4000.0, 4000.0, false, 3995.0, true},
        {"recorded clock 2 s ahead in a video as long", clock_jump, 6000.0, 6000.0, false, 5995.0, true},
        {"recorded 1.5 s dropped", drop, 4000.0, 4000.0, false, 3995.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 800 samples at 200 Hz last 4000 ms by the span rule.
        std::vector<motilog::IMUData> raw;
        // The stamps span 3995 ms, and 801 / 800 of that is 3999.99, less than 0.01 away from
        // 4000. This is why the clean row expects no warning.
        for (int i = 0; i < 800; ++i) raw.push_back(gyro_sample(i * 5.0, {1.0, 2.0, 3.0}));
        c.spoil(raw);
        // Counted after the damage, since dropping samples changes the number, and before raw may
        // be moved into the metadata.
        const std::size_t n = raw.size();
        vbase::log::ScopedCapture capture;
        GyroSource gyro;
        gyro.duration_ms = c.video_ms;
        gyro.integration_method = 3;
        TelemetryFileMetadata meta;
        if (c.recorded) {
            for (std::size_t i = 0; i < n; ++i) {
                // The stamps become map keys by the same truncation that the check of the last key
                // uses, so both sides round alike.
                meta.quaternions[vbase::ms_to_key_truncated(raw[i].timestamp_ms)] = vbase::rot_x(0.001 * static_cast<double>(i));
            }
        } else {
            meta.raw_imu = std::move(raw);
        }
        ASSERT_TRUE(gyro.load_from_telemetry(std::move(meta)));
        // (n + 1) / n of the span the samples account for.
        EXPECT_NEAR(gyro.duration_ms, c.expected_ms, c.expected_ms / static_cast<double>(n)) << gyro.duration_ms;
        EXPECT_EQ(capture.find("is different than video duration").size(), c.warned ? 1u : 0u);
        // No orientation may be lost. A first stamp left at 1000 ms would share its key with
        // sample 200, and a last one left at 2995 ms with sample 599, so uncorrected stamps would
        // leave the map one entry short.
        ASSERT_EQ(gyro.quaternions.size(), n);
        EXPECT_EQ(gyro.quaternions.rbegin()->first, vbase::ms_to_key_truncated(c.last_key_ms));
    }
}

TEST(GyroLoad, ClearKeepsTheUserSettingsAndDropsTheMatrices) {
    GyroSource gyro;
    gyro.sample_index = 2;
    gyro.imu_transforms.gyro_bias = std::array<double, 3>{1, 2, 3};
    gyro.imu_transforms.imu_orientation = "YXz";
    // Each of these calls stores both the angles and the matrix made from them. clear() drops the
    // matrix and keeps the angles, so a rotation applies again only after the matrix has been
    // rebuilt from them.
    GyroSource::set_imu_rotation(gyro.imu_transforms, 10, 20, 30);
    GyroSource::set_acc_rotation(gyro.imu_transforms, 1, 2, 3);
    gyro.lpf = 10;
    gyro.mf = 3;
    gyro.filepath = "clip.mp4";
    gyro.duration_ms = 50;
    gyro.integration_method = 3;
    gyro.quaternions = three_orientations();
    gyro.smoothed_quaternions = three_orientations();
    gyro.filtered_imu = {gyro_sample(0, {1, 1, 1})};
    gyro.max_angles = {1, 2, 3};
    gyro.offsets = {{0, 1.0}};
    gyro.offsets_by_video_time = {{1000, 1.0}};
    gyro.horizon_lock_integration_method = 2;
    gyro.use_gravity_vectors = true;
    // Keeps the old metadata alive during clear(), so the new object cannot turn up at the same
    // address and the comparison of pointers is reliable. clear() swaps in a new object instead of
    // emptying the shared one, and another holder of the old one keeps its data.
    const auto old_metadata = gyro.file_metadata;

    gyro.clear();

    EXPECT_TRUE(gyro.quaternions.empty());
    EXPECT_TRUE(gyro.smoothed_quaternions.empty());
    EXPECT_TRUE(gyro.filtered_imu.empty());
    EXPECT_FALSE(gyro.imu_transforms.imu_rotation);
    EXPECT_FALSE(gyro.imu_transforms.acc_rotation);
    EXPECT_EQ(gyro.lpf, 0.0);
    EXPECT_EQ(gyro.mf, 0);
    EXPECT_TRUE(gyro.offsets.empty());
    EXPECT_TRUE(gyro.offsets_by_video_time.empty());
    ASSERT_TRUE(gyro.file_metadata);
    EXPECT_NE(gyro.file_metadata, old_metadata);
    EXPECT_EQ(*gyro.file_metadata->read(), TelemetryFileMetadata{});

    EXPECT_EQ(gyro.sample_index, 2u);
    EXPECT_EQ(gyro.imu_transforms.imu_rotation_angles, (std::array<double, 3>{10, 20, 30}));
    EXPECT_EQ(gyro.imu_transforms.acc_rotation_angles, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(gyro.imu_transforms.gyro_bias, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(gyro.imu_transforms.imu_orientation, "YXz");
    EXPECT_EQ(gyro.filepath, "clip.mp4");
    EXPECT_EQ(gyro.duration_ms, 50);
    EXPECT_EQ(gyro.integration_method, 3u);
    // The settings below survive clear(), and so does max_angles, although the orientations are
    // gone.
    EXPECT_EQ(gyro.max_angles, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(gyro.horizon_lock_integration_method, 2);
    EXPECT_TRUE(gyro.use_gravity_vectors);
}

TEST(GyroLoad, TakesTheFilesAxisLettersAlsoWhenItHasNone) {
    // A file without axis letters overrides too: "YXz" from before must become empty, or the
    // letters of one clip would be applied to the samples of the next.
    for (const std::optional<std::string>& file_orientation : {std::optional<std::string>("ZYx"), std::optional<std::string>()}) {
        GyroSource gyro;
        gyro.duration_ms = 100.0;
        gyro.imu_transforms.imu_orientation = "YXz";
        TelemetryFileMetadata meta;
        meta.imu_orientation = file_orientation;
        gyro.load_from_telemetry(std::move(meta));
        EXPECT_EQ(gyro.imu_transforms.imu_orientation, file_orientation);
    }
}

TEST(GyroLoad, SampleRateFromSamplesOrOrientations) {
    const auto samples = [](std::vector<double> times) {
        std::vector<motilog::IMUData> out;
        for (double t : times) out.push_back(gyro_sample(t, {0, 0, 0}));
        return out;
    };
    const double nan = std::nan("");
    // The rate is n divided by the duration from the span rule, and it needs at least three
    // samples, or else three orientations. Spans that are zero, negative or not finite give 0. The
    // tiny span is positive, but dividing by it overflows to infinity, so the quotient has to be
    // checked as well as the span.
    const struct {
        const char* name;
        std::vector<motilog::IMUData> raw;
        OrientationMap quaternions;
        double expected;
    } cases[] = {
        {"three samples", samples({0, 10, 20}), {}, 112.5},  // 3 / (4/3 × 20 / 1000)
        {"two of each", samples({0, 10}), {{0, {}}, {10000, {}}}, 0.0},
        {"orientations when samples are few", samples({0, 10}), three_orientations(), 112.5},
        {"no span", samples({5, 5, 5}), {}, 0.0},
        {"backwards", samples({20, 10, 0}), {}, 0.0},
        {"NaN timestamp", samples({0, 10, nan}), {}, 0.0},
        {"infinite timestamp", samples({0, 10, std::numeric_limits<double>::infinity()}), {}, 0.0},
        {"tiny span", samples({0, 1e-320, 2e-320}), {}, 0.0},
    };
    for (const auto& c : cases) {
        TelemetryFileMetadata meta;
        meta.raw_imu = c.raw;
        meta.quaternions = c.quaternions;
        const double rate = meta.imu_sample_rate();
        EXPECT_TRUE(std::isfinite(rate)) << c.name;
        EXPECT_NEAR(rate, c.expected, 1e-9) << c.name;
    }
}

}  // namespace
