/*
 * Decides whether a text is well-formed UTF-8 in one pass: the lead byte gives the sequence length
 * and the smallest code allowed for it, and the assembled code is checked at the end.
 */
#include "avionlog/stream/text_pvt.hpp"

namespace avionlog::stream::detail {

bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t min;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop, which reads up to p[length - 1]; a sequence cut by the end of
        // the text fails here.
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // The bytes C0 80 assemble to 0, below the two-byte minimum of 0x80, and fail as overlong.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

}  // namespace avionlog::stream::detail
