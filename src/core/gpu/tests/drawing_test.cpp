// The overlay drawing buffer: its size rule and where `put_pixel` writes.
#include "vantorix_core/gpu/drawing.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using vantorix_core::gpu::DrawingBuffer;

// The (row, column) cells that hold a non-zero byte, for a row length of `wc` cells.
std::set<std::pair<std::size_t, std::size_t>> marked(const DrawingBuffer& b, std::size_t wc) {
    std::set<std::pair<std::size_t, std::size_t>> cells;
    for (std::size_t i = 0; i < b.data.size(); ++i) {
        // Row-major: 19210 with a `wc` of 1920 gives {10, 10}. `wc` must be the buffer's own row
        // length, or the cells come out sheared.
        if (b.data[i] != 0) cells.insert({i / wc, i % wc});
    }
    return cells;
}

// Both ends of each range are included, rows before columns: `square(97, 100, 97, 102)` is four
// rows of six cells.
std::set<std::pair<std::size_t, std::size_t>> square(std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
    std::set<std::pair<std::size_t, std::size_t>> cells;
    for (std::size_t r = r0; r <= r1; ++r) {
        for (std::size_t c = c0; c <= c1; ++c) cells.insert({r, c});
    }
    return cells;
}

// Width and height are each the larger of the two sizes given, taken separately: 61 comes from the
// first pair and 50 from the second. The first two totals are already multiples of 16, so only the
// last one shows the rounding.
TEST(DrawingBuffer, SizeRule) {
    const DrawingBuffer hd = DrawingBuffer::for_sizes(1920, 1080, 1280, 720);
    EXPECT_EQ(hd.scale, 1u);
    EXPECT_EQ(hd.data.size(), 1920u * 1080u);
    EXPECT_FALSE(hd.dirty);
    const DrawingBuffer uhd = DrawingBuffer::for_sizes(3840, 2160, 3840, 2160);
    EXPECT_EQ(uhd.scale, 3u);
    EXPECT_EQ(uhd.data.size(), 3840u * 2160u / 3u);
    const DrawingBuffer odd = DrawingBuffer::for_sizes(61, 45, 30, 50);
    EXPECT_EQ(odd.data.size(), 3056u);  // 61 × 50 = 3050, up to a multiple of 16
}

struct PutCase {
    const char* name;
    std::int32_t x, y;
    bool stage, flip;
    std::size_t size;
    // Empty means that nothing may be written, and then `dirty` must stay false as well.
    std::set<std::pair<std::size_t, std::size_t>> cells;
};

class PutPixel : public ::testing::TestWithParam<PutCase> {};

TEST_P(PutPixel, WritesItsCells) {
    const PutCase& c = GetParam();
    DrawingBuffer b = DrawingBuffer::for_sizes(1920, 1080, 1920, 1080);
    // 4 and 0 give the byte 0x20; `marked` finds a cell only if its byte is not zero.
    b.put_pixel(c.x, c.y, 4, 0, c.stage, c.flip, c.size);
    EXPECT_EQ(marked(b, 1920), c.cells);
    EXPECT_EQ(b.dirty, !c.cells.empty());
}

// A marker of size 3 covers offsets -2 to 0, one of size 4 covers -2 to 1. x = 1920 in row 10 is
// index 21120, the start of row 11, whereas x = -1 is dropped rather than wrapped back into row 9.
// Flipped, y = 80 lands in row 1080 - 80 = 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutPixel,
    ::testing::Values(PutCase{"single", 10, 10, false, false, 1, {{10, 10}}},
                      PutCase{"size3_centred_by_floor", 100, 100, false, false, 3, square(98, 100, 98, 100)},
                      PutCase{"size4", 100, 100, false, false, 4, square(98, 101, 98, 101)},
                      PutCase{"size6_has_four_rows", 100, 100, false, false, 6, square(97, 100, 97, 102)},
                      PutCase{"left_of_the_frame", -1, 10, false, false, 1, {}},
                      PutCase{"right_edge_lands_in_the_next_row", 1920, 10, false, false, 1, {{11, 0}}},
                      PutCase{"flipped_output_stage", 5, 80, true, true, 1, {{1000, 5}}},
                      PutCase{"below_the_frame", 5, 1081, false, false, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes fit third argument × 8 + fourth × 2 + 1 for the stage flag: 3 × 8 + 1 = 0x19, and 1 ×
// 8 + 3 × 2 = 0x0E. Index 19210 is 10 × 1920 + 10.
TEST(DrawingBuffer, ByteLayout) {
    DrawingBuffer b = DrawingBuffer::for_sizes(1920, 1080, 1920, 1080);
    b.put_pixel(10, 10, 4, 0, false, false, 1);
    EXPECT_EQ(b.data[19210], 0x20);
    b.put_pixel(12, 10, 3, 0, true, false, 1);
    EXPECT_EQ(b.data[19212], 0x19);
    b.put_pixel(14, 10, 1, 3, false, false, 1);
    EXPECT_EQ(b.data[19214], 0x0E);
}

TEST(DrawingBuffer, CellsPastTheBufferAreSkipped) {
    DrawingBuffer b = DrawingBuffer::for_sizes(64, 48, 64, 48);
    b.put_pixel(63, 48, 2, 0, false, false, 4);  // the lowest rows of the marker fall off
    // Size 4 at y = 48 spans rows 46 to 49, of which the buffer has 46 and 47, so no byte before
    // row 46 may change.
    for (std::size_t i = 0; i < b.data.size(); ++i) EXPECT_TRUE(b.data[i] == 0 || i >= 46 * 64) << i;
    DrawingBuffer unsized;  // no buffer made: nothing to write, no failure
    unsized.put_pixel(1, 1, 2, 0, false, false, 1);
    EXPECT_FALSE(unsized.dirty);
}

}  // namespace
