// The CSV readers of the phone apps, each on texts in its app's header, delimiter and units.
#include "motilog/phone_apps/gf_recorder.hpp"
#include "motilog/phone_apps/gyro.hpp"
#include "motilog/phone_apps/sensor_logger.hpp"
#include "motilog/phone_apps/sensor_record.hpp"
#include "phone_apps_support.hpp"
#include "support/byte_writer.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

namespace motilog {
namespace {

using namespace testing;
namespace apps = phone_apps;

using Samples = std::vector<TelemetrySample>;
using Reader = IoResult<Samples> (*)(const std::string& text);

// The four wrappers give the readers one signature, so that a Reader pointer in a case table can
// stand for any of them. Each copies the text into a stream that lives only for the call and
// passes default options.
IoResult<Samples> sensor_logger(const std::string& text) {
    MemoryStream stream({text.begin(), text.end()});
    return apps::sensor_logger::read_samples(stream, {});
}
IoResult<Samples> gyro(const std::string& text) {
    MemoryStream stream({text.begin(), text.end()});
    return apps::gyro::read_samples(stream, {});
}
IoResult<Samples> sensor_record(const std::string& text) {
    MemoryStream stream({text.begin(), text.end()});
    return apps::sensor_record::read_samples(stream, {});
}
IoResult<Samples> gf_recorder(const std::string& text) {
    MemoryStream stream({text.begin(), text.end()});
    return apps::gf_recorder::read_samples(stream, text.size(), {});
}

constexpr const char* kLogger =
    "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ, MagneticFieldX, "
    "MagneticFieldY, MagneticFieldZ\n";
constexpr const char* kGyro = "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)\n";
constexpr const char* kRecord = "Timestamp,Milliseconds,AccelerationX,AccelerationY,AccelerationZ,X,Y,Z\n";

// A Sensor Logger row: time, then 1 2 3 / 4 5 6 / 7 8 9 for the three sensors.
std::string logger_row(const std::string& time) { return time + ", 1, 2, 3, 4, 5, 6, 7, 8, 9\n"; }
std::string record_row(const std::string& ms) { return "1700000000," + ms + ",1,2,3,4,5,6\n"; }

// One text and the sample it must give. The three lists hold the times of the readings, not their
// values, relative to the origin; an empty list means that the sensor has no reading. The name
// also becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct CsvCase {
    const char* name;
    Reader read;
    std::string text;
    double timestamp;
    double duration;
    std::vector<double> accel_t, gyro_t, magnet_t;
};

// The expected numbers follow one rule: the origin is replaced as long as it is zero, so the first
// non-zero time becomes both origin and timestamp. Logger times 0, 5, 10 give 0 - 0, 5 - 5 and 10
// - 5, so the readings are at 0, 0, 5, and the duration is the last time less the origin, 5. An
// empty or unparsed time counts as zero: after an origin of 100 it gives -100 for both the reading
// and the duration.
std::vector<CsvCase> csv_cases() {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::string L = kLogger;
    const std::string G = kGyro;
    const std::string R = kRecord;
    // A sensor gets a reading from a row only if all three of its axes parse. With GyroY empty in
    // the second row the gyroscope keeps {0} while the others keep {0, 1}, so the lists of one
    // sample can differ in length. The row's time still counts: in the gyro case with an unparsed
    // z the duration is 2 - 1 = 1. Sensor Record's reading times are divided by 1000, but its
    // timestamp and duration stay in milliseconds: 1000, 1500, 2000 give 1000, 1000 and {0, 0.5,
    // 1}.
    return {
        {"logger_header_only", sensor_logger, L, 0, 0, {}, {}, {}},
        {"logger_empty_stream", sensor_logger, "", 0, 0, {}, {}, {}},
        {"logger_origin_at_first_time", sensor_logger, L + logger_row("100.0") + logger_row("100.5") + logger_row("101.0"),
         100, 1, {0, 0.5, 1}, {0, 0.5, 1}, {0, 0.5, 1}},
        {"logger_origin_at_first_non_zero_time", sensor_logger, L + logger_row("0") + logger_row("5") + logger_row("10"),
         5, 5, {0, 0, 5}, {0, 0, 5}, {0, 0, 5}},
        // A time that is no number sets no origin: its own reading keeps it, for the load to
        // leave out, and the times after it stay times.
        {"logger_time_that_is_no_number_sets_no_origin", sensor_logger,
         L + logger_row("nan") + logger_row("100") + logger_row("inf") + logger_row("101"), 100, 1, {kNaN, 0, kInf, 1},
         {kNaN, 0, kInf, 1}, {kNaN, 0, kInf, 1}},
        {"logger_empty_time_is_minus_origin", sensor_logger, L + logger_row("100") + logger_row("101") + logger_row(""),
         100, -100, {0, 1, -100}, {0, 1, -100}, {0, 1, -100}},
        {"logger_empty_gyro_y_drops_only_the_gyroscope", sensor_logger,
         L + logger_row("1") + "2, 1, 2, 3, 4, , 6, 7, 8, 9\n", 1, 1, {0, 1}, {0}, {0, 1}},
        {"logger_without_magnetometer_columns", sensor_logger,
         "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ\n1, 1, 2, 3, 4, 5, 6\n", 1, 0,
         {0}, {0}, {}},
        {"logger_header_names_trimmed", sensor_logger,
         "SamplingTime,AccelerationX,AccelerationY,AccelerationZ, GyroX ,GyroY,GyroZ\n1,1,2,3,4,5,6\n", 1, 0, {0}, {0},
         {}},
        {"logger_header_case_matters", sensor_logger, "SamplingTime,gyrox,GyroY,GyroZ\n1,4,5,6\n", 1, 0, {}, {}, {}},
        {"logger_other_column_ignored", sensor_logger,
         "SamplingTime, Other, GyroX, GyroY, GyroZ\n3, x, 4, 5, 6\n", 3, 0, {}, {0}, {}},
        {"logger_byte_order_mark_and_empty_lines", sensor_logger,
         "\xEF\xBB\xBF" + L + "\n" + logger_row("2") + "\r\n\r\n" + logger_row("3"), 2, 1, {0, 1}, {0, 1}, {0, 1}},
        {"logger_unparsed_value_drops_the_sensor", sensor_logger, L + "1, 1, 2, 3, 4, 5, six, 7, 8, 9\n", 1, 0, {0},
         {}, {0}},

        {"gyro_header_only", gyro, G, 0, 0, {}, {}, {}},
        {"gyro_second_row_sets_origin", gyro, G + "0.0, 1, 2, 3\n0.01, 1, 2, 3\n0.02, 1, 2, 3\n", 0.01, 0.01, {},
         {0, 0, 0.01}, {}},
        {"gyro_unparsed_z_still_sets_last_time", gyro, G + "1, 1, 2, 3\n2, 1, 2, z\n", 1, 1, {}, {0}, {}},
        {"gyro_trailing_comma_is_an_empty_column", gyro,
         "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z),\n1, 1, 2, 3,\n", 1, 0, {}, {0}, {}},

        {"record_milliseconds_to_seconds", sensor_record, R + record_row("1000") + record_row("1500") + record_row("2000"),
         1000, 1000, {0, 0.5, 1}, {0, 0.5, 1}, {}},
        {"record_third_row_sets_origin", sensor_record,
         R + record_row("0") + record_row("0") + record_row("40") + record_row("80"), 40, 40, {0, 0, 0, 0.04},
         {0, 0, 0, 0.04}, {}},
        {"record_gyroscope_alone", sensor_record, "Timestamp,Milliseconds,X,Y,Z\n5,10,1,2,3\n5,20,1,2,3\n", 10, 10, {},
         {0, 0.01}, {}},
        {"record_lower_case_axis_not_read", sensor_record, "Timestamp,Milliseconds,x,Y,Z\n5,10,1,2,3\n", 10, 0, {}, {},
         {}},
        {"record_without_milliseconds", sensor_record, "Timestamp,X,Y,Z\n5,1,2,3\n6,1,2,3\n", 0, 0, {}, {0, 0}, {}},
        {"record_unparsed_milliseconds", sensor_record, R + record_row("1000") + record_row("soon"), 1000, -1000,
         {0, -1}, {0, -1}, {}},

        {"gf_blank_runs", gf_recorder, "Time   Xg  Yg Zg   Pitch Roll  Yaw\n1  1 2 3  4 5 6\n2 1 2 3 4 5 6\n", 1, 1,
         {0, 1}, {0, 1}, {}},
        {"gf_indented_data_lines", gf_recorder, "Time Xg Yg Zg Pitch Roll Yaw\n   1 1 2 3 4 5 6\n\t 3 1 2 3 4 5 6\n", 1,
         2, {0, 2}, {0, 2}, {}},
        // The indented header keeps one blank, so its first name is empty and the names sit
        // one field to the right of the values.
        {"gf_indented_header", gf_recorder, "   Time Xg Yg Zg Pitch Roll Yaw\n9 1 2 3 4 5 6 7\n", 1, 0, {0}, {0}, {}},
        {"gf_blank_before_crlf", gf_recorder, "Time Xg Yg Zg Pitch Roll Yaw \r\n1 1 2 3 4 5 6 \r\n", 1, 0, {0}, {0}, {}},
        {"gf_tabs_find_no_column", gf_recorder, "Time\tXg\tYg\tZg\tPitch\tRoll\tYaw\n1\t1\t2\t3\t4\t5\t6\n", 0, 0, {},
         {}, {}},
        {"gf_commas", gf_recorder, "Time, Xg, Yg, Zg, Pitch, Roll, Yaw\n1, 1, 2, 3, 4, 5, 6\n", 1, 0, {0}, {0}, {}},
        {"gf_short_row_keeps_whole_sensors", gf_recorder, "Time Xg Yg Zg Pitch Roll Yaw\n1 1 2 3 4\n", 1, 0, {0}, {},
         {}},
        {"gf_without_gyroscope_columns", gf_recorder, "Time Xg Yg Zg\n1 1 2 3\n", 1, 0, {0}, {}, {}},
        {"gf_empty", gf_recorder, "", 0, 0, {}, {}, {}},
    };
}

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvReaders : public ::testing::TestWithParam<CsvCase> {};

// A bare header and an empty stream also have to give one sample, with timestamp and duration
// zero, and not an error.
TEST_P(CsvReaders, ReadOneSample) {
    const CsvCase& c = GetParam();
    const auto result = c.read(c.text);
    // Fatal, because the next lines dereference the result.
    ASSERT_TRUE(result.has_value()) << result.error().debug_text();
    ASSERT_EQ(result->size(), 1u);
    const TelemetrySample& s = result->front();
    // The tolerance absorbs the rounding of decimal times such as 0.01. NaN is near nothing, so
    // this also fails if the row with the time nan leaks into the timestamp.
    EXPECT_NEAR(s.timestamp_ms, c.timestamp, 1e-9);
    EXPECT_NEAR(s.duration_ms, c.duration, 1e-9);
    EXPECT_EQ(s.sample_index, 0u);
    // An empty expected list passes both for a sensor with an empty list and for one whose tags
    // were never added, like the Gyro app's accelerometer. The tag counts in
    // EachReaderAddsItsTagsAlsoForEmptyLists tell the two apart.
    expect_times(times(readings(s, TagGroup::Accelerometer)), c.accel_t, "accelerometer");
    expect_times(times(readings(s, TagGroup::Gyroscope)), c.gyro_t, "gyroscope");
    expect_times(times(readings(s, TagGroup::Magnetometer)), c.magnet_t, "magnetometer");
}

INSTANTIATE_TEST_SUITE_P(PhoneApps, CsvReaders, ::testing::ValuesIn(csv_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The case table checks times only; here the values are checked, with a different number for each
// axis so that a swap shows. A lone row is its own origin, hence the leading 0 in the expected
// readings.
TEST(PhoneAppsCsv, ValuesGoToTheirAxes) {
    const auto logger = sensor_logger(std::string(kLogger) + logger_row("1"));
    ASSERT_TRUE(logger.has_value());
    EXPECT_EQ(*readings(logger->front(), TagGroup::Accelerometer), (Readings{{0, 1, 2, 3}}));
    EXPECT_EQ(*readings(logger->front(), TagGroup::Gyroscope), (Readings{{0, 4, 5, 6}}));
    EXPECT_EQ(*readings(logger->front(), TagGroup::Magnetometer), (Readings{{0, 7, 8, 9}}));

    // Pitch, Roll and Yaw are the gyroscope's x, y and z whatever the column order.
    const auto gf = gf_recorder("Time Xg Yg Zg Yaw Roll Pitch\n1 1 2 3 6 5 4\n");
    ASSERT_TRUE(gf.has_value());
    // The row has 6 under Yaw, 5 under Roll and 4 under Pitch, so reading by position would give
    // 6, 5, 4.
    EXPECT_EQ(*readings(gf->front(), TagGroup::Gyroscope), (Readings{{0, 4, 5, 6}}));

    // Of two columns of one name the later is read.
    const auto twice = sensor_logger("SamplingTime, GyroX, GyroY, GyroZ, GyroX\n1, 1, 2, 3, 9\n");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(*readings(twice->front(), TagGroup::Gyroscope), (Readings{{0, 9, 2, 3}}));

    // "Timestamp" is never the time, and the Gyro app's values are used as they stand.
    const auto record = sensor_record("Timestamp,Milliseconds,X,Y,Z\n99,1,1.5,-2,3e1\n");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->front().timestamp_ms, 1.0);
    EXPECT_EQ(*readings(record->front(), TagGroup::Gyroscope), (Readings{{0, 1.5, -2, 30}}));
}

struct TagSetCase {
    const char* name;
    Reader read;
    std::string text;
    std::size_t tags;
    bool magnetometer;
};

// The counts are sums over the sensors: three tags each for gyroscope and accelerometer, two for
// the magnetometer, which has no orientation. That gives 3 + 3 + 2 = 8, 3 + 3 = 6 and 3. Sensor
// Record reaches 8 although its header has no magnetometer columns, since the tags depend on the
// reader and not on the columns found.
TEST(PhoneAppsCsv, EachReaderAddsItsTagsAlsoForEmptyLists) {
    const TagSetCase cases[] = {
        {"sensor logger", sensor_logger, kLogger, 8, true},
        {"sensor record", sensor_record, kRecord, 8, true},
        {"gf recorder", gf_recorder, "Time Xg Yg Zg Pitch Roll Yaw\n", 6, false},
        {"gyro", gyro, kGyro, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.read(c.text);
        ASSERT_TRUE(result.has_value());
        const TelemetrySample& s = result->front();
        EXPECT_EQ(tag_count(s), c.tags);
        EXPECT_EQ(text_tag(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
        EXPECT_EQ(text_tag(s, TagGroup::Gyroscope, TagKey::Orientation), "XYZ");
        EXPECT_EQ(find_tag(s, TagGroup::Gyroscope, TagKey::Data)->description, "Gyroscope data");
        if (c.tags > 3) {
            EXPECT_EQ(text_tag(s, TagGroup::Accelerometer, TagKey::Unit), "m/s\xC2\xB2");
            EXPECT_EQ(text_tag(s, TagGroup::Accelerometer, TagKey::Orientation), "XYZ");
            EXPECT_EQ(find_tag(s, TagGroup::Accelerometer, TagKey::Unit)->description, "Accelerometer unit");
        }
        if (c.magnetometer) {
            // The bytes are the UTF-8 form of the Greek letter mu, U+03BC, and not of the micro
            // sign U+00B5, which looks the same but compares unequal.
            EXPECT_EQ(text_tag(s, TagGroup::Magnetometer, TagKey::Unit), "\xCE\xBCT");
            EXPECT_EQ(find_tag(s, TagGroup::Magnetometer, TagKey::Orientation), nullptr);
        }
    }
}

TEST(PhoneAppsCsv, TagFiltersOfTheOptionsApply) {
    ParseOptions options;
    options.exclude_filters = {tags_impl::TagFilter::whole_group(TagGroup::Magnetometer)};
    const std::string text = std::string(kLogger) + logger_row("1");
    MemoryStream stream({text.begin(), text.end()});
    const auto result = apps::sensor_logger::read_samples(stream, options);
    ASSERT_TRUE(result.has_value());
    // Of the eight tags the magnetometer's two are left out, even though the row has values for
    // it: 8 - 2 = 6.
    EXPECT_EQ(tag_count(result->front()), 6u);
}

struct FailCase {
    const char* name;
    Reader read;
    std::string text;
    IoErrorKind kind;
};

// One bad row gives no samples at all, even when a good row came first. A line of blanks fails,
// while a completely empty line is skipped. GF Recorder is laxer about length: it accepts a short
// row and loses only the sensors that the row cuts into.
TEST(PhoneAppsCsv, BrokenFilesFailWholly) {
    const FailCase cases[] = {
        {"logger row one field short", sensor_logger, std::string(kLogger) + logger_row("1") + "2, 1, 2, 3, 4, 5, 6, 7, 8\n",
         IoErrorKind::Other},
        {"logger line of blanks", sensor_logger, std::string(kLogger) + logger_row("1") + "   \n", IoErrorKind::Other},
        {"logger not utf-8", sensor_logger, std::string(kLogger) + "1, \xFF, 2, 3, 4, 5, 6, 7, 8, 9\n",
         IoErrorKind::Other},
        {"gyro line of blanks", gyro, std::string(kGyro) + " \n", IoErrorKind::Other},
        {"record row one field long", sensor_record, std::string(kRecord) + record_row("1") + "1,2,3,4,5,6,7,8,9\n",
         IoErrorKind::Other},
        {"gf not utf-8", gf_recorder, "Time Xg Yg Zg Pitch Roll Yaw\n\xC3\x28 1 2 3 4 5 6\n", IoErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.read(c.text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
    }
}

TEST(PhoneAppsCsv, RowLengthErrorNamesTheRecord) {
    const auto result = sensor_logger(std::string(kLogger) + "1, 2\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("10"), std::string::npos) << result.error().message;
}

TEST(PhoneAppsCsv, GfRecorderPreparesTheStatedSizeWhateverTheReadSize) {
    // The text has 60 bytes: a header of 30, a first row of 16 with its indent, and a second row
    // of 14. The sizes below are measured against these.
    const std::string text = "Time  Xg Yg Zg Pitch Roll Yaw\n  1 1 2 3 4 5 6\n2 1 2 3 4 5 6\n";
    OneByteStream slow(Bytes(text.begin(), text.end()));
    const auto collapsed = apps::gf_recorder::collapse_whitespace(slow, text.size());
    ASSERT_TRUE(collapsed.has_value());
    // A run inside a line shrinks to one blank, and the indent of a data line goes entirely.
    EXPECT_EQ(std::string(collapsed->begin(), collapsed->end()),
              "Time Xg Yg Zg Pitch Roll Yaw\n1 1 2 3 4 5 6\n2 1 2 3 4 5 6\n");

    // A stream that ends before the stated size fails as the byte-wise read would.
    MemoryStream short_stream(Bytes(text.begin(), text.end()));
    // 61 bytes are asked of a stream of 60; the rows that did arrive are not returned.
    const auto failed = apps::gf_recorder::read_samples(short_stream, text.size() + 1, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, IoErrorKind::UnexpectedEof);

    // Bytes past the stated size are not read.
    MemoryStream longer(Bytes(text.begin(), text.end()));
    // The find gives 45, the newline that closes the first row, so 46 bytes hold the header and
    // one whole row.
    const auto head = apps::gf_recorder::read_samples(longer, text.find("\n2 ") + 1, {});
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(times(readings(head->front(), TagGroup::Gyroscope)).size(), 1u);
}

}  // namespace
}  // namespace motilog
