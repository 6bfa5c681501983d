// The desktop application's IMU log: its detector's window and answer, and the reader's rows,
// header pairs and tags.
#include "motilog/format_table.hpp"
#include "motilog/vantorix/imu_log.hpp"
#include "support/reader_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numbers>
#include <string>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
using motilog::testing::bytes_of;
using motilog::testing::LogCapture;
using motilog::testing::readings;
using motilog::testing::tag_value;
using motilog::testing::text_stream;
using Readings = std::vector<TimeVector3<double>>;

// An empty result means the text was not recognised as such a log; a recognised one gives an
// answer even if it has no header pairs.
std::optional<DesktopImuLogInfo> detect(std::string_view text) { return vantorix::detect_file(bytes_of(text)); }

// Reads the whole text with a fresh cancel flag. A failed read, or any number of samples but one,
// gives a default TelemetrySample, so front() is called on a list of exactly one.
TelemetrySample read_one(std::string_view text, const ParseOptions& options = {}) {
    auto stream = text_stream(text);
    auto result = vantorix::read_samples(stream, new_cancel_flag(), options);
    EXPECT_TRUE(result.has_value());
    if (!result.has_value() || result.value().size() != 1) return {};
    return result.value().front();
}

// A missing tag gives a null Json, which differs from an empty object. Comparing with
// Json::object() therefore also proves that the reader wrote the tag.
Json metadata(const TelemetrySample& s) {
    const auto* m = tag_value<TagValueKind::Json>(s, TagGroup::Default, TagKey::Metadata);
    return m ? *m : Json();
}

// A filler header pair that pushes what follows beyond the detector's 500 bytes.
std::string filler(std::size_t bytes) { return "note," + std::string(bytes - 6, 'n') + "\n"; }

// The first line is matched as a prefix at byte 0: more text may follow it, but a byte order mark,
// a leading blank or other letter case is refused. The buffer needs just the bytes of the marker
// it holds, 16 for the long one and 14 for the short one. The 14 bytes of "VANTORIX IMU L" are
// thus too few although "CAMERA IMU LOG" is as long.
TEST(DesktopImuLogDetect, FirstLineAndBufferLength) {
    struct Case {
        std::string text;
        bool recognised;
    };
    const std::vector<Case> cases{
        {"VANTORIX IMU L", false},         // 14 bytes of the long line
        {"VANTORIX IMU LO", false},        // 15
        {"VANTORIX IMU LOG", true},        // 16
        {"CAMERA IMU LO", false},          // 13
        {"CAMERA IMU LOG", true},          // 14
        {"CAMERA IMU LOG,", true},         // 15
        {"\xEF\xBB\xBF" "VANTORIX IMU LOG\n", false},
        {" CAMERA IMU LOG\n", false},
        {"camera imu log\n", false},
        {"VANTORIX IMU LOG with more text\nid,x\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.text).has_value(), c.recognised) << c.text;
}

// The repeated id shows that a later pair replaces an earlier one, even with another key between
// them. In CameraType the id becomes the model name and the vendor becomes the type name.
TEST(DesktopImuLogDetect, AnswerFromHeaderPairs) {
    const auto info = detect("VANTORIX IMU LOG\nversion,1.3\nid,Caddx_Peanut_2\nvendor,caddx\nid,Caddx_Nebula_Pro\n"
                             "t,gx,gy,gz\n0,1,2,3\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, "Caddx Nebula Pro");  // the key's last value, underscores as blanks
    EXPECT_EQ(info->vendor, "caddx");
    // No frame_readout_time is given, so the optional stays empty rather than holding 0.
    EXPECT_FALSE(info->frame_readout);
    const CameraType type(*info);
    EXPECT_EQ(type.model_name(), "Caddx Nebula Pro");
    EXPECT_EQ(camera_type_name(type), "caddx");

    // A first line with nothing after it is enough for an answer, with these stand-by texts for id
    // and vendor.
    const auto defaults = detect("CAMERA IMU LOG\n");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->id, "NoID");
    EXPECT_EQ(defaults->vendor, "vcsv");
}

// Direction and time share one number. The sign tells the two senses apart and an offset of 10000
// marks the horizontal directions: 15.5 from right to left becomes -(10000 + 15.5) = -10015.5.
// Whoever reads the value has to undo both.
TEST(DesktopImuLogDetect, FrameReadoutDirections) {
    struct Case {
        std::string pairs;
        // Empty when the answer holds no readout at all. An unknown direction drops the time too;
        // it does not fall back to top to bottom. Directions are matched as exact text, so "00" is
        // not 0 and "lefttoright" is unknown.
        std::optional<double> readout;
    };
    const std::vector<Case> cases{
        {"frame_readout_time,15.5\n", 15.5},
        {"frame_readout_time,15.5\nframe_readout_direction,0\n", 15.5},
        {"frame_readout_time,15.5\nframe_readout_direction,TopToBottom\n", 15.5},
        {"frame_readout_time,15.5\nframe_readout_direction,1\n", -15.5},
        {"frame_readout_time,15.5\nframe_readout_direction,180\n", -15.5},
        {"frame_readout_time,15.5\nframe_readout_direction,BottomToTop\n", -15.5},
        {"frame_readout_time,15.5\nframe_readout_direction,2\n", 10015.5},
        {"frame_readout_time,15.5\nframe_readout_direction,270\n", 10015.5},
        {"frame_readout_time,15.5\nframe_readout_direction,LeftToRight\n", 10015.5},
        {"frame_readout_time,15.5\nframe_readout_direction,3\n", -10015.5},
        {"frame_readout_time,15.5\nframe_readout_direction,90\n", -10015.5},
        {"frame_readout_time,15.5\nframe_readout_direction,RightToLeft\n", -10015.5},
        {"frame_readout_time,fast\nframe_readout_direction,2\n", 10000.0},  // not a number counts as 0
        {"frame_readout_time,15.5\nframe_readout_direction,lefttoright\n", std::nullopt},
        {"frame_readout_time,15.5\nframe_readout_direction,\"\"\n", std::nullopt},
        {"frame_readout_time,15.5\nframe_readout_direction,00\n", std::nullopt},
        {"frame_readout_direction,1\n", std::nullopt},  // no time, no readout
    };
    for (const auto& c : cases) {
        const auto info = detect("VANTORIX IMU LOG\n" + c.pairs);
        ASSERT_TRUE(info) << c.pairs;
        EXPECT_EQ(info->frame_readout, c.readout) << c.pairs;
    }
}

TEST(DesktopImuLogDetect, OnlyTheFirst500BytesBeforeTheColumnRow) {
    // The head is 17 bytes with its newline and the filler adds 483, of which 6 are "note," and
    // the newline. The id pair thus starts at offset 500, the first byte outside the window.
    const std::string head = "VANTORIX IMU LOG\n";
    // The id past the window reaches the reader but not the answer.
    const std::string far = head + filler(500 - head.size()) + "id,far\n";
    ASSERT_TRUE(detect(far));
    EXPECT_EQ(detect(far)->id, "NoID");
    // The reader has no such window and takes the pair from the whole stream, so detector and
    // reader may report different ids for one file.
    EXPECT_EQ(metadata(read_one(far))["id"], "far");

    // The detector stops at the "t" row, whereas the reader still takes the pair after it as a
    // header pair.
    const std::string after_t = head + "t\nid,late\n";
    EXPECT_EQ(detect(after_t)->id, "NoID");
    EXPECT_EQ(metadata(read_one(after_t))["id"], "late");

    // The window ends inside a two-byte character of a header row: that row is not text.
    const std::string prefix = head + "note,";
    // The prefix is 22 bytes, so 477 letters fill the text up to 499. Byte 0xC3 is then the 500th
    // and its continuation byte 0xA9 falls outside.
    const std::string cut = prefix + std::string(499 - prefix.size(), 'a') + "\xC3\xA9" + "\nid,x\n";
    EXPECT_FALSE(detect(cut));
    // Same length and layout with "ee" in place of the two-byte character, which shows that the
    // cut character causes the refusal and not the long row.
    const std::string whole = prefix + std::string(499 - prefix.size(), 'a') + "ee" + "\nid,x\n";
    EXPECT_TRUE(detect(whole));
    // The same character before a row "t" that ends the scan does no harm.
    EXPECT_TRUE(detect(head + "t\n" + std::string(480, 'a') + "\xC3\xA9\n"));
}

// The number of fields decides which sensors a row feeds. Four or six fields give the gyroscope
// alone, nine add the accelerometer but not the magnetometer, whose third axis is missing, and
// twelve give all three with the surplus ignored. The row of six has two accelerometer axes, and
// these are dropped rather than filled up.
TEST(DesktopImuLogRead, RowsOfEachLength) {
    const auto s = read_one(
        "VANTORIX IMU LOG\ntscale,0.0005\nt,gx,gy,gz,ax,ay,az,mx,my,mz\n"
        "1,0.1,0.2,0.3\n"
        "2,1,2,3,4,5,6,7,8\n"
        "3,1,2,3,4,5,6,7,8,9,10,11\n"
        "4,1,2,3,4,5\n");
    // Times are the first field times tscale: the row at 3 lands at 3 * 0.0005 = 0.0015 s.
    EXPECT_EQ(readings(s, TagGroup::Gyroscope),
              (Readings{{0.0005, 0.1, 0.2, 0.3}, {0.001, 1, 2, 3}, {0.0015, 1, 2, 3}, {0.002, 1, 2, 3}}));
    EXPECT_EQ(readings(s, TagGroup::Accelerometer), (Readings{{0.001, 4, 5, 6}, {0.0015, 4, 5, 6}}));
    EXPECT_EQ(readings(s, TagGroup::Magnetometer), (Readings{{0.0015, 7, 8, 9}}));
}

// The header scales are divisors and the tags hold their reciprocals: ascale 2048 becomes 1/2048.
// The gyroscope's tag also goes from degrees to radians, and the magnetometer's carries a factor
// of 100.
TEST(DesktopImuLogRead, ScaleAndUnitTags) {
    const auto s = read_one("CAMERA IMU LOG\ngscale,14.375\nascale,2048\nmscale,3\norientation,YxZ\nt\n");
    const auto f64 = [&](TagGroup g) { return *tag_value<TagValueKind::f64>(s, g, TagKey::Scale); };
    // The expected value is computed in this order of operations because EXPECT_EQ compares
    // doubles exactly; another order could differ in the last bit.
    EXPECT_EQ(f64(TagGroup::Gyroscope), (1.0 / 14.375) * std::numbers::pi / 180.0);
    EXPECT_EQ(f64(TagGroup::Accelerometer), 1.0 / 2048.0);
    EXPECT_EQ(f64(TagGroup::Magnetometer), 100.0 / 3.0);
    for (TagGroup g : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer})
        EXPECT_EQ(*tag_value<TagValueKind::String>(s, g, TagKey::Orientation), "YxZ");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "g");
    // The first letter is the Greek mu U+03BC, not the micro sign U+00B5, which looks alike but
    // has other bytes.
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Magnetometer, TagKey::Unit), "\u03bcT");
}

TEST(DesktopImuLogRead, OnlyTheFirstLine) {
    const auto s = read_one("VANTORIX IMU LOG");
    // The count covers the tags of all groups, so a tag added to or taken from the reader's output
    // changes it. Without rows the sensor tags are still there, with empty readings and default
    // scales.
    EXPECT_EQ(motilog::testing::tag_count(s), 13);  // no lens profile
    EXPECT_TRUE(readings(s, TagGroup::Gyroscope).empty());
    EXPECT_TRUE(readings(s, TagGroup::Magnetometer).empty());
    EXPECT_EQ(metadata(s), Json::object());
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), std::numbers::pi / 180.0);
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Magnetometer, TagKey::Scale), 100.0);
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Orientation), "xzY");
}

TEST(DesktopImuLogRead, HeaderPairsAndColumnRows) {
    // The capture has to exist before the read whose messages it collects.
    LogCapture log("motilog::vantorix");
    // "x" is not a column row: the scale stays 0.001 and later pairs are still header pairs.
    const auto s = read_one(
        "VANTORIX IMU LOG\ntscale,0.5\nlensprofile,\"My, lens\"\nzeta,1\nzeta,2\n"
        "x,gx,gy,gz\n10,1,2,3\ngscale,2\n,4,5,6\n");
    // The row at 10 uses the default scale, 10 * 0.001 = 0.01, since tscale takes effect at a
    // column row and none was met. The axes stay as written: scales go into the Scale tags and are
    // not applied to the readings.
    EXPECT_EQ(readings(s, TagGroup::Gyroscope), (Readings{{0.01, 1, 2, 3}}));
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Lens, TagKey::Name), "My, lens");
    // The metadata are sorted by key, whatever their order in the file, and hold the last value of
    // a repeated key. Values remain strings even where they are numbers.
    EXPECT_EQ(metadata(s).dump(), R"({"gscale":"2","lensprofile":"My, lens","tscale":"0.5","zeta":"2"})");
    // gscale comes after the "x" row and still counts, 1/2 = 0.5. Unlike tscale it needs no column
    // row to take effect.
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), 0.5 * std::numbers::pi / 180.0);
    // One message for the "x" row and one for the row with an empty time; both rows are skipped
    // and reading goes on.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.lines()[0].starts_with("error Failed to parse time: [\"x\", \"gx\", \"gy\", \"gz\"] - "))
        << log.lines()[0];
    EXPECT_TRUE(log.lines()[1].find("empty") != std::string::npos) << log.lines()[1];

    // After "time" two-field rows are data rows: "t" takes "tscale" again, others add nothing.
    const auto data = read_one("VANTORIX IMU LOG\ntscale,2\ntime,gx,gy,gz\n1,1,1,1\ntscale,1\nt,x\n1,1,1,1\n5,6\n");
    EXPECT_EQ(readings(data, TagGroup::Gyroscope), (Readings{{2, 1, 1, 1}, {2, 1, 1, 1}}));
    EXPECT_EQ(metadata(data).dump(), R"({"tscale":"2"})");
}

// The time scale falls back to 0.001, so 1000 becomes 1.0 s. The other three fall back to 1, which
// leaves just the fixed factors in the tags: pi/180, 1 and 100.
TEST(DesktopImuLogRead, HeaderScalesThatAreNotNumbersTakeTheirDefaults) {
    const auto s = read_one("VANTORIX IMU LOG\ntscale,fast\ngscale,\nascale,x\nmscale,1e\nt\n1000,1,2,3\n");
    EXPECT_EQ(readings(s, TagGroup::Gyroscope), (Readings{{1.0, 1, 2, 3}}));
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Gyroscope, TagKey::Scale), std::numbers::pi / 180.0);
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Accelerometer, TagKey::Scale), 1.0);
    EXPECT_EQ(*tag_value<TagValueKind::f64>(s, TagGroup::Magnetometer, TagKey::Scale), 100.0);
}

// Infinity and NaN are refused although they parse as floating-point values: the scale has to be
// finite and above zero.
TEST(DesktopImuLogRead, TimeScalesThatAreNoPositiveNumberAreRefused) {
    // Such a scale puts every row at one instant or runs time backwards: the default stands,
    // and the log says why.
    for (const std::string scale : {"0", "-0", "nan", "-0.001", "inf", "-inf", "fast"}) {
        SCOPED_TRACE(scale);
        LogCapture log("motilog::vantorix");
        const auto s = read_one("VANTORIX IMU LOG\ntscale," + scale + "\nt,gx,gy,gz\n1000,1,2,3\n2000,1,2,3\n");
        EXPECT_EQ(readings(s, TagGroup::Gyroscope), (Readings{{1.0, 1, 2, 3}, {2.0, 1, 2, 3}}));
        // One warning for the whole log, although two rows are affected. It quotes the scale as
        // the file spells it.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "warn The time scale \"" + scale + "\" is no positive number of seconds: 0.001 is taken");
    }
}

// The span is the distance between the rows' times after scaling. With rows at 1 and 2 it equals
// the scale itself, so the table can probe both limits directly: 86400 stands and 86401 does not.
TEST(DesktopImuLogRead, TimeScalesThatSpreadTheRowsBeyondADayOrWithinAMicrosecondAreRefused) {
    // Rows at 1 and `last` in the file's units. A span of exactly a microsecond or a day is a
    // recording's.
    const struct {
        const char* scale;
        // The 1e10 row makes the scaled time 1e300 * 1e10, which overflows to infinity. This must
        // count as more than a day and not slip past the comparison.
        double last;
        double first_s;  // the first row's time as read
        // The span in the message is a formatted number, so the scale written "1e-7" shows up
        // there as "1e-07", while the quoted scale keeps its spelling.
        const char* refusal;  // the end of the warning, none when the scale stands
    } cases[] = {
        {"1e-300", 2, 0.001, "1e-300 s, less than a microsecond: 0.001 is taken"},
        {"1e-7", 2, 0.001, "1e-07 s, less than a microsecond: 0.001 is taken"},
        {"1e-6", 2, 1e-6, nullptr},
        {"86400", 2, 86400.0, nullptr},
        {"86401", 2, 0.001, "86401 s, more than a day: 0.001 is taken"},
        {"1e300", 2, 0.001, "1e+300 s, more than a day: 0.001 is taken"},
        {"1e300", 1e10, 0.001, "inf s, more than a day: 0.001 is taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        LogCapture log("motilog::vantorix");
        const auto s = read_one(std::string("VANTORIX IMU LOG\ntscale,") + c.scale + "\nt,gx,gy,gz\n1,1,2,3\n" +
                                fmt::format("{},1,2,3\n", c.last));
        const auto gyro = readings(s, TagGroup::Gyroscope);
        ASSERT_EQ(gyro.size(), 2u);
        EXPECT_EQ(gyro[0].t, c.first_s);
        // A refused scale is replaced for all rows, the first one included. The judgement needs
        // the rows' span, so it cannot be made at the column row alone.
        EXPECT_EQ(gyro[1].t, c.last * c.first_s);
        if (c.refusal) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0], std::string("warn The time scale \"") + c.scale + "\" spreads the log's rows over " +
                                          c.refusal);
        } else {
            EXPECT_EQ(log.lines().size(), 0u) << (log.lines().empty() ? std::string() : log.lines()[0]);
        }
    }
    // Rows of one time span nothing to judge the scale by: it stands.
    const auto one = read_one("VANTORIX IMU LOG\ntscale,1e-300\nt,gx,gy,gz\n1,1,2,3\n1,1,2,3\n");
    EXPECT_EQ(readings(one, TagGroup::Gyroscope)[0].t, 1e-300);
}

// Byte 0xFF cannot occur in UTF-8. A data row holding it is left out and the rows after it keep
// their own times, here 3 * 0.001, whereas the detector refuses a file for such a header row.
TEST(DesktopImuLogRead, RowsThatAreNotTextAreSkipped) {
    const auto s = read_one("VANTORIX IMU LOG\nt\n1,1,1,1\n2,\xFF,1,1\n3,3,3,3\n");
    EXPECT_EQ(readings(s, TagGroup::Gyroscope), (Readings{{0.001, 1, 1, 1}, {0.003, 3, 3, 3}}));
}

// Runs detection and reading in one call through the general entry point, so it also covers the
// choice of this format among the others. The id reaches the camera type with its underscore as a
// blank, as in the detector's own answer.
TEST(DesktopImuLogRead, ThroughTheProbe) {
    const std::string text = "VANTORIX IMU LOG\nid,Box_One\nvendor,Maker\nt\n0,1,2,3\n";
    auto stream = text_stream(text);
    auto result = detect_and_parse_stream(stream, text.size(), "/clips/a.vcsv", {}, new_cancel_flag(), {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value().camera_type.kind(), CameraType::DesktopImuLog);
    EXPECT_EQ(result.value().camera_type.model_name(), "Box One");
    // The samples are optional in the result, so their presence is asserted before front() is
    // reached through them.
    ASSERT_TRUE(result.value().samples);
    EXPECT_EQ(readings(result.value().samples->front(), TagGroup::Gyroscope), (Readings{{0, 1, 2, 3}}));
}

}  // namespace
