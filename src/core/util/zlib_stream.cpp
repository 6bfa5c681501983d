#include "vantorix_core/util/zlib_stream.hpp"

#include "vbase/pool.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

namespace vantorix_core::util {

namespace {

constexpr std::size_t kChunk = 32 * 1024;

// Input of one compressed block. Each block but the last ends on a byte boundary with an
// empty stored block, and starts with the 32 KiB before it as its dictionary, so that the
// blocks together are one DEFLATE stream that compresses nearly as well as one pass. A
// record within one block compresses byte for byte as zlib's own single pass.
constexpr std::size_t kDeflateBlock = 1 << 20;
constexpr std::size_t kDeflateWindow = 32 * 1024;

// Raw DEFLATE data of one block.
std::optional<std::vector<std::uint8_t>> deflate_block(std::span<const std::uint8_t> input,
                                                       std::span<const std::uint8_t> dictionary, int level,
                                                       bool last) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    struct End {
        z_stream* s;
        ~End() { deflateEnd(s); }
    } end{&stream};
    if (!dictionary.empty() &&
        deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
        return std::nullopt;
    }

    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, kChunk> staging{};
    std::size_t consumed = 0;
    const int finish = last ? Z_FINISH : Z_SYNC_FLUSH;
    try {
        for (;;) {
            if (stream.avail_in == 0 && consumed < input.size()) {
                const std::size_t n = std::min(kChunk, input.size() - consumed);
                stream.next_in = const_cast<Bytef*>(input.data() + consumed);
                stream.avail_in = static_cast<uInt>(n);
                consumed += n;
            }
            const bool all_in = consumed == input.size() && stream.avail_in == 0;
            stream.next_out = staging.data();
            stream.avail_out = static_cast<uInt>(staging.size());
            const int status = deflate(&stream, all_in ? finish : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return std::nullopt;
            out.insert(out.end(), staging.begin(), staging.end() - stream.avail_out);
            if (status == Z_STREAM_END) return out;
            // A flush is complete once it leaves room in the output.
            if (!last && all_in && stream.avail_out != 0) return out;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// One stream of the framing that `window_bits` selects. With `whole`, the stream must end
// exactly where `compressed` ends. Room for `expected` bytes (at most `max_output`) is taken
// at once.
vbase::Result<std::vector<std::uint8_t>, InflateError> inflate_stream(std::span<const std::uint8_t> compressed,
                                                                       std::size_t max_output, int window_bits,
                                                                       bool whole, std::size_t expected = 0) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) return vbase::err(InflateError::OutOfMemory);
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    std::vector<std::uint8_t> out;
    try {
        out.reserve(std::min(expected, max_output));
    } catch (const std::bad_alloc&) {
        return vbase::err(InflateError::OutOfMemory);
    }
    std::array<std::uint8_t, kChunk> staging{};
    std::size_t consumed = 0;
    try {
        for (;;) {
            if (stream.avail_in == 0 && consumed < compressed.size()) {
                const std::size_t n = std::min(kChunk, compressed.size() - consumed);
                stream.next_in = const_cast<Bytef*>(compressed.data() + consumed);
                stream.avail_in = static_cast<uInt>(n);
                consumed += n;
            }
            stream.next_out = staging.data();
            stream.avail_out = static_cast<uInt>(staging.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = staging.size() - stream.avail_out;
            if (status == Z_MEM_ERROR) return vbase::err(InflateError::OutOfMemory);
            if (status != Z_OK && status != Z_STREAM_END) {
                // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR, and Z_BUF_ERROR: no progress is
                // possible because the input ended before the stream did.
                return vbase::err(InflateError::Corrupt);
            }
            if (produced > max_output - out.size()) return vbase::err(InflateError::TooLarge);
            // Doubling past the limit would hold twice what the limit allows while it copies.
            if (produced > out.capacity() - out.size()) {
                out.reserve(std::min(max_output, std::max(out.size() + produced, 2 * out.capacity())));
            }
            out.insert(out.end(), staging.begin(), staging.begin() + static_cast<std::ptrdiff_t>(produced));
            if (status == Z_STREAM_END) {
                if (whole && (stream.avail_in != 0 || consumed != compressed.size())) {
                    return vbase::err(InflateError::Corrupt);
                }
                return out;
            }
        }
    } catch (const std::bad_alloc&) {
        return vbase::err(InflateError::OutOfMemory);
    }
}

}  // namespace

vbase::Result<std::vector<std::uint8_t>, InflateError> zlib_inflate(std::span<const std::uint8_t> compressed,
                                                                     std::size_t max_output) {
    return inflate_stream(compressed, max_output, MAX_WBITS, false);
}

vbase::Result<std::vector<std::uint8_t>, InflateError> gzip_inflate(std::span<const std::uint8_t> compressed,
                                                                     std::size_t max_output) {
    // The trailer's length (modulo 2^32) is what a truthful member inflates to: taken at once,
    // the output holds no more than that while it grows, where doubling would hold up to
    // three times it. A false one costs at most the limit.
    constexpr std::size_t kTrailerBytes = 8;
    std::size_t expected = 0;
    if (compressed.size() >= kTrailerBytes) {
        for (std::size_t i = 0; i < 4; ++i) expected |= std::size_t{compressed[compressed.size() - 1 - i]} << (24 - 8 * i);
    }
    // 16 above the window size selects the gzip header and trailer.
    return inflate_stream(compressed, max_output, MAX_WBITS + 16, true, expected);
}

std::optional<std::vector<std::uint8_t>> zlib_deflate(std::span<const std::uint8_t> bytes, int level) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    if (level < 0 || level > 9) return std::nullopt;

    // Blocks compress on the worker pool; a long clip's record is tens of MB, which takes
    // seconds at level 9 on one thread.
    const std::size_t blocks = std::max<std::size_t>(1, (bytes.size() + kDeflateBlock - 1) / kDeflateBlock);
    struct Piece {
        std::optional<std::vector<std::uint8_t>> data;
        uLong adler = 1;
        std::size_t length = 0;
    };
    const std::vector<Piece> pieces = vbase::pool::ordered_map(blocks, [&](std::size_t i) {
        const std::size_t begin = i * kDeflateBlock;
        const std::size_t length = std::min(kDeflateBlock, bytes.size() - begin);
        const auto input = bytes.subspan(begin, length);
        const auto dictionary = bytes.subspan(begin - std::min(begin, kDeflateWindow), std::min(begin, kDeflateWindow));
        return Piece{deflate_block(input, dictionary, level, i + 1 == blocks),
                     adler32_z(1, input.data(), input.size()), length};
    });

    // The header zlib itself writes: a 32 KiB window, the level's class, no dictionary.
    const int level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8 | level_class << 6;
    header += 31 - header % 31;

    try {
        std::size_t total = 6;
        for (const Piece& piece : pieces) {
            if (!piece.data) return std::nullopt;
            total += piece.data->size();
        }
        std::vector<std::uint8_t> out;
        out.reserve(total);
        out.push_back(static_cast<std::uint8_t>(header >> 8));
        out.push_back(static_cast<std::uint8_t>(header & 0xFF));
        uLong adler = 1;
        for (const Piece& piece : pieces) {
            out.insert(out.end(), piece.data->begin(), piece.data->end());
            adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.length));
        }
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace vantorix_core::util
