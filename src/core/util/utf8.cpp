#include "vantorix_core/util/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace vantorix_core::util {

std::optional<Utf8Fault> utf8_fault(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0) continue;
        // The reader stops after the longest part that could begin a character. When that
        // part runs to the end of the text and starts with a real lead byte, the text was
        // cut inside a character rather than holding a wrong one.
        const std::uint8_t lead = bytes[start];
        const std::int32_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const bool real_lead = lead >= 0xC2 && lead <= 0xF4;
        const std::int32_t taken = i - start;
        const bool cut = i == length && real_lead && taken < expected;
        return Utf8Fault{static_cast<std::size_t>(start),
                         cut ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(taken))};
    }
    return std::nullopt;
}

}  // namespace vantorix_core::util
