#pragma once
// The error of the lens profile JSON readers: a message with a fixed form and, when the
// input was text, the place where reading stopped.
//
// Positions are 1-based; lines are split at line feeds and columns count bytes. A syntax
// error points at the offending character (one past the last character at the end of the
// text); an error about a value points at the last character that was read of it (the
// opening bracket of an array or object, the closing brace of an object that lacks a
// member).
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vantorix_core::lens_profile {

struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// The position of byte `offset` of `text`.
TextPosition text_position(std::string_view text, std::size_t offset);

struct JsonError {
    std::string message;
    std::optional<TextPosition> position;

    // The message, then " at line L column C" when there is a position.
    std::string to_string() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
    friend std::ostream& operator<<(std::ostream& out, const JsonError& error) { return out << error.to_string(); }
};

// Expectation texts that name the target number types.
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectUsize = "usize";
inline constexpr std::string_view kExpectI64 = "i64";

// Descriptions of an offending value, as the invalid-type and invalid-value messages name it.
inline constexpr std::string_view kDescribeNull = "unit value";
inline constexpr std::string_view kDescribeArray = "sequence";
inline constexpr std::string_view kDescribeObject = "map";
std::string describe_bool(bool value);
std::string describe_integer(std::uint64_t value);
std::string describe_integer(std::int64_t value);
// Shortest decimal form that reads back to the same double, never with an exponent, with
// ".0" appended when it has no decimal point.
std::string describe_float(double value);
std::string describe_string(std::string_view value);

// The message forms.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, std::string_view expected);

// The error for a readout direction name outside the four variants; also used by the
// readers of the compact file-metadata form, which match the names themselves.
JsonError readout_direction_unknown_variant_error(std::string_view name);

}  // namespace vantorix_core::lens_profile

template <>
struct fmt::formatter<vantorix_core::lens_profile::JsonError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const vantorix_core::lens_profile::JsonError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
