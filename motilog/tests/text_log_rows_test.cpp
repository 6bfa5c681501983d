// Rows of the text logs that lack a value of their reading, cut short or with empty fields:
// the black-box CSV export and the desktop application's IMU log leave them out and say so
// once, naming the file, rather than read zeros the file does not hold.
#include "motilog/blackbox/mod.hpp"
#include "motilog/vantorix/imu_log.hpp"
#include "support/reader_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <tuple>

namespace {

using namespace motilog;
using namespace motilog::tags_impl;
using motilog::testing::readings;
using motilog::testing::text_stream;
using Readings = std::vector<TimeVector3<double>>;

// Both readers get this path only as a name for their warnings, since the text itself comes from a
// stream made by text_stream. The tests pick out the warnings by it, so one that did not name the
// file would count as missing.
constexpr std::string_view kPath = "/logs/flight.csv";

using Reader = std::function<IoResult<std::vector<TelemetrySample>>(std::string_view text)>;

// Brings the black-box reader to the Reader signature, as read_desktop_log does for the other log,
// so that one table of cases can hold both.
IoResult<std::vector<TelemetrySample>> read_blackbox_csv(std::string_view text) {
    auto stream = text_stream(text);
    return blackbox::read_samples(true, stream, new_cancel_flag(), {}, kPath);
}

IoResult<std::vector<TelemetrySample>> read_desktop_log(std::string_view text) {
    auto stream = text_stream(text);
    return vantorix::read_samples(stream, new_cancel_flag(), {}, kPath);
}

// The position here is the group number in the tuples of readings_of: 0 gyroscope, 1
// accelerometer, 2 magnetometer.
const TagGroup kSensors[] = {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer};

// Every reading of the three sensors, with its group.
std::vector<std::tuple<int, double, double, double, double>> readings_of(const std::vector<TelemetrySample>& samples) {
    // Plain tuples with a number for the group have an order and equality of their own, which lets
    // the cut test below put them into a std::set.
    std::vector<std::tuple<int, double, double, double, double>> out;
    for (const auto& sample : samples)
        for (int g = 0; g < 3; ++g)
            for (const auto& r : readings(sample, kSensors[g])) out.emplace_back(g, r.t, r.x, r.y, r.z);
    return out;
}

// The black-box export's header pairs and field names, then `rows`.
std::string blackbox_csv(const std::string& rows) {
    return "\"Product\",\"Blackbox flight data recorder by test\"\n\"acc_1G\",\"2048\"\n"
           "\"loopIteration\",\"time\",\"gyroADC[0]\",\"gyroADC[1]\",\"gyroADC[2]\",\"accSmooth[0]\",\"accSmooth[1]\","
           "\"accSmooth[2]\",\"rssi\"\n" +
           rows;
}

// Three lines before the rows here too, but "t" is in milliseconds: 1 reads as 0.001 s.
std::string desktop_log(const std::string& rows) { return "VANTORIX IMU LOG\nvendor,Rig\nt,gx,gy,gz,ax,ay,az\n" + rows; }

TEST(TextLogRows, RowsLackingAValueOfTheirReadingAreLeftOutAndCountedOnce) {
    const struct {
        const char* name;
        Reader read;
        std::string text;
        // Each entry is {t, x, y, z} with t in seconds, whatever unit the log uses.
        Readings gyro, accel;
        std::string warning{};  // after "<path>: "; empty: none
    } cases[] = {
        {"black-box rows whole, a value of another field no number", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6,-70\n1,2000,7,8,9,10,11,12,weak\n"),
         {{0.001, 1, 2, 3}, {0.002, 7, 8, 9}}, {{0.001, 4, 5, 6}, {0.002, 10, 11, 12}}},
        {"black-box rows cut short, empty or no number", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6,-70\n1,2000,1\n2,3000,1,2,3,4,5\n3,4000,1,,3,4,5,6,-70\n"
                      "4,5000,1,2,3,4,x,6,-70\n5,5.5,1,2,3,4,5,6,-70\n6,7000,1,2,3,4,5,6,-70\n"),
         {{0.001, 1, 2, 3}, {0.007, 1, 2, 3}}, {{0.001, 4, 5, 6}, {0.007, 4, 5, 6}},
         "rows left out for a field of their reading that is missing or no number: 5, the first on line 5"},
        {"desktop rows of each length", read_desktop_log, desktop_log("1,1,2,3\n2,1,2,3,4,5\n3,1,2,3,4,5,6\n"),
         {{0.001, 1, 2, 3}, {0.002, 1, 2, 3}, {0.003, 1, 2, 3}}, {{0.003, 4, 5, 6}}},
        {"desktop rows cut short, empty or no number", read_desktop_log,
         desktop_log("1,1,2,3\n2,1,2\n3,1,,3\n4,1,2,3,4,x,6\n5\n6,1,2,3,4,5,6\n"),
         {{0.001, 1, 2, 3}, {0.006, 1, 2, 3}}, {{0.006, 4, 5, 6}},
         "rows left out for a field of their reading that is missing or no number: 3, the first on line 5"},
        {"a desktop row of a time and 60,000 commas", read_desktop_log, desktop_log("0" + std::string(60000, ',') + "\n"),
         {}, {},
         "rows left out for a field of their reading that is missing or no number: 1, the first on line 4"},
        // The end of the data may cut the last row inside its last field: one that holds the
        // time or a value of a reading is not believed (a row of two fields is a header pair). A field of another column, or one after
        // them, is no reading's.
        {"black-box rows without a last line end after an accelerometer value", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6,-70\n1,2000,1,2,3,4,5,6"), {{0.001, 1, 2, 3}}, {{0.001, 4, 5, 6}},
         "the last row, on line 5, is left out: no line end follows it, so the end of the data may have cut its last "
         "value short"},
        {"black-box rows without a last line end after a gyroscope value", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6,-70\n1,2000,1,2"), {{0.001, 1, 2, 3}}, {{0.001, 4, 5, 6}},
         "the last row, on line 5, is left out: no line end follows it, so the end of the data may have cut its last "
         "value short"},
        {"black-box rows without a last line end after a field of no reading", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6,-70\n1,2000,1,2,3,4,5,6,-7"), {{0.001, 1, 2, 3}, {0.002, 1, 2, 3}},
         {{0.001, 4, 5, 6}, {0.002, 4, 5, 6}}},
        {"black-box rows without a last line end after a field beyond the columns", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6,-70,x\n1,2000,1,2,3,4,5,6,-70,x"), {{0.001, 1, 2, 3}, {0.002, 1, 2, 3}},
         {{0.001, 4, 5, 6}, {0.002, 4, 5, 6}}},
        {"desktop rows without a last line end", read_desktop_log, desktop_log("1,1,2,3,4,5,6\n2,1,2,3,4,5,6"),
         {{0.001, 1, 2, 3}}, {{0.001, 4, 5, 6}},
         "the last row, on line 5, is left out: no line end follows it, so the end of the data may have cut its last "
         "value short"},
        {"desktop rows without a last line end after a field of no reading", read_desktop_log,
         desktop_log("1,1,2,3,4\n2,1,2,3,4"), {{0.001, 1, 2, 3}, {0.002, 1, 2, 3}}, {}},
        // Fields that a well-formed file leaves empty, or a header that names one column more
        // than its rows hold, cost no reading; a reading only partly given still does.
        {"desktop rows whose magnetometer cells are empty", read_desktop_log,
         "VANTORIX IMU LOG\nt,gx,gy,gz,ax,ay,az,mx,my,mz\n1,1,2,3,4,5,6,,,\n2,1,2,3,4,5,6,,,",
         {{0.001, 1, 2, 3}, {0.002, 1, 2, 3}}, {{0.001, 4, 5, 6}, {0.002, 4, 5, 6}}},
        {"desktop rows whose accelerometer cells are empty", read_desktop_log,
         "VANTORIX IMU LOG\nt,gx,gy,gz,ax,ay,az,mx,my,mz\n1,1,2,3,,,,7,8,9\n2,1,2,3, , , ,7,8,9\n",
         {{0.001, 1, 2, 3}, {0.002, 1, 2, 3}}, {}},
        {"desktop rows of a gyroscope or magnetometer reading only partly given", read_desktop_log,
         "VANTORIX IMU LOG\nt,gx,gy,gz,ax,ay,az,mx,my,mz\n1,,,,4,5,6\n2,1,2,3,4,5,6,7,,9\n3,1,2,3,4,5,6,,,\n",
         {{0.003, 1, 2, 3}}, {{0.003, 4, 5, 6}},
         "rows left out for a field of their reading that is missing or no number: 2, the first on line 3"},
        {"black-box header ending in a comma", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6,-70\n1,2000,7,8,9,10,11,12,-70\n").insert(
             blackbox_csv("").size() - 1, ","),
         {{0.001, 1, 2, 3}, {0.002, 7, 8, 9}}, {{0.001, 4, 5, 6}, {0.002, 10, 11, 12}}},
        {"black-box rows after the header short of a field of no reading", read_blackbox_csv,
         blackbox_csv("0,1000,1,2,3,4,5,6\n1,2000,7,8,9,10,11\n"), {{0.001, 1, 2, 3}}, {{0.001, 4, 5, 6}},
         "rows left out for a field of their reading that is missing or no number: 1, the first on line 5"},
        {"black-box comment lines, CR LF line ends and blanks", read_blackbox_csv,
         blackbox_csv("# armed\r\n0, 1000 ,1,2,3,4,5,6,-70 \r\n# throttle cut\r\n1,2000,7,8,9,10,11,12,-70\r\n"),
         {{0.001, 1, 2, 3}, {0.002, 7, 8, 9}}, {{0.001, 4, 5, 6}, {0.002, 10, 11, 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that the warnings of one case are not counted in the next.
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const auto samples = c.read(c.text);
        ASSERT_TRUE(samples) << samples.error().message;
        // The readers give one sample for the whole text, so element 0 holds all the readings
        // compared below.
        ASSERT_EQ(samples->size(), 1u);
        EXPECT_EQ(readings((*samples)[0], TagGroup::Gyroscope), c.gyro);
        // A desktop row may end early: "2,1,2,3,4,5" keeps its gyroscope reading, gives no
        // accelerometer reading and raises no warning, while "4,1,2,3,4,x,6", with a field present
        // that is no number, is left out whole. The line "5", a time and nothing else, is not
        // counted, so that case reports 3 rows and not 4.
        EXPECT_EQ(readings((*samples)[0], TagGroup::Accelerometer), c.accel);
        const auto warnings = capture.find(kPath);
        // Counts all warnings that name the file, so a second one of another kind fails the case
        // as well.
        EXPECT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u);
        // A failed EXPECT does not end the test, so the second condition keeps warnings[0] from
        // being read when there is none.
        if (!c.warning.empty() && !warnings.empty()) {
            EXPECT_EQ(warnings[0].message, std::string(kPath) + ": " + c.warning);
        }
    }
}

// 1,000 rows a millisecond apart whose times `time(k)` (µs) may differ, in both logs.
std::string blackbox_timed(const std::function<std::int64_t(int)>& time) {
    std::string rows;
    for (int k = 0; k < 1000; ++k) rows += fmt::format("{},{},1,2,3,4,5,6,-70\n", k, time(k));
    return blackbox_csv(rows);
}
// Takes microseconds and writes milliseconds with three decimals: 1,001,007 becomes "1001.007".
// Without the zero padding it would be "1001.7", another time. The times must not be negative, as
// the remainder would then bring its own minus sign behind the point.
std::string desktop_timed(const std::function<std::int64_t(int)>& time) {
    std::string rows;
    for (int k = 0; k < 1000; ++k) rows += fmt::format("{}.{:03},1,2,3,4,5,6\n", time(k) / 1000, time(k) % 1000);
    return desktop_log(rows);
}

TEST(TextLogRows, ARowFarOffTheLineOfItsNeighboursIsLeftOutAndTheRestKeepTheirTimes) {
    // Row k stands at 1 s plus k ms, so row 500 is at 1.5 s. The start at 1 s keeps the lowered
    // times of the cases below above 0.
    const auto steady = [](int k) { return std::int64_t{1'000'000} + 1000 * k; };
    // Only row 500 moves, and the rows on either side stay on the line. The inner function
    // captures by copy because it outlives this call.
    const auto one_off = [=](std::int64_t by) {
        return [=](int k) { return steady(k) + (k == 500 ? by : 0); };
    };
    const auto gap = [=](int k) { return steady(k) + (k >= 500 ? 50'000 : 0); };  // 50 rows not logged
    // From row 500 on the clock stays 0.7 s lower: row 499 is at 1.499 s and row 500 at 0.8 s. The
    // rows after the step agree with each other, so none is left out, though the times from 1.0 s
    // to 1.299 s then occur twice.
    const auto set_back = [=](int k) { return steady(k) - (k >= 500 ? 700'000 : 0); };
    // Rows 500 and 501 trade times, 1.501 s and 1.5 s. Each is 1 ms off its place, which is not
    // far enough to be left out, and they keep the order of the file.
    const auto swapped = [=](int k) { return steady(k) + (k == 500 ? 1000 : k == 501 ? -1000 : 0); };
    // The expected times in seconds, in the order of the rows and unsorted. No row has the number
    // -1, so that value skips none.
    const auto all_but = [](const std::function<std::int64_t(int)>& time, int left_out) {  // -1: none
        std::vector<double> out;
        for (int k = 0; k < 1000; ++k)
            if (k != left_out) out.push_back(static_cast<double>(time(k)) / 1e6);
        return out;
    };
    const std::string off_line = "rows left out for a time far off the line of the rows on either side: 1, the first on line ";
    const struct {
        const char* name;
        std::function<std::int64_t(int)> time;
        std::vector<double> times;  // of the gyroscope readings, s
        int line;                   // of the row left out; 0: none
    } cases[] = {
        {"a time 268 s too high", one_off(268'000'000), all_but(steady, 500), 504},
        {"a time 0.9 s too low", one_off(-900'000), all_but(steady, 500), 504},
        {"a gap in the times", gap, all_but(gap, -1), 0},
        {"a clock set back", set_back, all_but(set_back, -1), 0},
        {"two rows swapped", swapped, all_but(swapped, -1), 0},
    };
    for (const auto& c : cases) {
        // Both files hold three lines before their first row.
        for (const auto& [log, read, text] : {std::tuple{"black-box CSV", Reader(read_blackbox_csv), blackbox_timed(c.time)},
                                             std::tuple{"desktop IMU log", Reader(read_desktop_log), desktop_timed(c.time)}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + log);
            // Each log of each case has its own capture, since both give the same path.
            vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
            const auto samples = read(text);
            ASSERT_TRUE(samples) << samples.error().message;
            std::vector<double> times;
            for (const auto& r : readings((*samples)[0], TagGroup::Gyroscope)) times.push_back(r.t);
            // Stops the test here if the counts differ, because the loop below uses one index for
            // both lists.
            ASSERT_EQ(times.size(), c.times.size());
            // The tolerance is a thousandth of the microsecond the logs are written to: it allows
            // for rounding between the two ways to seconds, but not for a changed time.
            for (std::size_t i = 0; i < times.size(); ++i) ASSERT_NEAR(times[i], c.times[i], 1e-9) << i;
            // A row left out takes its accelerometer reading along with its gyroscope reading.
            EXPECT_EQ(readings((*samples)[0], TagGroup::Accelerometer).size(), c.times.size());
            const auto warnings = capture.find(kPath);
            ASSERT_EQ(warnings.size(), c.line ? 1u : 0u);
            if (c.line) {
                EXPECT_EQ(warnings[0].message, fmt::format("{}: {}{}", kPath, off_line, c.line));
            }
        }
    }
}

TEST(TextLogRows, EveryCutGivesOnlyReadingsTheFileHolds) {
    // Numbers of several digits: a cut inside one leaves a shorter number.
    std::string blackbox_rows, desktop_rows;
    // The values change from row to row, so a shortened number shows up as a reading of no row. In
    // the last row the third accelerometer value of the black-box export is 6 + 19 = 25, and a cut
    // inside it leaves 2; the last desktop value is -13 * 19 = -247, and a cut leaves -24.
    for (int k = 0; k < 20; ++k) {
        blackbox_rows += fmt::format("{},{},{},{},{},{},{},{},{}\n", k, 1000 * (k + 1), 10 * k + 1, -20 * k - 2,
                                     300 + k, 40 + k, 500 * k, 6 + k, 77);
        desktop_rows += fmt::format("{},{},{},{},{},{},{},{},{},{}\n", 10 * k, 1.5 * k, -2.25 * k, 30 + k, 0.5 + k,
                                    k - 0.75, 9.75, 11 * k, 12 + k, -13 * k);
    }
    const struct {
        const char* name;
        Reader read;
        std::string text;
    } files[] = {
        {"black-box CSV export", read_blackbox_csv, blackbox_csv(blackbox_rows)},
        {"desktop IMU log", read_desktop_log,
         "VANTORIX IMU LOG\nvendor,Rig\nt,gx,gy,gz,ax,ay,az,mx,my,mz\n" + desktop_rows},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // The text is read again for each possible cut, and the warnings about cut rows would
        // flood the output.
        vbase::log::ScopedCapture quiet(vbase::log::Level::Off);
        const auto whole = f.read(f.text);
        ASSERT_TRUE(whole);
        const auto all = readings_of(*whole);
        // 20 rows with three sensors give 60 readings; the black-box export has no magnetometer
        // columns, which makes 40. Without this check a reader that returned nothing would pass
        // the loop below.
        ASSERT_EQ(all.size(), std::string_view(f.name) == "desktop IMU log" ? 60u : 40u);
        // Doubles are compared exactly here. That works because an uncut field is the same text in
        // the whole and in the part, and so gives the same number.
        const std::set held(all.begin(), all.end());
        std::size_t bad_cuts = 0;
        std::size_t first_bad = 0;
        // Runs from the empty text up to and including the whole one, hence size + 1 cuts in the
        // message below.
        for (std::size_t cut = 0; cut <= f.text.size(); ++cut) {
            const auto part = f.read(std::string_view(f.text).substr(0, cut));
            if (!part) continue;  // cut before the field names: no readings at all
            for (const auto& r : readings_of(*part)) {
                // The check goes one way: a cut may lose readings, but must not give one that the
                // whole text lacks.
                if (held.contains(r)) continue;
                // The old value of bad_cuts is 0 only at the first bad cut, so first_bad keeps the
                // shortest one. The break then counts each cut once, however many wrong readings
                // it gives.
                if (bad_cuts++ == 0) first_bad = cut;
                break;
            }
        }
        EXPECT_EQ(bad_cuts, 0u) << "of " << f.text.size() + 1 << " cuts, the first at " << first_bad;
    }
}

}  // namespace
