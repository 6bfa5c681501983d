#pragma once
// Text checks of the header lines: UTF-8 validity and whole-text decimal numbers.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace avionlog::stream::detail {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// The whole text as a decimal number of T: digits after an optional '+', or '-' for a
// signed T; no blanks; within T's range.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    static_assert(std::is_integral_v<T>);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes the sign itself, so give it back the '-'.
    T value{};
    const char* first = text.data() - (negative ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace avionlog::stream::detail
