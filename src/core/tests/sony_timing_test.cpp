// Per-frame time offsets and the collection of in-camera stabiliser samples.
#include "sony_test_support.hpp"
#include "vantorix_core/gyro_source/sony/timing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace {

using namespace sony_test;
namespace sony = vantorix_core::gyro_source::sony;
using vantorix_core::gyro_source::RawCameraStabData;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A frame 10 ms in, exposed 4 ms, with a 2.5 ms gyro time offset at 1 kHz.
GroupedTags timing_tags() {
    // Every row of the offset test starts from these four tags. The time offset of 2.5 ms spans
    // 2.5 gyro periods of 1 ms, so 0.5 ms is left past the last whole period, and the plain result
    // is 10 − 2 + 0.5 − 2.5 = 6.0.
    GroupedTags tags;
    put(tags, TagGroup::Imager, TagKey::FirstFrameTimestamp, 10.0);
    put(tags, TagGroup::Imager, TagKey::ExposureTime, 4.0);
    put(tags, TagGroup::Gyroscope, TagKey::TimeOffset, 2.5);
    put(tags, TagGroup::Gyroscope, TagKey::Frequency, std::int32_t{1000});
    return tags;
}

// Each row changes one thing against the plain result of 6.0, so a failing row points at one term
// of the sum. The scale row shows that only the remainder uses the scaled offset: 2.5 halves to
// 1.25, which leaves 0.25, yet the full 2.5 is still subtracted, giving 5.75.
TEST(SonyFrameTimeOffset, OffsetsOnTheGyroTimeLine) {
    const auto scale = [](std::int32_t k) {
        return [k](GroupedTags& t) { put(t, TagGroup::Gyroscope, TagKey::unknown(0xE436), k); };
    };
    // With −2.5 the remainder must come out as +0.5, because −2.5 is −3 + 0.5. The sum is then 10
    // − 2 + 0.5 + 2.5 = 11, whereas a remainder that kept the sign of the offset would give 10.
    const auto time_offset = [](double l) {
        return [l](GroupedTags& t) { put(t, TagGroup::Gyroscope, TagKey::TimeOffset, l); };
    };
    // The value is filed as a 32-bit integer, the type the routine accepts here. The row that
    // files 1000.0 as a double under the same key expects no result, so a tag of another type is
    // not converted.
    const auto frequency = [](std::int32_t g) {
        return [g](GroupedTags& t) { put(t, TagGroup::Gyroscope, TagKey::Frequency, g); };
    };
    // Rows without a change still need something callable, since the loop runs the tweak
    // unconditionally and an empty std::function would throw.
    const std::function<void(GroupedTags&)> none = [](GroupedTags&) {};
    const struct {
        const char* name;
        std::optional<std::string> model;
        std::function<void(GroupedTags&)> tweak;
        // Gates the readout time: 8 ms adds 4 ms when this is true and is ignored when it is
        // false.
        bool readout_known;
        double readout_ms;
        // The finished sum is multiplied by this rate over the gyro frequency, so 500 against 1000
        // turns 6.0 into 3.0.
        double imu_rate;
        // Without a value, the routine has to return nothing at all rather than a zero or
        // non-finite offset.
        std::optional<double> expected;
    } cases[] = {
        // 10 − 4/2 + 500 µs past the last whole gyro period − 2.5
        {"the 2.5 ms example", std::nullopt, none, false, 0.0, 1000.0, 6.0},
        {"a late-frame model adds 1.5 ms", "DSC-RX0M2", none, false, 0.0, 1000.0, 7.5},
        {"a model one character short adds nothing", "DSC-RX0M", none, false, 0.0, 1000.0, 6.0},
        {"a trailing blank adds nothing", "DSC-RX0M2 ", none, false, 0.0, 1000.0, 6.0},
        {"a known readout time adds half of it", std::nullopt, none, true, 8.0, 1000.0, 10.0},
        {"an unknown readout time adds nothing", std::nullopt, none, false, 8.0, 1000.0, 6.0},
        {"scaled by the IMU rate over the gyro rate", std::nullopt, none, false, 0.0, 500.0, 3.0},
        {"a time-offset scale of 2,000,000 halves the offset first", std::nullopt, scale(2'000'000), false, 0.0,
         1000.0, 10.0 - 2.0 + 0.25 - 2.5},
        {"a time-offset scale of 0 counts as absent", std::nullopt, scale(0), false, 0.0, 1000.0, 6.0},
        {"a negative offset keeps a positive remainder", std::nullopt, time_offset(-2.5), false, 0.0, 1000.0,
         10.0 - 2.0 + 0.5 + 2.5},
        {"a gyro frequency of 0 counts as absent", std::nullopt, frequency(0), false, 0.0, 1000.0, std::nullopt},
        {"a time offset that is not a number", std::nullopt, time_offset(kNaN), false, 0.0, 1000.0, std::nullopt},
        {"an infinite time offset", std::nullopt, time_offset(kInf), false, 0.0, 1000.0, std::nullopt},
        {"an infinite IMU rate", std::nullopt, none, false, 0.0, kInf, std::nullopt},
        {"no exposure time", std::nullopt, [](GroupedTags& t) { t[TagGroup::Imager].erase(TagKey::ExposureTime); },
         false, 0.0, 1000.0, std::nullopt},
        {"the frequency of another kind", std::nullopt,
         [](GroupedTags& t) { put(t, TagGroup::Gyroscope, TagKey::Frequency, 1000.0); }, false, 0.0, 1000.0,
         std::nullopt},
        {"no gyroscope group", std::nullopt, [](GroupedTags& t) { t.erase(TagGroup::Gyroscope); }, false, 0.0,
         1000.0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Tweaks replace and erase tags, so each row gets a newly built map; a shared one would
        // carry an erased group into the rows after it.
        GroupedTags tags = timing_tags();
        c.tweak(tags);
        const auto result = sony::frame_time_offset(c.readout_known, c.readout_ms, sony_input(c.model), tags, c.imu_rate);
        // Has to be the fatal form: past it both optionals agree, so a present result guarantees
        // that the expected value can be dereferenced below.
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.name;
        if (result) {
            EXPECT_DOUBLE_EQ(result->offset_ms, *c.expected) << c.name;
            // This is the gyroscope tag's own frequency, unaffected by the IMU rate; the row with
            // a rate of 500 expects 1000 as well.
            EXPECT_EQ(result->frequency, 1000.0) << c.name;
        }
    }
}

// One sample's Imager and Gyroscope values, optionally with IBIS and lens stabiliser entries.
GroupedTags stab_tags(double first_frame_ms, std::vector<TimeVector3i> ibis, std::vector<TimeVector3i> ibis_angles,
                      std::vector<TimeVector3i> lens) {
    GroupedTags tags;
    put(tags, TagGroup::Gyroscope, TagKey::Frequency, std::int32_t{2000});
    put(tags, TagGroup::Imager, TagKey::FirstFrameTimestamp, first_frame_ms);
    put(tags, TagGroup::Imager, TagKey::ExposureTime, 2.0);
    put_u32x2(tags, TagGroup::Imager, TagKey::SensorSizePixels, 6000, 4000);
    put_u32x2(tags, TagGroup::Imager, TagKey::PixelPitch, 3760, 3760);
    put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaOrigin, 12.0f, 8.0f);
    put_f32x2(tags, TagGroup::Imager, TagKey::CaptureAreaSize, 5976.0f, 3984.0f);
    // An empty list is not filed at all, so the collector meets a missing tag instead of an empty
    // vector.
    if (!ibis.empty()) put(tags, TagGroup::IBIS, TagKey::Data, std::move(ibis));
    if (!ibis_angles.empty()) put(tags, TagGroup::IBIS, TagKey::Data2, std::move(ibis_angles));
    if (!lens.empty()) put(tags, TagGroup::LensOSS, TagKey::Data, std::move(lens));
    return tags;
}

TEST(SonyCollectStabData, LensTimesStandInUntilTheFirstIbisSample) {
    // One collector takes both calls, since the behaviour under test depends on what earlier
    // frames have left in it.
    RawCameraStabData c;
    // A lens-only frame, then a frame with both stabilisers.
    sony::collect_camera_stab_data(c, stab_tags(1.0, {}, {}, {{10, 1, 2, 0}, {20, 3, 4, 0}}), 25.0);
    sony::collect_camera_stab_data(c,
                                   stab_tags(41.0, {{100, 5, 6, 0}, {200, 7, 8, 0}, {300, 9, 10, 0}},
                                             {{100, 0, 0, 11}, {200, 0, 0, 12}, {300, 0, 0, 13}},
                                             {{105, 30, 31, 0}}),
                                   25.0);
    // The lens entries of the second frame no longer add times.
    EXPECT_EQ(c.stab_times, (std::vector<std::int32_t>{10, 20, 100, 200, 300}));
    // The IBIS lists hold entries from the second frame only, so they are shorter than the five
    // times and do not line up with them by index.
    EXPECT_EQ(c.ibis_x, (std::vector<std::int32_t>{5, 7, 9}));
    EXPECT_EQ(c.ibis_y, (std::vector<std::int32_t>{6, 8, 10}));
    // The third coordinate comes from the last number of the angle entries, not from the position
    // entries, which carry 0 there.
    EXPECT_EQ(c.ibis_z, (std::vector<std::int32_t>{11, 12, 13}));
    // Lens values keep accumulating after IBIS appears: 30 is stored although its time, 105, is
    // not among the times.
    EXPECT_EQ(c.ois_x, (std::vector<std::int32_t>{1, 3, 30}));
    EXPECT_EQ(c.ois_y, (std::vector<std::int32_t>{2, 4, 31}));
    // Each start is the number of times stored before that frame was added: 0 for the first, and 2
    // for the second because the lens entries 10 and 20 came before it.
    EXPECT_EQ(c.sample_starts, (std::vector<std::uint64_t>{0, 2}));
    // Tags are in milliseconds and the collected values in microseconds, so 41.0 becomes 41000 and
    // the 2.0 ms exposure becomes 2000.
    EXPECT_EQ(c.frame_timestamps, (std::vector<double>{1000.0, 41000.0}));
    EXPECT_EQ(c.exposure_times, (std::vector<double>{2000.0, 2000.0}));
    ASSERT_EQ(c.crop_areas.size(), 2u);
    EXPECT_EQ(c.crop_areas[1], (std::array<float, 4>{12.0f, 8.0f, 5976.0f, 3984.0f}));
    EXPECT_EQ(c.sensor_size, (std::pair<std::uint32_t, std::uint32_t>{6000, 4000}));
    EXPECT_EQ(c.pixel_pitch, (std::pair<std::uint32_t, std::uint32_t>{3760, 3760}));
    EXPECT_EQ(c.gyro_frequency, 2000.0);
    EXPECT_EQ(c.frame_duration_us, 40000);
}

TEST(SonyCollectStabData, IncompleteSamples) {
    const std::vector<TimeVector3i> three = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    const std::vector<TimeVector3i> two = {{1, 0, 0, 7}, {2, 0, 0, 8}};
    {
        // IBIS positions without their angles: the whole sample is left out.
        RawCameraStabData c;
        sony::collect_camera_stab_data(c, stab_tags(1.0, three, {}, {{5, 5, 5, 0}}), 25.0);
        // Not even the lens entry, which is complete in itself, may leave a trace.
        EXPECT_EQ(c, RawCameraStabData{});
    }
    {
        // Positions and angles of different lengths pair up to the shorter list.
        RawCameraStabData c;
        sony::collect_camera_stab_data(c, stab_tags(1.0, three, two, {}), 25.0);
        EXPECT_EQ(c.stab_times, (std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(c.ibis_x.size(), 2u);
        EXPECT_EQ(c.ibis_z, (std::vector<std::int32_t>{7, 8}));
        // The shortened frame still counts as a frame and gets its timestamp.
        EXPECT_EQ(c.frame_timestamps.size(), 1u);
    }
    {
        RawCameraStabData c;
        // Both incomplete samples go into the same collector, one without the capture area origin
        // and one without the gyroscope group. If either left anything behind, the single
        // comparison at the end would fail.
        GroupedTags tags = stab_tags(1.0, three, three, {});
        tags[TagGroup::Imager].erase(TagKey::CaptureAreaOrigin);
        sony::collect_camera_stab_data(c, tags, 25.0);
        GroupedTags no_gyro = stab_tags(1.0, three, three, {});
        no_gyro.erase(TagGroup::Gyroscope);
        sony::collect_camera_stab_data(c, no_gyro, 25.0);
        EXPECT_EQ(c, RawCameraStabData{});
    }
}

// The duration is 1,000,000 / fps, cut toward zero and clamped to 32 bits: 29.97 gives 33366.7 and
// is stored as 33366. A rate of 0 or 1e-9 ends at the maximum, −1e-9 at the minimum, and NaN
// becomes 0. The samples hold no stabiliser entries, so the duration does not depend on them.
TEST(SonyCollectStabData, FrameDurationFromTheFrameRate) {
    const struct {
        double fps;
        std::int32_t expected;
    } cases[] = {
        {25.0, 40000},    {29.97, 33366}, {0.0, std::numeric_limits<std::int32_t>::max()},
        {kNaN, 0},        {-25.0, -40000}, {1e-9, std::numeric_limits<std::int32_t>::max()},
        {-1e-9, std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        RawCameraStabData collected;
        sony::collect_camera_stab_data(collected, stab_tags(1.0, {}, {}, {}), c.fps);
        EXPECT_EQ(collected.frame_duration_us, c.expected) << c.fps;
    }
}

}  // namespace
