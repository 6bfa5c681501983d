#include "motilog/util/mp4.hpp"

#include "motilog/util/text.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

namespace motilog::util {

namespace {

constexpr std::string_view kLogTarget = "motilog::util";
constexpr std::uint64_t kGiB = 1ULL << 30;
// The most an Insta360 trailer may add to the bytes read at each end. Real trailers hold
// tens of MiB of records; a damaged size field (up to 4 GiB) would otherwise ask for
// gigabytes of a multi-GiB file.
constexpr std::uint64_t kMaxTrailerBytes = kGiB;
constexpr std::size_t kTrailerProbe = 72;
constexpr std::string_view kInsta360Signature = "8db42d694ccc418790edff439fe026bf";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t find(std::span<const std::uint8_t> haystack, std::string_view needle, std::size_t from) {
    if (from >= haystack.size()) return std::string_view::npos;
    const auto n = as_bytes(needle);
    const auto found = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), n.begin(), n.end());
    return found == haystack.end() ? std::string_view::npos : static_cast<std::size_t>(found - haystack.begin());
}

// Reads until `into` is full or the stream ends; the count of bytes read.
IoResult<std::size_t> read_fully(SeekableStream& stream, std::span<std::uint8_t> into) {
    std::size_t total = 0;
    while (total < into.size()) {
        VTRY(const std::size_t n, stream.read(into.subspan(total)));
        if (n == 0) break;
        total += n;
    }
    return total;
}

// A box type of four bytes that each, as a signed byte, exceed 13.
bool valid_box_type(const std::array<std::uint8_t, 4>& type) {
    return std::all_of(type.begin(), type.end(), [](std::uint8_t b) { return static_cast<std::int8_t>(b) > 13; });
}

}  // namespace

IoResult<std::vector<std::uint8_t>> read_head_and_tail(SeekableStream& stream, std::uint64_t size, std::uint64_t n) {
    const bool both_ends = n < size && n < size - n;  // 2n < size, without overflow
    // Never more than the stream holds, whatever n a caller derived from the file.
    const std::uint64_t capacity = both_ends ? 2 * n : size;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(capacity));
    } catch (const std::bad_alloc&) {
        return vbase::err(IoError{IoErrorKind::OutOfMemory, "no room for " + std::to_string(capacity) + " bytes", {}});
    }
    VTRY_VOID(stream.rewind());
    // A stream may deliver less than asked in one read; what it never delivered is cut off,
    // never handed back as zeros.
    std::size_t total = 0;
    if (both_ends) {
        VTRY(const std::size_t head, read_fully(stream, std::span(buffer).first(static_cast<std::size_t>(n))));
        VTRY_VOID(stream.seek(SeekFrom::end(-static_cast<std::int64_t>(n))));
        VTRY(const std::size_t tail, read_fully(stream, std::span(buffer).subspan(head)));
        total = head + tail;
    } else {
        VTRY(total, read_fully(stream, buffer));
    }
    buffer.resize(total);
    VTRY_VOID(stream.rewind());
    return buffer;
}

IoResult<std::uint64_t> find_valid_mp4_end(SeekableStream& source, std::uint64_t size) {
    std::uint64_t end = 0;
    // Walks box headers until one is incomplete, malformed or reaches past the end.
    const auto walk = [&]() -> IoResult<void> {
        for (;;) {
            VTRY(const std::uint64_t start, source.position());
            if (start >= size) return {};
            std::array<std::uint8_t, 8> field{};
            VTRY_VOID(source.read_exact(std::span(field).first(4)));
            const std::uint32_t s = load_u32_be(field.data());
            std::array<std::uint8_t, 4> type{};
            const bool type_read = source.read_exact(type).has_value();
            if (!type_read && s != 1) return {};
            std::uint64_t length = s;
            if (s == 1) {
                VTRY_VOID(source.read_exact(field));
                length = load_u64_be(field.data());
            }
            if (!type_read || !valid_box_type(type)) return {};
            // A size of 0 ("to the end of the file") would stand the walk still: it ends the
            // walk before it. Any other size, even one below the header's, moves it on.
            if (length == 0) return {};
            if (length > size || start > size - length) return {};
            const std::uint64_t box_end = start + length;
            VTRY_VOID(source.seek(SeekFrom::start(box_end)));
            end = box_end;
        }
    };
    auto walked = walk();
    VTRY_VOID(source.rewind());
    if (!walked) return vbase::err(std::move(walked).error());
    return end;
}

void patch_zero_timescale(std::span<std::uint8_t> bytes) {
    std::size_t offset = 0;
    for (;;) {
        const std::size_t m = find(bytes, "mdhd", offset);
        if (m == std::string_view::npos) return;
        // A version-0 media header is followed by the handler box at m + 32, whose counted
        // name text starts at m + 61; every index used lies below m + 70.
        if (bytes.size() > m + 70 && std::memcmp(bytes.data() + m + 32, "hdlr", 4) == 0) {
            const auto name_bytes = bytes.subspan(m + 61, 9);
            const std::string_view name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
            const std::uint8_t version = bytes[m + 4];
            const std::size_t at = m + (version == 1 ? 24 : 16);
            if ((version == 0 || version == 1) && load_u32_be(bytes.data() + at) == 0) {
                const std::uint32_t patched = name == "GoPro AAC" ? 48000 : name == "GoPro MET" ? 1000 : 0;
                VLOG_WARN(kLogTarget, "Track {} timescale is 0, trying patching it to {}", utf8_lossy(name_bytes), patched);
                if (patched != 0) store_u32_be(bytes.data() + at, patched);
            }
        }
        offset = m + 4;
    }
}

IoResult<std::size_t> LimitedPatchingReader::read(std::span<std::uint8_t> into) {
    VTRY(const std::size_t n, inner_.read(into));
    patch_zero_timescale(into);
    bytes_read_ += n;
    if (bytes_read_ > limit_) return n - static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_read_ - limit_));
    return n;
}

namespace detail {

namespace {

// The most of a file's other top-level boxes held in memory, a small multiple of any real
// movie box: beyond it the boxes are parsed from the stream instead.
constexpr std::uint64_t kMaxKeptBoxBytes = 64 * kMiB;

bool is_media_or_filler(const std::array<std::uint8_t, 4>& type) {
    return std::memcmp(type.data(), "mdat", 4) == 0 || std::memcmp(type.data(), "free", 4) == 0 ||
           std::memcmp(type.data(), "skip", 4) == 0;
}

// The complete, well-formed top-level boxes of the stream, walked by seeking, with every
// media data and filler box cut to its header (its size field saying so); none when the
// other boxes would hold more than `kMaxKeptBoxBytes`. The stream is left at offset 0.
IoResult<std::optional<std::vector<std::uint8_t>>> boxes_without_media_data(SeekableStream& stream, std::uint64_t size) {
    std::vector<std::uint8_t> out;
    std::uint64_t start = 0;
    VTRY_VOID(stream.rewind());
    while (start < size && size - start >= 8) {
        VTRY_VOID(stream.seek(SeekFrom::start(start)));
        std::array<std::uint8_t, 16> header{};
        if (!stream.read_exact(std::span(header).first(8))) break;
        const std::uint32_t s = load_u32_be(header.data());
        std::array<std::uint8_t, 4> type{};
        std::memcpy(type.data(), header.data() + 4, 4);
        std::uint64_t length = s;
        std::size_t header_size = 8;
        if (s == 1) {
            if (!stream.read_exact(std::span(header).subspan(8))) break;
            length = load_u64_be(header.data() + 8);
            header_size = 16;
        }
        if (!valid_box_type(type) || length < header_size || length > size - start) break;
        if (is_media_or_filler(type)) {
            if (header_size == 16)
                store_u64_be(header.data() + 8, 16);
            else
                store_u32_be(header.data(), 8);
            out.insert(out.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(header_size));
        } else {
            if (length > kMaxKeptBoxBytes || out.size() > kMaxKeptBoxBytes - length) {
                VTRY_VOID(stream.rewind());
                return std::optional<std::vector<std::uint8_t>>{};
            }
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(length));
            std::memcpy(out.data() + at, header.data(), header_size);
            if (!stream.read_exact(std::span(out).subspan(at + header_size))) {
                out.resize(at);
                break;
            }
        }
        start += length;
    }
    VTRY_VOID(stream.rewind());
    return std::optional<std::vector<std::uint8_t>>{std::move(out)};
}

}  // namespace

std::uint64_t head_and_tail_length(std::uint64_t size, std::optional<std::uint32_t> trailer_size) {
    std::uint64_t mib = size <= 5 * kGiB ? 15 : size <= 30 * kGiB ? 40 : size <= 60 * kGiB ? 180 : size <= 100 * kGiB ? 220 : 500;
    if (trailer_size) {
        // A trailer cannot be larger than its file, nor than any real trailer; without the
        // clamps a damaged size field asks for gigabytes before anything is read.
        const std::uint64_t trailer = std::min<std::uint64_t>({*trailer_size, size, kMaxTrailerBytes});
        mib += static_cast<std::uint64_t>(std::ceil(static_cast<float>(trailer) / 1024.0f / 1024.0f));
    }
    return mib * kMiB;
}

std::optional<std::uint64_t> end_before_trailing_bytes(SeekableStream& stream, std::uint64_t size) {
    if (!stream.rewind()) return std::nullopt;
    const auto end = find_valid_mp4_end(stream, size);
    if (!end || *end == 0 || *end >= size) return std::nullopt;
    return *end;
}

IoResult<std::optional<std::vector<std::uint8_t>>> whole_short_stream(SeekableStream& stream, std::uint64_t size) {
    VTRY(std::vector<std::uint8_t> bytes, read_head_and_tail(stream, size, size));
    // Bytes past the stated size: the stream is not the short one it was said to be.
    VTRY_VOID(stream.seek(SeekFrom::start(bytes.size())));
    std::uint8_t probe = 0;
    VTRY(const std::size_t more, stream.read(std::span(&probe, 1)));
    VTRY_VOID(stream.rewind());
    if (more != 0) return std::optional<std::vector<std::uint8_t>>{};
    patch_zero_timescale(bytes);
    return std::optional(std::move(bytes));
}

IoResult<Mp4Source> plan_mp4_without_mdat(SeekableStream& stream, std::uint64_t size) {
    if (size <= kWholeParseLimit) return Mp4Source{};

    std::array<std::uint8_t, kTrailerProbe> last{};
    VTRY_VOID(stream.seek(SeekFrom::end(-static_cast<std::int64_t>(kTrailerProbe))));
    VTRY_VOID(stream.read_exact(last));
    std::optional<std::uint32_t> trailer_size;
    if (std::memcmp(last.data() + 40, kInsta360Signature.data(), 32) == 0) trailer_size = load_u32_le(last.data() + 32);
    const std::uint64_t n = head_and_tail_length(size, trailer_size);

    VTRY_VOID(stream.rewind());
    VTRY(std::vector<std::uint8_t> buffer, read_head_and_tail(stream, size, n));
    const std::size_t i = find(buffer, "mdat", 0);
    if (i == std::string_view::npos) return Mp4Source{};

    const std::uint64_t omitted = size - buffer.size();
    if (i < 4) return vbase::err(unexpected_eof("mdat size field before the start of the buffer"));
    const std::uint32_t s = load_u32_be(buffer.data() + i - 4);
    std::uint64_t declared = s;
    bool adjusted = false;
    if (s != 1) {
        if (s >= omitted) {
            store_u32_be(buffer.data() + i - 4, static_cast<std::uint32_t>(s - omitted));
            adjusted = true;
        }
    } else {
        if (buffer.size() - i < 12) return vbase::err(unexpected_eof("mdat 64-bit size past the end of the buffer"));
        declared = load_u64_be(buffer.data() + i + 4);
        if (declared >= omitted) {
            store_u64_be(buffer.data() + i + 4, declared - omitted);
            adjusted = true;
        }
    }

    if (adjusted) {
        const std::uint64_t length = buffer.size();
        auto memory = MemoryStream::borrowing(buffer);
        if (auto end = find_valid_mp4_end(memory, length); end && *end < length) {
            VLOG_WARN(kLogTarget, "Garbage found at the end of the file, removing {} bytes from the end.", length - *end);
            buffer.resize(static_cast<std::size_t>(*end));
        }
        patch_zero_timescale(buffer);
        return Mp4Source{Mp4Source::Kind::Buffer, std::move(buffer), 0};
    }

    // The left-out middle is larger than the mdat box, so the shortened buffer cannot stand
    // for the file: parse the file itself up to its last complete box, its media data and
    // filler boxes left out unread.
    VLOG_WARN(kLogTarget, "Reading full mp4 {} {} {} {}", omitted, declared, size, buffer.size());
    buffer = {};
    VTRY(std::optional<std::vector<std::uint8_t>> boxes, boxes_without_media_data(stream, size));
    if (boxes) {
        patch_zero_timescale(*boxes);
        return Mp4Source{Mp4Source::Kind::Buffer, std::move(*boxes), 0};
    }
    if (auto end = find_valid_mp4_end(stream, size)) return Mp4Source{Mp4Source::Kind::LimitedStream, {}, *end};
    return Mp4Source{};
}

}  // namespace detail

}  // namespace motilog::util
