#pragma once
// The text forms and element readers that the tables of the binary telemetry formats share:
// a tag value in plain or debug text, identifiers, and big-endian elements of a value's bytes.
#include "motilog/io.hpp"
#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/tags_impl/tag_value.hpp"

#include <cstdint>
#include <string>
#include <type_traits>

#include <fmt/format.h>

namespace motilog {

// The plain text of a value: numbers in decimal, floats in their shortest round-trip digits
// with no fraction when whole ("1", "0.25"), texts as they are.
template <typename T>
std::string format_value_display(const T& value) {
    if constexpr (std::is_same_v<T, std::string>)
        return value;
    else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::uint8_t>)
        return fmt::format("{}", static_cast<int>(value));
    else
        return fmt::format("{}", value);
}

// The debug text of the tag model's value types: lists in brackets, records by name, texts
// quoted.
template <typename T>
std::string format_value_debug(const T& value) {
    return tags_impl::debug_text(value);
}

// "{0123abcd-...}": the four words in eight lower-case hex digits each.
std::string format_uuid(const tags_impl::Uuid& value);

// Nothing: the tag model shows such values by their bytes.
std::string format_nothing(const tags_impl::NoValue& value);

// Elements at the cursor, big-endian.
IoResult<std::uint8_t> read_u8(ByteCursor& cursor);
IoResult<std::uint16_t> read_u16_be(ByteCursor& cursor);
IoResult<std::uint32_t> read_u32_be(ByteCursor& cursor);

}  // namespace motilog
