/*
 * Turns the date-time texts of the logs into fields, checks them and counts them as milliseconds,
 * all in integer arithmetic. Both parsers take the common "Y-M-D h:m:s" part from one helper that
 * checks its shape alone, then read their own form of milliseconds, and leave the ranges to
 * is_valid at the end. unix_millis and format_date_time do no such check, so a DateTime filled in
 * by hand should pass is_valid first.
 */
#include "motilog/util/calendar.hpp"

#include <fmt/format.h>

namespace motilog::util {

namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

// Reads 1..max_digits decimal digits at `at`, advancing it.
std::optional<unsigned> read_field(std::string_view text, std::size_t& at, std::size_t max_digits) {
    // At most four digits are asked for here, so the value cannot overflow. A digit too many is
    // left in place for the caller's next test to refuse: "20235-" gives 2023, and then '5' stands
    // where '-' is expected.
    unsigned value = 0;
    std::size_t n = 0;
    while (at < text.size() && n < max_digits && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
        ++n;
    }
    if (n == 0) return std::nullopt;
    return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// "Y-M-D h:m:s", leaving `at` after the seconds.
std::optional<DateTime> read_date_and_time(std::string_view text, std::size_t& at) {
    DateTime time;
    const auto year = read_field(text, at, 4);
    if (!year || !expect(text, at, '-')) return std::nullopt;
    const auto month = read_field(text, at, 2);
    if (!month || !expect(text, at, '-')) return std::nullopt;
    const auto day = read_field(text, at, 2);
    if (!day || !expect(text, at, ' ')) return std::nullopt;
    const auto hour = read_field(text, at, 2);
    if (!hour || !expect(text, at, ':')) return std::nullopt;
    const auto minute = read_field(text, at, 2);
    if (!minute || !expect(text, at, ':')) return std::nullopt;
    const auto second = read_field(text, at, 2);
    if (!second) return std::nullopt;
    time.year = *year;
    time.month = *month;
    time.day = *day;
    time.hour = *hour;
    time.minute = *minute;
    time.second = *second;
    return time;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years counted from March, so that the leap day ends the year; eras of 400 years.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Division rounds toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year 399 of that era, which keeps year_of_era within 0-399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t m = month;
    // Months run from March as 0, and (153 * month + 2) / 5 gives the days before each: 0 for
    // March, 31 for April, 61 for May, 306 for January.
    const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself, era 4 gives 584388 and the day of the era is 135080, which together less
    // 719468 make 0.
    return era * 146097 + day_of_era - 719468;
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_valid(const DateTime& time) {
    // A month outside 1-12 has 0 days, so this test refuses it too, whatever the day.
    if (time.day < 1 || time.day > days_in_month(time.year, time.month)) return false;
    if (time.hour >= 24 || time.minute >= 60 || time.second >= 60) return false;
    return time.millisecond < 1000 || (time.second == 59 && time.millisecond < 2000);
}

std::int64_t unix_millis(const DateTime& time) {
    // The hours, minutes and seconds are widened before they are multiplied, so the products are
    // 64-bit. A millisecond count of 1500 in second 59 runs on into the next minute, 500 ms after
    // its start.
    return days_from_civil(time.year, time.month, time.day) * kMillisPerDay + std::int64_t{time.hour} * 3'600'000 +
           std::int64_t{time.minute} * 60'000 + std::int64_t{time.second} * 1000 + time.millisecond;
}

std::optional<DateTime> parse_date_time(std::string_view text) {
    std::size_t at = 0;
    auto time = read_date_and_time(text, at);
    if (!time) return std::nullopt;
    if (at < text.size()) {
        // A point with no digit after it is refused, as is anything but a point after the seconds,
        // such as a third digit or a blank.
        if (!expect(text, at, '.') || at == text.size()) return std::nullopt;
        unsigned millis = 0;
        for (std::size_t digits = 0; at < text.size(); ++at, ++digits) {
            if (text[at] < '0' || text[at] > '9') return std::nullopt;
            // Digits past the third must still be digits but do not change the value, so a
            // fraction of any length cannot overflow it.
            if (digits < 3) millis = millis * 10 + static_cast<unsigned>(text[at] - '0');
        }
        // Fewer than three digits are tenths or hundredths.
        const std::size_t given = text.size() - (text.rfind('.') + 1);
        // ".5" leaves 5 in `millis` with one digit given, and two rounds make it 500.
        for (std::size_t digits = given; digits < 3; ++digits) millis *= 10;
        time->millisecond = millis;
    }
    if (!is_valid(*time)) return std::nullopt;
    return time;
}

std::optional<DateTime> parse_date_time_colon_millis(std::string_view text) {
    std::size_t at = 0;
    auto time = read_date_and_time(text, at);
    // The length is tested before the digits are read, so ":42" is refused and not taken as 42 ms
    // or 420 ms.
    if (!time || !expect(text, at, ':') || text.size() - at != 3) return std::nullopt;
    const auto millis = read_field(text, at, 3);
    if (!millis || at != text.size()) return std::nullopt;
    time->millisecond = *millis;
    if (!is_valid(*time)) return std::nullopt;
    return time;
}

std::string format_date_time(const DateTime& time) {
    // The milliseconds are not written. The widths are minimums: a year above 9999 takes as many
    // digits as it needs.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.year, time.month, time.day, time.hour, time.minute,
                       time.second);
}

}  // namespace motilog::util
