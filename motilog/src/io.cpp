/*
 * Moves bytes between sources, memory and numbers, and reports failure through `IoResult` values.
 * `read_exact` and `read_to_end` build complete reads out of a `read` that may deliver less than
 * asked, with 0 meaning the end. `MemoryStream` offers reading and seeking over bytes in memory,
 * owned or borrowed. `ByteCursor` sends its typed reads through `take`, the one place where bounds
 * are checked; the free load and store functions at the end check nothing and leave that to the
 * caller.
 */
#include "motilog/io.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>

namespace motilog {

// The switch has no default, so compilers that check enum switches can point out a kind added
// without a name. The last return covers values outside the enum.
std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::Unsupported: return "Unsupported";
        case IoErrorKind::OutOfMemory: return "OutOfMemory";
        case IoErrorKind::Other: return "Other";
    }
    return "Other";
}

// Gives text such as IoError(NotFound, "no footer", os error 2); the last part appears only when a
// system code is set. Quotes inside the message are not escaped.
std::string IoError::debug_text() const {
    std::string out = fmt::format("IoError({}, \"{}\"", io_error_kind_name(kind), message);
    if (os_code) out += fmt::format(", os error {}", *os_code);
    out += ')';
    return out;
}

IoError unexpected_eof(std::string message) { return {IoErrorKind::UnexpectedEof, std::move(message), {}}; }

IoResult<void> ByteSource::read_exact(std::span<std::uint8_t> into) {
    std::size_t done = 0;
    // A short read is normal and just continues the loop. An empty target succeeds without calling
    // `read`, and after a failure the bytes read so far remain in `into`.
    while (done < into.size()) {
        VTRY(const std::size_t n, read(into.subspan(done)));
        if (n == 0) return vbase::err(unexpected_eof(fmt::format("failed to fill whole buffer: {} of {} bytes", done, into.size())));
        done += n;
    }
    return {};
}

// Appends to what `out` already holds. For a source of 100 bytes the vector grows to 65536,
// shrinks to 100, grows once more for the read that returns 0, and ends at 100.
IoResult<void> ByteSource::read_to_end(std::vector<std::uint8_t>& out) {
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        const std::size_t old_size = out.size();
        // Grow by what arrives, never by a size somebody claimed.
        out.resize(old_size + kChunk);
        auto n = read(std::span(out).subspan(old_size));
        if (!n) {
            // Drops only the unused chunk: data from earlier successful reads stays in `out` along
            // with the error.
            out.resize(old_size);
            return vbase::err(std::move(n).error());
        }
        out.resize(old_size + *n);
        if (*n == 0) return {};
    }
}

IoResult<void> SeekableStream::rewind() {
    VTRY_VOID(seek(SeekFrom::start(0)));
    return {};
}

// Seeking by 0 from the current place moves nothing and returns where the stream stands.
IoResult<std::uint64_t> SeekableStream::position() { return seek(SeekFrom::current(0)); }

MemoryStream::MemoryStream(MemoryStream&& other) noexcept
    : owned_(std::move(other.owned_)), position_(other.position_) {
    // A moved vector keeps its buffer, so an owning view stays valid; a borrowed one is copied.
    view_ = owned_.empty() ? other.view_ : std::span<const std::uint8_t>(owned_);
    // The old view would still point into the buffer that now belongs to this object, so the
    // source is left as an empty stream at position 0.
    other.view_ = {};
    other.position_ = 0;
}

IoResult<std::size_t> MemoryStream::read(std::span<std::uint8_t> into) {
    // A seek may leave the position past the end. Returning 0 here reports the end and also keeps
    // the unsigned subtraction below from wrapping.
    if (position_ >= view_.size()) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), view_.size() - position_));
    std::memcpy(into.data(), view_.data() + position_, n);
    position_ += n;
    return n;
}

IoResult<std::uint64_t> MemoryStream::seek(SeekFrom to) {
    std::int64_t base = 0;
    switch (to.origin) {
        // An offset from the start replaces the position without any check; one past the end is
        // accepted.
        case SeekFrom::Origin::Start: position_ = static_cast<std::uint64_t>(to.offset); return position_;
        case SeekFrom::Origin::End: base = static_cast<std::int64_t>(view_.size()); break;
        case SeekFrom::Origin::Current: base = static_cast<std::int64_t>(position_); break;
    }
    // With 100 bytes, End - 30 gives 70, while End - 101 is refused because 101 exceeds the base
    // of 100. A refused seek leaves the position unchanged.
    if (to.offset < 0 && -to.offset > base)
        return vbase::err(IoError{IoErrorKind::InvalidInput, "invalid seek to a negative position", {}});
    position_ = static_cast<std::uint64_t>(base + to.offset);
    return position_;
}

IoResult<std::span<const std::uint8_t>> ByteCursor::take(std::uint64_t n) {
    // Comparing with what is left, instead of adding n to the position, means a huge n taken from
    // a file cannot wrap around. On failure the cursor does not move.
    if (n > remaining())
        return vbase::err(unexpected_eof(fmt::format("{} bytes needed at offset {}, {} left", n, position_, remaining())));
    const auto out = bytes_.subspan(static_cast<std::size_t>(position_), static_cast<std::size_t>(n));
    position_ += n;
    return out;
}

// Goes through `take`, so skipping beyond the end fails at once, unlike a stream seek.
IoResult<void> ByteCursor::skip(std::uint64_t n) {
    VTRY_VOID(take(n));
    return {};
}

template <typename U>
IoResult<U> ByteCursor::read_unsigned(bool big_endian) {
    VTRY(const auto bytes, take(sizeof(U)));
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        // Bytes are combined from the most significant down, whichever order they are stored in.
        // For little-endian 34 12, index 1 is taken first: 0x12, then 0x1234.
        const std::size_t index = big_endian ? i : sizeof(U) - 1 - i;
        value = static_cast<U>((value << 8) | bytes[index]);
    }
    return value;
}

IoResult<std::uint8_t> ByteCursor::read_u8() { return read_unsigned<std::uint8_t>(true); }
// Signed reads take the unsigned value of the same width and reinterpret it as two's complement,
// so the 16-bit 0xFFFE becomes -2.
IoResult<std::int8_t> ByteCursor::read_i8() {
    VTRY(const auto v, read_u8());
    return static_cast<std::int8_t>(v);
}
IoResult<std::uint16_t> ByteCursor::read_u16_be() { return read_unsigned<std::uint16_t>(true); }
IoResult<std::uint16_t> ByteCursor::read_u16_le() { return read_unsigned<std::uint16_t>(false); }
IoResult<std::int16_t> ByteCursor::read_i16_be() {
    VTRY(const auto v, read_u16_be());
    return static_cast<std::int16_t>(v);
}
IoResult<std::int16_t> ByteCursor::read_i16_le() {
    VTRY(const auto v, read_u16_le());
    return static_cast<std::int16_t>(v);
}
IoResult<std::uint32_t> ByteCursor::read_u32_be() { return read_unsigned<std::uint32_t>(true); }
IoResult<std::uint32_t> ByteCursor::read_u32_le() { return read_unsigned<std::uint32_t>(false); }
IoResult<std::int32_t> ByteCursor::read_i32_be() {
    VTRY(const auto v, read_u32_be());
    return static_cast<std::int32_t>(v);
}
IoResult<std::int32_t> ByteCursor::read_i32_le() {
    VTRY(const auto v, read_u32_le());
    return static_cast<std::int32_t>(v);
}
IoResult<std::uint64_t> ByteCursor::read_u64_be() { return read_unsigned<std::uint64_t>(true); }
IoResult<std::uint64_t> ByteCursor::read_u64_le() { return read_unsigned<std::uint64_t>(false); }
IoResult<std::int64_t> ByteCursor::read_i64_be() {
    VTRY(const auto v, read_u64_be());
    return static_cast<std::int64_t>(v);
}
IoResult<std::int64_t> ByteCursor::read_i64_le() {
    VTRY(const auto v, read_u64_le());
    return static_cast<std::int64_t>(v);
}
// Floats are the integer's bits taken unchanged, so NaN and infinity pass through to the caller.
IoResult<float> ByteCursor::read_f32_be() {
    VTRY(const auto v, read_u32_be());
    return std::bit_cast<float>(v);
}
IoResult<float> ByteCursor::read_f32_le() {
    VTRY(const auto v, read_u32_le());
    return std::bit_cast<float>(v);
}
IoResult<double> ByteCursor::read_f64_be() {
    VTRY(const auto v, read_u64_be());
    return std::bit_cast<double>(v);
}
IoResult<double> ByteCursor::read_f64_le() {
    VTRY(const auto v, read_u64_le());
    return std::bit_cast<double>(v);
}

// The pointer needs four readable bytes but no alignment. Widening the top byte before the shift
// by 24 keeps it out of the sign bit of a plain int.
std::uint32_t load_u32_be(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t load_u64_be(const std::uint8_t* p) {
    return (std::uint64_t{load_u32_be(p)} << 32) | load_u32_be(p + 4);
}
std::uint32_t load_u32_le(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
// The low half is stored first here, so the upper 32 bits come from `p + 4`.
std::uint64_t load_u64_le(const std::uint8_t* p) {
    return (std::uint64_t{load_u32_le(p + 4)} << 32) | load_u32_le(p);
}
// Writes the lowest byte last in memory but first in time, shifting the value down after each:
// 0x01020304 is stored as 01 02 03 04.
void store_u32_be(std::uint8_t* p, std::uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}
void store_u64_be(std::uint8_t* p, std::uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

}  // namespace motilog
