/*
 * Turns number text into typed tokens, and tokens into message phrases or free JSON values.
 * `scan_number` first walks the JSON grammar to find where the number ends and then converts
 * exactly that range, trying 64-bit integers before doubles; `overflows` settles which side of the
 * double range a failed conversion lies on. `scan_i64_key` narrows the same scan to a single i64
 * that fills the key. `nesting_exceeds` works separately, on JSON values already built.
 */
#include "vantorix_core/lens_profile/json_token_pvt.hpp"

#include "vantorix_core/lens_profile/json_value_source_pvt.hpp"

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace vantorix_core::lens_profile::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number whose conversion left the double range: true when it is too large,
// false when it is too small (it then reads as a zero).
bool overflows(std::string_view number) {
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-') ++i;
    // The decimal magnitude of the first non-zero digit, relative to the decimal point.
    long long magnitude = 0;
    bool found = false;
    long long int_digits = 0;
    while (i < number.size() && is_digit(number[i])) {
        if (!found && number[i] != '0') {
            found = true;
            magnitude = -int_digits;
        }
        ++int_digits;
        ++i;
    }
    // Now the count of integer digits from the first non-zero one: "1234.5" gives 4. If all were
    // zeros, the fraction loop sets it instead, and "0.001" gives -2.
    if (found) magnitude += int_digits;
    if (i < number.size() && number[i] == '.') {
        ++i;
        long long k = 0;
        while (i < number.size() && is_digit(number[i])) {
            if (!found && number[i] != '0') {
                found = true;
                magnitude = -k;
            }
            ++k;
            ++i;
        }
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
        while (i < number.size() && is_digit(number[i])) {
            // The exponent stops growing once it has reached a billion, so it stays below ten
            // billion and a long run of digits cannot overflow it.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    // Meaningful only for a number already known to be out of range: 1e400 gives 1 + 400, too
    // large, and 1e-400 gives 1 - 400, too small. A plain 5 would also yield true.
    return magnitude + exponent > 0;
}

}  // namespace

std::string describe(const Token& token) {
    switch (token.kind) {
        case Kind::Null: return std::string(kDescribeNull);
        case Kind::Bool: return describe_bool(token.boolean);
        case Kind::Unsigned: return describe_integer(token.unsigned_value);
        case Kind::Signed: return describe_integer(token.signed_value);
        case Kind::Float: return describe_float(token.float_value);
        case Kind::String: return describe_string(token.text);
        case Kind::Array: return std::string(kDescribeArray);
        case Kind::Object: return std::string(kDescribeObject);
        case Kind::Other: return "byte array";
    }
    return {};
}

// Moves the string out, so the token's text must not be used afterwards. Arrays, objects and
// `Other` come out as null, because a token holds nothing of their contents.
vbase::Json scalar_to_json(Token&& token) {
    switch (token.kind) {
        case Kind::Bool: return vbase::Json(token.boolean);
        case Kind::Unsigned: return vbase::Json(token.unsigned_value);
        case Kind::Signed: return vbase::Json(token.signed_value);
        case Kind::Float: return vbase::Json(token.float_value);
        case Kind::String: return vbase::Json(std::move(token.text));
        default: return vbase::Json(nullptr);
    }
}

// Stops at the first byte that cannot continue the number and leaves it to the caller: "12x" gives
// 12 with `end` at 2.
NumberScan scan_number(std::string_view text, std::size_t begin) {
    NumberScan scan;
    const auto fail = [&](std::size_t offset, std::string_view message) {
        scan.error = std::string(message);
        scan.error_offset = offset;
        return scan;
    };
    const std::size_t n = text.size();
    std::size_t i = begin;
    bool negative = false;
    if (i < n && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i < n && text[i] == '0') {
        ++i;
        // A leading zero must stand alone: "0" and "0.5" pass, while "01" fails at its second
        // digit.
        if (i < n && is_digit(text[i])) return fail(i, "invalid number");
    } else if (i < n && is_digit(text[i])) {
        while (i < n && is_digit(text[i])) ++i;
    } else {
        return fail(i, "invalid number");
    }
    bool is_float = false;
    if (i < n && text[i] == '.') {
        ++i;
        if (!(i < n && is_digit(text[i]))) return fail(i, "invalid number");
        while (i < n && is_digit(text[i])) ++i;
        is_float = true;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!(i < n && is_digit(text[i]))) return fail(i, "invalid number");
        while (i < n && is_digit(text[i])) ++i;
        is_float = true;
    }
    scan.end = i;
    const char* first = text.data() + begin;
    const char* last = text.data() + i;
    if (!is_float) {
        if (!negative) {
            std::uint64_t value = 0;
            // 18446744073709551615 still fits here; one more fails and falls through to the double
            // conversion. The negative branch does the same below -9223372036854775808.
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                scan.token.kind = Kind::Unsigned;
                scan.token.unsigned_value = value;
                return scan;
            }
        } else {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) {
                scan.token.kind = Kind::Signed;
                scan.token.signed_value = value;
                return scan;
            }
        }
        // Integers beyond 64 bits are read as doubles.
    }
    double value = 0.0;
    const auto result = std::from_chars(first, last, value);
    // `from_chars` gives this code for both too large and too small and leaves `value` unchanged,
    // so the digits have to be examined and the zero set by hand.
    if (result.ec == std::errc::result_out_of_range) {
        if (overflows({first, static_cast<std::size_t>(last - first)})) return fail(i - 1, "number out of range");
        // The sign survives: "-1e-400" reads as -0.0.
        value = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc{} || result.ptr != last) {
        return fail(begin, "invalid number");
    }
    scan.token.kind = Kind::Float;
    scan.token.float_value = value;
    return scan;
}

KeyScan scan_i64_key(std::string_view key) {
    KeyScan scan;
    // Catches an empty key, a leading blank or a letter with the general message and no offset. A
    // lone "-" passes and gets the grammar error with its offset instead.
    if (key.empty() || !(key[0] == '-' || is_digit(key[0]))) {
        scan.error = std::string(kKeyNotANumber);
        return scan;
    }
    NumberScan number = scan_number(key, 0);
    if (!number.error.empty()) {
        scan.error = std::move(number.error);
        scan.error_offset = number.error_offset;
        return scan;
    }
    // A successful scan has read at least one digit, so this cannot wrap.
    const std::size_t last = number.end - 1;
    switch (number.token.kind) {
        case Kind::Unsigned:
            // 9223372036854775807 is accepted; 9223372036854775808 fits the unsigned token but not
            // the result, so it is an invalid value.
            if (number.token.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                scan.error = invalid_value(describe(number.token), kExpectI64);
                scan.error_offset = last;
                return scan;
            }
            scan.value = static_cast<std::int64_t>(number.token.unsigned_value);
            break;
        case Kind::Signed: scan.value = number.token.signed_value; break;
        default:
            // Only doubles arrive here. That includes "1e3", although its value is whole, and
            // integers too long for 64 bits.
            scan.error = invalid_type(describe(number.token), kExpectI64);
            scan.error_offset = last;
            return scan;
    }
    // "5x" scans as 5 but ends at 1 of 2 bytes. `value` is already set by then, so callers have to
    // look at `error` first.
    if (number.end != key.size()) scan.error = std::string(kKeyNotANumber);
    return scan;
}

// Counts the value itself as depth 1 and ignores scalars: `[[1]]` has depth 2, so it exceeds a
// limit of 1 but not of 2. The walk uses a heap stack, so deep input cannot exhaust the call
// stack.
bool nesting_exceeds(const vbase::Json& value, std::size_t limit) {
    if (!value.is_structured()) return false;
    std::vector<std::pair<const vbase::Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        // Taken as a copy, since the entry is removed at once and later insertions may move the
        // storage.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return true;
        for (const auto& child : *node) {
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

}  // namespace vantorix_core::lens_profile::detail
