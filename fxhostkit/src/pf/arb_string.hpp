#pragma once
// The text payload of the plug-in's arbitrary-data parameters, in its two encodings:
//   flat form: the length as u64 little-endian, then the UTF-8 bytes ("abc" is 03 00 .. 00 61 62 63);
//   text form: the compact JSON object {"val":"abc"}.
// In host memory handles the payload lives as `ArbTextValue`, a record the plug-in owns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fxhostkit::pf {

struct ArbString {
    std::string val;
    bool operator==(const ArbString&) const = default;
};

std::vector<std::uint8_t> encode_flat(std::string_view text);
std::size_t flat_size(std::string_view text);
// None when the bytes are fewer than 8, the length runs past them, or the text is not UTF-8.
// Bytes after the text are ignored.
std::optional<ArbString> decode_flat(std::span<const std::uint8_t> bytes);

std::string encode_text_form(std::string_view text);
// Accepts a JSON object with the key "val" (other keys ignored, "val" required, not repeated)
// or a JSON array of exactly one string, with only whitespace around it; the text must be
// UTF-8.
std::optional<ArbString> decode_text_form(std::string_view text);

bool is_utf8(std::string_view text);

// The 24-byte record a parameter's value handle holds: capacity, data pointer, length. Its
// buffer is allocated by `make_text_value` and freed by `free_text_value`.
struct ArbTextValue {
    std::uint64_t capacity;
    char* data;
    std::uint64_t length;
};
static_assert(offsetof(ArbTextValue, capacity) == 0);
static_assert(offsetof(ArbTextValue, data) == 8);
static_assert(offsetof(ArbTextValue, length) == 16);
static_assert(sizeof(ArbTextValue) == 24);

ArbTextValue make_text_value(std::string_view text);
void free_text_value(ArbTextValue& value);
std::string_view text_of(const ArbTextValue& value);

}  // namespace fxhostkit::pf
