#pragma once
// The header of the next box in a walk over a file's own boxes (the Vuze and QooCam EGO
// readers walk them without the box parser): a big-endian 32-bit size, the type, and a
// 64-bit size after a size of 1.
#include "motilog/io.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace motilog::vuze {

struct BoxHeader {
    std::uint64_t size = 0;    // of the whole box, header included
    std::uint64_t length = 8;  // of the header: 8, or 16 with a 64-bit size
    std::array<char, 4> type{};

    std::string_view type_text() const { return {type.data(), type.size()}; }
};

// The next header, or none where the walk ends: a position that cannot be had, a header cut
// short, a size of 0 (in either width) or a type of four zero bytes.
inline std::optional<BoxHeader> next_box_header(SeekableStream& stream) {
    if (!stream.position()) return std::nullopt;
    std::array<std::uint8_t, 8> head{};
    if (!stream.read_exact(head)) return std::nullopt;
    BoxHeader header;
    header.size = load_u32_be(head.data());
    std::copy_n(head.begin() + 4, 4, header.type.begin());
    if (header.size == 1) {
        std::array<std::uint8_t, 8> large{};
        if (!stream.read_exact(large)) return std::nullopt;
        header.size = load_u64_be(large.data());
        header.length = 16;
    }
    if (header.size == 0 || header.type_text() == std::string_view("\0\0\0\0", 4)) return std::nullopt;
    return header;
}

}  // namespace motilog::vuze
