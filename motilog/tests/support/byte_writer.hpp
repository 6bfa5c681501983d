/*
 * Every write appends to the end of one vector and returns the writer, so a whole record reads as
 * one chain of calls. Signed and floating values are first recast to unsigned integers of the same
 * width, and the multi-byte numbers then pass through just two loops, one for each byte order. The
 * free functions build on the writer: the box helpers compute the size in the header from content
 * that is already complete, so nested boxes are built from the inside out. Taking the bytes moves
 * them out of the writer, which makes it the last call of a chain.
 */
#pragma once
// Builds the binary inputs of the telemetry tests: little- and big-endian numbers, texts and
// MP4 boxes, appended to one byte vector.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace motilog::testing {

using Bytes = std::vector<std::uint8_t>;

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes bytes) : bytes_(std::move(bytes)) {}

    const Bytes& bytes() const { return bytes_; }
    // Returns by value, so it can end a chain that started on a temporary writer. A reference from
    // bytes() would dangle there once the statement ends.
    Bytes take() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }

    ByteWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ByteWriter& u16_le(std::uint16_t v) { return le(v, 2); }
    ByteWriter& u32_le(std::uint32_t v) { return le(v, 4); }
    ByteWriter& u64_le(std::uint64_t v) { return le(v, 8); }
    ByteWriter& u16_be(std::uint16_t v) { return be(v, 2); }
    ByteWriter& u32_be(std::uint32_t v) { return be(v, 4); }
    ByteWriter& u64_be(std::uint64_t v) { return be(v, 8); }
    // The cast to unsigned keeps the two's-complement bits: -2 becomes 0xFFFE and is written as FE
    // FF.
    ByteWriter& i16_le(std::int16_t v) { return u16_le(static_cast<std::uint16_t>(v)); }
    ByteWriter& i32_le(std::int32_t v) { return u32_le(static_cast<std::uint32_t>(v)); }
    ByteWriter& i16_be(std::int16_t v) { return u16_be(static_cast<std::uint16_t>(v)); }
    ByteWriter& i32_be(std::int32_t v) { return u32_be(static_cast<std::uint32_t>(v)); }
    // Copies the bit pattern instead of converting the number: 1.5f is 0x3FC00000 and is written
    // as 00 00 C0 3F.
    ByteWriter& f32_le(float v) { return u32_le(std::bit_cast<std::uint32_t>(v)); }
    ByteWriter& f64_le(double v) { return u64_le(std::bit_cast<std::uint64_t>(v)); }
    ByteWriter& f32_be(float v) { return u32_be(std::bit_cast<std::uint32_t>(v)); }
    ByteWriter& f64_be(double v) { return u64_be(std::bit_cast<std::uint64_t>(v)); }
    // The text's bytes, without a terminator; four-character codes too ("\xA9nam" included).
    ByteWriter& text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // `more` must not be this writer's own vector, because inserting a vector's range into itself
    // is undefined.
    ByteWriter& append(const Bytes& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    ByteWriter& zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }

private:
    // Lowest byte first: 0x1234 with n = 2 gives 34 12. The value is held in 64 bits so that the
    // largest shift, 56, is defined.
    ByteWriter& le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Highest byte first: 0x1234 with n = 2 gives 12 34. The index has to be signed, since the
    // loop ends when it drops to -1.
    ByteWriter& be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }

    Bytes bytes_;
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
    ByteWriter out;
    for (const auto& p : parts) out.append(p);
    return out.take();
}

// An MP4 box with a 32-bit size over its content.
inline Bytes box(std::string_view type, const Bytes& content = {}) {
    // The size counts the 8 header bytes too, so 4 bytes of content give 12. `type` must be
    // exactly four characters, or the size no longer matches what is written.
    return ByteWriter().u32_be(static_cast<std::uint32_t>(8 + content.size())).text(type).append(content).take();
}
inline Bytes box(std::string_view type, std::initializer_list<Bytes> children) { return box(type, cat(children)); }

// A full box: version, 24 bits of flags, then the content.
inline Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& content = {}) {
    // The flags go out high byte first and their top 8 bits are dropped: 0x000301 gives 00 03 01.
    // Version and flags are part of the content handed to box, so an empty full box has size 12.
    return box(type, ByteWriter()
                         .u8(version)
                         .u8(static_cast<std::uint8_t>(flags >> 16))
                         .u8(static_cast<std::uint8_t>(flags >> 8))
                         .u8(static_cast<std::uint8_t>(flags))
                         .append(content)
                         .take());
}

// A box with the 64-bit size form.
inline Bytes wide_box(std::string_view type, const Bytes& content = {}) {
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. The header is then 4
    // + 4 + 8 = 16 bytes, which the size includes.
    return ByteWriter().u32_be(1).text(type).u64_be(16 + content.size()).append(content).take();
}

}  // namespace motilog::testing
