#include "vantorix_core/util/zlib_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

namespace vantorix_core::util {

namespace {

constexpr std::size_t kChunk = 32 * 1024;

// One stream of the framing that `window_bits` selects. With `whole`, the stream must end
// exactly where `compressed` ends.
vbase::Result<std::vector<std::uint8_t>, InflateError> inflate_stream(std::span<const std::uint8_t> compressed,
                                                                       std::size_t max_output, int window_bits,
                                                                       bool whole) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) return vbase::err(InflateError::OutOfMemory);
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    std::vector<std::uint8_t> out;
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
    // 16 above the window size selects the gzip header and trailer.
    return inflate_stream(compressed, max_output, MAX_WBITS + 16, true);
}

std::optional<std::vector<std::uint8_t>> zlib_deflate(std::span<const std::uint8_t> bytes, int level) {
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) return std::nullopt;
    struct End {
        z_stream* s;
        ~End() { deflateEnd(s); }
    } end{&stream};

    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, kChunk> staging{};
    std::size_t consumed = 0;
    try {
        for (;;) {
            if (stream.avail_in == 0 && consumed < bytes.size()) {
                const std::size_t n = std::min(kChunk, bytes.size() - consumed);
                stream.next_in = const_cast<Bytef*>(bytes.data() + consumed);
                stream.avail_in = static_cast<uInt>(n);
                consumed += n;
            }
            const int flush = (consumed == bytes.size()) ? Z_FINISH : Z_NO_FLUSH;
            stream.next_out = staging.data();
            stream.avail_out = static_cast<uInt>(staging.size());
            const int status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) return std::nullopt;
            out.insert(out.end(), staging.begin(), staging.end() - stream.avail_out);
            if (status == Z_STREAM_END) return out;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace vantorix_core::util
