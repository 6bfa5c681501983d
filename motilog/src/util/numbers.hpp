#pragma once
// Numbers read from the texts of logs: the whole text must be the number, with no blanks.
#include <cstdint>
#include <optional>
#include <string_view>

namespace motilog::util {

// Decimal floating point: an optional sign, digits with an optional fraction ("1." and ".5"
// count) and an optional exponent, or the words inf, infinity and nan in any letter case.
// A value beyond the range of f64 reads as ±infinity, one below it as ±0.
std::optional<double> parse_f64(std::string_view text);

// Decimal integers: digits only after an optional "+" ("-" too for the signed types),
// within the type's range.
std::optional<std::uint16_t> parse_u16(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);

// Hexadecimal after "0x" or "0X": hexadecimal digits only, within the range of u32.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

}  // namespace motilog::util
