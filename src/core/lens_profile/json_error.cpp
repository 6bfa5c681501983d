/*
 * Builds the wording and the place of the profile readers' errors. The describe functions turn an
 * offending value into a phrase, the message functions set such a phrase or a name into a fixed
 * sentence, and `text_position` turns a byte offset into the line and column that
 * `JsonError::to_string` appends.
 */
#include "vantorix_core/lens_profile/json_error.hpp"

#include "vantorix_core/readout_direction.hpp"

#include <charconv>
#include <cmath>

namespace vantorix_core::lens_profile {

TextPosition text_position(std::string_view text, std::size_t offset) {
    // End-of-input errors pass `text.size()`, which is allowed and gives the column after the last
    // byte; anything larger is clamped so the loop stays inside the text.
    if (offset > text.size()) offset = text.size();
    TextPosition position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start + 1;
    return position;
}

std::string JsonError::to_string() const {
    if (!position) return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_float(double value) {
    // NaN and the infinities must leave first, or the ".0" step below would turn them into "nan.0"
    // and "inf.0".
    if (std::isnan(value)) return "floating point `NaN`";
    if (std::isinf(value)) return value > 0 ? "floating point `inf`" : "floating point `-inf`";
    // Fixed notation without a precision gives the shortest digits that read back exactly.
    char buffer[400];
    // The largest double has 309 integer digits and 5e-324 has 324 decimals, so the output fits
    // the buffer and the result code is not examined.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string digits(buffer, result.ptr);
    // 3.0 is written as "3"; the suffix keeps it apart from the integer `3` in messages.
    if (digits.find('.') == std::string::npos) digits += ".0";
    return fmt::format("floating point `{}`", digits);
}

std::string describe_string(std::string_view value) {
    std::string out = "string \"";
    for (const char ch : value) {
        // Where `char` is signed, a UTF-8 byte such as 0xC3 would be negative and pass the `<
        // 0x20` test, so the comparison uses the unsigned value.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{:04x}", byte);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unknown_variant(std::string_view name, std::string_view expected) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

JsonError readout_direction_unknown_variant_error(std::string_view name) {
    std::string expected = "one of ";
    // The list follows `kReadoutDirections`, so a direction added there shows up in the message in
    // the same order.
    for (std::size_t i = 0; i < kReadoutDirections.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", readout_direction_name(kReadoutDirections[i]));
    }
    return JsonError{unknown_variant(name, expected), std::nullopt};
}

}  // namespace vantorix_core::lens_profile
