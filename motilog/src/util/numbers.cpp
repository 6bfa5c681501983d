/*
 * Turns whole texts into numbers with `std::from_chars`, which is locale-independent but differs
 * from the accepted syntax in places. Each parser therefore checks signs, words or digits itself
 * first, and afterwards requires that the conversion used up the text. Integers out of range give
 * no value, while a floating-point numeral out of range still gives one: infinity or zero, chosen
 * by looking at its digits, since the library's error does not tell which side was passed.
 */
#include "motilog/util/numbers.hpp"

#include <charconv>
#include <limits>

namespace motilog::util {

namespace {

// `lower_word` must already be in lower case, as only `text` is folded. Only ASCII letters are
// folded, whatever the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_word[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the numeral (checked by from_chars already) is too large for f64, as opposed to too
// small: the position of its first significant digit relative to the point, plus the
// exponent, is above zero.
bool numeral_overflows(std::string_view numeral) {
    bool seen_point = false;
    bool found = false;
    // Counts digits before the point from the first non-zero one on, so "007" counts 1. For
    // "123.4e400" this is 3, and 3 + 400 is above zero: too large. For "0.001e-400" it stays 0
    // with two leading fraction zeros, and -2 - 400 is below zero: too small.
    std::int64_t integer_digits = 0;
    std::int64_t leading_fraction_zeros = 0;
    std::size_t i = 0;
    for (; i < numeral.size() && numeral[i] != 'e' && numeral[i] != 'E'; ++i) {
        const char c = numeral[i];
        if (c == '.') {
            seen_point = true;
        } else if (!found) {
            if (c != '0') {
                found = true;
                if (!seen_point) integer_digits = 1;
            } else if (seen_point) {
                ++leading_fraction_zeros;
            }
        } else if (!seen_point) {
            ++integer_digits;
        }
    }
    // A numeral of zeros alone has no magnitude, whatever its exponent says.
    if (!found) return false;
    // The decimal exponent of the first non-zero digit, plus one.
    const std::int64_t first_digit = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
    std::int64_t exponent = 0;
    if (i < numeral.size()) {
        // The exponent's digits may be many; saturate instead of overflowing.
        std::size_t j = i + 1;
        const bool negative = j < numeral.size() && numeral[j] == '-';
        if (j < numeral.size() && (numeral[j] == '-' || numeral[j] == '+')) ++j;
        for (; j < numeral.size(); ++j) {
            // Tested before multiplying, so the value stays below 10^10, far within 64 bits, while
            // the remaining digits are ignored.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (numeral[j] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return first_digit + exponent > 0;
}

template <typename T>
std::optional<T> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t start = 0;
    bool negative = false;
    if (text[0] == '+') {
        start = 1;
    } else if (text[0] == '-') {
        // Refuses every minus for unsigned types, "-0" included.
        if constexpr (!std::numeric_limits<T>::is_signed) return std::nullopt;
        negative = true;
        start = 1;
    }
    if (start == text.size()) return std::nullopt;
    // Also stops a second sign: in "+-5" the plus is skipped below, and from_chars would accept
    // the remaining "-5" for a signed type.
    for (std::size_t i = start; i < text.size(); ++i)
        if (!is_digit(text[i])) return std::nullopt;
    // from_chars takes the minus sign itself, but not the plus.
    const char* first = text.data() + (negative ? 0 : start);
    T value{};
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value, 10);
    // A value outside the type is refused, not clamped: "65536" gives nothing as u16.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = text;
    // The sign is taken off here because from_chars refuses a plus. A second sign, as in "--1", is
    // then neither digit nor point, matches none of the words and is refused.
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    const char first = body[0];
    if (!is_digit(first) && first != '.') {
        // from_chars would also take "nan(...)"; only the three words are numbers here.
        double value = 0.0;
        if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
            value = std::numeric_limits<double>::infinity();
        else if (equals_ignoring_case(body, "nan"))
            value = std::numeric_limits<double>::quiet_NaN();
        else
            return std::nullopt;
        return negative ? -value : value;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // Checked before the range error, because from_chars reports the end of the numeral in that
    // case too: "1e999x" must be refused, not read as infinity. This also refuses "1e", where the
    // conversion stops after the 1.
    if (end != body.data() + body.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range)
        value = numeral_overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc{})
        return std::nullopt;
    // Negating last keeps the sign of zero, so "-0" and a negative numeral that is too small both
    // give -0.0.
    return negative ? -value : value;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) { return parse_integer<std::uint16_t>(text); }
std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_integer<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_integer<std::uint64_t>(text); }
std::optional<std::int32_t> parse_i32(std::string_view text) { return parse_integer<std::int32_t>(text); }
std::optional<std::int64_t> parse_i64(std::string_view text) { return parse_integer<std::int64_t>(text); }

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    // The minimum of three characters guarantees at least one digit after the prefix.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    const std::string_view digits = text.substr(2);
    for (const char c : digits)
        if (!is_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // The limit is on the value, not the digit count: "0x00000000FF" is 255, while "0x100000000"
    // is refused.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace motilog::util
