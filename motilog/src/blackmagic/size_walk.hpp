#pragma once
// The walk that the Blackmagic structures share: runs of elements, each led by its 32-bit
// big-endian size that counts the 8-byte size-and-tag header.
#include "motilog/io.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace motilog::blackmagic::detail {

using ByteSpan = std::span<const std::uint8_t>;

inline std::uint32_t u32_at(ByteSpan b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

inline std::uint64_t u64_at(ByteSpan b, std::size_t at) { return (std::uint64_t{u32_at(b, at)} << 32) | u32_at(b, at + 4); }

inline std::string_view as_text(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Calls `use` with each element, as a span that starts at its size field, while at least 9
// bytes remain. An element whose size is below 8 or runs past the range is passed over; the
// walk moves on by the declared size all the same, so a size past the end ends it. A size
// of 0 would never move on and ends the walk too. An error of `use` ends it and is returned.
template <typename Use>
IoResult<void> walk_sized(ByteSpan range, Use&& use) {
    const std::uint64_t length = range.size();
    std::uint64_t p = 0;
    while (p + 4 <= length && length - p >= 9) {
        const std::uint32_t size = u32_at(range, p);
        if (size == 0) break;
        if (size >= 8 && size <= length - p) VTRY_VOID(use(range.subspan(p, size)));
        p += size;
    }
    return {};
}

}  // namespace motilog::blackmagic::detail
