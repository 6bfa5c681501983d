// The block-parallel compressor against zlib's own single pass (compress2): the same bytes
// for input within one block, a stream that zlib's uncompress reads back (header and Adler-32
// checked) and of nearly the same size beyond, and the same stream on any number of threads.
#include "vantorix_core/util/zlib_stream.hpp"
#include "vbase/pool.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using vantorix_core::util::zlib_deflate;
using vantorix_core::util::zlib_inflate;

constexpr std::size_t kMiB = 1 << 20;

// Sensor-like bytes: small noisy values with repeats that reach across block boundaries.
Bytes sample_bytes(std::size_t n) {
    std::mt19937_64 random(n);
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = (i % 4096 < 2048 && i >= 20000) ? bytes[i - 20000] : static_cast<std::uint8_t>(random() % 24);
    }
    return bytes;
}

Bytes zlib_single_pass(const Bytes& input, int level) {
    uLongf size = compressBound(input.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, input.data(), input.size(), level), Z_OK);
    out.resize(size);
    return out;
}

Bytes zlib_uncompress(const Bytes& stream, std::size_t size) {
    Bytes out(size + 1);
    uLongf written = out.size();
    EXPECT_EQ(uncompress(out.data(), &written, stream.data(), stream.size()), Z_OK);
    out.resize(written);
    return out;
}

TEST(ZlibDeflate, MatchesZlibWithinABlockAndReadsBackBeyond) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17}) {
        const Bytes input = sample_bytes(size);
        for (const int level : {1, 6, 9, Z_DEFAULT_COMPRESSION}) {
            SCOPED_TRACE(testing::Message() << size << " bytes at level " << level);
            const auto stream = zlib_deflate(input, level);
            ASSERT_TRUE(stream);
            const Bytes reference = zlib_single_pass(input, level);
            if (size <= kMiB) {
                EXPECT_EQ(*stream, reference);
            } else {
                EXPECT_EQ((*stream)[0], reference[0]);
                EXPECT_EQ((*stream)[1], reference[1]);
                // Each block starts with the window before it, so little is lost.
                EXPECT_LT(static_cast<double>(stream->size()), 1.005 * static_cast<double>(reference.size()));
            }
            EXPECT_EQ(zlib_uncompress(*stream, size), input);
            EXPECT_EQ(zlib_inflate(*stream, size).value(), input);
        }
    }
}

TEST(ZlibDeflate, SameStreamOnOneThread) {
    const Bytes input = sample_bytes(5 * kMiB + 3);
    const auto parallel = zlib_deflate(input, 9);
    const auto serial = vbase::pool::with_max_threads(1, [&] { return zlib_deflate(input, 9); });
    ASSERT_TRUE(parallel && serial);
    EXPECT_EQ(*parallel, *serial);
}

TEST(ZlibDeflate, RefusesLevelsZlibDoesNotHave) {
    for (const int level : {-2, 10}) EXPECT_FALSE(zlib_deflate(sample_bytes(10), level)) << level;
}

}  // namespace
