/*
 * A message is a flat run of fields, each a key varint followed by its value, written in call
 * order. Nested messages are completed in a writer of their own first, because the length goes in
 * front of the body. The raw pieces are public and nothing checks that a key fits the payload
 * after it, which is what lets a test write malformed input.
 */
#pragma once
// Builds protocol-buffer messages field by field, for inputs the schema's own encoder would
// never write (wrong wire types, cut lengths, stray groups) as well as ordinary ones.
#include "byte_writer.hpp"

#include <bit>
#include <cstdint>
#include <string_view>

namespace motilog::testing {

class ProtoWriter {
public:
    const Bytes& bytes() const { return out_.bytes(); }

    ProtoWriter& raw_varint(std::uint64_t v) {
        // Seven bits at a time, low group first, with the top bit set on all bytes but the last:
        // 300 gives AC 02. Zero still writes one byte.
        while (v >= 0x80) {
            out_.u8(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.u8(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Widened before the shift so that a large field number keeps its top bits. Field 2 with wire
    // type 2 gives 0x12; a wire type above 7 would spill into the number.
    ProtoWriter& key(std::uint32_t number, std::uint32_t wire_type) { return raw_varint(std::uint64_t{number} << 3 | wire_type); }
    ProtoWriter& varint(std::uint32_t number, std::uint64_t v) { return key(number, 0).raw_varint(v); }
    ProtoWriter& fixed32(std::uint32_t number, std::uint32_t v) {
        key(number, 5);
        out_.u32_le(v);
        return *this;
    }
    ProtoWriter& f32(std::uint32_t number, float v) { return fixed32(number, std::bit_cast<std::uint32_t>(v)); }
    ProtoWriter& fixed64(std::uint32_t number, std::uint64_t v) {
        key(number, 1);
        out_.u64_le(v);
        return *this;
    }
    ProtoWriter& bytes(std::uint32_t number, const Bytes& body) {
        key(number, 2).raw_varint(body.size());
        out_.append(body);
        return *this;
    }
    ProtoWriter& text(std::uint32_t number, std::string_view s) { return bytes(number, Bytes(s.begin(), s.end())); }
    ProtoWriter& message(std::uint32_t number, const ProtoWriter& body) { return bytes(number, body.bytes()); }
    // All values share one key and one byte length, so two floats give a length of 8. An empty
    // list still writes the key and a length of 0.
    ProtoWriter& packed_f32(std::uint32_t number, std::initializer_list<float> values) {
        ByteWriter body;
        for (const float v : values) body.f32_le(v);
        return bytes(number, body.bytes());
    }
    ProtoWriter& append(const Bytes& more) {
        out_.append(more);
        return *this;
    }

private:
    ByteWriter out_;
};

}  // namespace motilog::testing
