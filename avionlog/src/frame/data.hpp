#pragma once
// The value layer of black-box frames: the field encodings, and the decoding of the bytes
// after a frame's marker into one signed 64-bit value per field.
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace avionlog {

// One entry of a frame kind's encoding list: one field, or for the four group kinds
// `count` consecutive fields decoded together.
struct FieldEncoding {
    enum class Kind : std::uint8_t {
        SignedVB,         // header id 0
        UnsignedVB,       // 1
        Negative14BitVB,  // 3
        Tag8_8SVB,        // 6, groups of 1 to 8
        Tag2_3S32,        // 7, 1 to 3
        Tag8_4S16,        // 8, 1 to 4
        Null,             // 9
        Tag2_3SVariable,  // 10, 1 to 3; no layout is defined, so it never decodes
    };
    Kind kind = Kind::SignedVB;
    std::uint64_t count = 1;

    // The variant of a header id; nothing for 2, 4, 5 and 11 and above.
    static std::optional<FieldEncoding> from_header_id(std::uint16_t id);
    // The number of fields a group of this kind may hold.
    std::uint64_t max_count() const;
    bool is_group() const;
    // "SignedVB", "Tag8_8SVB(3)".
    std::string text() const;

    friend bool operator==(const FieldEncoding&, const FieldEncoding&) = default;
};

struct FrameDecodeError {
    enum class Kind : std::uint8_t {
        NeedMoreInput,  // the data ended inside a value; `needed` further bytes
        NoMatch,        // the bytes do not have the expected form at `position`
        Invalid,        // a malformed value; `position` is just after the offending bytes
    };
    Kind kind = Kind::NoMatch;
    std::uint64_t needed = 0;     // NeedMoreInput
    std::uint64_t position = 0;   // NoMatch, Invalid: from the start of the decoded bytes
    std::uint64_t remaining = 0;  // NoMatch, Invalid: bytes left from `position`
    std::string note;             // "not implemented: Tag2_3SVariable(2)" for the undecodable group

    static FrameDecodeError need_more(std::uint64_t needed) { return {Kind::NeedMoreInput, needed, 0, 0, {}}; }
    static FrameDecodeError no_match(std::uint64_t position, std::uint64_t size) {
        return {Kind::NoMatch, 0, position, size - position, {}};
    }
    static FrameDecodeError invalid(std::uint64_t position, std::uint64_t size) {
        return {Kind::Invalid, 0, position, size - position, {}};
    }
};

namespace frame::data {

struct DecodedFields {
    std::vector<std::int64_t> values;  // one per field, in field order
    std::size_t end = 0;               // the position just after the frame's last byte
};

// Decodes the fields of one frame from `bytes`, the bytes after its marker up to the end of
// the log body. Pure; the first failure ends the call.
vbase::Result<DecodedFields, FrameDecodeError> decode_frame_fields(std::span<const FieldEncoding> encodings,
                                                                   std::span<const std::uint8_t> bytes);

// The same into a list the caller reuses (cleared first); answers the end position.
vbase::Result<std::size_t, FrameDecodeError> decode_frame_fields_into(std::span<const FieldEncoding> encodings,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      std::vector<std::int64_t>& values);

// A variable-length integer at `position`: 7 bits a byte, least significant first, at most
// five bytes; `position` moves past it.
vbase::Result<std::uint32_t, FrameDecodeError> read_unsigned_vb(std::span<const std::uint8_t> bytes,
                                                                std::size_t& position);
// The same, zig-zag decoded.
vbase::Result<std::int32_t, FrameDecodeError> read_signed_vb(std::span<const std::uint8_t> bytes,
                                                             std::size_t& position);

inline std::int32_t zigzag_decode(std::uint32_t value) {
    return static_cast<std::int32_t>((value >> 1) ^ (0u - (value & 1u)));
}
std::int64_t negative_14bit(std::uint32_t value);

}  // namespace frame::data

}  // namespace avionlog
