// Civil date-times of the logs: validity, milliseconds since 1970 and the two text forms,
// checked against Python's calendar.timegm.
#include "motilog/util/calendar.hpp"

#include "support/python.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using motilog::util::DateTime;
using motilog::util::format_date_time;
using motilog::util::is_valid;
using motilog::util::parse_date_time;
using motilog::util::parse_date_time_colon_millis;
using motilog::util::unix_millis;

// Checks the date-time reader against fixed instants, and then against ten thousand lines produced
// by a Python script. The two helpers here chain parsing and conversion, so a refused text comes
// out as an empty optional and never reaches the conversion to milliseconds. The tests compare
// that optional directly with a number or with nullopt. Validity of the plain struct and the
// formatter are tested without going through text.
std::optional<std::int64_t> point_millis(const std::string& text) {
    const auto time = parse_date_time(text);
    return time ? std::optional(unix_millis(*time)) : std::nullopt;
}
std::optional<std::int64_t> colon_millis(const std::string& text) {
    const auto time = parse_date_time_colon_millis(text);
    return time ? std::optional(unix_millis(*time)) : std::nullopt;
}

TEST(Calendar, PointFormExamples) {
    // 2023-05-01 00:00:00 UTC is 1682899200 s.
    constexpr std::int64_t kMay1st2023 = 1'682'899'200'000;
    // Noon adds 12 × 3,600,000 ms and the fraction adds 500.
    EXPECT_EQ(point_millis("2023-05-01 12:00:00.500"), kMay1st2023 + 12 * 3'600'000 + 500);
    // Fraction digits after the third are cut off, not rounded: .2509 stays 250 ms where rounding
    // would give 251.
    EXPECT_EQ(point_millis("2023-05-01 12:30:15.2509"), point_millis("2023-05-01 12:30:15.250"));
    // The fraction is a decimal one, so .2 means 200 ms, not 2. 12:30:15 is 43,200 + 1,800 + 15 =
    // 45,015 s.
    EXPECT_EQ(point_millis("2023-05-01 12:30:15.2"), kMay1st2023 + 45'015'200);
    EXPECT_EQ(point_millis("2023-05-01 12:30:15"), kMay1st2023 + 45'015'000);
    EXPECT_EQ(point_millis("1970-01-01 00:00:00"), 0);
    // Before 1970 the milliseconds still count forward: the second starts at -1000, and 999 more
    // gives -1.
    EXPECT_EQ(point_millis("1969-12-31 23:59:59.999"), -1);
    EXPECT_EQ(point_millis("2024-02-29 00:00:00"), 1'709'164'800'000);
    // Month, day and hour may have a single digit.
    EXPECT_EQ(point_millis("2023-4-7 9:05:03"), 1'680'858'303'000);
    // The whole text must match: stray spaces, a 'T', a sign, over-long fields, a point without
    // digits or anything after the fraction refuse it, as do dates and times out of range.
    for (const char* refused : {"2023-02-29 00:00:00", "2023-05-01 12:00:00.", "2023-05-01 12:00:00.5x",
                                "2023-05-01 12:00:60", "2023-05-01 24:00:00", "2023-13-01 00:00:00",
                                "2023-00-01 00:00:00", "2023-05-00 00:00:00", "2023-05-01  12:00:00",
                                "2023-05-01T12:00:00", " 2023-05-01 12:00:00", "2023-05-01 12:00:00 ",
                                "12023-05-01 12:00:00", "2023-005-01 12:00:00", "-2023-05-01 12:00:00",
                                "2023-05-01 12:00:00:500", "2023-05-01", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(point_millis(refused), std::nullopt);
    }
}

TEST(Calendar, ColonFormExamples) {
    // Here the last field counts milliseconds, so 042 is 42.
    EXPECT_EQ(colon_millis("2023-4-7 9:05:03:042"), 1'680'858'303'042);
    EXPECT_EQ(colon_millis("2023-05-01 12:30:15:250"), point_millis("2023-05-01 12:30:15.250"));
    EXPECT_EQ(colon_millis("1970-01-01 0:0:0:000"), 0);
    // Unlike the point form, the milliseconds are required and take exactly three digits.
    for (const char* refused : {"2023-05-01 12:30:15.250", "2023-05-01 12:30:15:25", "2023-05-01 12:30:15:2500",
                                "2023-05-01 12:30:15", "2023-05-01 12:30:15:", "2023-02-29 1:2:3:004",
                                "2023-05-01 12:30:60:000", "2023-05-01 12:30:15:25a", "2023-05-01 12:30:15:250 "}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(colon_millis(refused), std::nullopt);
    }
}

TEST(Calendar, PacketValidityAndLeapMilliseconds) {
    EXPECT_TRUE(is_valid({2024, 2, 29, 10, 0, 0, 0}));
    EXPECT_FALSE(is_valid({2023, 2, 29, 10, 0, 0, 0}));
    // A year divisible by 100 is a leap year only if 400 divides it too: 2100 is not, 2000 is.
    EXPECT_FALSE(is_valid({2100, 2, 29, 0, 0, 0, 0}));
    EXPECT_TRUE(is_valid({2000, 2, 29, 0, 0, 0, 0}));
    EXPECT_FALSE(is_valid({2023, 13, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(is_valid({2023, 4, 31, 0, 0, 0, 0}));
    EXPECT_FALSE(is_valid({2023, 1, 1, 24, 0, 0, 0}));
    EXPECT_FALSE(is_valid({2023, 1, 1, 0, 60, 0, 0}));
    // A leap second: second 59 may carry up to 1999 ms, counted past its end.
    const DateTime leap{2016, 12, 31, 23, 59, 59, 1500};
    EXPECT_TRUE(is_valid(leap));
    // 59 s plus 1500 ms runs half a second into the next day, and so into the next year.
    EXPECT_EQ(unix_millis(leap), unix_millis({2017, 1, 1, 0, 0, 0, 500}));
    EXPECT_FALSE(is_valid({2016, 12, 31, 23, 59, 58, 1500}));
    EXPECT_FALSE(is_valid({2016, 12, 31, 23, 59, 59, 2000}));
    // On second 58 the limit stays at 999 ms, so even 1000 is refused.
    EXPECT_FALSE(is_valid({2016, 12, 31, 23, 59, 58, 1000}));
}

TEST(Calendar, FormatsZeroPadded) {
    // The 999 ms are dropped, not rounded up to 09:05:04.
    EXPECT_EQ(format_date_time({2023, 7, 14, 9, 5, 3, 999}), "2023-07-14 09:05:03");
    EXPECT_EQ(format_date_time({1970, 1, 1, 0, 0, 0, 0}), "1970-01-01 00:00:00");
    EXPECT_EQ(format_date_time({2024, 2, 29, 10, 0, 0, 0}), "2024-02-29 10:00:00");
}

TEST(Calendar, RandomInstantsAgreeWithPythonTimegm) {
    const auto run = motilog::testing::run_python("timegm_instants.py", "10000 20261227");
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        // A line holds the point form, the colon form and the expected milliseconds, split by
        // tabs. Without a first tab, tab1 + 1 wraps to 0 and the second search fails as well, so
        // the one assertion below covers both.
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos);
        const std::int64_t expected = std::stoll(line.substr(tab2 + 1));
        ASSERT_EQ(point_millis(line.substr(0, tab1)), expected);
        ASSERT_EQ(colon_millis(line.substr(tab1 + 1, tab2 - tab1 - 1)), expected);
        ++count;
    }
    // Without this count, a script that printed nothing would pass.
    EXPECT_EQ(count, 10000);
}

}  // namespace
