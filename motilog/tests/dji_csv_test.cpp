// DJI detection of both file kinds, and the flight-record CSV reader.
#include "motilog/dji/csv.hpp"
#include "motilog/dji/mod.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motilog::MemoryStream;
using motilog::ParseOptions;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;

// Finds the Data tag of a group and returns a pointer to its points, or null when the tag is
// missing or holds another kind of value. The pointer leads into the table's value, so the sample
// has to outlive it.
const std::vector<motilog::tags_impl::TimeVector3<double>>* vectors(const motilog::tags_impl::TagTable& table) {
    using motilog::tags_impl::TagValueKind;
    const auto found = table.find(TagKey::Data);
    if (found == table.end()) return nullptr;
    const auto* lazy = found->second.value.get_if<TagValueKind::Vec_TimeVector3_f64>();
    return lazy ? &motilog::tags_impl::lazy_value_get(*lazy) : nullptr;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A buffer counts as DJI when it holds "djmd" together with one of the two track names, in either
// order, or both CSV column names. One half of a pair is not enough, and gyroY does not stand in
// for gyroX.
TEST(DjiDetect, BothKindsAndTheirTexts) {
    struct Case {
        const char* buffer;
        bool matches;
        std::optional<std::string> model;
    };
    // The model is empty for the track kind, as detection does not give one there; the CSV kind
    // has a fixed text. The last two entries check input shorter than the markers, down to no
    // bytes.
    const std::vector<Case> cases = {
        {"....djmd....DJI meta", true, std::nullopt},
        {"CAM meta......djmd", true, std::nullopt},
        {"djmd Clock:Tick IMU_ATTI(0):gyroX", true, "CSV flight log"},  // neither track name: tested as CSV
        {"IMU_ATTI(0):gyroX,Clock:Tick", true, "CSV flight log"},
        {"Clock:Tick,IMU_ATTI(0):gyroY", false, std::nullopt},
        {"djmd", false, std::nullopt},
        {"DJI meta", false, std::nullopt},
        {"djm", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = motilog::dji::detect_file(bytes_of(c.buffer));
        // Fatal on a mismatch, since the lines below read the result.
        ASSERT_EQ(found.has_value(), c.matches) << c.buffer;
        if (!found) continue;
        EXPECT_EQ(found->model, c.model) << c.buffer;
        EXPECT_FALSE(found->frame_readout_time);
    }
}

// Reads a text that must give exactly one sample. Fatal assertions need a function that returns
// void, so a failure is recorded here and an empty sample returned; the callers then stop at their
// check of the tag map.
motilog::TelemetrySample read_csv(std::string_view text, const ParseOptions& options = {}) {
    MemoryStream stream(bytes_of(text));
    auto samples = motilog::dji::csv::read_samples(stream, options);
    EXPECT_TRUE(samples) << (samples ? "" : samples.error().message);
    if (!samples || samples->size() != 1) {
        ADD_FAILURE() << "not one sample";
        return {};
    }
    return (*samples)[0];
}

// Fifteen columns: two for the clock, three for each of the three sensors and four for the
// quaternion. It ends in CR LF while the records in the tests end in LF, so the reader meets both
// in one text.
constexpr std::string_view kHeader =
    "Clock:Tick,Clock:offsetTime,IMU_ATTI(0):accelX,IMU_ATTI(0):accelY,IMU_ATTI(0):accelZ,"
    "IMU_ATTI(0):gyroX,IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ,IMU_ATTI(0):magX,IMU_ATTI(0):magY,IMU_ATTI(0):magZ,"
    "IMU_ATTI(0):quatW:D,IMU_ATTI(0):quatX:D,IMU_ATTI(0):quatY:D,IMU_ATTI(0):quatZ:D\r\n";

TEST(DjiCsv, ReadsTheAttitudeSensorColumns) {
    // A line that is not the header comes first, so the reader has to search for the header row.
    // The records also hold a time with blanks around it, a quoted number and empty cells.
    const std::string text = std::string("exported,by tool\n") + std::string(kHeader) +
                             "1,0.000,0,0,1,0,0,0,1,2,3,1,0,0,0\n"
                             "2, 1.5 ,0.1,0.2,0.9,,2,3,4,5,6,0,0,0,1\n"
                             "3,2.25,\"0.3\",0.4,0.8,7,8,9,,,,1,0,0,0\n";
    const auto sample = read_csv(text);
    ASSERT_TRUE(sample.tag_map);
    const auto& tags = *sample.tag_map;
    // The first time that is not 0 starts the sample; its times stay in seconds.
    EXPECT_EQ(sample.timestamp_ms, 1.5);
    // The last time minus the first one that is not 0: 2.25 - 1.5 = 0.75.
    EXPECT_EQ(sample.duration_ms, 0.75);
    EXPECT_EQ(sample.sample_index, 0u);
    EXPECT_FALSE(sample.video_rotation);

    const auto* accel = vectors(tags.at(TagGroup::Accelerometer));
    ASSERT_TRUE(accel);
    ASSERT_EQ(accel->size(), 3u);
    EXPECT_EQ((*accel)[1].t, 1.5);
    EXPECT_EQ((*accel)[1].x, 0.1);
    // The quoted cell "0.3" is read as a number like the bare ones.
    EXPECT_EQ((*accel)[2].x, 0.3);
    // An empty gyroscope cell drops that record's gyroscope point only.
    const auto* gyro = vectors(tags.at(TagGroup::Gyroscope));
    ASSERT_EQ(gyro->size(), 2u);
    EXPECT_EQ((*gyro)[1].t, 2.25);
    const auto* mag = vectors(tags.at(TagGroup::Magnetometer));
    // The third record has no magnetometer values, so two points are left of three.
    EXPECT_EQ(mag->size(), 2u);

    const auto* quats = tags.at(TagGroup::Quaternion).get_vec_time_quaternion_f64(TagKey::Data);
    ASSERT_EQ(quats->size(), 3u);
    using Q = motilog::tags_impl::Quaternion<double>;
    EXPECT_EQ((*quats)[0].t, 0.0);
    // The file's quaternion is multiplied from the right by a fixed rotation R. This record holds
    // the identity (1, 0, 0, 0), so the result is R itself.
    EXPECT_EQ((*quats)[0].v, (Q{0.5, -0.5, -0.5, 0.5}));
    // Quaternion times are in milliseconds, unlike the sensor points above: 1.5 s becomes 1500.
    EXPECT_EQ((*quats)[1].t, 1500.0);
    EXPECT_EQ((*quats)[1].v, (Q{-0.5, 0.5, -0.5, 0.5}));  // (0, 0, 0, 1) ⊗ R
    EXPECT_EQ((*quats)[2].t, 2250.0);

    EXPECT_EQ(*tags.at(TagGroup::Gyroscope).get_string(TagKey::Unit), "deg/s");
    EXPECT_EQ(*tags.at(TagGroup::Accelerometer).get_string(TagKey::Unit), "g");
    EXPECT_EQ(*tags.at(TagGroup::Magnetometer).get_string(TagKey::Unit), "μT");
    EXPECT_EQ(*tags.at(TagGroup::Gyroscope).get_string(TagKey::Orientation), "zyx");
    EXPECT_EQ(*tags.at(TagGroup::Accelerometer).get_string(TagKey::Orientation), "zyx");
}

// A text without the expected columns is not an error: the sample still has its tags, with empty
// lists and zero times. The nine are the tags read in the test above: three each for gyroscope and
// accelerometer, two for the magnetometer and one for the quaternion.
TEST(DjiCsv, WithoutHeaderAllNineTagsAreEmpty) {
    const auto sample = read_csv("a,b\n1,2,3\n");
    ASSERT_TRUE(sample.tag_map);
    std::size_t count = 0;
    for (const auto& [group, table] : *sample.tag_map) count += table.size();
    EXPECT_EQ(count, 9u);
    EXPECT_TRUE(vectors(sample.tag_map->at(TagGroup::Gyroscope))->empty());
    EXPECT_EQ(sample.timestamp_ms, 0.0);
    EXPECT_EQ(sample.duration_ms, 0.0);
}

TEST(DjiCsv, NotUtf8FailsTheReading) {
    // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot continue it.
    const std::string text = std::string(kHeader) + "1,\xC3\x28,0,0,0\n";
    MemoryStream stream(bytes_of(text));
    // Called directly, because read_csv would count the expected failure as a failed test.
    const auto samples = motilog::dji::csv::read_samples(stream, {});
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().kind, motilog::IoErrorKind::Other);
}

TEST(DjiCsv, FiltersApplyToEveryTag) {
    ParseOptions options;
    options.include_filters.insert(motilog::tags_impl::TagFilter::whole_group(TagGroup::Quaternion));
    const auto sample = read_csv(std::string(kHeader) + "1,1,0,0,1,0,0,0,1,2,3,1,0,0,0\n", options);
    ASSERT_TRUE(sample.tag_map);
    // Groups that the filter shuts out are missing from the map altogether, not present with empty
    // tables.
    EXPECT_EQ(sample.tag_map->size(), 1u);
    EXPECT_EQ(sample.tag_map->at(TagGroup::Quaternion).size(), 1u);
}

}  // namespace
