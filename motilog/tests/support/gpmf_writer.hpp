#pragma once
// GPMF items for the GoPro tests: an 8-byte header (key, type, structure size, repeat) and
// the payload padded to 4 bytes; containers are type 0 over their children.
#include "byte_writer.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace motilog::testing {

// An item whose header claims `struct_size` × `repeat` bytes; `payload` is written as given
// and padded to 4 bytes, so a test can also write fewer bytes than the header claims.
inline Bytes gpmf_item(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat, const Bytes& payload) {
    ByteWriter w;
    w.text(key.substr(0, 4)).u8(static_cast<std::uint8_t>(type)).u8(struct_size).u16_be(repeat).append(payload);
    while (w.size() % 4 != 0) w.u8(0);
    return w.take();
}

// A container over its children; its structure size 1 and repeat its byte count, the way
// the cameras write them.
inline Bytes container(std::string_view key, const Bytes& children) {
    ByteWriter w;
    w.text(key.substr(0, 4)).u8(0).u8(1).u16_be(static_cast<std::uint16_t>(children.size())).append(children);
    return w.take();
}
inline Bytes container(std::string_view key, std::initializer_list<Bytes> children) { return container(key, cat(children)); }

inline Bytes text_item(std::string_view key, std::string_view text) {
    return gpmf_item(key, 'c', 1, static_cast<std::uint16_t>(text.size()), ByteWriter().text(text).take());
}

inline Bytes i16_triples(std::string_view key, std::initializer_list<std::array<std::int16_t, 3>> values) {
    ByteWriter w;
    for (const auto& v : values) w.i16_be(v[0]).i16_be(v[1]).i16_be(v[2]);
    return gpmf_item(key, 's', 6, static_cast<std::uint16_t>(values.size()), w.take());
}

inline Bytes u64_item(std::string_view key, std::uint64_t value) {
    return gpmf_item(key, 'J', 8, 1, ByteWriter().u64_be(value).take());
}
inline Bytes i16_item(std::string_view key, std::int16_t value) {
    return gpmf_item(key, 's', 2, 1, ByteWriter().i16_be(value).take());
}
inline Bytes f32_item(std::string_view key, float value) { return gpmf_item(key, 'f', 4, 1, ByteWriter().f32_be(value).take()); }

}  // namespace motilog::testing
