/*
 * Turns the bytes after a frame's marker into raw signed values, before any prediction. The
 * decoder walks the frame kind's encoding list with one shared read position, which each reader
 * moves past what it consumed, so a single wrong length would shift all later fields. Readers tell
 * data that ran out, bytes that do not match and malformed values apart, because the frame stream
 * reacts differently to each. The inner integer reader returns a plain status, and a full error is
 * built only once a read has failed.
 */
#include "avionlog/frame/data.hpp"

#include <fmt/format.h>

namespace avionlog {

// The result always has a count of 1; a larger group needs its count raised afterwards.
std::optional<FieldEncoding> FieldEncoding::from_header_id(std::uint16_t id) {
    using K = Kind;
    switch (id) {
        case 0: return FieldEncoding{K::SignedVB, 1};
        case 1: return FieldEncoding{K::UnsignedVB, 1};
        case 3: return FieldEncoding{K::Negative14BitVB, 1};
        case 6: return FieldEncoding{K::Tag8_8SVB, 1};
        case 7: return FieldEncoding{K::Tag2_3S32, 1};
        case 8: return FieldEncoding{K::Tag8_4S16, 1};
        case 9: return FieldEncoding{K::Null, 1};
        case 10: return FieldEncoding{K::Tag2_3SVariable, 1};
        default: return std::nullopt;
    }
}

std::uint64_t FieldEncoding::max_count() const {
    switch (kind) {
        case Kind::Tag8_8SVB: return 8;
        case Kind::Tag2_3S32: return 3;
        case Kind::Tag8_4S16: return 4;
        case Kind::Tag2_3SVariable: return 3;
        default: return 1;
    }
}

bool FieldEncoding::is_group() const { return max_count() > 1; }

// The kind's number indexes the table, so the names must stay in the order of the enum. A group
// kind shows its count even when it is 1.
std::string FieldEncoding::text() const {
    static constexpr const char* names[] = {"SignedVB",  "UnsignedVB", "Negative14BitVB", "Tag8_8SVB",
                                            "Tag2_3S32", "Tag8_4S16",  "Null",            "Tag2_3SVariable"};
    const char* name = names[static_cast<std::size_t>(kind)];
    return is_group() ? fmt::format("{}({})", name, count) : std::string(name);
}

namespace frame::data {

namespace {

using Error = FrameDecodeError;

// A two's-complement number of `bits` bits.
std::int64_t sign_extend(std::uint32_t value, unsigned bits) {
    // Flipping the sign bit and then subtracting its weight extends the sign: for 4 bits, 15
    // becomes 7 - 8 = -1 and 7 becomes 15 - 8 = 7. `bits` must be 1 to 32.
    const std::uint32_t sign = 1u << (bits - 1);
    // Shifting a 32-bit number by 32 is undefined, so the full width has its own mask.
    const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    value &= mask;
    return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
}

// Reads three values whose layout is chosen by the top two bits of the first byte. On failure
// `pos` may already have moved in the widest layout, so the caller has to give up the frame.
vbase::Result<void, Error> tag2_3s32(std::span<const std::uint8_t> bytes, std::size_t& pos, std::int64_t (&out)[3]) {
    const auto size = bytes.size();
    if (pos >= size) return vbase::err(Error::no_match(size, size));
    const std::uint8_t b0 = bytes[pos];
    switch (b0 >> 6) {
        // Two bits each, highest field first: 0x1B is 00 01 10 11 and gives 1, -2, -1.
        case 0:
            out[0] = sign_extend(b0 >> 4, 2);
            out[1] = sign_extend(b0 >> 2, 2);
            out[2] = sign_extend(b0, 2);
            pos += 1;
            return {};
        // Four bits each: the low half of the first byte, then the high and low halves of the
        // second.
        case 1: {
            if (size - pos < 2) return vbase::err(Error::no_match(size, size));
            const std::uint8_t b1 = bytes[pos + 1];
            out[0] = sign_extend(b0, 4);
            out[1] = sign_extend(b1 >> 4, 4);
            out[2] = sign_extend(b1, 4);
            pos += 2;
            return {};
        }
        // Six bits each, one value a byte; the top two bits of the second and third bytes are
        // masked off.
        case 2: {
            if (size - pos < 3) return vbase::err(Error::no_match(size, size));
            out[0] = sign_extend(b0, 6);
            out[1] = sign_extend(bytes[pos + 1], 6);
            out[2] = sign_extend(bytes[pos + 2], 6);
            pos += 3;
            return {};
        }
        // The low six bits hold three byte widths less one, lowest pair first: 0xC4 gives widths
        // 1, 2 and 1, so four bytes follow.
        default: {
            pos += 1;
            for (unsigned i = 0; i < 3; ++i) {
                const unsigned width = ((b0 >> (2 * i)) & 3) + 1;  // bytes
                if (size - pos < width) return vbase::err(Error::need_more(width - (size - pos)));
                std::uint32_t v = 0;
                // Least significant byte first. A width of 4 is what calls for 32-bit sign
                // extension.
                for (unsigned k = 0; k < width; ++k) v |= static_cast<std::uint32_t>(bytes[pos + k]) << (8 * k);
                out[i] = sign_extend(v, 8 * width);
                pos += width;
            }
            return {};
        }
    }
}

// Reads a header byte with two bits per field, lowest pair first, then four values of 0, 4, 8 or
// 16 bits packed without gaps.
vbase::Result<void, Error> tag8_4s16(std::span<const std::uint8_t> bytes, std::size_t& pos, std::int64_t (&out)[4]) {
    const auto size = bytes.size();
    if (pos >= size) return vbase::err(Error::no_match(size, size));
    const std::uint8_t header = bytes[pos++];
    static constexpr unsigned kNibbles[4] = {0, 1, 2, 4};
    unsigned total = 0;
    for (unsigned i = 0; i < 4; ++i) total += kNibbles[(header >> (2 * i)) & 3];
    // Half bytes are rounded up to whole bytes: header 0x39 asks for 1, 2, 4 and 0 nibbles, 7 in
    // all, so 4 bytes are taken and the last low nibble is padding.
    const std::size_t data_bytes = (total + 1) / 2;
    // Checking the whole group here lets `next_nibble` index without a bounds check.
    if (size - pos < data_bytes) return vbase::err(Error::need_more(data_bytes - (size - pos)));
    std::size_t nibble = 0;
    // Takes the high half of a byte first and carries on across fields, so an 8-bit value can
    // straddle two bytes.
    const auto next_nibble = [&]() -> std::uint32_t {
        const std::uint8_t byte = bytes[pos + nibble / 2];
        const std::uint32_t value = (nibble % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        ++nibble;
        return value;
    };
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned count = kNibbles[(header >> (2 * i)) & 3];
        std::uint32_t v = 0;
        for (unsigned k = 0; k < count; ++k) v = (v << 4) | next_nibble();
        // An absent field is zero. It must not reach `sign_extend`, where a width of 0 would make
        // the shift count wrap round.
        out[i] = count == 0 ? 0 : sign_extend(v, 4 * count);
    }
    pos += data_bytes;
    return {};
}

}  // namespace

// Takes bit 13 as the sign and then negates: 5 gives -5, while 0x3FFF is filled up to 0xFFFF,
// which is -1, and gives 1. Negating in 64 bits can't overflow.
std::int64_t negative_14bit(std::uint32_t value) {
    std::uint16_t w = static_cast<std::uint16_t>(value & 0xFFFF);
    if (w & 0x2000) w |= 0xC000;
    return -static_cast<std::int64_t>(static_cast<std::int16_t>(w));
}

namespace {

enum class VbStatus : std::uint8_t { Ok, NeedMore, Invalid };

// The variable-length integer without building an error: frames are read by the million.
[[gnu::always_inline]] inline VbStatus read_vb(std::span<const std::uint8_t> bytes, std::size_t& position, std::uint32_t& out) {
    std::uint32_t result = 0;
    // Four bytes give 28 bits: 0xAC 0x02 is 44 + (2 << 7) = 300.
    for (unsigned i = 0; i < 4; ++i) {
        if (position >= bytes.size()) return VbStatus::NeedMore;
        const std::uint8_t b = bytes[position++];
        result |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            out = result;
            return VbStatus::Ok;
        }
    }
    if (position >= bytes.size()) return VbStatus::NeedMore;
    const std::uint8_t fifth = bytes[position++];
    // A fifth byte that announces a sixth is malformed. `position` is already past it, as the
    // Invalid error expects.
    if (fifth & 0x80) return VbStatus::Invalid;
    // Only the low four bits of the fifth byte fit in 32 bits.
    out = result | (static_cast<std::uint32_t>(fifth) << 28);
    return VbStatus::Ok;
}

// The length of an unfinished integer is unknown until its last byte, so the answer is always one
// more byte.
Error vb_error(VbStatus status, std::size_t position, std::size_t size) {
    return status == VbStatus::NeedMore ? Error::need_more(1) : Error::invalid(position, size);
}

}  // namespace

vbase::Result<std::uint32_t, Error> read_unsigned_vb(std::span<const std::uint8_t> bytes, std::size_t& position) {
    std::uint32_t value = 0;
    const auto status = read_vb(bytes, position, value);
    if (status != VbStatus::Ok) return vbase::err(vb_error(status, position, bytes.size()));
    return value;
}

vbase::Result<std::int32_t, Error> read_signed_vb(std::span<const std::uint8_t> bytes, std::size_t& position) {
    auto v = read_unsigned_vb(bytes, position);
    if (!v) return vbase::err(std::move(v).error());
    // The lowest bit carries the sign: 0, 1, 2, 3 become 0, -1, 1, -2.
    return zigzag_decode(*v);
}

vbase::Result<std::size_t, Error> decode_frame_fields_into(std::span<const FieldEncoding> encodings,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::vector<std::int64_t>& values) {
    using K = FieldEncoding::Kind;
    // Clearing keeps the capacity, so a reused list soon stops allocating. After a failure it
    // holds the values read up to that point.
    values.clear();
    std::size_t pos = 0;
    VbStatus status = VbStatus::Ok;
    // Unsigned values are widened without a sign, so 4294967295 stays positive in the 64-bit list.
    const auto vb = [&](bool is_signed) __attribute__((always_inline)) -> bool {
        std::uint32_t v = 0;
        status = read_vb(bytes, pos, v);
        if (status != VbStatus::Ok) return false;
        values.push_back(is_signed ? static_cast<std::int64_t>(zigzag_decode(v)) : static_cast<std::int64_t>(v));
        return true;
    };
    const auto vb_failure = [&] { return vbase::err(vb_error(status, pos, bytes.size())); };
    for (const auto& encoding : encodings) {
        // Starts as a success; only the two fixed-layout groups replace it, and the check after
        // the switch picks up their failure.
        vbase::Result<void, Error> step{};
        switch (encoding.kind) {
            case K::SignedVB:
                if (!vb(true)) return vb_failure();
                break;
            case K::UnsignedVB:
                if (!vb(false)) return vb_failure();
                break;
            case K::Negative14BitVB: {
                std::uint32_t v = 0;
                status = read_vb(bytes, pos, v);
                if (status != VbStatus::Ok) return vb_failure();
                values.push_back(negative_14bit(v));
                break;
            }
            // Takes no bytes from the frame but still fills its place, which keeps later values at
            // their field's index.
            case K::Null: values.push_back(0); break;
            case K::Tag8_8SVB:
                // A group of one has no header byte and is stored as a plain signed integer.
                if (encoding.count <= 1) {
                    if (!vb(true)) return vb_failure();
                } else {
                    if (pos >= bytes.size()) return vbase::err(Error::no_match(bytes.size(), bytes.size()));
                    const std::uint8_t header = bytes[pos++];
                    for (std::uint64_t i = 0; i < encoding.count; ++i) {
                        // Bit i says whether field i is stored: header 0b101 with three fields
                        // reads a value, fills in 0, then reads another. Bits beyond the count are
                        // ignored.
                        if (!(header & (1u << i)))
                            values.push_back(0);
                        else if (!vb(true))
                            return vb_failure();
                    }
                }
                break;
            case K::Tag2_3S32: {
                std::int64_t out[3];
                step = tag2_3s32(bytes, pos, out);
                // The layout always holds three values and `pos` has passed them all; a smaller
                // group keeps only the first `count`.
                if (step)
                    for (std::uint64_t i = 0; i < encoding.count && i < 3; ++i) values.push_back(out[i]);
                break;
            }
            case K::Tag8_4S16: {
                std::int64_t out[4];
                step = tag8_4s16(bytes, pos, out);
                if (step)
                    for (std::uint64_t i = 0; i < encoding.count && i < 4; ++i) values.push_back(out[i]);
                break;
            }
            case K::Tag2_3SVariable: {
                // No layout is defined. Classed as a malformed value at the group's start, so
                // that a resynchronising stream moves past it.
                auto error = Error::invalid(pos, bytes.size());
                error.note = fmt::format("not implemented: {}", encoding.text());
                return vbase::err(std::move(error));
            }
        }
        if (!step) return vbase::err(std::move(step).error());
    }
    return pos;
}

// Allocates a new list for each call; the frame stream uses the reusing form instead.
vbase::Result<DecodedFields, Error> decode_frame_fields(std::span<const FieldEncoding> encodings,
                                                        std::span<const std::uint8_t> bytes) {
    DecodedFields out;
    out.values.reserve(encodings.size());
    auto end = decode_frame_fields_into(encodings, bytes, out.values);
    if (!end) return vbase::err(std::move(end).error());
    out.end = *end;
    return out;
}

}  // namespace frame::data

}  // namespace avionlog
