// The buffered reader over seekable streams and forward-only sources: what it asks of the
// inner stream, and that it gives the same bytes whatever the inner reads return.
#include "motilog/util/buffered_stream.hpp"

#include "support/byte_writer.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using motilog::IoErrorKind;
using motilog::IoResult;
using motilog::MemoryStream;
using motilog::SeekableStream;
using motilog::SeekFrom;
using motilog::testing::Bytes;
using motilog::testing::ByteWriter;
using motilog::util::BufferedReader;

// Counts what is asked of a memory stream, and returns at most `chunk` bytes per read.
class CountingStream final : public SeekableStream {
public:
    CountingStream(Bytes bytes, std::size_t chunk) : memory_(std::move(bytes)), chunk_(chunk) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        ++reads;
        return memory_.read(into.first(std::min(into.size(), chunk_)));
    }
    IoResult<std::uint64_t> seek(SeekFrom to) override {
        ++seeks;
        return memory_.seek(to);
    }
    int reads = 0;
    int seeks = 0;

private:
    MemoryStream memory_;
    std::size_t chunk_;
};

// 1000 little-endian u32 records holding their index.
Bytes records() {
    ByteWriter w;
    for (std::uint32_t i = 0; i < 1000; ++i) w.u32_le(i);
    return w.take();
}

std::uint32_t record_at(SeekableStream& stream, std::uint64_t index) {
    EXPECT_EQ(*stream.seek(SeekFrom::start(index * 4)), index * 4);
    std::uint8_t b[4] = {};
    EXPECT_TRUE(stream.read_exact(b));
    return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
}

TEST(BufferedStream, SeeksInsideTheBufferAskNothingOfTheInnerStream) {
    CountingStream inner(records(), 1 << 20);
    BufferedReader buffered(inner, 64);  // 16 records

    EXPECT_EQ(record_at(buffered, 0), 0u);
    EXPECT_EQ(inner.reads, 1);
    const int seeks_after_first = inner.seeks;  // the starting position, asked once
    // Forward and backward within the 64 bytes held.
    EXPECT_EQ(record_at(buffered, 9), 9u);
    EXPECT_EQ(record_at(buffered, 3), 3u);
    EXPECT_EQ(record_at(buffered, 15), 15u);
    EXPECT_EQ(*buffered.position(), 64u);
    EXPECT_EQ(*buffered.seek(SeekFrom::current(-60)), 4u);
    EXPECT_EQ(inner.reads, 1);
    EXPECT_EQ(inner.seeks, seeks_after_first);

    // The end of the buffer is inside it too; the next read refills.
    EXPECT_EQ(record_at(buffered, 16), 16u);
    EXPECT_EQ(inner.reads, 2);
    EXPECT_EQ(inner.seeks, seeks_after_first);

    // Beyond it, forward and backward: one inner seek and one read each.
    EXPECT_EQ(record_at(buffered, 500), 500u);
    EXPECT_EQ(inner.reads, 3);
    EXPECT_EQ(inner.seeks, seeks_after_first + 1);
    EXPECT_EQ(record_at(buffered, 2), 2u);
    EXPECT_EQ(inner.reads, 4);
    EXPECT_EQ(inner.seeks, seeks_after_first + 2);
    EXPECT_EQ(record_at(buffered, 5), 5u);
    EXPECT_EQ(inner.reads, 4);

    // From the end goes to the inner stream.
    EXPECT_EQ(*buffered.seek(SeekFrom::end(-4)), 3996u);
    std::uint8_t b[4] = {};
    ASSERT_TRUE(buffered.read_exact(b));
    EXPECT_EQ(b[0] | b[1] << 8, 999);
    EXPECT_EQ(*buffered.position(), 4000u);
}

TEST(BufferedStream, PositionIsTheInnerPositionLessTheUnreadBytes) {
    CountingStream inner(records(), 1 << 20);
    ASSERT_TRUE(inner.seek(SeekFrom::start(100)));
    BufferedReader buffered(inner, 64);
    std::uint8_t b[10] = {};
    ASSERT_TRUE(buffered.read_exact(b));
    EXPECT_EQ(b[0], 25);  // record 25 starts at byte 100
    EXPECT_EQ(*buffered.position(), 110u);
    EXPECT_EQ(*inner.position(), 164u);
    // A read as large as the buffer goes around it.
    std::vector<std::uint8_t> large(200);
    ASSERT_TRUE(buffered.read_exact(large));
    EXPECT_EQ(*buffered.position(), 310u);
    EXPECT_EQ(*buffered.seek(SeekFrom::current(-2)), 308u);
    ASSERT_TRUE(buffered.read_exact(std::span(b, 2)));
    EXPECT_EQ(b[0], 77);  // record 77 starts at byte 308
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(*buffered.seek(SeekFrom::current(2)), 312u);
    ASSERT_TRUE(buffered.read_exact(std::span(b, 1)));
    EXPECT_EQ(b[0], 78);
}

TEST(BufferedStream, OneByteReadsGiveTheSameBytes) {
    const Bytes bytes = records();
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{8192}}) {
        SCOPED_TRACE(capacity);
        CountingStream inner(bytes, 1);
        BufferedReader buffered(inner, capacity);
        // Reads of mixed sizes, some seeks back and ahead, then the rest to the end.
        Bytes got;
        std::size_t step = 1;
        while (got.size() < 2000) {
            std::vector<std::uint8_t> part(step);
            ASSERT_TRUE(buffered.read_exact(part));
            got.insert(got.end(), part.begin(), part.end());
            step = step % 13 + 1;
        }
        ASSERT_EQ(*buffered.seek(SeekFrom::current(-1000)), got.size() - 1000);
        got.resize(got.size() - 1000);
        ASSERT_TRUE(buffered.read_to_end(got));
        EXPECT_EQ(got, bytes);
        // read_exact past the end is an UnexpectedEof error.
        std::uint8_t b[1];
        auto past = buffered.read_exact(b);
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error().kind, IoErrorKind::UnexpectedEof);
    }
}

// After a seek that left the buffer a limited refill reads only what was asked for; in a
// dense run (no such seek, or a move inside the buffer since) the limit goes unused.
TEST(BufferedStream, LimitedRefillsFollowOnlyALongSkip) {
    CountingStream inner(records(), 1 << 20);
    BufferedReader buffered(inner, 64);
    const auto inner_at = [&] { return *inner.position(); };

    buffered.limit_next_refill(8);
    EXPECT_EQ(record_at(buffered, 0), 0u);
    EXPECT_EQ(inner_at(), 64u);  // no skip yet: a whole buffer

    buffered.limit_next_refill(8);
    EXPECT_EQ(record_at(buffered, 500), 500u);
    EXPECT_EQ(inner_at(), 2008u);  // 8 bytes at 2000
    // Still after the skip: the next limit holds, and a read larger than it wins.
    buffered.limit_next_refill(2);
    std::uint8_t b[12] = {};
    ASSERT_TRUE(buffered.read_exact(std::span(b, 6)));
    EXPECT_EQ(inner_at(), 2010u);  // 4 from the buffer, then the 2 asked for
    buffered.limit_next_refill(1);
    ASSERT_TRUE(buffered.read_exact(std::span(b, 10)));
    EXPECT_EQ(inner_at(), 2020u);
    // A position query keeps the state; without a limit a refill is whole.
    EXPECT_EQ(*buffered.position(), 2020u);
    ASSERT_TRUE(buffered.read_exact(std::span(b, 4)));
    EXPECT_EQ(inner_at(), 2084u);
    EXPECT_EQ(b[0] | b[1] << 8, 505);

    // A move inside the buffer ends the sparse state: the limit goes unused.
    EXPECT_EQ(record_at(buffered, 510), 510u);
    buffered.limit_next_refill(4);
    EXPECT_EQ(record_at(buffered, 521), 521u);
    EXPECT_EQ(inner_at(), 2148u);
    // A seek from the end leaves the buffer as well.
    ASSERT_TRUE(buffered.seek(SeekFrom::end(-8)));
    buffered.limit_next_refill(4);
    ASSERT_TRUE(buffered.read_exact(std::span(b, 4)));
    EXPECT_EQ(inner_at(), 3996u);
    EXPECT_EQ(b[0] | b[1] << 8, 998);
}

TEST(BufferedStream, RefusesNegativePositionsAndForwardOnlySeeksOutsideTheBuffer) {
    CountingStream inner(records(), 1 << 20);
    BufferedReader buffered(inner, 64);
    std::uint8_t b[8] = {};
    ASSERT_TRUE(buffered.read_exact(b));
    auto negative = buffered.seek(SeekFrom::current(-9));
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(*buffered.position(), 8u);

    MemoryStream memory(records());
    motilog::ByteSource& forward = memory;
    BufferedReader over_source(forward, 16);
    ASSERT_TRUE(over_source.read_exact(b));
    EXPECT_EQ(*over_source.seek(SeekFrom::start(2)), 2u);
    EXPECT_EQ(*over_source.seek(SeekFrom::current(14)), 16u);
    auto outside = over_source.seek(SeekFrom::start(17));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, IoErrorKind::Unsupported);
    EXPECT_EQ(over_source.seek(SeekFrom::end(0)).error().kind, IoErrorKind::Unsupported);
}

}  // namespace
