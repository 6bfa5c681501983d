#pragma once
// The GPU-filter host's values: error ordinals, pixel formats, video segment node properties
// with their value kinds, parameter values and keyframe interpolation modes.
#include "cuthostkit/types_tables.hpp"
#include "vbase/result.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cuthostkit {

enum class Error : std::uint8_t {
    None = 0,
#define CUTHOSTKIT_ERROR_ENUM(ordinal, name, raw) name = ordinal,
    CUTHOSTKIT_ERRORS(CUTHOSTKIT_ERROR_ENUM)
#undef CUTHOSTKIT_ERROR_ENUM
};

// The error of a non-zero raw code; an unknown code (0 included) is an internal failure.
Error error_from_raw(std::int32_t code);
std::string_view error_name(Error error);
// The ordinal handed back to the host by the filter functions.
inline std::int32_t to_status(Error error) { return static_cast<std::int32_t>(error); }

template <typename T>
using Result = vbase::Result<T, Error>;

// Success for 0, otherwise the code's error.
Result<void> check(std::int32_t code);

enum class PixelFormat : std::uint8_t {
#define CUTHOSTKIT_FORMAT_ENUM(ordinal, name, value) name = ordinal,
    CUTHOSTKIT_PIXEL_FORMATS(CUTHOSTKIT_FORMAT_ENUM)
#undef CUTHOSTKIT_FORMAT_ENUM
};

// The format of a host value; any other value is an internal failure.
PixelFormat pixel_format_from_raw(std::uint32_t value);
std::uint32_t pixel_format_value(PixelFormat format);
std::string_view pixel_format_name(PixelFormat format);

enum class PropertyKind : std::uint8_t { Text, Bool, I32, I64, Time, F64, U32, U64, Bytes, TimeRemapping };

enum class NodePropertyKey : std::uint8_t {
#define CUTHOSTKIT_PROPERTY_ENUM(key, name, host_name, kind) name = key,
    CUTHOSTKIT_NODE_PROPERTIES(CUTHOSTKIT_PROPERTY_ENUM)
#undef CUTHOSTKIT_PROPERTY_ENUM
};

// The host's property name ("MediaNode::StreamFrameWidth") and its value kind.
std::string_view property_name(NodePropertyKey key);
PropertyKind property_kind(NodePropertyKey key);
// The key of a number 2 to 91.
std::optional<NodePropertyKey> property_key_from_number(std::uint8_t number);

struct TimeTicks {
    std::int64_t ticks;
    bool operator==(const TimeTicks&) const = default;
};
struct TimeRemappingText {
    std::string text;
    bool operator==(const TimeRemappingText&) const = default;
};
// The host's text when it does not parse as the key's kind.
struct UnparsedText {
    std::string text;
    bool operator==(const UnparsedText&) const = default;
};

// A property read's result; `value_kind_number` gives the kind numbers 0-3, 5-8 and 10-13.
using NodePropertyValue = std::variant<std::int32_t, std::int64_t, std::uint32_t, std::uint64_t, double, bool, std::string,
                                       std::vector<std::uint8_t>, TimeTicks, TimeRemappingText, UnparsedText, Error>;
int value_kind_number(const NodePropertyValue& value);

// Parses a property's text by the key's kind; a text that does not parse is `UnparsedText`.
NodePropertyValue parse_node_property(NodePropertyKey key, std::string_view text);

// Base64 of the standard alphabet, with or without padding; none for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// A parameter's value by the host's type: 1-4 integers of 8 to 64 bits, 5 and 6 floats, 7 a
// boolean, 8 sixteen bytes, 9 the bytes to the end of the record, 10 a 64-bit value (a host
// memory block).
struct ParamBytes16 {
    std::array<std::uint8_t, 16> bytes;
    bool operator==(const ParamBytes16&) const = default;
};
struct ParamBytes {
    std::vector<std::uint8_t> bytes;
    bool operator==(const ParamBytes&) const = default;
};
struct ParamMemory {
    std::uint64_t value;
    bool operator==(const ParamMemory&) const = default;
};
using ParamValue = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double, bool, ParamBytes16,
                                ParamBytes, ParamMemory>;
// Any other host type is an internal failure "Invalid PrParamType".
ParamValue param_value_from_record(std::span<const std::uint8_t, 41> record);

enum class KeyframeInterpolationMode : std::uint8_t { Mode0 = 0, Mode4 = 1, Mode5 = 2, Mode6 = 3, Mode7 = 4, Mode8 = 5, None = 6 };
// -1 gives `None`; 0 and 4 to 8 their modes; anything else is an internal failure.
KeyframeInterpolationMode keyframe_interpolation_from_raw(std::int32_t raw);

}  // namespace cuthostkit

template <>
struct fmt::formatter<cuthostkit::Error> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(cuthostkit::Error error, Context& context) const {
        return fmt::formatter<std::string_view>::format(cuthostkit::error_name(error), context);
    }
};
