// The per-frame metadata blocks of Blackmagic RAW: the item table, cut numbers, texts, and
// blocks whose sizes do not fit.
#include "motilog/blackmagic/braw_frame.hpp"
#include "support/byte_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using motilog::IoErrorKind;
using motilog::blackmagic::read_braw_frame_metadata;
using motilog::testing::box;
using motilog::testing::ByteWriter;
using motilog::testing::Bytes;
using motilog::testing::cat;

// These tests feed hand-built byte blocks to read_braw_frame_metadata and compare either the JSON
// text it returns or the error kind and message. A block is a bmdf box whose payload is a run of
// smaller tagged boxes, one per item. The first test covers how item values are decoded, the
// second how the block's declared size bounds the walk, and the third which inputs fail the whole
// read.
Bytes bmdf(const Bytes& items) { return box("bmdf", items); }
Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

TEST(BrawFrameMetadata, ItemsByTheirTable) {
    struct Case {
        const char* what;
        Bytes items;
        std::string json;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Integers are big-endian: isoe 0, 0, 3, 32 is 3 * 256 + 32 = 800. The tint FF F6 must give
    // 65526, where a signed read would give -10. For asti only the first two bytes count, so 0, 7,
    // 9 gives 7.
    const std::vector<Case> cases = {
        {"sensor rate", box("srte", Bytes{0x00, 0x00, 0x5D, 0xC0, 0x00, 0x00, 0x03, 0xE9}), R"({"sensor_rate":[24000,1001]})"},
        {"tint unsigned", box("wtin", Bytes{0xFF, 0xF6}), R"({"white_balance_tint":65526})"},
        {"exposure not a number", box("expo", ByteWriter().f32_be(nan).take()), R"({"exposure":null})"},
        {"focal length padded", box("fcln", cat({text("50mm"), Bytes(12, 0)})), R"({"focal_length":"50mm"})"},
        {"unknown tag between", cat({box("isoe", Bytes{0, 0, 3, 32}), box("zzzz", Bytes{1, 2}),
                                     box("aptr", text("f2.8")), box("asti", Bytes{0, 7, 9})}),
         R"({"iso":800,"aperture":"f2.8","as_shot_tint":7})"},
        {"repeated tag", cat({box("wkel", Bytes{0, 0, 0x15, 0xE0}), box("innd", ByteWriter().f32_be(0.5f).take()),
                              box("wkel", Bytes{0, 0, 0x0F, 0xA0})}),
         R"({"white_balance_kelvin":4000,"internal_nd":0.5})"},
        {"tag not UTF-8", box("\xFF\xFE\xFD\xFC", Bytes{1}), "{}"},
        {"item of size 0 ends the walk", cat({box("asct", Bytes{0, 0, 0x13, 0x88}), Bytes{0, 0, 0, 0}, box("isoe", Bytes{0, 0, 0, 1})}),
         R"({"as_shot_kelvin":5000})"},
        {"empty text", box("dsnc", Bytes(3, 0)), R"({"distance":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = read_braw_frame_metadata(bmdf(c.items));
        ASSERT_TRUE(out.has_value()) << out.error().debug_text();
        // Comparing the dumped text also checks key order: the repeated wkel takes the later
        // value, 4000, but stays ahead of internal_nd.
        EXPECT_EQ(out->dump(), c.json);
    }
}

TEST(BrawFrameMetadata, BlockSizes) {
    // Only the block's 8 bytes: no items. The frame's image data after the block is not read.
    const auto empty = read_braw_frame_metadata(cat({bmdf({}), box("srte", Bytes(8, 1))}));
    ASSERT_TRUE(empty.has_value());
    // The srte box behind the block holds a full 8 bytes, so a walk running past the declared size
    // would show up here as a sensor_rate.
    EXPECT_EQ(empty->dump(), "{}");
    // A size below 8 gives no items; one beyond the bytes given is cut to them.
    const Bytes items = box("isoe", Bytes{0, 0, 0, 100});
    const auto small = read_braw_frame_metadata(cat({ByteWriter().u32_be(3).text("bmdf").take(), items}));
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->dump(), "{}");
    // The input is 20 bytes, an 8-byte header and a 12-byte item, so the declared 8192 is cut to
    // 20 and the item is still read.
    const auto cut = read_braw_frame_metadata(cat({ByteWriter().u32_be(8192).text("bmdf").take(), items}));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->dump(), R"({"iso":100})");
}

TEST(BrawFrameMetadata, Failures) {
    struct Case {
        const char* what;
        Bytes bytes;
        IoErrorKind kind;
        std::string message;
    };
    // A bare 8-byte block fails, though the same header with bytes after it reads as empty. Text
    // that is not UTF-8 fails the read even after a good item, unlike a tag that is not UTF-8,
    // which is passed over.
    const std::vector<Case> cases = {
        {"8 bytes", bmdf({}), IoErrorKind::InvalidData, ""},
        {"no bmdf", box("bmdx", box("isoe", Bytes(4, 0))), IoErrorKind::InvalidData, ""},
        {"rate of 4 bytes", bmdf(box("srte", Bytes{0, 0, 0x5D, 0xC0})), IoErrorKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"tint of 1 byte", bmdf(box("wtin", Bytes{0xFF})), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
        {"text not UTF-8", bmdf(cat({box("isoe", Bytes(4, 0)), box("shtv", Bytes{0xC3, 0x28})})), IoErrorKind::InvalidData,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = read_braw_frame_metadata(c.bytes);
        // Stops the test here, since error() may only be used when there is no value.
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, c.kind);
        EXPECT_EQ(out.error().message, c.message);
    }
}

}  // namespace
