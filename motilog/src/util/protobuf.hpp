#pragma once
// A reader of the protocol-buffer wire format over bytes in memory: one field at a time, with
// its number, wire type and value. Every length is checked against the bytes left, groups of
// fields (wire types 3 and 4) are passed over whole with a nesting limit, and the failures
// carry the texts a schema-driven decoder reports ("buffer underflow", "invalid wire type: 6",
// "delimited length exceeded", "invalid tag value: 0").
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace motilog::util::protobuf {

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

std::string_view wire_type_name(WireType type);

// Groups nested deeper than this are rejected rather than followed.
inline constexpr int kMaxGroupDepth = 100;

struct Field {
    std::uint32_t number = 0;
    WireType wire_type = WireType::Varint;
    std::uint64_t value = 0;              // Varint, Fixed64 and Fixed32 (zero-extended)
    std::span<const std::uint8_t> bytes;  // LengthDelimited: the body; StartGroup: the group, end marker included
    // Not empty for a field whose key was read but whose value was not: why. A decoder that
    // knows the field's name reports the failure under it.
    std::string_view malformed;
};

template <typename T>
using WireResult = vbase::Result<T, std::string>;

// A varint of at most 10 bytes, from `pos`, which it advances.
WireResult<std::uint64_t> read_varint(std::span<const std::uint8_t> data, std::size_t& pos);

class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool at_end() const { return pos_ >= data_.size(); }
    std::size_t position() const { return pos_; }

    // The next field. A group comes back as one StartGroup field whose bytes run through its
    // end marker; an end marker without its start is an error.
    WireResult<Field> next();
    // After `next` failed: the key of the field whose value could not be read, or none when
    // the key itself was the fault.
    const std::optional<std::pair<std::uint32_t, WireType>>& failed_key() const { return failed_key_; }

private:
    WireResult<Field> value_of(std::uint32_t number, WireType wire_type);
    WireResult<void> skip_group(std::uint32_t number, int depth);
    WireResult<std::pair<std::uint32_t, WireType>> read_key();

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::optional<std::pair<std::uint32_t, WireType>> failed_key_;
};

// The elements of a packed run: little-endian 32-bit words, or varints.
WireResult<void> for_each_packed_fixed32(std::span<const std::uint8_t> body, auto&& on_element);
WireResult<void> for_each_packed_varint(std::span<const std::uint8_t> body, auto&& on_element);

WireResult<void> for_each_packed_fixed32(std::span<const std::uint8_t> body, auto&& on_element) {
    if (body.size() % 4 != 0) return vbase::err(std::string("packed fixed32 length not a multiple of 4"));
    for (std::size_t i = 0; i < body.size(); i += 4) {
        const std::uint32_t word = std::uint32_t{body[i]} | std::uint32_t{body[i + 1]} << 8 |
                                   std::uint32_t{body[i + 2]} << 16 | std::uint32_t{body[i + 3]} << 24;
        on_element(word);
    }
    return {};
}

WireResult<void> for_each_packed_varint(std::span<const std::uint8_t> body, auto&& on_element) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        auto v = read_varint(body, pos);
        if (!v) return vbase::err(std::move(v.error()));
        on_element(*v);
    }
    return {};
}

}  // namespace motilog::util::protobuf
