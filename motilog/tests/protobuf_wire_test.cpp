// The protocol-buffer wire reader: varints, every wire type, and the malformed inputs it must
// refuse with a message rather than read past.
#include "motilog/util/protobuf.hpp"

#include "support/proto_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using motilog::testing::Bytes;
using motilog::testing::ProtoWriter;
using namespace motilog::util::protobuf;

// Each byte gives seven bits, lowest group first, and its top bit says that another byte follows:
// 0x96 0x01 is 0x16 + (1 << 7) = 22 + 128 = 150. Nine bytes carry 63 bits, which leaves room for
// one bit in a tenth.
TEST(ProtobufWire, Varints) {
    struct Case {
        Bytes bytes;
        std::uint64_t value;  // when error is empty
        std::string error;
    };
    const std::vector<Case> cases = {
        {{0x00}, 0, ""},
        {{0x96, 0x01}, 150, ""},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~std::uint64_t{0}, ""},
        {{0x80, 0x80}, 0, "buffer underflow"},
        {{}, 0, "buffer underflow"},
        // A tenth byte above 1 and an eleventh byte do not fit in 64 bits.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 0, "invalid varint"},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, 0, "invalid varint"},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        const auto v = read_varint(c.bytes, pos);
        if (c.error.empty()) {
            ASSERT_TRUE(v) << v.error();
            EXPECT_EQ(*v, c.value);
            // The position must stop right behind the varint, since the next field is read from
            // there. After a failure it is left unchecked.
            EXPECT_EQ(pos, c.bytes.size());
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

// A group comes back as one field of wire type StartGroup, and reading it runs on past its
// matching end tag. The eleven tags written here therefore give six fields; the nested group and
// the scalars inside are skipped.
TEST(ProtobufWire, EveryWireTypeInOrder) {
    ProtoWriter w;
    w.varint(1, 300).fixed64(2, 0x0102030405060708).text(3, "abc").fixed32(4, 0xA1B2C3D4);
    // A group with a nested group and a scalar inside, then one more field.
    w.key(5, 3).varint(1, 7).key(6, 3).fixed32(2, 1).key(6, 4).key(5, 4).varint(536870911, 9);
    WireReader reader(w.bytes());
    std::vector<Field> fields;
    while (!reader.at_end()) {
        auto f = reader.next();
        ASSERT_TRUE(f) << f.error();
        fields.push_back(*f);
    }
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0].value, 300u);
    EXPECT_EQ(fields[1].wire_type, WireType::Fixed64);
    EXPECT_EQ(fields[1].value, 0x0102030405060708u);
    EXPECT_EQ(std::string(fields[2].bytes.begin(), fields[2].bytes.end()), "abc");
    EXPECT_EQ(fields[3].value, 0xA1B2C3D4u);
    EXPECT_EQ(fields[4].number, 5u);
    EXPECT_EQ(fields[4].wire_type, WireType::StartGroup);
    // 536870911 is 2^29 - 1, the highest field number. Shifted left by three to make room for the
    // wire type, it fills a 32-bit tag.
    EXPECT_EQ(fields[5].number, 536870911u);
    EXPECT_EQ(fields[5].value, 9u);
}

TEST(ProtobufWire, MalformedInputsFailWithTheirReason) {
    // Opens field 1 as a group depth times and closes it as often, so the input is balanced and
    // depth alone decides the outcome. A depth of 2 gives 0x0B 0x0B 0x0C 0x0C.
    const auto deep = [](int depth) {
        ProtoWriter w;
        for (int i = 0; i < depth; ++i) w.key(1, 3);
        for (int i = 0; i < depth; ++i) w.key(1, 4);
        return w.bytes();
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // Each input has to fail in the first call of next(). The huge length is 2^64 - 1: added to a
    // position it would wrap around, so it must be held against the bytes that remain.
    const std::vector<Case> cases = {
        {"field number 0", ProtoWriter().varint(0, 1).bytes(), "invalid tag value: 0"},
        {"wire type 6", ProtoWriter().key(1, 6).bytes(), "invalid wire type: 6"},
        {"wire type 7", ProtoWriter().key(1, 7).bytes(), "invalid wire type: 7"},
        {"length past the end", ProtoWriter().key(1, 2).raw_varint(5).append({1, 2}).bytes(), "delimited length exceeded"},
        {"huge length", ProtoWriter().key(1, 2).raw_varint(~std::uint64_t{0}).bytes(), "delimited length exceeded"},
        {"cut fixed32", ProtoWriter().key(1, 5).append({1, 2, 3}).bytes(), "buffer underflow"},
        {"cut fixed64", ProtoWriter().key(1, 1).append({1, 2, 3, 4, 5, 6, 7}).bytes(), "buffer underflow"},
        {"cut varint value", ProtoWriter().key(1, 0).append({0x80}).bytes(), "buffer underflow"},
        {"group never closed", ProtoWriter().key(1, 3).varint(2, 1).bytes(), "buffer underflow"},
        {"group closed by another number", ProtoWriter().key(1, 3).key(2, 4).bytes(), "invalid end group tag"},
        {"end without start", ProtoWriter().key(1, 4).bytes(), "unexpected end group"},
        {"groups too deep", deep(kMaxGroupDepth + 1), "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        WireReader reader(c.bytes);
        const auto f = reader.next();
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name;
    }
    // The limit itself is still accepted: kMaxGroupDepth nested groups are read as one field that
    // uses up the input.
    const Bytes deepest_bytes = deep(kMaxGroupDepth);
    WireReader deepest(deepest_bytes);
    const auto deepest_field = deepest.next();
    EXPECT_TRUE(deepest_field) << deepest_field.error();
    EXPECT_TRUE(deepest.at_end());
}

TEST(ProtobufWire, PackedRuns) {
    std::vector<std::uint32_t> words;
    // Packed values stand side by side with no tags between them, here as two little-endian words.
    // Three bytes are no whole word, so that run returns false.
    const Bytes fixed{1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_TRUE(for_each_packed_fixed32(fixed, [&](std::uint32_t w) { words.push_back(w); }));
    EXPECT_EQ(words, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_FALSE(for_each_packed_fixed32(Bytes{1, 0, 0}, [](std::uint32_t) {}));
    std::vector<std::uint64_t> values;
    // The run splits after 0x01, whose top bit is clear, into 150 and 5. A lone 0x96 announces
    // another byte that is not there.
    EXPECT_TRUE(for_each_packed_varint(Bytes{0x96, 0x01, 0x05}, [&](std::uint64_t v) { values.push_back(v); }));
    EXPECT_EQ(values, (std::vector<std::uint64_t>{150, 5}));
    EXPECT_FALSE(for_each_packed_varint(Bytes{0x96}, [](std::uint64_t) {}));
}

}  // namespace
