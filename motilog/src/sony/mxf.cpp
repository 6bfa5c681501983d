// The MXF packet walk, local sets and ANC data elements.
#include "motilog/sony/mxf.hpp"

#include "motilog/tags_impl/tag_value.hpp"
#include "motilog/util/buffered_stream.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace motilog::sony::mxf {

using vbase::Json;

namespace {

constexpr std::string_view kLogTarget = "motilog::sony::mxf";
constexpr std::size_t kBufferSize = 128 * 1024;
constexpr std::uint64_t kReadChunk = 1 << 20;  // unknown-size streams grow a value by this much a read
constexpr std::uint64_t kKeyAndLength = 16 + 9;  // a key and the longest BER length

// Has the kind that the end test below looks for, so a length beyond the data and a read that runs
// out look alike to callers.
IoError short_read() { return unexpected_eof("failed to fill whole buffer"); }
bool is_end(const IoError& error) { return error.kind == IoErrorKind::UnexpectedEof; }

enum class Next : std::uint8_t { Key, End };

// Byte by byte to the next 06 0E 2B 34, leaving the stream on its first byte; the end of the
// data ends the walk.
IoResult<Next> find_next_key(SeekableStream& stream) {
    std::uint8_t byte = 0;
    while (true) {
        if (auto read = stream.read_exact({&byte, 1}); !read) {
            if (is_end(read.error())) return Next::End;
            return vbase::err(read.error());
        }
        if (byte != kKeyPrefix[0]) continue;
        std::uint8_t rest[3];
        if (auto read = stream.read_exact(rest); !read) {
            // Fewer than three bytes follow, so no key prefix can fit any more.
            if (is_end(read.error())) return Next::End;
            return vbase::err(read.error());
        }
        if (std::memcmp(rest, kKeyPrefix + 1, 3) == 0) {
            // Back over the four bytes read, so that the caller reads the key from its start.
            VTRY_VOID(stream.seek(SeekFrom::current(-4)));
            return Next::Key;
        }
        // Back over three bytes, not four: the search goes on right after the 06 just tried. In 06
        // 06 0E 2B 34 the first 06 fails, and the key at the second is still found.
        VTRY_VOID(stream.seek(SeekFrom::current(-3)));
    }
}

// A first byte below 0x80 is the length itself. Otherwise its low bits count the big-endian bytes
// that follow: 83 00 10 00 gives 4096.
IoResult<std::uint64_t> read_ber_length(SeekableStream& stream) {
    std::uint8_t first = 0;
    VTRY_VOID(stream.read_exact({&first, 1}));
    if (first < 0x80) return std::uint64_t{first};
    const unsigned count = first - 0x80U;
    // More than eight bytes would overrun both the array and the 64-bit result, so they are
    // refused before the read.
    if (count > 8)
        return vbase::err(IoError{IoErrorKind::InvalidData, fmt::format("BER length of {} bytes", count), {}});
    std::uint8_t bytes[8];
    VTRY_VOID(stream.read_exact({bytes, count}));
    std::uint64_t length = 0;
    for (unsigned i = 0; i < count; ++i) length = length << 8 | bytes[i];
    return length;
}

// Big-endian value of at most eight bytes, since with more the leading ones would be shifted out:
// 01 02 gives 258, and an empty span gives 0.
std::uint64_t be(std::span<const std::uint8_t> bytes) {
    std::uint64_t v = 0;
    for (const std::uint8_t b : bytes) v = v << 8 | b;
    return v;
}

// The bytes of the whole 4-byte items at the start of `bytes` that are all zero, 64 bytes a
// step where it can.
std::size_t zero_items(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kStep = 64;
    std::size_t n = 0;
    for (; n + kStep <= bytes.size(); n += kStep) {
        std::uint64_t words[kStep / 8];
        std::memcpy(words, bytes.data() + n, kStep);
        // The eight words combine to zero only if all 64 bytes are zero. Otherwise the loop below
        // finds the end of the zeros in steps of four, so the result is a multiple of 4.
        std::uint64_t any = 0;
        for (const std::uint64_t word : words) any |= word;
        if (any != 0) break;
    }
    while (n + 4 <= bytes.size() && bytes[n] == 0 && bytes[n + 1] == 0 && bytes[n + 2] == 0 && bytes[n + 3] == 0) n += 4;
    return n;
}

// How a known item is read: the bytes its value takes and whether they are one integer or, if
// rational, a 4-byte numerator followed by a 4-byte denominator.
struct ItemLayout {
    std::uint16_t tag;
    LocalSetItem item;
    std::uint8_t width;
    bool rational;
};

// No width may exceed 8: the set reader keeps just that much of an item in its window, and the
// integer conversion holds no more. Tags not listed are skipped.
constexpr ItemLayout kItems[] = {
    {0x0202, LocalSetItem::Duration, 8, false},          {0x1502, LocalSetItem::RoundedTimecodeBase, 2, false},
    {0x1501, LocalSetItem::StartTimecode, 8, false},     {0x1503, LocalSetItem::DropFrame, 1, false},
    {0x3001, LocalSetItem::SampleRate, 8, true},         {0x3002, LocalSetItem::ContainerDuration, 8, false},
    {0x3202, LocalSetItem::StoredHeight, 4, false},      {0x3203, LocalSetItem::StoredWidth, 4, false},
    {0x3204, LocalSetItem::SampledHeight, 4, false},     {0x3205, LocalSetItem::SampledWidth, 4, false},
    {0x3206, LocalSetItem::SampledXOffset, 4, false},    {0x3207, LocalSetItem::SampledYOffset, 4, false},
    {0x3208, LocalSetItem::DisplayHeight, 4, false},     {0x3209, LocalSetItem::DisplayWidth, 4, false},
    {0x320A, LocalSetItem::DisplayXOffset, 4, false},    {0x320B, LocalSetItem::DisplayYOffset, 4, false},
    {0x320E, LocalSetItem::AspectRatio, 8, true},        {0x3306, LocalSetItem::ColorRange, 4, false},
};

}  // namespace

bool is_picture_descriptor(const Key& key) {
    // Shares its first 14 bytes with the source clip key; byte 14 then tells the kinds of
    // descriptor apart, and the last byte must be 0.
    if (std::memcmp(key.data(), kSourceClipKey.data(), 14) != 0 || key[15] != 0x00) return false;
    switch (key[14]) {
        case 0x27: case 0x28: case 0x29: case 0x51: case 0x5F: return true;
        default: return false;
    }
}

// A size of 0 means that the stream's length is unknown. With a known size, the length is checked
// before memory is set aside for it.
IoResult<std::vector<std::uint8_t>> read_value(SeekableStream& stream, std::uint64_t length, std::uint64_t size) {
    if (size != 0) {
        VTRY(const std::uint64_t at, stream.position());
        // Compared by subtraction, since position plus length could wrap around; the first test
        // keeps the subtraction itself from doing so.
        if (at > size || length > size - at) return vbase::err(short_read());
        std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
        VTRY_VOID(stream.read_exact(out));
        return out;
    }
    std::vector<std::uint8_t> out;
    // Here the length cannot be checked beforehand. Growing in steps lets a false one fail at the
    // end of the data, with at most one step allocated beyond it.
    while (out.size() < length) {
        const std::size_t have = out.size();
        out.resize(have + static_cast<std::size_t>(std::min(length - have, kReadChunk)));
        VTRY_VOID(stream.read_exact(std::span(out).subspan(have)));
    }
    return out;
}

// Calls the handler for each packet with the stream at the start of its value. The handler may
// read all, part or none of it, as the walk seeks to the next packet itself. Success does not mean
// that the whole file was seen: a cancel, a stop by the handler or a cut key also ends in success.
IoResult<void> read_packets(SeekableStream& inner, std::uint64_t size, const ProgressCallback& progress,
                            const CancelFlag& cancel, const PacketHandler& handler) {
    util::BufferedReader stream(inner, kBufferSize);
    Key key{};
    while (true) {
        // After a skip past the buffer (a picture), only the next packet's own bytes are
        // read: its key and length, then its value with the key and length after it.
        stream.limit_next_refill(kKeyAndLength);
        VTRY(const std::uint64_t key_offset, stream.position());
        if (!stream.read_exact(key)) return {};
        if (std::memcmp(key.data(), kKeyPrefix, 4) != 0) {
            VLOG_WARN(kLogTarget, "Unknown ID {} at 0x{:08x}", tags_impl::format_hex_bytes(key), key_offset);
            // The search starts after the 16 bytes read as the key: a key that begins inside
            // them is passed over, as the damaged region's.
            VTRY(const Next next, find_next_key(stream));
            if (next == Next::End) return {};
            continue;
        }
        VTRY(const std::uint64_t length, read_ber_length(stream));
        // The sum is capped at the largest 64-bit value, so that a huge length cannot wrap around
        // to a tiny limit.
        stream.limit_next_refill(length + std::min(kKeyAndLength, std::numeric_limits<std::uint64_t>::max() - length));
        // Tested once a packet, before the handler, so a packet already being handled is finished
        // first.
        if (cancel && cancel->load(std::memory_order_relaxed)) return {};
        VTRY(const std::uint64_t value_start, stream.position());
        // The fraction is taken from the value's start and needs a known size; without one, no
        // progress is reported.
        if (size != 0 && progress) progress(static_cast<double>(value_start) / static_cast<double>(size));
        VTRY(const Flow flow, handler(key, length, stream));
        if (flow == Flow::Stop) return {};
        // A value beyond the end of the file leaves nothing to walk.
        if (length > std::numeric_limits<std::int64_t>::max() - value_start) return {};
        // The test above bounds the sum, so it cannot overflow. With an unknown size, the end
        // shows at the next key instead.
        if (size != 0 && value_start + length >= size) return {};
        VTRY_VOID(stream.seek(SeekFrom::start(value_start + length)));
    }
}

// Walks items of a 2-byte tag, a 2-byte length and a value. A tag that occurs twice keeps its last
// value. The stream is left wherever the last window ended, so a caller that reads on must seek.
IoResult<LocalSet> read_local_set(SeekableStream& stream, std::uint64_t n) {
    // Read a window at a time, so that a set of millions of items costs no read call for each.
    constexpr std::uint64_t kWindow = 256 * 1024;
    constexpr std::uint64_t kLongestItem = 4 + 8;  // tag, length and the widest known value
    // Refused before any read, so an absurd length costs nothing.
    if (n > kMaxLocalSetBytes)
        return vbase::err(IoError{IoErrorKind::InvalidData,
                                  fmt::format("A local set of {} bytes, more than a set holds ({})", n,
                                              kMaxLocalSetBytes),
                                  {}});
    VTRY(const std::uint64_t start, stream.position());
    LocalSet out;
    std::vector<std::uint8_t> window;
    std::uint64_t window_at = 0;  // the set's offset of the window's first byte
    std::uint64_t p = 0;
    while (p < n) {
        // One to three bytes left over cannot hold a tag and a length, and make the set an error.
        if (n - p < 4) return vbase::err(short_read());
        // Refills when the widest known item at this offset might cross the window's end. At
        // offset 262140 of a first window of 262144 bytes, 12 more bytes do not fit, so a new
        // window starts at 262140.
        if (p < window_at || p + std::min(kLongestItem, n - p) > window_at + window.size()) {
            window_at = p;
            window.resize(static_cast<std::size_t>(std::min(kWindow, n - p)));
            VTRY_VOID(stream.seek(SeekFrom::start(start + p)));
            VTRY_VOID(stream.read_exact(window));
        }
        const auto item = std::span<const std::uint8_t>(window).subspan(static_cast<std::size_t>(p - window_at));
        if (const std::size_t zeros = zero_items(item)) {
            // Items of tag 0 and length 0, one after the other, as a hole or a zero-filled
            // region reads: passed over at once, as one by one they are.
            p += zeros;
            continue;
        }
        const auto tag = static_cast<std::uint16_t>(be(item.first(2)));
        const auto* layout = std::find_if(std::begin(kItems), std::end(kItems),
                                          [&](const ItemLayout& known) { return known.tag == tag; });
        if (layout == std::end(kItems)) {
            // An unknown item is stepped over by its stored length; if that leads past the set,
            // the loop ends with what was gathered.
            p += 4 + be(item.subspan(2, 2));
            continue;
        }
        // For a known item the table's width, not the stored length, decides both this check and
        // the step to the next item.
        if (n - p - 4 < layout->width) return vbase::err(short_read());
        const auto field = item.subspan(4, layout->width);
        if (layout->rational) {
            // 30000 over 1001 gives about 29.97. A zero denominator gives infinity or NaN, which
            // is stored as null.
            const double quotient = static_cast<double>(be(field.first(4))) / static_cast<double>(be(field.subspan(4)));
            out.insert_or_assign(layout->item, std::isfinite(quotient) ? Json(quotient) : Json(nullptr));
        } else {
            out.insert_or_assign(layout->item, Json(be(field)));
        }
        p += 4 + layout->width;
    }
    return out;
}

IoResult<LocalSet> parse_local_set(std::span<const std::uint8_t> bytes) {
    auto stream = MemoryStream::borrowing(bytes);
    return read_local_set(stream, bytes.size());
}

// Gathers the metadata of the ANC packets with the wanted ID into one run of bytes. The callback
// sees all bytes gathered so far after each such packet; once it returns true, later packets are
// only counted.
IoResult<AncPayload> read_index_table(SeekableStream& stream, std::uint64_t n, const PayloadEnded& ended) {
    constexpr std::uint64_t kHeader = 14;
    constexpr std::uint64_t kIdBytes = 4;  // DID, SDID and two more before the metadata
    if (n < 2) return vbase::err(short_read());
    VTRY(const std::uint64_t start, stream.position());
    std::uint8_t count_bytes[2];
    VTRY_VOID(stream.read_exact(count_bytes));
    const std::uint64_t count = be(count_bytes);
    // Each packet needs at least its header, so an impossible count is refused before the walk.
    // Two bytes of count cannot overflow the product.
    if (count * kHeader > n)
        return vbase::err(IoError{IoErrorKind::InvalidData,
                                  fmt::format("{} ANC packets need {} bytes, the element has {}", count,
                                              count * kHeader, n), {}});
    AncPayload out;
    bool reading = true;
    std::uint64_t p = 2;
    std::uint8_t header[kHeader];
    std::uint8_t id[2];
    for (std::uint64_t k = 0; k < count; ++k) {
        // The array size of the packet before may have moved the offset beyond the end, so that is
        // tested before the subtraction, which would wrap around.
        if (p > n || n - p < kHeader) return vbase::err(short_read());
        VTRY_VOID(stream.seek(SeekFrom::start(start + p)));
        VTRY_VOID(stream.read_exact(header));
        const std::uint64_t samples = be(std::span(header).subspan(4, 2));
        const auto array = static_cast<std::uint32_t>(be(std::span(header).subspan(6, 4)) *
                                                      be(std::span(header).subspan(10, 4)));
        // The array may be longer than its samples, and either may exceed the element. 20 samples
        // in an array of 24 use 20 bytes, of which 16 are metadata after the ID bytes.
        const std::uint64_t used = std::min({samples, std::uint64_t{array}, n - p - kHeader});
        if (used >= kIdBytes) {
            VTRY_VOID(stream.read_exact(id));
            if (id[0] == 0x43 && id[1] == 0x05) {
                // Counted even after reading has stopped, so the total covers the wanted packets
                // that were not read.
                out.whole_bytes += used - kIdBytes;
                if (reading) {
                    // Two of the four ID bytes have been read; this passes over the other two.
                    VTRY_VOID(stream.seek(SeekFrom::current(static_cast<std::int64_t>(kIdBytes - sizeof id))));
                    const std::size_t have = out.bytes.size();
                    out.bytes.resize(have + static_cast<std::size_t>(used - kIdBytes));
                    VTRY_VOID(stream.read_exact(std::span(out.bytes).subspan(have)));
                    // Without a callback, reading goes on to the last packet.
                    reading = !(ended && ended(out.bytes));
                }
            }
        }
        // Moves on by the whole array, padding included, however much of it was used.
        p += kHeader + array;
    }
    return out;
}

// Passes no callback, so the bytes of every wanted packet are returned.
IoResult<std::vector<std::uint8_t>> parse_index_table(std::span<const std::uint8_t> bytes) {
    auto stream = MemoryStream::borrowing(bytes);
    VTRY(AncPayload payload, read_index_table(stream, bytes.size(), {}));
    return std::move(payload.bytes);
}

}  // namespace motilog::sony::mxf
