#pragma once
// UTF-16 text as the hosts pass it, and its conversion to and from UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace fxhostkit {

// Each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// The text up to its terminating zero.
std::u16string_view utf16_until_nul(const char16_t* text);
// UTF-16 with a terminating zero; none for a text holding a zero character. Invalid UTF-8
// sequences become U+FFFD.
std::optional<std::u16string> utf8_to_utf16_nul(std::string_view text);

}  // namespace fxhostkit
