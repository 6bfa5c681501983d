/*
 * Trims, lower-cases and orders UTF-8 texts through ICU. Trimming returns views into the caller's
 * text, so these live no longer than that text, while to_lower builds a new string. natural_order
 * walks both texts in step, a code point or a whole digit run at a time, and natural_sort uses it
 * as its comparison. Decoding goes through next_code_point, except for the backward step of
 * trim_white_space.
 */
#include "motilog/util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace motilog::util {

namespace {

// The range '\t' to '\r' is the five codes 9 to 13.
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// One code point of `text` at `i` (advancing it); -1 for an invalid sequence.
UChar32 next_code_point(std::string_view text, std::int32_t& i) {
    UChar32 c = 0;
    U8_NEXT(bytes_of(text), i, static_cast<std::int32_t>(text.size()), c);
    return c;
}

// A run of digits starting at `i`: its digit values with leading zeros dropped; `i` ends
// after the run.
std::u32string digit_run(std::string_view text, std::int32_t& i) {
    std::u32string digits;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        // Decoding moves a copy, so `i` stays on the first character that is not a digit.
        std::int32_t next = i;
        const UChar32 c = next_code_point(text, next);
        const std::int32_t value = c < 0 ? -1 : u_charDigitValue(c);
        if (value < 0) break;
        // "007" gives {7}. "000" gives an empty run, which equals any other zero and is shorter
        // than every non-zero number.
        if (!(digits.empty() && value == 0)) digits.push_back(static_cast<char32_t>(value));
        i = next;
    }
    return digits;
}

}  // namespace

std::string_view trim_ascii_white_space(std::string_view text) {
    while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        // ASCII bytes decide without ICU; the property's ASCII members are those of the
        // ASCII trim.
        const auto byte = static_cast<std::uint8_t>(text[static_cast<std::size_t>(begin)]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(static_cast<char>(byte))) break;
            ++begin;
            continue;
        }
        std::int32_t next = begin;
        const UChar32 c = next_code_point(text, next);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    // The backward pass stops at `begin`, so a text of nothing but white space ends as an empty
    // view.
    std::int32_t end = length;
    while (end > begin) {
        const auto byte = static_cast<std::uint8_t>(text[static_cast<std::size_t>(end - 1)]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(static_cast<char>(byte))) break;
            --end;
            continue;
        }
        std::int32_t previous = end;
        UChar32 c = 0;
        // `begin` is also the lower bound of the decoding, which keeps it from reading back into
        // the part already trimmed.
        U8_PREV(bytes_of(text), begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language: under Turkish rules
    // "I" would become a dotless "ı".
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::strong_ordering natural_order(std::string_view a, std::string_view b) {
    const auto length_a = static_cast<std::int32_t>(a.size());
    const auto length_b = static_cast<std::int32_t>(b.size());
    std::int32_t i = 0;
    std::int32_t j = 0;
    while (i < length_a && j < length_b) {
        std::int32_t next_i = i;
        std::int32_t next_j = j;
        const UChar32 ca = next_code_point(a, next_i);
        const UChar32 cb = next_code_point(b, next_j);
        const bool digit_a = ca >= 0 && u_charDigitValue(ca) >= 0;
        const bool digit_b = cb >= 0 && u_charDigitValue(cb) >= 0;
        if (digit_a && digit_b) {
            // Whole runs compare by value, so "x105" follows "x19": a shorter run (without
            // its leading zeros) is the smaller number.
            const std::u32string run_a = digit_run(a, i);
            // digit_run has moved `i` and `j` past the runs, so the loop continues without next_i
            // and next_j, which stand only one digit further.
            const std::u32string run_b = digit_run(b, j);
            if (run_a.size() != run_b.size()) return run_a.size() <=> run_b.size();
            // Runs of equal length compare from the highest digit: {1,0,5} is below {1,1,0}.
            if (const auto order = run_a <=> run_b; order != 0) return order;
            continue;
        }
        if (ca != cb) {
            // An invalid byte sorts by its value among the code points below 256.
            const std::int32_t code_a = ca >= 0 ? ca : static_cast<std::uint8_t>(a[static_cast<std::size_t>(i)]);
            const std::int32_t code_b = cb >= 0 ? cb : static_cast<std::uint8_t>(b[static_cast<std::size_t>(j)]);
            // An invalid byte 0xE9 and a valid U+00E9 both count as 233 here, so the walk goes on
            // and the final byte comparison separates them.
            if (code_a != code_b) return code_a <=> code_b;
        }
        i = next_i;
        j = next_j;
    }
    // At least one text is used up here and has 0 bytes left, so it comes first: "clip" is before
    // "clip_1".
    if (i < length_a || j < length_b) return (length_a - i) <=> (length_b - j);
    // "a01" and "a1" reach this point as equals, and '0' < '1' puts "a01" first. Only identical
    // texts compare equal.
    return a <=> b;
}

void natural_sort(std::vector<std::string>& texts) {
    std::stable_sort(texts.begin(), texts.end(),
                     [](const std::string& a, const std::string& b) { return natural_order(a, b) < 0; });
}

}  // namespace motilog::util
