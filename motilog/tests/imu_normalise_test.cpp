// From the IMU tags of a parsed file to one time-ordered list of samples.
#include "motilog/sony/imu_orientation.hpp"
#include "motilog/tags_impl.hpp"
#include "motilog/util.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
using motilog::util::normalise_imu_samples;
using Readings = std::vector<Vector3<std::int16_t>>;
using TimedReadings = std::vector<TimeVector3<double>>;

// A small builder for the tags of one sample.
struct SampleBuilder {
    TelemetrySample sample = with_tags();

    // The map has to be present, even if empty, because tag() dereferences it. Samples without a
    // map are made by untagged_sample instead.
    static TelemetrySample with_tags() {
        TelemetrySample tagged;
        tagged.tag_map = GroupedTags{};
        return tagged;
    }

    SampleBuilder& duration(double ms) {
        sample.duration_ms = ms;
        return *this;
    }
    // The type of the argument decides the value kind of the stored tag, so callers spell out
    // widths such as std::uint64_t or std::int16_t. The options are empty, so no filter drops a
    // tag here.
    template <typename T>
    SampleBuilder& tag(TagGroup group, TagKey key, T value) {
        add_tag(*sample.tag_map, TagDescription{group, key, std::nullopt, "test",
                                               LazyValue<T>::from_parsed(std::move(value), format_as_debug<T>)},
                ParseOptions{});
        return *this;
    }
    // Readings without times of their own: their place in time follows from the durations of the
    // samples. Only x changes, counting up from first.
    SampleBuilder& readings(TagGroup group, std::size_t n, std::int16_t first = 0) {
        Readings r;
        for (std::size_t i = 0; i < n; ++i) r.push_back({static_cast<std::int16_t>(first + i), 0, 0});
        return tag(group, TagKey::Data, r);
    }
    // The conversion copies the sample, which lets a chain of calls stand directly in a list of
    // samples.
    operator TelemetrySample() const { return sample; }  // NOLINT
};

TelemetryInput input_of(CameraType type, std::vector<TelemetrySample> samples) {
    return TelemetryInput{std::move(type), std::move(samples)};
}

// For inputs that must succeed. A failed result is reported first, but its value is still taken
// afterwards, so tests that expect an error have to call normalise_imu_samples themselves.
std::vector<IMUData> normalise(const TelemetryInput& input, std::optional<std::string> orientation = std::nullopt) {
    auto result = normalise_imu_samples(input, std::move(orientation));
    EXPECT_TRUE(result.has_value());
    return std::move(result).value();
}

std::vector<double> times_of(const std::vector<IMUData>& samples) {
    std::vector<double> out;
    for (const auto& s : samples) out.push_back(s.timestamp_ms);
    return out;
}

TEST(NormaliseImu, NoSamplesOrNoGyroscopeGiveNothing) {
    vbase::log::ScopedCapture capture;
    // An input with no sample list at all gives an empty result and writes nothing to the log.
    EXPECT_TRUE(normalise(TelemetryInput{SonyInfo{}, std::nullopt}).empty());
    EXPECT_TRUE(capture.entries().empty());
    const auto accl_only = input_of(DjiInfo{}, {SampleBuilder().duration(10).readings(TagGroup::Accelerometer, 5)
                                                    .readings(TagGroup::Magnetometer, 5)});
    // The output has one entry for each gyroscope time, so accelerometer and magnetometer readings
    // alone produce nothing.
    EXPECT_TRUE(normalise(accl_only).empty());
}

// The tag map stays unset here, as opposed to set and empty.
TelemetrySample untagged_sample(double duration_ms) {
    TelemetrySample sample;
    sample.duration_ms = duration_ms;
    return sample;
}

TEST(NormaliseImu, ReadingDurationsFromSampleDurations) {
    // Two samples without a tag map still count with their durations.
    const auto fifty = input_of(DjiInfo{}, {SampleBuilder().duration(60).readings(TagGroup::Gyroscope, 50),
                                            untagged_sample(40.0)});
    // The durations add up to 60 + 40 = 100 ms over 50 readings, a step of 2 ms. Leaving out the
    // sample without tags would give 1.2 ms.
    std::vector<double> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(2.0 * i);
    const auto samples = normalise(fifty);
    EXPECT_EQ(times_of(samples), expected);

    // Each sensor's step is the total duration over its own reading count: 82 / 41 = 2.0 and 82 /
    // 40 = 2.05 in the first case, 84 / 42 = 2.0 and 84 / 40 = 2.1 in the second. In the first
    // case the gyroscope takes over the larger step, in the second it keeps its own.
    const struct {
        double total_ms;
        std::size_t gyro, accl;
        double gyro_step_ms;
        const char* log;
    } cases[] = {
        // |2.0 − 2.05| < 0.1: one rate, the larger; |2.0 − 2.1| is not below 0.1.
        {82.0, 41, 40, 2.05, "Reading duration: (Some(2.0), Some(2.05), None)"},
        {84.0, 42, 40, 2.0, "Reading duration: (Some(2.0), Some(2.1), None)"},
    };
    for (const auto& c : cases) {
        vbase::log::ScopedCapture capture;
        const auto input = input_of(DjiInfo{}, {SampleBuilder().duration(c.total_ms).readings(TagGroup::Gyroscope, c.gyro)
                                                    .readings(TagGroup::Accelerometer, c.accl)});
        const auto out = normalise(input);
        ASSERT_EQ(out.size(), c.gyro);
        // The first reading is at 0, so the time of the second is the step itself.
        EXPECT_DOUBLE_EQ(out[1].timestamp_ms, c.gyro_step_ms) << c.log;
        EXPECT_EQ(capture.find(c.log).size(), 1u) << c.log;
    }
}

TEST(NormaliseImu, GoProDurationFromPacketTimestamps) {
    // Six packets of 200 readings, stamped 200,000 µs apart. Their sample durations are only 1 ms
    // each, so a period taken from those would be 6 / 1200 = 0.005 ms and the test would notice.
    std::vector<TelemetrySample> packets;
    for (int i = 0; i < 6; ++i)
        packets.push_back(SampleBuilder().duration(1.0)
                              .tag(TagGroup::Gyroscope, TagKey::TimestampUs, std::uint64_t(1'000'000 + 200'000 * i))
                              .readings(TagGroup::Gyroscope, 200));
    const std::span<const TelemetrySample> all(packets);
    // 1,000,000 µs over the 1,000 readings before the last packet.
    EXPECT_DOUBLE_EQ(*util::sample_period_from_timestamps(all, TagGroup::Gyroscope), 1.0);
    const auto out = normalise(input_of(GoProInfo{}, packets));
    // All 1200 readings get a time, those of the last packet too, although the period is measured
    // without them. At 1 ms each the last one lies at 1199 ms.
    ASSERT_EQ(out.size(), 1200u);
    EXPECT_DOUBLE_EQ(out.back().timestamp_ms, 1199.0);

    // One packet, or equal first and last stamps: total duration over the reading count.
    EXPECT_DOUBLE_EQ(*util::sample_period_from_timestamps(all.first(1), TagGroup::Gyroscope), 1.0 / 200);
    // Both packets carry the stamp 77, here a u32 under an unknown key. First and last do not
    // differ, so the period falls back to 8 ms over 8 readings.
    std::vector<TelemetrySample> ticks;
    for (int i = 0; i < 2; ++i)
        ticks.push_back(SampleBuilder().duration(4.0)
                            .tag(TagGroup::Gyroscope, TagKey::unknown(0x5449434B), std::uint32_t{77})
                            .readings(TagGroup::Gyroscope, 4));
    EXPECT_DOUBLE_EQ(*util::sample_period_from_timestamps(ticks, TagGroup::Gyroscope), 1.0);
    // A group that no packet carries has no period, rather than one of zero.
    EXPECT_FALSE(util::sample_period_from_timestamps(ticks, TagGroup::Magnetometer).has_value());
}

TEST(NormaliseImu, TimedReadingsAreRebasedWithoutAccurateTimestamps) {
    // The times of timed readings are in seconds, while the result is in milliseconds: 12.5
    // becomes 12500.
    const auto timed = [] {
        return SampleBuilder().tag(TagGroup::Gyroscope, TagKey::Data,
                                   TimedReadings{{12.5, 1, 2, 3}, {12.501, 4, 5, 6}, {12.501, 7, 8, 9}});
    };
    const auto rebased = normalise(input_of(DesktopImuLogInfo{}, {timed()}));
    // The two readings on one microsecond give one entry: the later reading.
    ASSERT_EQ(rebased.size(), 2u);
    EXPECT_EQ(times_of(rebased), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(rebased[1].gyro, (Vector3d{7, 8, 9}));
    // The same readings keep their absolute times for this camera type. Whether the first reading
    // is moved to 0 depends on the type and, for GoProInfo, on its contents: built with true as
    // its second member, it keeps them as well.
    EXPECT_EQ(times_of(normalise(input_of(DjiInfo{}, {timed()}))), (std::vector<double>{12500.0, 12501.0}));
    EXPECT_EQ(times_of(normalise(input_of(GoProInfo{std::nullopt, true, std::nullopt, std::nullopt}, {timed()})))[0], 12500.0);
    EXPECT_EQ(times_of(normalise(input_of(BlackmagicInfo{"Micro Studio Camera 4K G2"}, {timed()})))[0], 0.0);
}

TEST(NormaliseImu, AccelerometerIsResampledOntoGyroscopeTimes) {
    const auto input = input_of(
        DjiInfo{}, {SampleBuilder()
                        .tag(TagGroup::Gyroscope, TagKey::Data,
                             TimedReadings{{0.000, 0, 0, 0}, {0.001, 0, 0, 0}, {0.002, 0, 0, 0}, {0.003, 0, 0, 0},
                                           {0.005, 0, 0, 0}})
                        .tag(TagGroup::Accelerometer, TagKey::Data,
                             TimedReadings{{0.001, 10, 20, 30}, {0.004, 40, 50, 60}})});
    const auto out = normalise(input);
    // The gyroscope alone sets the number of entries and their times; the two accelerometer
    // readings add none.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_FALSE(out[0].accl.has_value());  // before the first accelerometer reading
    EXPECT_EQ(out[1].accl, (Vector3d{10, 20, 30}));  // on a key: that reading
    ASSERT_TRUE(out[2].accl.has_value());
    EXPECT_DOUBLE_EQ((*out[2].accl)[0], 20.0);  // a third of the way
    // The accelerometer readings are at 1 and 4 ms. At 2 ms x is 10 + 30 / 3 = 20, and at 3 ms,
    // two thirds of the way, z is 30 + 20 = 50.
    EXPECT_DOUBLE_EQ((*out[3].accl)[2], 50.0);
    EXPECT_FALSE(out[4].accl.has_value());  // after the last
    EXPECT_FALSE(out[0].magn.has_value());
}

// Times that are not times, in the list of one sample: left out and counted, never turned
// into a time of their own or into every later time.
TEST(NormaliseImu, ReadingsWhoseTimesAreNoTimesAreLeftOutAndCounted) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct Case {
        const char* name;
        std::vector<double> times_s;
        std::vector<double> kept_ms;  // rebased to the first time kept
        // The three counts do not overlap. A reading is falling when its time is below the latest
        // time kept, not below its neighbour's: in 5, 6, 1, 2, 7 both 1 and 2 count, although 2
        // follows 1. Merged readings repeat a time already kept.
        std::uint64_t non_finite, falling, merged;
        std::uint64_t first_falling;  // its place in the list, from 1; 0 for none
    } cases[] = {
        {"a first time that is no number", {kNaN, 1.0, 1.5, 2.0}, {0, 500, 1000}, 1, 0, 0, 0},
        {"infinities among them", {1.0, kInf, 1.5, -kInf, 2.0}, {0, 500, 1000}, 2, 0, 0, 0},
        {"descending", {3.0, 2.0, 1.0, 0.0}, {0}, 0, 3, 0, 2},
        {"one early, then on", {1.0, 2.0, 0.5, 3.0, 2.5, 4.0}, {0, 1000, 2000, 3000}, 0, 2, 0, 3},
        {"a clock that starts again", {5.0, 6.0, 1.0, 2.0, 7.0}, {0, 1000, 2000}, 0, 2, 0, 3},
        {"equal times", {2.0, 2.0, 2.0, 2.0}, {0}, 0, 0, 3, 0},
        {"rising, then standing", {1.0, 2.0, 2.0, 3.0}, {0, 1000, 2000}, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedReadings readings;
        // The index goes into x, so the readings stay distinct even where their times are equal.
        for (std::size_t i = 0; i < c.times_s.size(); ++i) readings.push_back({c.times_s[i], double(i), 0, 0});
        // This camera type moves the first kept time to 0, which is why the expected times are
        // relative. If the first reading has no valid time, the next valid one becomes the origin.
        const auto input = input_of(DesktopImuLogInfo{}, {SampleBuilder().tag(TagGroup::Gyroscope, TagKey::Data, readings)});
        util::ImuReadingFaults faults;
        const auto out = normalise_imu_samples(input, std::nullopt, &faults);
        ASSERT_TRUE(out);
        EXPECT_EQ(times_of(*out), c.kept_ms);
        // The total counts the readings as they came in, including those left out or merged.
        EXPECT_EQ(faults.gyro_readings, c.times_s.size());
        EXPECT_EQ(faults.non_finite_times, c.non_finite);
        EXPECT_EQ(faults.falling_times, c.falling);
        EXPECT_EQ(faults.merged_gyro, c.merged);
        // This has to stop the test on a mismatch: past it a present position means the case names
        // one as well, so subtracting 1 below cannot wrap around from 0.
        ASSERT_EQ(faults.first_falling.has_value(), c.first_falling != 0);
        if (faults.first_falling) {
            EXPECT_EQ(faults.first_falling->sensor, "gyroscope");
            EXPECT_EQ(faults.first_falling->position, c.first_falling);
            EXPECT_EQ(faults.first_falling->time_s, c.times_s[c.first_falling - 1]);
        }
    }

    // Readings without times, after a sample that lasts forever: the first at 0, the rest at
    // no time at all.
    util::ImuReadingFaults faults;
    // An infinite duration over three readings gives an infinite step, so just the first reading
    // has a finite time and the other two are counted.
    const auto endless = input_of(DjiInfo{}, {SampleBuilder().duration(kInf).readings(TagGroup::Gyroscope, 3)});
    const auto out = normalise_imu_samples(endless, std::nullopt, &faults);
    ASSERT_TRUE(out);
    EXPECT_EQ(times_of(*out), (std::vector<double>{0.0}));
    EXPECT_EQ(faults.non_finite_times, 2u);
    EXPECT_EQ(faults.gyro_readings, 3u);
}

// Readings out of time order, with times repeated within a sensor and across samples, against
// the maps the readings fill (a later reading of a time replacing the earlier, one whose time
// falls below the latest kept of its own list left out), read in ascending order and looked up
// at each gyroscope time.
TEST(NormaliseImu, ReadingsInAnyOrderGiveTheMapsOfTheirTimes) {
    // A fixed seed makes every run see the same readings, so a failing round can be repeated.
    std::mt19937_64 random(20240611);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<TelemetrySample> samples;
        // The expected result, one map per sensor in the order of groups below. The keys are whole
        // microseconds, so times that round to the same one share an entry.
        std::array<std::map<std::int64_t, Vector3d>, 3> maps;
        const TagGroup groups[] = {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer};
        for (int k = 0; k < 4; ++k) {
            SampleBuilder sample;
            for (std::size_t g = 0; g < 3; ++g) {
                TimedReadings readings;
                // Few distinct times, so that many repeat; some runs in order, most not.
                const bool ordered = random() % 3 == 0;
                const std::size_t n = random() % 40;
                // Reset for each list. A time may therefore fall back from one sample to the next
                // and still be kept; only a fall within a single list leaves a reading out.
                std::optional<double> latest;
                for (std::size_t i = 0; i < n; ++i) {
                    const double t = ordered ? 0.001 * static_cast<double>(i) : 0.001 * static_cast<double>(random() % 30);
                    const TimeVector3<double> r{t, static_cast<double>(random() % 1000), static_cast<double>(i), -1.0};
                    readings.push_back(r);
                    // The reading is already in the input at this point. Skipping it in the map
                    // alone means that the code under test has to drop it by itself.
                    if (latest && t < *latest) continue;
                    latest = t;
                    // Assignment overwrites, so of several readings with one key the last remains,
                    // across samples too.
                    maps[g][vbase::ms_to_key_rounded(t * 1000.0)] = Vector3d{r.x, r.y, r.z};
                }
                // A sensor without readings gets no tag at all in this sample.
                if (!readings.empty()) sample.tag(groups[g], TagKey::Data, readings);
            }
            samples.push_back(sample);
        }
        // This camera type keeps absolute times, so the output can be compared with the map keys
        // without a shift.
        const auto out = normalise(input_of(DjiInfo{}, samples));
        ASSERT_EQ(out.size(), maps[0].size());
        std::size_t i = 0;
        for (const auto& [key, gyro] : maps[0]) {
            EXPECT_EQ(out[i].timestamp_ms, static_cast<double>(key) / 1000.0);
            EXPECT_EQ(out[i].gyro, gyro);
            // Outside the range of the other sensor's readings both sides have to be empty, so
            // this checks the gaps as well as the interpolated values.
            EXPECT_EQ(out[i].accl, util::value_at_timestamp(maps[1], key)) << key;
            EXPECT_EQ(out[i].magn, util::value_at_timestamp(maps[2], key)) << key;
            ++i;
        }
    }
}

TEST(NormaliseImu, ScaleUnitAndAxes) {
    const struct {
        const char* name;
        CameraType camera;
        std::optional<std::string> caller_orientation;
        std::optional<std::string> unit;
        std::optional<std::int16_t> scale;
        std::optional<std::string> tag_orientation;
        // The reading is always (1, 2, 3). The scale divides first, then the unit converts: rad/s
        // to degrees by 180 / π, g to m/s² by 9.80665. An orientation letter names the source axis
        // of its place and a lower-case letter negates it, so ZYx gives (3, 2, -1).
        Vector3d expected;
    } cases[] = {
        {"rad/s", DjiInfo{}, std::nullopt, "rad/s", std::nullopt, std::nullopt,
         {57.29577951308232, 2 * 57.29577951308232, 3 * 57.29577951308232}},
        {"g", DjiInfo{}, std::nullopt, "g", std::nullopt, std::nullopt, {9.80665, 2 * 9.80665, 3 * 9.80665}},
        {"deg/s", DjiInfo{}, std::nullopt, "deg/s", std::nullopt, std::nullopt, {1, 2, 3}},
        {"m/s²", DjiInfo{}, std::nullopt, "m/s²", std::nullopt, std::nullopt, {1, 2, 3}},
        {"scale before unit", DjiInfo{}, std::nullopt, "g", 10, std::nullopt,
         {0.1 * 9.80665, 0.2 * 9.80665, 0.30000000000000004 * 9.80665}},
        {"tag orientation", DjiInfo{}, std::nullopt, std::nullopt, std::nullopt, "ZYx", {3, 2, -1}},
        {"tag orientation of another length", DjiInfo{}, std::nullopt, std::nullopt, std::nullopt, "ZYxX", {1, 2, 3}},
        {"caller orientation wins", DjiInfo{}, "XYZ", std::nullopt, std::nullopt, "ZYx", {1, 2, 3}},
        {"black box remaps", BlackBoxInfo{}, std::nullopt, std::nullopt, std::nullopt, "XYZ", {3, 2, -1}},
        {"black box with the caller's XYZ", BlackBoxInfo{}, "XYZ", std::nullopt, std::nullopt, "XYZ", {1, 2, 3}},
        {"sony converts", SonyInfo{}, std::nullopt, std::nullopt, std::nullopt, "XYZ", {2, 1, -3}},
    };
    for (const auto& c : cases) {
        SampleBuilder sample;
        sample.duration(1).tag(TagGroup::Gyroscope, TagKey::Data, Readings{{1, 2, 3}});
        // A tag is added only if the case sets it, so the other cases run with the tag missing,
        // not with a neutral value in it.
        if (c.unit) sample.tag(TagGroup::Gyroscope, TagKey::Unit, *c.unit);
        if (c.scale) sample.tag(TagGroup::Gyroscope, TagKey::Scale, *c.scale);
        if (c.tag_orientation) sample.tag(TagGroup::Gyroscope, TagKey::Orientation, *c.tag_orientation);
        // The caller's orientation is used as it stands: the black box case with XYZ from the
        // caller stays (1, 2, 3), while the same text from the tag is remapped for that camera.
        const auto out = normalise(input_of(c.camera, {sample}), c.caller_orientation);
        ASSERT_EQ(out.size(), 1u) << c.name;
        // The comparison allows a few units in the last place, so it does not depend on whether
        // the code divides by 10 or multiplies by 0.1.
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ((*out[0].gyro)[i], c.expected[i]) << c.name << " " << i;
    }
    // Scales of other kinds: f64 and f32 count, a text does not.
    const auto scaled_by = [](auto scale) {
        SampleBuilder sample;
        sample.duration(1).tag(TagGroup::Gyroscope, TagKey::Data, Readings{{8, 8, 8}})
            .tag(TagGroup::Gyroscope, TagKey::Scale, scale);
        // The result is x of the single reading, 8 over the scale. A scale that is ignored leaves
        // 8.
        return (*normalise(input_of(DjiInfo{}, {sample}))[0].gyro)[0];
    };
    EXPECT_EQ(scaled_by(4.0), 2.0);
    EXPECT_EQ(scaled_by(2.0f), 4.0);
    EXPECT_EQ(scaled_by(std::string("4")), 8.0);
    // A scale of 0 or one that is not finite (GoPro's i16, Sony's f32, a computed f64) counts
    // as none, instead of making every reading infinite, NaN or 0.
    EXPECT_EQ(scaled_by(std::int16_t{0}), 8.0);
    EXPECT_EQ(scaled_by(0.0f), 8.0);
    EXPECT_EQ(scaled_by(std::numeric_limits<float>::quiet_NaN()), 8.0);
    EXPECT_EQ(scaled_by(std::numeric_limits<float>::infinity()), 8.0);
    EXPECT_EQ(scaled_by(-std::numeric_limits<double>::infinity()), 8.0);
    // A negative scale is valid and turns the sign around: 8 / -2 = -4.
    EXPECT_EQ(scaled_by(std::int16_t{-2}), -4.0);
}

TEST(NormaliseImu, CameraTypeNamesAndOrientations) {
    // For some types the name depends on the model: having one at all can change it, as with
    // BlackmagicInfo and RedInfo, or certain texts in it, as with RunCamInfo, where an
    // unrecognised model falls back to the general name. DesktopImuLogInfo is named by the text it
    // holds.
    const struct {
        CameraType type;
        const char* name;
    } names[] = {
        {GoProInfo{}, "GoPro"},
        {DesktopImuLogInfo{"Vendor X"}, "Vendor X"},
        {BlackmagicInfo{}, "Blackmagic RAW"},
        {BlackmagicInfo{"URSA"}, "Blackmagic"},
        {RedInfo{}, "RED RAW"},
        {RedInfo{.model = "x"}, "RED"},
        {RunCamInfo{}, "Runcam"},
        {RunCamInfo{"Mobius Maxi 4K"}, "Mobius"},
        {RunCamInfo{"iFlight GOCam GR"}, "iFlight"},
        {RunCamInfo{"Thumb"}, "Runcam"},
        {PhoneAppsInfo{}, "Mobile app"},
        {KandaoInfo{}, "KanDao"},
        {QooCamEgoInfo{"EGO"}, "KanDao"},
        {CookeInfo{}, "Cooke /i"},
        {EspLogInfo{}, "EspLog"},
        {FreeflyInfo{}, "Freefly"},
    };
    for (const auto& n : names) EXPECT_EQ(camera_type_name(n.type), n.name);
    // The model comes from whichever type is held, and a type without one gives an empty optional
    // instead of an empty text.
    EXPECT_EQ(CameraType(QooCamEgoInfo{"EGO"}).model_name(), "EGO");
    EXPECT_EQ(CameraType(SonyInfo{"ILCE-7SM3", std::nullopt, std::nullopt}).model_name(), "ILCE-7SM3");
    EXPECT_EQ(CameraType(CookeInfo{}).model_name(), std::nullopt);

    // The first two axes change places and the third changes its sign, which is its letter case:
    // XYZ becomes YXz. In zxY the moved letters keep their case, and only Y turns into y.
    EXPECT_EQ(sony::convert_imu_orientation("XYZ"), "YXz");
    EXPECT_EQ(sony::convert_imu_orientation("zxY"), "xzy");
    {
        // A text of another length names no orientation; it is reported, never thrown.
        vbase::log::ScopedCapture capture(vbase::log::Level::Error);
        // The empty text goes through the same check, so it is reported as well and does not pass
        // as meaning no orientation.
        for (const char* text : {"XY", "XYZW", ""}) EXPECT_EQ(sony::convert_imu_orientation(text), "") << text;
        EXPECT_EQ(capture.find("Invalid orientation XYZW").size(), 1u);
        EXPECT_EQ(capture.find("Invalid orientation").size(), 3u);
    }
    // The conversion depends on the camera: SonyInfo swaps and negates as above, BlackBoxInfo
    // gives ZYx for this text, and GoProInfo leaves the text unchanged.
    EXPECT_EQ(util::imu_orientation_for_camera(SonyInfo{}, "XYZ"), "YXz");
    EXPECT_EQ(util::imu_orientation_for_camera(BlackBoxInfo{}, "yXz"), "ZYx");
    EXPECT_EQ(util::imu_orientation_for_camera(GoProInfo{}, "yXz"), "yXz");
}

TEST(ValueAtTimestamp, InterpolatesBetweenNeighboursOnly) {
    const std::map<std::int64_t, Vector3d> readings{{0, {0, 0, 0}}, {1000, {10, 20, 40}}};
    // With no readings there is nothing to interpolate from, so even a lookup at 0 is empty.
    EXPECT_EQ(util::value_at_timestamp({}, 0), std::nullopt);
    EXPECT_EQ(util::value_at_timestamp(readings, 1000), (Vector3d{10, 20, 40}));
    // The key 250 lies a quarter of the way from 0 to 1000, so each component is a quarter of the
    // second reading.
    EXPECT_EQ(util::value_at_timestamp(readings, 250), (Vector3d{2.5, 5, 10}));
    // One step outside the keys, on either side, gives no value: neither the nearest reading nor
    // an extrapolated one.
    EXPECT_EQ(util::value_at_timestamp(readings, -1), std::nullopt);
    EXPECT_EQ(util::value_at_timestamp(readings, 1001), std::nullopt);

    // Keys from both ends of the range lie more than 2^63 apart.
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const std::map<std::int64_t, Vector3d> wide{{kMin, {0, 0, 0}}, {kMax, {10, -10, 20}}};
    // From one key to the other it is 2^64 - 1, which a signed 64-bit difference cannot hold. An
    // overflow there would put the result outside the two readings, which the bounds below catch.
    for (const std::int64_t at : {std::int64_t{0}, kMin + 1, kMax - 1}) {
        const auto v = util::value_at_timestamp(wide, at);
        ASSERT_TRUE(v.has_value());
        EXPECT_GE((*v)[0], 0.0) << at;
        EXPECT_LE((*v)[0], 10.0) << at;
        // The second component mirrors the first in both readings, so the same fraction has to
        // have been applied to each.
        EXPECT_DOUBLE_EQ((*v)[0], -(*v)[1]);
    }
    EXPECT_NEAR((*util::value_at_timestamp(wide, 0))[0], 5.0, 1e-12);
    // Half of the minimum is -2^62, a quarter of the way up the range, and a quarter of 20 is 5.
    EXPECT_NEAR((*util::value_at_timestamp(wide, kMin / 2))[2], 5.0, 1e-12);
}

// An orientation text that names no axes is reported once for its tag, whatever the number
// of readings, and leaves them unmapped.
TEST(NormaliseImu, InvalidOrientationIsLoggedOncePerTag) {
    Readings many;
    for (int i = 0; i < 1000; ++i) many.push_back({1, 2, 3});
    // The two cases fail for different reasons: XYQ has the right length but a letter that is no
    // axis, and the message names that letter, while ab is too short and is named whole. In the
    // second case the valid XYZ of the tag does not step in for the caller's text.
    const struct {
        const char* name;
        std::optional<std::string> caller;
        std::string tag;
        std::string logged;
    } cases[] = {
        {"in the tag", std::nullopt, "XYQ", "Invalid orientation Q"},
        {"from the caller", "ab", "XYZ", "Invalid orientation ab"},
    };
    for (const auto& c : cases) {
        SampleBuilder sample;
        sample.duration(1000).tag(TagGroup::Gyroscope, TagKey::Data, many)
            .tag(TagGroup::Gyroscope, TagKey::Orientation, c.tag);
        vbase::log::ScopedCapture capture;
        const auto out = normalise(input_of(DjiInfo{}, {sample}), c.caller);
        ASSERT_EQ(out.size(), 1000u) << c.name;
        // The last of the thousand readings is still in its source axes, so the fault does not
        // take effect partway through the list.
        EXPECT_EQ(*out[999].gyro, (Vector3d{1, 2, 3})) << c.name;
        // Counts every orientation message, so one for each reading would show up here as 1000.
        EXPECT_EQ(capture.find("Invalid orientation").size(), 1u) << c.name;
        EXPECT_EQ(capture.find(c.logged).size(), 1u) << c.name;
    }
}

TEST(FindBetween, MarkerEndByteAndOffset) {
    const auto bytes = [](std::string_view s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 4 + 12 + 1 + 4 = 21 bytes.
    const auto hero = bytes(std::string("junkHERO12 Black\0rest", 21));
    // The offset moves the start relative to the end of the marker. With -4 the four letters of
    // HERO belong to the result, and with 0 it starts right behind them.
    EXPECT_EQ(util::find_between(hero, "HERO", 0, -4), "HERO12 Black");
    EXPECT_EQ(util::find_between(hero, "HERO", 0, 0), "12 Black");
    // Without the end byte there is no result, even though the marker was found; the rest of the
    // data is not taken instead.
    EXPECT_EQ(util::find_between(bytes("junkHERO12 Black"), "HERO", 0, -4), std::nullopt);
    EXPECT_EQ(util::find_between(bytes("no marker"), "HERO", 0, 0), std::nullopt);
    // A byte that is not valid UTF-8 is replaced by U+FFFD, the three bytes ef bf bd, so the
    // result remains valid text.
    EXPECT_EQ(util::find_between(bytes("modelName=\"ILCE\xff\"x"), "modelName=\"", '"', 0), "ILCE\xef\xbf\xbd");
    // An end byte directly behind the marker gives an empty text, which is a found value and not
    // the same as nullopt.
    EXPECT_EQ(util::find_between(bytes("a=\"\""), "a=\"", '"', 0), "");
}

}  // namespace
