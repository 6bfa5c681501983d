#pragma once
// UTF-8 checks of bytes that arrive as text (file contents, decoded URL segments).
#include <cstddef>
#include <optional>
#include <string_view>

namespace vantorix_core::util {

// Where a text stops being UTF-8.
struct Utf8Fault {
    std::size_t valid_up_to = 0;  // bytes of valid text before the fault
    // Bytes of the ill-formed sequence (its maximal part that could begin a character);
    // none when the text ends inside a sequence that could still have been completed.
    std::optional<std::size_t> error_len;

    friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

// The first fault of `text`; none for well-formed UTF-8 (no stray continuation bytes,
// overlong forms, surrogates or values above U+10FFFF).
std::optional<Utf8Fault> utf8_fault(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return !utf8_fault(text).has_value(); }

}  // namespace vantorix_core::util
