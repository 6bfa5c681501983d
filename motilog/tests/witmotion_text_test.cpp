// The four WitMotion text layouts: one table of readings written in each layout's columns,
// separators and time form (and, for layout 4, GB2312 unit bytes) reads back the same, and
// each layout's own rules. Instants come from Python's calendar.timegm.
#include "motilog/witmotion/mod.hpp"

#include "imu_logger_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace motilog;
using namespace motilog::testing;
using Layout = WitmotionLayout;

// In seconds. The text layouts keep such absolute times in their series, unlike the binary
// packets, whose times count from the first instant.
constexpr std::int64_t kMay1st2023At123015 = 1682944215;  // calendar.timegm((2023, 5, 1, 12, 30, 15))

// One row of the table that every layout must give back. The magnetometer is integer because the
// readers take no decimals there.
struct Reading {
    int millisecond;  // after 2023-05-01 12:30:15
    std::array<double, 3> accel, gyro, angle;
    std::array<std::int64_t, 3> magn;
    std::array<double, 4> quat;
};

// The values cover signs, zeros and small fractions, and the last row lies more than a second
// after the base instant, so the writer has to carry into the seconds.
const std::vector<Reading> kReadings{
    {250, {0.5, -1.0, 9.81}, {1.25, -2.5, 3.0}, {10.0, -20.5, 179.9}, {-7, 12, 300}, {1.0, 0.0, 0.0, 0.0}},
    {260, {0.25, -0.75, 9.8}, {0.0, 1e-3, -3.5}, {10.5, -20.0, -179.9}, {-8, 13, 301}, {0.5, 0.5, -0.5, 0.5}},
    {1270, {-0.125, 2.0, 9.75}, {4.0, 5.0, 6.0}, {0.0, 0.0, 0.0}, {0, 0, -1}, {0.0, 1.0, 0.0, 0.0}},
};

double reading_time(const Reading& r) {
    // Adds in whole milliseconds and divides once, so rounding happens a single time. The tests
    // compare doubles exactly, and adding a fraction such as 0.26 to the large second count could
    // end on a neighbouring value.
    return static_cast<double>(kMay1st2023At123015 * 1000 + r.millisecond) / 1000.0;
}

// Layout 4's GB2312 header bytes: the degree sign A1 E3, the unit "uT" written "?t".
const std::string kGbDegree = "\xA1\xE3";

// The column names of each layout, in the writer's order: time column(s), then accel,
// gyro, angle, magn and quaternion.
std::vector<std::string> column_names(Layout layout) {
    // Names must match byte for byte, since the readers find columns by name. Layout 1 has a
    // running time beside the chip time, layout 2 spreads the instant over two columns, and
    // layouts 3 and 4 have a single time column.
    switch (layout) {
        case Layout::Txt:
            return {"Time(s)", "ChipTime", "ax(g)", "ay(g)", "az(g)", "wx(deg/s)", "wy(deg/s)", "wz(deg/s)",
                    "AngleX(deg)", "AngleY(deg)", "AngleZ(deg)", "hx", "hy", "hz", "q0", "q1", "q2", "q3"};
        case Layout::Txt2:
            return {"Date", "Time", "ax", "ay", "az", "wx", "wy", "wz", "AngleX", "AngleY", "AngleZ",
                    "hx", "hy", "hz", "q0", "q1", "q2", "q3"};
        case Layout::Txt3:
            return {"time", "AccX(g)", "AccY(g)", "AccZ(g)", "AsX(\u00B0/s)", "AsY(\u00B0/s)", "AsZ(\u00B0/s)",
                    "AngleX(\u00B0)", "AngleY(\u00B0)", "AngleZ(\u00B0)", "HX(uT)", "HY(uT)", "HZ(uT)",
                    "Q0()", "Q1()", "Q2()", "Q3()"};
        // Layout 4 takes this branch. Its names hold raw GB2312 bytes that are not valid UTF-8
        // until the reader has rewritten them.
        default:
            return {"Chip Time()", "Acceleration X(g)", "Acceleration Y(g)", "Acceleration Z(g)",
                    "Angular velocity X(" + kGbDegree + "/s)", "Angular velocity Y(" + kGbDegree + "/s)",
                    "Angular velocity Z(" + kGbDegree + "/s)", "Angle X(" + kGbDegree + ")",
                    "Angle Y(" + kGbDegree + ")", "Angle Z(" + kGbDegree + ")", "Magnetic field X(?t)",
                    "Magnetic field Y(?t)", "Magnetic field Z(?t)", "Quaternions 0()", "Quaternions 1()",
                    "Quaternions 2()", "Quaternions 3()"};
    }
}

std::string join(const std::vector<std::string>& fields, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The separator goes between fields and not after the last, where it would add an empty
        // field to a row cut at single tabs.
        if (i) out += separator;
        out += fields[i];
    }
    return out;
}

// A whole file of `readings` in `layout`, lines ended by `eol`.
std::string write_log(Layout layout, const std::vector<Reading>& readings, std::string_view eol = "\n") {
    // Layout 2 gets two blanks because it splits at runs of them; the other layouts need exactly
    // one tab between fields.
    const std::string_view sep = layout == Layout::Txt2 ? "  " : "\t";
    std::string out;
    if (layout == Layout::Txt) out += "WitMotion log" + std::string(eol);  // a title of one field
    // Longer than 40 bytes on purpose: a shorter line would be skipped for its length alone, and
    // the "Start time" rule would go untested.
    if (layout == Layout::Txt2) out += "Start time: 2023-05-01 12:30:15, a line longer than forty bytes" + std::string(eol);
    out += join(column_names(layout), sep) + std::string(eol);
    for (const auto& r : readings) {
        std::vector<std::string> fields;
        // 1270 ms becomes second 16 and 270 ms. There is no carry into the minutes, so an entry of
        // the table must stay below 45,000 ms.
        const int s = 15 + r.millisecond / 1000;
        const int ms = r.millisecond % 1000;
        switch (layout) {
            case Layout::Txt:
                fields = {fmt::format("{}", r.millisecond / 1000.0), fmt::format("2023-05-01 12:30:{:02}.{:03}", s, ms)};
                break;
            case Layout::Txt2: fields = {"2023-05-01", fmt::format("12:30:{:02}.{:03}", s, ms)}; break;
            // Layouts 3 and 4 separate the milliseconds with a colon, not a point. Three digits
            // are needed there: 25 ms written as ":25" would not parse.
            default: fields = {fmt::format("2023-05-01 12:30:{}:{:03}", s, ms)}; break;
        }
        // fmt's "{}" writes the shortest text that reads back to the same double, so the tests can
        // ask for exact equality after the round trip.
        for (const auto& block : {r.accel, r.gyro, r.angle})
            for (const double v : block) fields.push_back(fmt::format("{}", v));
        for (const auto v : r.magn) fields.push_back(fmt::format("{}", v));
        for (const double v : r.quat) fields.push_back(fmt::format("{}", v));
        out += join(fields, sep) + std::string(eol);
    }
    return out;
}

// The stream gets its own copy of the text, so a literal or a temporary can be passed. The length
// goes along as the stream size.
IoResult<std::vector<TelemetrySample>> read_as(Layout layout, const std::string& text) {
    MemoryStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
    return witmotion::read_samples(layout, stream, text.size(), new_cancel_flag(), {});
}

TelemetrySample read_ok(Layout layout, const std::string& text) {
    auto result = read_as(layout, text);
    // GoogleTest's ASSERT macros return without a value and cannot be used in a function that
    // returns one, so a failure is recorded by hand and an empty sample stands in.
    if (!result) {
        ADD_FAILURE() << result.error().debug_text();
        return {};
    }
    EXPECT_EQ(result->size(), 1u);
    return std::move(result->at(0));
}

// Leaves just the layout of the detection result, so one comparison covers both a match and no
// match.
std::optional<Layout> detected(const std::string& text) {
    const auto info = witmotion::detect_file(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return info ? std::optional(info->layout) : std::nullopt;
}

std::vector<double> times(const std::vector<tags_impl::TimeVector3<double>>& series) {
    std::vector<double> out;
    for (const auto& v : series) out.push_back(v.t);
    return out;
}

constexpr Layout kTextLayouts[] = {Layout::Txt, Layout::Txt2, Layout::Txt3, Layout::Txt4};

TEST(WitmotionTextLayouts, EachLayoutReadsTheWrittenTableBack) {
    for (const auto layout : kTextLayouts) {
        for (const std::string_view eol : {"\n", "\r\n"}) {
            // Names the layout and the length of the line end, 1 or 2, because the loops run eight
            // combinations through the same expectations.
            SCOPED_TRACE(fmt::format("layout {} eol {}", static_cast<int>(layout), eol.size()));
            const std::string text = write_log(layout, kReadings, eol);
            // Detection has to agree with the writer before the layout is read, so the title and
            // "Start time" lines must not mislead it.
            EXPECT_EQ(detected(text), layout);
            const auto s = read_ok(layout, text);
            // The sizes are asserted first because the loop below indexes all five series, and a
            // missing row would read past the end.
            ASSERT_EQ(accel(s).size(), kReadings.size());
            ASSERT_EQ(magn(s).size(), kReadings.size());
            ASSERT_EQ(text_quat(s).size(), kReadings.size());
            for (std::size_t i = 0; i < kReadings.size(); ++i) {
                const auto& r = kReadings[i];
                const double t = reading_time(r);
                EXPECT_EQ(accel(s)[i], (tags_impl::TimeVector3<double>{t, r.accel[0], r.accel[1], r.accel[2]}));
                EXPECT_EQ(gyro(s)[i], (tags_impl::TimeVector3<double>{t, r.gyro[0], r.gyro[1], r.gyro[2]}));
                EXPECT_EQ(angle(s)[i], (tags_impl::TimeVector3<double>{t, r.angle[0], r.angle[1], r.angle[2]}));
                EXPECT_EQ(magn(s)[i], (tags_impl::TimeVector3_i64f64{t, r.magn[0], r.magn[1], r.magn[2]}));
                EXPECT_EQ(text_quat(s)[i], (tags_impl::TimeArray4<double>{t, r.quat}));
            }
            // The first time becomes the timestamp, yet the series keep their absolute times. The
            // duration is the last time minus the first, 1.02 s for this table.
            EXPECT_EQ(s.timestamp_ms, reading_time(kReadings.front()));
            EXPECT_EQ(s.duration_ms, reading_time(kReadings.back()) - reading_time(kReadings.front()));
            EXPECT_EQ(tag_keys(s).size(), 11u);
            EXPECT_EQ(text_tag(s, TagGroup::Gyroscope, TagKey::Orientation), "ZYx");
            EXPECT_EQ(text_tag(s, TagGroup::Magnetometer, TagKey::Unit), "\xCE\xBC" "T");
        }
    }
}

TEST(WitmotionTextLayouts, EmptyAndHeaderlessFilesGiveEmptySeries) {
    for (const auto layout : kTextLayouts) {
        // An empty file, and one whose lines name no known column. Both are valid input: the
        // eleven tags are there, and times that were never set stay 0.
        for (const std::string& text : {std::string(), std::string("a\tb\tc\nshort\n")}) {
            const auto s = read_ok(layout, text);
            EXPECT_EQ(tag_keys(s).size(), 11u);
            EXPECT_TRUE(accel(s).empty());
            EXPECT_TRUE(text_quat(s).empty());
            EXPECT_EQ(s.timestamp_ms, 0.0);
            EXPECT_EQ(s.duration_ms, 0.0);
        }
    }
}

TEST(WitmotionTextLayouts, CommaDecimalsAndStrictMagnetometerIntegers) {
    const struct {
        Layout layout;
        std::string text;
    } cases[] = {
        {Layout::Txt, "ChipTime\tax(g)\tay(g)\taz(g)\thx\thy\thz\n2023-05-01 12:30:15.250\t0,5\t-1\t9.81\t12.5\t1\t2\n"
                      "2023-05-01 12:30:15.260\t0,5\t-1\t9.81\t-7\t+1\t2\n"},
        {Layout::Txt2, "Date Time ax ay az hx hy hz and a header longer than 40\n2023-05-01 12:30:15.250 0,5 -1 9.81 12,5 1 2\n"
                       "2023-05-01 12:30:15.260 0,5 -1 9.81 -7 +1 2\n"},
        {Layout::Txt3, "time\tAccX(g)\tAccY(g)\tAccZ(g)\tHX(uT)\tHY(uT)\tHZ(uT)\n2023-05-01 12:30:15:250\t0,5\t-1\t9.81\t12.5\t1\t2\n"
                       "2023-05-01 12:30:15:260\t0,5\t-1\t9.81\t-7\t+1\t2\n"},
        {Layout::Txt4, "Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\tMagnetic field X(uT)\t"
                       "Magnetic field Y(uT)\tMagnetic field Z(uT)\n2023-05-01 12:30:15:250\t0,5\t-1\t9.81\t12,5\t1\t2\n"
                       "2023-05-01 12:30:15:260\t0,5\t-1\t9.81\t-7\t+1\t2\n"},
    };
    // A comma serves as decimal point for the accelerations, so "0,5" gives 0.5, but the
    // magnetometer takes integers alone. The first row's 12.5 drops just its magnetometer reading
    // and keeps its acceleration.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        const auto s = read_ok(c.layout, c.text);
        ASSERT_EQ(accel(s).size(), 2u);
        EXPECT_EQ(accel(s)[0].x, 0.5);
        EXPECT_EQ(accel(s)[0].y, -1.0);
        EXPECT_EQ(accel(s)[0].z, 9.81);
        ASSERT_EQ(magn(s).size(), 1u);  // 12.5 and 12,5 are no integers
        // The time tells which row survived: the one at 260 ms, whose "+1" is read as 1.
        EXPECT_EQ(magn(s)[0], (tags_impl::TimeVector3_i64f64{(kMay1st2023At123015 * 1000 + 260) / 1000.0, -7, 1, 2}));
    }
}

TEST(WitmotionTextLayouts, HeaderLinesOfFortyBytesAreSkippedAndStartTimeRule) {
    const std::string header40 = "Date Time ax ay az hx hy hz q0 q1 q2 q3!";  // 40 bytes
    ASSERT_EQ(header40.size(), 40u);
    const std::string row = "2023-05-01 12:30:15.250 1 2 3 4 5 6\n";
    // Layout 2: 40 bytes are skipped, 41 taken.
    {
        const std::string other40(40, 'x');
        // Had the line of 40 bytes been taken as the header, no column would be known and the row
        // would give nothing. One more byte makes the next line the header.
        const auto s = read_ok(Layout::Txt2, other40 + "\n" + header40 + "x\n" + row);
        ASSERT_EQ(accel(s).size(), 1u);
        EXPECT_EQ(accel(s)[0].x, 1.0);
    }
    // A longer "Start time" line is no header in layouts 2 and 3, and the header in layout 4.
    const std::string start = "Start time\t2023-05-01 12:30:15\tand more text to pass 40";
    {
        const auto s2 = read_ok(Layout::Txt2, start + "\n" + header40 + "x\n" + row);
        EXPECT_EQ(accel(s2).size(), 1u);
        const std::string header3 = "time\tAccX(g)\tAccY(g)\tAccZ(g)\tanother column name";
        const auto s3 = read_ok(Layout::Txt3, start + "\n" + header3 + "\n2023-05-01 12:30:15:250\t1\t2\t3\n");
        EXPECT_EQ(accel(s3).size(), 1u);
        const std::string header4 = "Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)";
        const auto s4 = read_ok(Layout::Txt4, start + "\n" + header4 + "\n2023-05-01 12:30:15:250\t1\t2\t3\n");
        // With that line as header the real header turns into a data row, and no row after it
        // finds an acceleration column.
        EXPECT_TRUE(accel(s4).empty());  // the "Start time" line became the header
    }
    // After the header, a short line and a "Start time" line are data lines (here dropped:
    // their times do not parse).
    {
        // The length and "Start time" rules apply only until a header is found. Later lines go
        // through the ordinary parsing, and the good row after them is still read.
        const auto s = read_ok(Layout::Txt2, header40 + "x\nshort\nStart time 1\n" + row);
        EXPECT_EQ(accel(s).size(), 1u);
    }
}

TEST(WitmotionTextLayouts, GbUnitBytesAreRewrittenInLayoutFour) {
    // Three byte forms of a unit in one header: two in GB2312 and one already in UTF-8. All three
    // columns must be found, so the rewriting must leave the valid form alone. "?t" and "uT" are
    // mixed in the same way.
    const std::string header = "Chip Time()\tAngle X(\xA1\xE6)\tAngle Y(\xA1\xE3)\tAngle Z(\xC2\xB0)\tMagnetic field X(?t)\t"
                               "Magnetic field Y(?t)\tMagnetic field Z(uT)\n";
    // "?t" in a data line becomes "uT" too: here inside an ignored extra field.
    const auto s = read_ok(Layout::Txt4, header + "2023-05-01 12:30:15:250\t1\t2\t3\t4\t5\t6\t?t\n");
    ASSERT_EQ(angle(s).size(), 1u);
    EXPECT_EQ(angle(s)[0].z, 3.0);
    ASSERT_EQ(magn(s).size(), 1u);
    EXPECT_EQ(magn(s)[0].x, 4);
}

TEST(WitmotionTextLayouts, InvalidUtf8FailsWithEachLayoutsText) {
    // GB2312 D6 D0 at byte 7 of the header.
    const std::string text = "Chip Ti\xD6\xD0me()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\n";
    {
        const auto r = read_as(Layout::Txt4, text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
        // D6 opens a two-byte sequence but D0 cannot continue it, so just the first byte counts as
        // invalid. The index is the place of the bad byte in the text.
        EXPECT_EQ(r.error().message, "invalid utf-8 sequence of 1 bytes from index 7");
    }
    {
        // E2 82 is the start of a three-byte sequence. At the end of the text it is incomplete, at
        // index 11 right after "Chip Time()"; followed by a letter, as in the next read, it is
        // invalid with a length of 2.
        const auto r = read_as(Layout::Txt4, "Chip Time()\xE2\x82");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "incomplete utf-8 byte sequence from index 11");
        const auto two = read_as(Layout::Txt4, "ab\xE2\x82Z");
        ASSERT_FALSE(two.has_value());
        EXPECT_EQ(two.error().message, "invalid utf-8 sequence of 2 bytes from index 2");
    }
    // These two layouts report a fixed text without a position, and they do so even though the bad
    // bytes stand in the header.
    for (const auto layout : {Layout::Txt2, Layout::Txt3}) {
        const auto r = read_as(layout, text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
        EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
    }
    {
        const auto r = read_as(Layout::Txt, "ChipTime\tax(g)\tay(g)\taz(g)\n2023\t\xE9\t1\t2\n");
        ASSERT_FALSE(r.has_value());
        // Layout 1 differs in kind as well: a bad byte in a data row is reported as Other, and no
        // wording is fixed for it, just that there is one.
        EXPECT_EQ(r.error().kind, IoErrorKind::Other);
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST(WitmotionTextLayouts, ByteOrderMarks) {
    const std::string bom = "\xEF\xBB\xBF";
    // Layout 1 skips it; layouts 2 to 4 keep it in the first column's name.
    const auto s1 = read_ok(Layout::Txt, bom + "ChipTime\tax(g)\tay(g)\taz(g)\n2023-05-01 12:30:15.250\t1\t2\t3\n");
    ASSERT_EQ(accel(s1).size(), 1u);
    EXPECT_EQ(accel(s1)[0].t, (kMay1st2023At123015 * 1000 + 250) / 1000.0);
    const auto s3 = read_ok(Layout::Txt3, bom + "time\tAccX(g)\tAccY(g)\tAccZ(g)\tmore columns\n2023-05-01 12:30:15:250\t1\t2\t3\n");
    // The first column is the time column in these layouts. With the mark in front, its name no
    // longer matches, each row lacks a time and is dropped, and the read succeeds with empty
    // series.
    EXPECT_TRUE(accel(s3).empty());
    const auto s4 = read_ok(Layout::Txt4, bom + "Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\n"
                                                "2023-05-01 12:30:15:250\t1\t2\t3\n");
    EXPECT_TRUE(accel(s4).empty());
    const auto s2 = read_ok(Layout::Txt2, bom + "Date Time ax ay az and a header of more than 40\n2023-05-01 12:30:15.250 1 2 3\n");
    EXPECT_TRUE(accel(s2).empty());  // "Date" is not found
}

TEST(WitmotionTextLayouts, LayoutOneRowTimes) {
    const std::string header = "Time(s)\tChipTime\tax(g)\tay(g)\taz(g)\n";
    {
        // Empty ChipTime: 5 ms after the previous row; the origin is the first of them.
        const auto s = read_ok(Layout::Txt, header + "0\t\t1\t2\t3\n0\t\t1\t2\t3\n0\t\t1\t2\t3\n");
        // The clock of this layout starts at 0 and steps before a row is timed, so the first row
        // lies at 0.005, where the binary reader gives its first acceleration 0.0. The sums repeat
        // the reader's additions because the comparison is exact.
        const double t1 = 0.0 + 0.005, t2 = t1 + 0.005, t3 = t2 + 0.005;
        EXPECT_EQ(times(accel(s)), (std::vector<double>{t1, t2, t3}));
        EXPECT_EQ(s.timestamp_ms, t1);
        EXPECT_EQ(s.duration_ms, t3 - t1);
    }
    {
        // An unreadable ChipTime counts as 1970 itself and leaves the origin unset.
        const auto s = read_ok(Layout::Txt, header + "0\t2023-05-01T12:30:15.250\t1\t2\t3\n0\t2023-05-01 12:30:15.250\t1\t2\t3\n");
        // The "T" between date and time makes the first value unreadable. That row is kept at time
        // 0, unlike in layouts 2 to 4, which drop it. The second row becomes the origin and is
        // also the last, so the duration is 0.
        EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, (kMay1st2023At123015 * 1000 + 250) / 1000.0}));
        EXPECT_EQ(s.timestamp_ms, (kMay1st2023At123015 * 1000 + 250) / 1000.0);
        EXPECT_EQ(s.duration_ms, 0.0);
    }
    {
        // No ChipTime column: timed like empty values.
        const auto s = read_ok(Layout::Txt, "Time(s)\tax(g)\tay(g)\taz(g)\n0\t1\t2\t3\n0\t1\t2\t3\n");
        // Even without the column the rows are not lost: they get 5 ms steps, and the running
        // "Time(s)" column is not used as a substitute.
        EXPECT_EQ(times(accel(s)), (std::vector<double>{0.005, 0.005 + 0.005}));
    }
    {
        // Fractions: none, one digit, cut past the millisecond.
        const auto s = read_ok(Layout::Txt, header + "0\t2023-05-01 12:30:15\t1\t2\t3\n0\t2023-05-01 12:30:15.2\t1\t2\t3\n"
                                                     "0\t2023-05-01 12:30:15.2509\t1\t2\t3\n");
        const double base = static_cast<double>(kMay1st2023At123015);
        // Digits after the point are a decimal fraction and not a count: ".2" is 200 ms. What
        // follows the third digit is cut and not rounded, so ".2509" stays at 250 ms.
        EXPECT_EQ(times(accel(s)), (std::vector<double>{base, base + 0.2, (kMay1st2023At123015 * 1000 + 250) / 1000.0}));
    }
}

TEST(WitmotionTextLayouts, LayoutOneRecordsAndColumns) {
    // Line ends of every kind, empty lines, a quoted tab, a duplicated column, blanks around values.
    const std::string text =
        "title\n\r\n\"Chip\tname\"\tChipTime\tax(g)\tay(g)\tax(g)\taz(g)\r"
        "\"a\tb\"\t2023-05-01 12:30:15.250\t7\t2\t1\t  3 \r\n\n"
        "x\t2023-05-01 12:30:15.260\t8\t2\t1\t3";
    const auto s = read_ok(Layout::Txt, text);
    // Both rows depend on the quotes. If the quoted tab in the header split its field, the second
    // row, which has a plain "x" there, would have its values one column off.
    ASSERT_EQ(accel(s).size(), 2u);
    // Of the two columns of the same name the later one wins: x is 1, not 7. The blanks around "
    // 3 " are dropped, and the last row needs no line end.
    EXPECT_EQ(accel(s)[0], (tags_impl::TimeVector3<double>{(kMay1st2023At123015 * 1000 + 250) / 1000.0, 1.0, 2.0, 3.0}));
    // A short row lacks the later columns.
    const auto short_row = read_ok(Layout::Txt, "ChipTime\tax(g)\tay(g)\taz(g)\n2023-05-01 12:30:15.250\t1\t2\n");
    EXPECT_TRUE(accel(short_row).empty());
    // The row without its third acceleration gives no reading, but its time still sets the origin,
    // so a timestamp alone does not mean that there is data.
    EXPECT_EQ(short_row.timestamp_ms, (kMay1st2023At123015 * 1000 + 250) / 1000.0);
}

TEST(WitmotionTextLayouts, LinesWhoseTimeFailsAreDroppedInLayoutsTwoToFour) {
    // The extra words in the headers of layouts 2 and 3 bring them above 40 bytes; shorter ones
    // would be skipped as headers.
    const std::string h2 = "Date Time ax ay az and a header of more than forty bytes\n";
    const std::string h3 = "time\tAccX(g)\tAccY(g)\tAccZ(g)\tand a header of more than forty\n";
    const std::string h4 = "Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\n";
    const struct {
        Layout layout;
        std::string text;
        // Expected absolute times in seconds. The list must not be empty, since its first and last
        // entries also give the expected timestamp and duration.
        std::vector<double> times;
    } cases[] = {
        // Four fraction digits cut to the millisecond; no fraction; a missing Time.
        {Layout::Txt2, h2 + "2023-05-01 12:30:15.2509 1 2 3\n2023-05-01 12:30:15 1 2 3\n2023-05-01\n",
         {(kMay1st2023At123015 * 1000 + 250) / 1000.0, static_cast<double>(kMay1st2023At123015)}},
        // A one-digit hour parses; a point, no milliseconds, two or four digits do not.
        {Layout::Txt3, h3 + "2023-05-01 7:05:09:123\t1\t2\t3\n2023-05-01 12:30:15.250\t1\t2\t3\n"
                            "2023-05-01 12:30:15\t1\t2\t3\n2023-05-01 12:30:15:25\t1\t2\t3\n2023-05-01 12:30:15:2500\t1\t2\t3\n",
         {(1682924709 * 1000LL + 123) / 1000.0}},  // calendar.timegm((2023, 5, 1, 7, 5, 9))
        {Layout::Txt4, h4 + "2023-05-01 12:30:15:250\t1\t2\t3\n2023-05-01 12:30:15\t1\t2\t3\n",
         {(kMay1st2023At123015 * 1000 + 250) / 1000.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        const auto s = read_ok(c.layout, c.text);
        // One comparison covers both rules: a line with a bad time leaves no reading, and the
        // lines around it keep theirs.
        EXPECT_EQ(times(accel(s)), c.times);
        // The timestamp comes from the first line whose time parses, so dropped lines do not take
        // part in the origin or the duration.
        EXPECT_EQ(s.timestamp_ms, c.times.front());
        EXPECT_EQ(s.duration_ms, c.times.back() - c.times.front());
    }
}

TEST(WitmotionTextLayouts, EpochTimeLeavesTheOriginUnsetAndDurationsMayBeNegative) {
    const std::string h3 = "time\tAccX(g)\tAccY(g)\tAccZ(g)\tand a header of more than forty\n";
    const std::string h4 = "Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\n";
    const double later = (kMay1st2023At123015 * 1000 + 250) / 1000.0;
    for (const auto& [layout, header] : {std::pair{Layout::Txt3, h3}, std::pair{Layout::Txt4, h4}}) {
        // The first row parses to 0, which is also the value of an origin not yet set. The row is
        // kept at 0.0, but the next one still becomes the origin. The third lies one second before
        // it, hence the duration of -1.0.
        const auto s = read_ok(layout, header + "1970-01-01 0:0:0:000\t1\t2\t3\n2023-05-01 12:30:15:250\t1\t2\t3\n"
                                                "2023-05-01 12:30:14:250\t1\t2\t3\n");
        EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, later, later - 1.0}));
        EXPECT_EQ(s.timestamp_ms, later);
        EXPECT_EQ(s.duration_ms, -1.0);  // the last time, not the largest
    }
}

TEST(WitmotionTextLayouts, FieldSplitting) {
    // Layout 2 splits at runs of blanks and tabs; a missing middle field shifts the later ones.
    const std::string h2 = "Date Time ax ay az wx wy wz and a header of more than forty\n";
    // Date and time are separated by a tab and a blank, which count as one break. Five values
    // follow: three fill the acceleration and two are left for the rates, so the third rate is
    // missing and no gyro reading comes out.
    const auto s2 = read_ok(Layout::Txt2, h2 + "2023-05-01\t 12:30:15.250   1 \t 2 3 4 5\n");
    ASSERT_EQ(accel(s2).size(), 1u);
    EXPECT_TRUE(gyro(s2).empty());
    // Layout 3 cuts at single tabs: an empty field keeps the later ones in their columns.
    const std::string h3 = "time\tAccX(g)\tAccY(g)\tAccZ(g)\tAsX(\u00B0/s)\tAsY(\u00B0/s)\tAsZ(\u00B0/s)\n";
    // The empty second acceleration costs that reading alone. The 4 stays under the first rate
    // column; if empty fields were merged, it would move one column to the left.
    const auto s3 = read_ok(Layout::Txt3, h3 + "2023-05-01 12:30:15:250\t1\t\t3\t4\t5\t6\n");
    EXPECT_TRUE(accel(s3).empty());
    ASSERT_EQ(gyro(s3).size(), 1u);
    EXPECT_EQ(gyro(s3)[0].x, 4.0);
    // Blanks do not separate fields there: the header is one name.
    const auto blanks = read_ok(Layout::Txt3, "time AccX(g) AccY(g) AccZ(g) and more than forty bytes\n2023-05-01 12:30:15:250 1 2 3\n");
    // That single name matches no column, so there is neither a time nor a value to read.
    EXPECT_TRUE(accel(blanks).empty());
}

TEST(WitmotionDetection, Layouts) {
    // Appends byte by byte, so zero bytes are kept; a string literal passed as a plain C string
    // would end at the first one.
    const auto bin = [](std::initializer_list<int> values) {
        std::string out;
        for (const int v : values) out += static_cast<char>(v);
        return out;
    };
    // A whole packet of 11 bytes with its right checksum, 0x55 + 0x51 = 0xA6, and the first byte
    // of the next. Detection needs that twelfth byte.
    const std::string packet12 = bin({0x55, 0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0xA6, 0x55});
    const struct {
        std::string buffer;
        std::optional<Layout> expected;
    } cases[] = {
        {packet12, Layout::Binary},
        {bin({0x55, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55}) + "time AsX AsY", Layout::Binary},
        {bin({0x55, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0x55}), std::nullopt},  // 11 bytes
        {bin({0x55, 0x52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55}), std::nullopt},
        {bin({0x55, 0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x54}) + "time AsX AsY", Layout::Txt3},
        {"Time(s)\tAngleX(deg)\tAngleY(deg)", Layout::Txt},
        {"Time,AngleX,AngleY", Layout::Txt2},
        {"Time,AngleX and no other", std::nullopt},
        {"time\tAsX\tAsY", Layout::Txt3},
        {"Time\tAsX\tAsY", std::nullopt},
        {"Time\tAsX\tAsY timestamp", Layout::Txt3},
        {"Time\tAngle X\tAngular velocity X\tQuaternions 0", Layout::Txt4},
        // Words split across head and tail.
        {"Tim" + std::string(100, ' ') + "e AngleX AngleY", std::nullopt},
        {"Time" + std::string(100, ' ') + "AngleX AngleY", Layout::Txt2},
        {"", std::nullopt},
        {"Tim", std::nullopt},
    };
    // The table fixes the order of the tests. Binary wins over words found later in the buffer,
    // and it does not look at the checksum: the second buffer has 0 where 0xA5 would be right.
    // Case matters: "Time" does not count as "time", though "timestamp" contains it. A word broken
    // by a gap is not found, while whole words may lie far apart.
    for (const auto& c : cases) EXPECT_EQ(detected(c.buffer), c.expected) << c.buffer;
}

// Checks the dispatcher's two side effects: the size it passes to the layout reader, and the
// cancel flag it shares for the length of the call.
TEST(WitmotionDispatch, HandsTheSizeOnAndReleasesTheCancelShare) {
    const CancelFlag cancel = new_cancel_flag();
    const std::string text = write_log(Layout::Txt3, kReadings);
    MemoryStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
    // A size of 0 only shrinks the first reservation.
    const auto r = witmotion::read_samples(Layout::Txt3, stream, 0, cancel, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(accel(r->at(0)).size(), kReadings.size());
    // A count of 1 means that just the test's own share is left: nothing kept by the reader can
    // hold the flag alive after the call. The reader must not set the flag either.
    EXPECT_EQ(cancel.use_count(), 1);
    EXPECT_FALSE(cancel->load());
    // 0xFF occurs nowhere in valid UTF-8, so this read fails. The share has to be given back on
    // that path too.
    MemoryStream bad(std::vector<std::uint8_t>{0xFF});
    EXPECT_FALSE(witmotion::read_samples(Layout::Txt3, bad, 1, cancel, {}).has_value());
    EXPECT_EQ(cancel.use_count(), 1);
}

}  // namespace
