#pragma once
// basE91 text with the standard 91-character alphabet: 13 or 14 bits per character pair.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::util {

// One unbroken run of alphabet characters: no line breaks, no padding.
std::string base91_encode(std::span<const std::uint8_t> bytes);

// Skips every byte outside the alphabet, so it never fails. A trailing single character still
// yields its final byte.
std::vector<std::uint8_t> base91_decode(std::string_view text);

}  // namespace vantorix_core::util
