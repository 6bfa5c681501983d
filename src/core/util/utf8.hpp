#pragma once
// UTF-8 checks of bytes that arrive as text (file contents, decoded URL segments).
#include <string_view>

namespace vantorix_core::util {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates, values above U+10FFFF, or sequences cut off at the end.
bool is_valid_utf8(std::string_view text);

}  // namespace vantorix_core::util
