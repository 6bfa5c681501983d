/*
 * Converts between the host's UTF-16 and the program's UTF-8 one code point at a time. Malformed
 * input never fails a conversion: it turns into U+FFFD and reading goes on, and only an embedded
 * zero makes the direction towards the host return nothing.
 */
#include "fxhostkit/text.hpp"

namespace fxhostkit {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does no range check; callers pass only surrogate-free values up to 0x10FFFF. U+00E9 becomes
// 0xC0|0x03 and 0x80|0x29, the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One code point from UTF-8 at `i`, advancing it; a broken sequence gives U+FFFD and skips one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // Needs i < text.size(). The unsigned cast keeps bytes from 0x80 up from turning negative
    // where char is signed.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t extra = 0;
    // min is the smallest value that needs this sequence length, used below to refuse overlong
    // forms.
    char32_t code = 0, min = 0;
    if ((c & 0xE0) == 0xC0) extra = 1, code = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) extra = 2, code = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) extra = 3, code = c & 0x07, min = 0x10000;
    else {
        ++i;
        return kReplacement;
    }
    // size - i counts the lead byte too, so a lone C3 gives 1 <= 1 and is refused before any read
    // past the end.
    if (text.size() - i <= extra) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // Only the lead byte is skipped, so C3 41 yields U+FFFD and then 'A'.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        code = (code << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below its min of 0x80, so it can't smuggle in a zero character.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return code;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83C DFA5 gives 0x10000 + 0xF000 + 0x3A5 = 0x1F3A5.
            append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// Null reads as empty text. The view borrows the caller's memory.
std::u16string_view utf16_until_nul(const char16_t* text) {
    if (text == nullptr) return {};
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return {text, length};
}

std::optional<std::u16string> utf8_to_utf16_nul(std::string_view text) {
    // The reader stops at the first zero, so an inner one would silently cut the text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::u16string out;
    // No input byte yields more than one unit, so this one reservation is enough.
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    // The terminator is part of the string, so size() counts it.
    out += u'\0';
    return out;
}

}  // namespace fxhostkit
