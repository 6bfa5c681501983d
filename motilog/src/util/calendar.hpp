#pragma once
// Civil date-times of the logs, taken as UTC: the proleptic Gregorian calendar, milliseconds
// since 1970-01-01 00:00:00, and the two text forms that the logs write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace motilog::util {

struct DateTime {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1-12
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned millisecond = 0;

    bool operator==(const DateTime&) const = default;
};

// Days from 1970-01-01 to the given date (negative before it); any month and day are
// counted on, as in the civil calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);  // 0 for a month outside 1-12

// Month 1-12, a day that exists in it, hour below 24, minute and second below 60, and the
// millisecond below 1000, or below 2000 in second 59 (a leap second, counted past the end
// of that second).
bool is_valid(const DateTime& time);

// Milliseconds since 1970-01-01 00:00:00 UTC.
std::int64_t unix_millis(const DateTime& time);

// "%Y-%m-%d %H:%M:%S%.3f": "2023-05-01 12:34:56" with an optional point and one or more
// digits of the second's fraction, cut to the millisecond (".2509" is 250 ms).
std::optional<DateTime> parse_date_time(std::string_view text);

// "%Y-%m-%d %-H:%-M:%-S:%3f": "2023-4-7 9:05:03:042", a colon and exactly three digits of
// milliseconds at the end.
std::optional<DateTime> parse_date_time_colon_millis(std::string_view text);

// Both parsers take a year of one to four digits and the other fields of one or two, no
// sign and no blank but the one between date and time, and only dates that exist; a second
// of 60 is refused.

// "YYYY-MM-DD hh:mm:ss", every field zero-padded.
std::string format_date_time(const DateTime& time);

}  // namespace motilog::util
