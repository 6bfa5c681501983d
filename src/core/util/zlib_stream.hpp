#pragma once
// One-shot zlib (RFC 1950) and gzip (RFC 1952) streams over bytes in memory, staged through
// 32 KiB buffers.
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorix_core::util {

enum class InflateError {
    Corrupt,      // bad header, bad DEFLATE data, a preset dictionary, a checksum mismatch or
                  // a stream that ends early
    TooLarge,     // the output would exceed the caller's limit
    OutOfMemory,  // the output or the inflate state could not be allocated
};

// Inflates one zlib stream from the start of `compressed`, header and Adler-32 verified.
// Bytes after the end of the stream are ignored. At most `max_output` bytes are produced.
vbase::Result<std::vector<std::uint8_t>, InflateError> zlib_inflate(std::span<const std::uint8_t> compressed,
                                                                     std::size_t max_output);

// Inflates one gzip member that fills `compressed` exactly: header, DEFLATE data, and the
// trailer's CRC-32 and length verified. Bytes after the member are Corrupt. At most
// `max_output` bytes are produced.
vbase::Result<std::vector<std::uint8_t>, InflateError> gzip_inflate(std::span<const std::uint8_t> compressed,
                                                                     std::size_t max_output);

// One zlib stream (header, DEFLATE data at `level`, Adler-32), or none when zlib fails or
// the level is not one of 0 … 9 or -1 (zlib's default, 6). Input above 1 MiB is compressed
// in blocks on the worker pool; the stream is the same whatever the number of threads.
std::optional<std::vector<std::uint8_t>> zlib_deflate(std::span<const std::uint8_t> bytes, int level);

}  // namespace vantorix_core::util
