/*
 * Appends values to a caller's string in a debug notation: floats from their shortest digits, text
 * quoted and escaped, JSON with each value wrapped in the name of its kind. The JSON writer calls
 * itself for nested values and uses the text writer for strings and keys, so both are escaped
 * alike. Output is only ever appended, so earlier content of the string survives.
 */
#include "motilog/tags_impl/debug_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace motilog::tags_impl {

namespace {

// Writes `value` from its shortest round-trip digits: scientific from a magnitude of
// `upper` up and, when not zero, below `lower`; otherwise plain with at least one digit
// after the point. The thresholds are compared in the value's own precision.
template <typename F>
void append_float(std::string& out, F value, F upper, F lower) {
    // NaN and infinity have to leave early: their text has no exponent part for the parsing below
    // to split.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The longest double in this form takes 24 characters, so the buffer always suffices.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // text is [-]d[.ddd]e(+|-)xx
    const std::size_t e_pos = text.find('e');
    // Sign and point are dropped: -1.25e+02 leaves the digits 125 and the exponent 2.
    std::string digits;
    for (char c : text.substr(0, e_pos))
        if (c >= '0' && c <= '9') digits += c;
    const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());

    // signbit also catches negative zero, which a comparison with 0 would miss; it comes out as
    // -0.0.
    if (std::signbit(value)) out += '-';
    const F magnitude = std::fabs(value);
    if (magnitude >= upper || (magnitude != 0 && magnitude < lower)) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // Going through an integer removes the plus sign and zero padding: 1e+16 becomes 1e16.
        out += std::to_string(exponent);
        return;
    }
    if (exponent >= 0) {
        // 1500 has the digits 15 and exponent 3, so four integer digits: two zeros are added,
        // giving 1500.0. 12.5 has 125 and exponent 1, and is split after two digits.
        const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_digits) {
            out += digits;
            out.append(int_digits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_digits);
            out += '.';
            out.append(digits, int_digits);
        }
    } else {
        out += "0.";
        // 0.0025 has the digits 25 and exponent -3, so two zeros follow the point.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
}

// A code point that shows as itself: not a control, format, surrogate, private-use or
// unassigned code point, not a line or paragraph separator, and no space but the plain one.
bool is_printable(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return c == ' ';
        default:
            return true;
    }
}

void append_utf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

void append_debug_f64(std::string& out, double value) { append_float<double>(out, value, 1e16, 1e-4); }

// Kept in float precision: widened to double first, 0.1f would print as 0.10000000149011612.
void append_debug_f32(std::string& out, float value) { append_float<float>(out, value, 1e16f, 1e-4f); }

void append_debug_text(std::string& out, std::string_view text) {
    out += '"';
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves i past the whole sequence and yields a negative c when it is malformed.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;  // an invalid sequence shows as the replacement character
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
            append_utf8(out, c);
    }
    out += '"';
}

// Recurses once per nesting level. {"a":[1,null]} becomes Object {"a": Array [Number(1), Null]}.
void append_debug_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "Null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            out += "Number(";
            out += value.dump();
            out += ')';
            return;
        case Json::value_t::string:
            out += "String(";
            append_debug_text(out, value.get_ref<const std::string&>());
            out += ')';
            return;
        case Json::value_t::array:
        case Json::value_t::binary: {
            out += "Array [";
            bool first = true;
            const auto element = [&](const Json& e) {
                if (!first) out += ", ";
                first = false;
                append_debug_json(out, e);
            };
            if (value.is_binary()) {
                // Each byte is wrapped as a JSON number, so binary data reads like an ordinary
                // array: byte 7 gives Number(7).
                for (const auto byte : value.get_binary()) element(Json(byte));
            } else {
                for (const auto& e : value) element(e);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += "Object {";
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ", ";
                first = false;
                append_debug_text(out, key);
                out += ": ";
                append_debug_json(out, member);
            }
            out += '}';
            return;
        }
    }
}

// Gives a string value the same value-to-text shape as other formatters, without the quotes and
// escapes of append_debug_text.
std::string format_text_itself(const std::string& value) { return value; }

}  // namespace motilog::tags_impl
