// Golden vectors of the field encodings.
#include "avionlog/frame/data.hpp"

#include <gtest/gtest.h>

namespace {

using namespace avionlog;
using frame::data::decode_frame_fields;
using K = FieldEncoding::Kind;
using EK = FrameDecodeError::Kind;

// One list of encodings run over one byte string. When `error` is set, `values` and `end` are not
// looked at; otherwise `error_position` is not.
struct Case {
    const char* name;
    std::vector<FieldEncoding> encodings;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> values;  // expected when `error` is not set
    // Offset just past the last byte consumed, which may lie before the end of `bytes`.
    std::size_t end = 0;
    std::optional<EK> error{};
    std::uint64_t error_position = 0;
};

TEST(FieldEncodings, GoldenVectors) {
    // These kinds cover one field per entry, so their count is 1; the grouped kinds take their
    // count through `g`.
    const FieldEncoding s{K::SignedVB, 1}, u{K::UnsignedVB, 1}, n14{K::Negative14BitVB, 1}, null{K::Null, 1};
    const auto g = [](K kind, std::uint64_t count) { return FieldEncoding{kind, count}; };
    // The expected values follow from the bytes by hand. For 96 01 the low seven bits come first:
    // 0x16 + (1 << 7) = 150. In E4 F1 23 45 67 the header's two-bit codes, lowest first, are 0, 1,
    // 2, 3 for zero, 4, 8 and 16 bits; the nibbles then read F = -1, 12 = 18 and 3456 = 13398, and
    // the last nibble is dropped. Cases that append a further `u` field show that the next field
    // starts at the right byte.
    const std::vector<Case> cases = {
        {"empty list", {}, {0x01}, {}, 0},
        {"unsigned 05", {u}, {0x05}, {5}, 1},
        {"unsigned 96 01", {u}, {0x96, 0x01}, {150}, 2},
        {"unsigned max, fifth byte 0F", {u}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {4294967295}, 5},
        {"unsigned max, fifth byte 7F", {u}, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, {4294967295}, 5},
        {"signed on the same bytes", {s}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {-2147483648LL}, 5},
        {"zig-zag 0 1 2 3", {s, s, s, s}, {0, 1, 2, 3}, {0, -1, 1, -2}, 4},
        {"zig-zag 4294967294", {s}, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}, {2147483647}, 5},
        {"five continuation bytes", {u}, {0x80, 0x80, 0x80, 0x80, 0x80}, {}, 0, EK::Invalid, 5},
        {"cut varint", {u}, {0x80}, {}, 0, EK::NeedMoreInput},
        {"Negative14BitVB table", {n14, n14, n14, n14, n14},
         {0x05, 0x80, 0x40, 0xFF, 0x7F, 0x80, 0x80, 0x01, 0xC5, 0xC6, 0x04},
         {-5, 8192, 1, -16384, 7355}, 11},
        {"Null consumes nothing at the end", {null, null}, {}, {0, 0}, 0},
        {"Tag8_8SVB of one is a SignedVB", {g(K::Tag8_8SVB, 1)}, {0x03}, {-2}, 1},
        {"Tag8_8SVB of 8 with header 00", {g(K::Tag8_8SVB, 8)}, {0x00, 0x7F}, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"Tag8_8SVB of 3 with bits 0 and 2", {g(K::Tag8_8SVB, 3)}, {0x05 | 0xF8, 0x02, 0x04}, {1, 0, 2}, 3},
        {"Tag8_8SVB header missing", {g(K::Tag8_8SVB, 2)}, {}, {}, 0, EK::NoMatch, 0},
        {"Tag2_3S32 3F", {g(K::Tag2_3S32, 3)}, {0x3F}, {-1, -1, -1}, 1},
        {"Tag2_3S32 C0 7F 00 80", {g(K::Tag2_3S32, 3)}, {0xC0, 0x7F, 0x00, 0x80}, {127, 0, -128}, 4},
        {"Tag2_3S32 C2 00 00 80 05 FB", {g(K::Tag2_3S32, 3)}, {0xC2, 0x00, 0x00, 0x80, 0x05, 0xFB},
         {-8388608, 5, -5}, 6},
        {"Tag2_3S32 layout 1", {g(K::Tag2_3S32, 3)}, {0x47, 0x8F}, {7, -8, -1}, 2},
        {"Tag2_3S32 layout 2 ignores the top bits", {g(K::Tag2_3S32, 3)}, {0xA0, 0xDF, 0x01}, {-32, 31, 1}, 3},
        {"Tag2_3S32 layout 3, 32-bit", {g(K::Tag2_3S32, 1)}, {0xC3, 0x00, 0x00, 0x00, 0x80, 0x01, 0x02},
         {-2147483648LL}, 7},
        {"Tag2_3S32 of one keeps value 0", {g(K::Tag2_3S32, 1), u}, {0x3F, 0x09}, {-1, 9}, 2},
        {"Tag2_3S32 lead missing", {g(K::Tag2_3S32, 3)}, {}, {}, 0, EK::NoMatch, 0},
        {"Tag2_3S32 layout 1 cut", {g(K::Tag2_3S32, 3)}, {0x40}, {}, 0, EK::NoMatch, 1},
        {"Tag2_3S32 layout 3 cut", {g(K::Tag2_3S32, 3)}, {0xC1, 0x01}, {}, 0, EK::NeedMoreInput},
        {"Tag8_4S16 E4 F1 23 45 67", {g(K::Tag8_4S16, 4)}, {0xE4, 0xF1, 0x23, 0x45, 0x67}, {0, -1, 18, 13398}, 5},
        {"Tag8_4S16 header 00", {g(K::Tag8_4S16, 4)}, {0x00}, {0, 0, 0, 0}, 1},
        {"Tag8_4S16 header 55", {g(K::Tag8_4S16, 4)}, {0x55, 0x12, 0x3F}, {1, 2, 3, -1}, 3},
        {"Tag8_4S16 of three reads all four codes", {g(K::Tag8_4S16, 3), u}, {0xC0, 0x12, 0x34, 0x07},
         {0, 0, 0, 7}, 4},
        {"Tag8_4S16 cut", {g(K::Tag8_4S16, 4)}, {0xFF, 0x00}, {}, 0, EK::NeedMoreInput},
        {"Tag2_3SVariable is invalid at its start", {u, g(K::Tag2_3SVariable, 2)}, {0x01, 0x00, 0x00}, {}, 0,
         EK::Invalid, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_frame_fields(c.encodings, c.bytes);
        if (c.error) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().kind, *c.error);
            // Position and remaining are compared only for the other error kinds; a cut input is
            // described by the count of missing bytes, which has its own test below.
            if (*c.error != EK::NeedMoreInput) {
                EXPECT_EQ(decoded.error().position, c.error_position);
                // The position is an offset from the start of the bytes, and `remaining` what
                // follows it: a failure at 1 in three bytes leaves 2.
                EXPECT_EQ(decoded.error().remaining, c.bytes.size() - c.error_position);
            }
            continue;
        }
        // A failure here leaves the whole test, because the lines below dereference the result.
        // The error in the message is read only when the assertion fails.
        ASSERT_TRUE(decoded) << static_cast<int>(decoded.error().kind);
        EXPECT_EQ(decoded->values, c.values);
        // Checked apart from the values, since a decoder can get the values right and still
        // consume too much or too little, which would shift the next frame.
        EXPECT_EQ(decoded->end, c.end);
    }
}

TEST(FieldEncodings, NeedMoreInputCountsTheMissingBytes) {
    const auto cut = decode_frame_fields(std::vector{FieldEncoding{K::Tag2_3S32, 3}}, std::vector<std::uint8_t>{0xC3, 1});
    // The lead byte C3 asks for a 32-bit first value and one of its four bytes is present, so
    // three are missing. The two values after it are not counted.
    EXPECT_EQ(cut.error().needed, 3u);
    const auto variable = decode_frame_fields(std::vector{FieldEncoding{K::Tag2_3SVariable, 2}}, std::vector<std::uint8_t>{});
    // Even with no bytes at all the answer is the unsupported encoding, so the kind is refused
    // before input is asked for.
    EXPECT_EQ(variable.error().note, "not implemented: Tag2_3SVariable(2)");
}

}  // namespace
