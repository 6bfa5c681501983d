#pragma once
// The strict reading tests of project documents, used by every section of the import and
// by the probes. A value that fails its test counts as absent, like a missing key, and the
// setting it would change keeps its value.
//
// Integers and floats stay apart: the integer tests take only JSON integers (3, -2), never a
// float, even a whole one (3.0, 1e3). The number test takes any JSON number.
#include "vbase/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_core::project {

// The member `key` of an object; null when `object` is no object or has no such member.
const vbase::Json* member(const vbase::Json& object, std::string_view key);
vbase::Json* member(vbase::Json& object, std::string_view key);
// The member when it is an object, or an array; null otherwise.
const vbase::Json* object_member(const vbase::Json& object, std::string_view key);
const vbase::Json* array_member(const vbase::Json& object, std::string_view key);

// Any JSON number, as a double (integers go to the nearest double).
std::optional<double> read_number(const vbase::Json* value);
// A JSON integer from 0 to 2^64-1.
std::optional<std::uint64_t> read_unsigned(const vbase::Json* value);
// A JSON integer from -2^63 to 2^63-1.
std::optional<std::int64_t> read_signed(const vbase::Json* value);
// A signed integer narrowed to its low 32 bits, read as two's complement (2^32 + 5 gives 5).
std::optional<std::int32_t> read_i32(const vbase::Json* value);
// true or false only.
std::optional<bool> read_bool(const vbase::Json* value);
// A JSON string's text; null for any other value.
const std::string* read_string(const vbase::Json* value);

// The same tests on a member of an object.
inline std::optional<double> read_number(const vbase::Json& object, std::string_view key) {
    return read_number(member(object, key));
}
inline std::optional<std::uint64_t> read_unsigned(const vbase::Json& object, std::string_view key) {
    return read_unsigned(member(object, key));
}
inline std::optional<std::int64_t> read_signed(const vbase::Json& object, std::string_view key) {
    return read_signed(member(object, key));
}
inline std::optional<std::int32_t> read_i32(const vbase::Json& object, std::string_view key) {
    return read_i32(member(object, key));
}
inline std::optional<bool> read_bool(const vbase::Json& object, std::string_view key) {
    return read_bool(member(object, key));
}
inline const std::string* read_string(const vbase::Json& object, std::string_view key) {
    return read_string(member(object, key));
}

// A map key of "offsets" and "quaternions": an optional "+" or "-", then one or more ASCII
// digits and nothing else, within the signed 64-bit range; leading zeros allowed.
std::optional<std::int64_t> parse_decimal_timestamp(std::string_view text);

// Removes the member `key` when `object` is an object that has it.
void remove_member(vbase::Json& object, std::string_view key);

}  // namespace vantorix_core::project
