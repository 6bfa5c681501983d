/*
 * Cuts text out of raw bytes and finds or replaces ill-formed UTF-8. find_between hands its slice
 * to utf8_lossy, so what it returns is valid UTF-8. Both decoding loops use ICU's U8_NEXT, which
 * moves the index past what it read and sets a negative code point for an ill-formed sequence.
 */
#include "motilog/util/text.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace motilog::util {

std::optional<std::string> find_between(std::span<const std::uint8_t> data, std::string_view marker, std::uint8_t end,
                                        std::int32_t offset) {
    const auto* marker_bytes = reinterpret_cast<const std::uint8_t*>(marker.data());
    const auto found = std::search(data.begin(), data.end(), marker_bytes, marker_bytes + marker.size());
    if (found == data.end()) return std::nullopt;
    const auto after = static_cast<std::int64_t>(found - data.begin()) + static_cast<std::int64_t>(marker.size());
    // The search begins behind the marker whatever `offset` is, so an end byte inside the marker
    // does not count.
    const auto stop = std::find(data.begin() + after, data.end(), end);
    if (stop == data.end()) return std::nullopt;
    const std::int64_t stop_index = stop - data.begin();
    const std::int64_t start = after + offset;
    // With a two-byte marker at index 4, `after` is 6 and an offset of -2 starts at 4. Starting
    // exactly on the end byte gives an empty text, not nullopt.
    if (start < 0 || start > stop_index) return std::nullopt;
    return utf8_lossy(data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(stop_index - start)));
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(reinterpret_cast<const char*>(bytes.data() + start), static_cast<std::size_t>(i - start));
    }
    return out;
}

std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        // U8_NEXT moves `i`, so the offset to report is kept first.
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return static_cast<std::size_t>(start);
    }
    return std::nullopt;
}

}  // namespace motilog::util
