// GPMF item headers and values: the kind chosen from the type character and the structure
// shape, the decoded values, and the errors of headers and readers.
#include "motilog/gopro/klv.hpp"
#include "motilog/tags_impl.hpp"
#include "support/gpmf_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog::testing;
using motilog::ByteCursor;
using motilog::IoErrorKind;
using namespace motilog::gopro::klv;
using namespace motilog::tags_impl;

// The one tag that a single leaf item makes.
TagDescription only_tag(const Bytes& item, const Bytes& before = {}) {
    // `before` goes ahead of the item in the same stream, so a TYPE item there can describe a "?"
    // item.
    auto tags = parse_gpmf_tags(cat({before, item}), TagGroup::Default, false, ParseOptions{});
    EXPECT_TRUE(tags.has_value());
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value.
    // The placeholder lets the caller's comparisons fail normally instead of dereferencing an
    // empty result.
    if (!tags.has_value() || tags->empty()) return {TagGroup::Default, TagKey::Any, {}, "", TagValue::unknown({})};
    const TagTable& table = tags->begin()->second;
    EXPECT_EQ(table.size(), 1u);
    return table.begin()->second;
}

Bytes be16s(std::initializer_list<int> values) {
    ByteWriter w;
    for (int v : values) w.i16_be(static_cast<std::int16_t>(v));
    return w.take();
}
// The list is 64-bit so that 4000000000 and negative values both fit without narrowing. The cast
// then wraps modulo 2^32, so -1 is written as FF FF FF FF.
Bytes be32s(std::initializer_list<std::int64_t> values) {
    ByteWriter w;
    for (auto v : values) w.u32_be(static_cast<std::uint32_t>(v));
    return w.take();
}

// `kind` is compared with the name of the tag's value variant, so a right text under a wrong
// variant still fails.
struct ValueCase {
    const char* name;
    Bytes item;
    const char* kind;
    std::string text;  // the value's formatted text
};

// The arguments after the type character are the structure size and the repeat count. Size divided
// by element size gives the elements per structure: s/6 has three and makes Vector3, s/8 has four
// and makes TimeVector3, or quaternions under CORI and IORI, and l/20 has five and makes plain
// rows. One element gives a scalar when the count is 1 and a list when it is more. s/1 has room
// for no element, so its rows are empty.
TEST(GpmfValue, KindAndTextFollowTypeAndShape) {
    // The fixed-point rows: q holds 0xFFFF8000, which is -32768 / 65536 = -0.5, and Q holds 1 +
    // 0x80000000 / 2^32 = 1.5. Dates are two-digit fields with the year counted from 2000, and an
    // impossible month gives the epoch rather than an error. In "+40229+00000.000" the year "+4"
    // and the hour "+0" parse as signed numbers. Unknown values dump the 8-byte header as well as
    // the payload, hence 12 bytes for a payload of 4.
    const ValueCase cases[] = {
        {"s/6/2 triples", gpmf_item("GYRO", 's', 6, 2, be16s({1, 2, 3, -4, 5, 6})), "Vec_Vector3_i16",
         "[Vector3 { x: 1, y: 2, z: 3 }, Vector3 { x: -4, y: 5, z: 6 }]"},
        {"CORI s/8 quaternions", gpmf_item("CORI", 's', 8, 1, be16s({32767, 1, -2, 3})), "Vec_Quaternioni16",
         "[Quaternion { w: 32767, x: 1, y: -2, z: 3 }]"},
        {"IORI s/6 still quaternions", gpmf_item("IORI", 's', 8, 2, be16s({1, 2, 3, 4, 5, 6, 7, 8})), "Vec_Quaternioni16",
         "[Quaternion { w: 1, x: 2, y: 3, z: 4 }, Quaternion { w: 5, x: 6, y: 7, z: 8 }]"},
        {"s/8 of another key", gpmf_item("XXXX", 's', 8, 1, be16s({1, 2, 3, 4})), "Vec_TimeVector3_i16",
         "[TimeVector3 { t: 1, x: 2, y: 3, z: 4 }]"},
        {"l/20/3 rows of five", gpmf_item("XXXX", 'l', 20, 3, be32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, -2, -3, -4, -5})),
         "Vec_Vec_i32", "[[1, 2, 3, 4, 5], [6, 7, 8, 9, 10], [-1, -2, -3, -4, -5]]"},
        {"L/4/1 scalar", gpmf_item("XXXX", 'L', 4, 1, be32s({4000000000})), "u32", "4000000000"},
        {"L/4/2 list", gpmf_item("XXXX", 'L', 4, 2, be32s({7, 8})), "Vec_u32", "[7, 8]"},
        {"s/1/4 empty rows", gpmf_item("XXXX", 's', 1, 4, Bytes{1, 2, 3, 4}), "Vec_Vec_i16", "[[], [], [], []]"},
        {"c/1/6 text", text_item("XXXX", "Camera"), "String", "Camera"},
        {"c/4/2 text list", gpmf_item("XXXX", 'c', 4, 2, Bytes{'a', 'b', 0, 0, 'c', 'd', 0, 0}), "Vec_String",
         R"(["ab", "cd"])"},
        {"text loses trailing zeros", gpmf_item("XXXX", 'c', 1, 5, Bytes{'a', 0, 'b', 0, 0}), "String", std::string("a\0b", 3)},
        {"text byte 0xB0 is the degree sign", gpmf_item("SIUN", 'c', 1, 3, Bytes{0xB0, '/', 's'}), "String", "\u00B0/s"},
        {"q FF FF 80 00", gpmf_item("XXXX", 'q', 4, 1, Bytes{0xFF, 0xFF, 0x80, 0x00}), "f32", "-0.5"},
        {"Q 1 + 0x80000000", gpmf_item("XXXX", 'Q', 8, 1, be32s({1, 0x80000000})), "f64", "1.5"},
        {"f scalar whole", gpmf_item("XXXX", 'f', 4, 1, ByteWriter().f32_be(2.0f).take()), "f32", "2"},
        {"b scalar", gpmf_item("XXXX", 'b', 1, 1, Bytes{0xFE}), "i8", "-2"},
        {"J scalar", u64_item("STMP", 1234567890123ULL), "u64", "1234567890123"},
        {"d list", gpmf_item("XXXX", 'd', 8, 2, ByteWriter().f64_be(0.25).f64_be(-1.0).take()), "Vec_f64", "[0.25, -1.0]"},
        {"G uuid", gpmf_item("XXXX", 'G', 16, 1, be32s({0x01234567, 0x89abcdef, 0, 0xffffffff})), "Uuid",
         "{01234567-89abcdef-00000000-ffffffff}"},
        {"F fourcc", gpmf_item("XXXX", 'F', 4, 1, ByteWriter().text("GYRO").take()), "String", "GYRO"},
        {"U date", gpmf_item("XXXX", 'U', 16, 1, ByteWriter().text("231231235959.999").take()), "u64",
         "2023-12-31 23:59:59.999 UTC"},
        {"U month 13", gpmf_item("XXXX", 'U', 16, 1, ByteWriter().text("231331235959.000").take()), "u64",
         "1970-01-01 00:00:00 UTC"},
        {"U with signs, no milliseconds", gpmf_item("XXXX", 'U', 16, 1, ByteWriter().text("+40229+00000.000").take()), "u64",
         "2004-02-29 00:00:00 UTC"},
        {"e is unknown", gpmf_item("XXXX", 'e', 4, 1, Bytes{1, 2, 3, 4}), "Unknown", "12 bytes: 58 58 58 58 65 04 00 01 01 02 03 04 "},
        {"? without TYPE", gpmf_item("XXXX", '?', 4, 1, Bytes{1, 2, 3, 4}), "Unknown", "12 bytes: 58 58 58 58 3f 04 00 01 01 02 03 04 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TagDescription tag = only_tag(c.item);
        EXPECT_EQ(tag.value.name(), c.kind);
        // Formatting is what makes the value parse, so this line exercises the reader, while the
        // check above sees only the kind chosen from the header.
        EXPECT_EQ(format_tag_value(tag.value), c.text);
    }
}

TEST(GpmfValue, DatesAreMillisecondsOfUtc) {
    const auto tag = only_tag(gpmf_item("XXXX", 'U', 16, 1, ByteWriter().text("231231235959.999").take()));
    // The table above checks only the printed date. This reads the stored number, which is one
    // millisecond short of 2024-01-01 00:00:00 UTC.
    const auto* lazy = tag.value.get_if<TagValueKind::u64>();
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(lazy_value_get(*lazy), 1704067199999u);  // calendar.timegm((2023, 12, 31, 23, 59, 59)) * 1000 + 999
}

TEST(GpmfValue, ComplexTypesExpandIntoScalars) {
    // A TYPE item gives the field layout for the "?" items after it. "f[3]L" is three floats and a
    // u32, 16 bytes a structure.
    const Bytes type_fffL = text_item("TYPE", "f[3]L");
    const Bytes one = ByteWriter().f32_be(1.5f).f32_be(-2.0f).f32_be(0.0f).u32_be(7).take();
    const Bytes two = cat({one, ByteWriter().f32_be(3.0f).f32_be(4.0f).f32_be(5.0f).u32_be(8).take()});
    // One structure makes a flat Vec_Scalar and two make one row each. In the "cL" row the c
    // yields no scalar and takes no byte, so L reads 00 00 00 05 and the trailing 0xEE is ignored.
    // An empty `kind` marks the row that is checked separately in the loop.
    struct Case {
        const char* name;
        Bytes stream;
        const char* kind;
        const char* text;
    } cases[] = {
        {"f[3]L once", cat({type_fffL, gpmf_item("XXXX", '?', 16, 1, one)}), "Vec_Scalar",
         "[f32(1.5), f32(-2.0), f32(0.0), u32(7)]"},
        {"f[3]L twice", cat({type_fffL, gpmf_item("XXXX", '?', 16, 2, two)}), "Vec_Vec_Scalar",
         "[[f32(1.5), f32(-2.0), f32(0.0), u32(7)], [f32(3.0), f32(4.0), f32(5.0), u32(8)]]"},
        {"[2]fL counts nothing before the first type", cat({text_item("TYPE", "[2]fL"), gpmf_item("XXXX", '?', 8, 1, ByteWriter().f32_be(1.0f).u32_be(9).take())}),
         "Vec_Scalar", "[f32(1.0), u32(9)]"},
        {"cL reads the u32 from the first bytes", cat({text_item("TYPE", "cL"), gpmf_item("XXXX", '?', 5, 1, Bytes{0, 0, 0, 5, 0xEE})}),
         "Vec_Scalar", "[u32(5)]"},
        {"a TYPE list is an ordinary tag", cat({gpmf_item("TYPE", 'c', 4, 2, Bytes{'f', 0, 0, 0, 'L', 0, 0, 0}), gpmf_item("XXXX", '?', 4, 1, Bytes{0, 0, 0, 1})}),
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = parse_gpmf_tags(c.stream, TagGroup::Default, false, ParseOptions{});
        ASSERT_TRUE(tags.has_value());
        const TagTable& table = tags->at(TagGroup::Default);
        if (*c.kind == '\0') {
            // TYPE as Vec_String under its number, and the "?" item without a type: Unknown.
            ASSERT_EQ(table.size(), 2u);
            // The keys are the ASCII of "TYPE" and "XXXX". A TYPE with several strings is kept as
            // a value and gives no layout to the item after it.
            EXPECT_EQ(table.at(TagKey::unknown(0x54595045)).value.name(), "Vec_String");
            EXPECT_EQ(table.at(TagKey::unknown(0x58585858)).value.name(), "Unknown");
            continue;
        }
        ASSERT_EQ(table.size(), 1u) << "TYPE makes no tag";
        const auto& tag = table.begin()->second;
        EXPECT_EQ(tag.value.name(), c.kind);
        EXPECT_EQ(format_tag_value(tag.value), c.text);
    }
    EXPECT_EQ(expand_gpmf_complex_type("f[3]L"), "fffL");
    EXPECT_EQ(expand_gpmf_complex_type("[2]fL"), "fL");
    // A count that does not parse, such as [] or [x], is dropped and its type stands once. [+2]
    // parses as 2 and gives "ss".
    EXPECT_EQ(expand_gpmf_complex_type("s[+2]b[]B[x]S[1]"), "ssbBS");
    EXPECT_EQ(expand_gpmf_complex_type("B[99999999999999999999]"), "B") << "a count past 64 bits is invalid";
    EXPECT_EQ(expand_gpmf_complex_type("B[65535]"), std::string(65535, 'B'));
    // Here the count is a valid number but one past the largest accepted, so there is no expansion
    // at all, unlike the unparsable count above, which falls back to a single B.
    EXPECT_EQ(expand_gpmf_complex_type("B[65536]"), std::nullopt);
    EXPECT_EQ(expand_gpmf_complex_type("B[18446744073709551615]"), std::nullopt);
}

TEST(GpmfValue, ExpandedTypeCopiesAreBudgeted) {
    // Each "?" item would copy the 65 535-byte expansion: a 2 KB stream may not ask for
    // 10 MB. The first items up to the budget keep their type, the later ones stay unknown.
    Bytes stream = text_item("TYPE", "B[65535]");
    for (int k = 0; k < 160; ++k) {
        // The middle letters count in base 26, so k = 27 gives "QBB?". The keys must differ, since
        // items sharing a key would not make 160 separate table entries.
        const std::string key{'Q', static_cast<char>('A' + k / 26 % 26), static_cast<char>('A' + k % 26), '?'};
        stream = cat({stream, gpmf_item(key, '?', 1, 1, Bytes{7})});
    }
    auto tags = parse_gpmf_tags(stream, TagGroup::Default, false, ParseOptions{});
    ASSERT_TRUE(tags.has_value());
    std::size_t typed = 0, unknown = 0;
    // The conditional picks which counter to increment. An item refused its type copy shows up as
    // Unknown rather than vanishing, so the two counts must add up to 160.
    for (const auto& [key, tag] : tags->at(TagGroup::Default)) (tag.value.kind() == TagValueKind::Unknown ? unknown : typed)++;
    EXPECT_EQ(typed + unknown, 160u);
    // The allowance is 1 MiB plus 16 bytes for each byte of input. The stream is just under 2 KB,
    // so that is about 1.08 million bytes, enough for 16 copies of 65535 and leaving 144 items
    // unknown. This repeats the parser's rule, so the two must change together.
    const std::size_t budget = (std::size_t{1} << 20) + 16 * stream.size();
    EXPECT_EQ(typed, budget / 65535);
    EXPECT_GT(unknown, 0u);
}

TEST(GpmfValue, ReaderFailuresFailOnlyTheirValue) {
    // A list of strings must be valid UTF-8, whereas the single string in the kind table accepts
    // 0xB0 as a degree sign. In the last row "LLL" needs 12 bytes but the structure has 8, so the
    // third read runs out.
    struct Case {
        const char* name;
        Bytes item;
        IoErrorKind kind;
        const char* message;  // part of the logged error
    } cases[] = {
        {"text list with 0xB0", gpmf_item("XXXX", 'c', 2, 2, Bytes{'a', 0xB0, 'b', 0}), IoErrorKind::InvalidData, "utf-8"},
        {"date with a letter", gpmf_item("XXXX", 'U', 16, 1, ByteWriter().text("2312x1235959.999").take()),
         IoErrorKind::InvalidData, "number"},
        {"date under 16 bytes", gpmf_item("XXXX", 'U', 12, 1, ByteWriter().text("231231235959").take()),
         IoErrorKind::InvalidData, "16 bytes"},
        {"date not utf-8", gpmf_item("XXXX", 'U', 16, 1, cat({ByteWriter().text("23123123595").take(), Bytes{0xC3}, ByteWriter().text("9.999").take()})),
         IoErrorKind::InvalidData, "utf-8"},
        {"fields past the item", cat({text_item("TYPE", "LLL"), gpmf_item("XXXX", '?', 8, 1, Bytes(8, 0))}),
         IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vbase::log::ScopedCapture capture(vbase::log::Level::Error);
        auto tags = parse_gpmf_tags(c.item, TagGroup::Default, false, ParseOptions{});
        // Parsing the stream succeeds even with a bad payload, because the payload is not decoded
        // until the value is read.
        ASSERT_TRUE(tags.has_value());
        const auto& tag = tags->at(TagGroup::Default).begin()->second;
        const std::string text = format_tag_value(tag.value);  // parses; the default value remains
        const auto logged = capture.find("Parsing error");
        // The failure surfaces only in the log. Exactly one entry is expected, and it must carry
        // both the error kind and the reader's own detail.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].message.find(motilog::io_error_kind_name(c.kind)), std::string::npos) << logged[0].message;
        EXPECT_NE(logged[0].message.find(c.message), std::string::npos) << logged[0].message;
    }
}

TEST(GpmfValue, StructuresStartAtTheirOwnOffsets) {
    // Three bytes a structure, one 16-bit element each: the odd byte is skipped, so the
    // second value is 0x0203, not 0x0302.
    const auto tag = only_tag(gpmf_item("XXXX", 's', 3, 2, Bytes{0x00, 0x01, 0xAA, 0x02, 0x03, 0xBB}));
    EXPECT_EQ(format_tag_value(tag.value), "[1, 515]");
    // Nine bytes hold two 32-bit elements and one spare. The second row therefore starts at byte
    // 9, and reading on from byte 8 would take the 0xFF as part of its first number.
    const auto rows = only_tag(gpmf_item("XXXX", 'L', 9, 2, Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0, 0, 0, 3, 0, 0, 0, 4, 0xFF}));
    EXPECT_EQ(format_tag_value(rows.value), "[[1, 2], [3, 4]]");
    // The same rule holds for a layout from TYPE: "S" takes two of the three bytes, and the second
    // structure begins at byte 3. Even with one field, two structures give nested rows.
    const auto typed = only_tag(gpmf_item("XXXX", '?', 3, 2, Bytes{0x00, 0x01, 0xAA, 0x00, 0x02, 0xBB}), text_item("TYPE", "S"));
    EXPECT_EQ(format_tag_value(typed.value), "[[u16(1)], [u16(2)]]");
}

TEST(GpmfHeader, ShortRunsAndOversizedPayloads) {
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    // One byte short of the 8-byte header. This ends in UnexpectedEof without a log entry, unlike
    // the oversized payload below, which is logged.
    const Bytes seven{'G', 'Y', 'R', 'O', 's', 6, 0};
    ByteCursor short_cursor(seven);
    auto header = parse_gpmf_klv_header(short_cursor);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_TRUE(capture.entries().empty());

    // The header claims 6 * 10 = 60 bytes and only 50 follow. The message reports both numbers,
    // and the key as text.
    const Bytes oversized = cat({ByteWriter().text("GYRO").u8('s').u8(6).u16_be(10).take(), Bytes(50, 0)});
    ByteCursor cursor(oversized);
    header = parse_gpmf_klv_header(cursor);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error().kind, IoErrorKind::UnexpectedEof);
    const auto logged = capture.find("Invalid tag");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "Invalid tag: GYRO, len: 60, Available: 50");
    EXPECT_EQ(logged[0].target, "motilog::gopro::klv");

    // A second header at the end of a longer run: the run is long enough, the rest is not.
    const Bytes twelve = cat({gpmf_item("XXXX", 'B', 1, 0, {}), Bytes{'A', 'B', 'C', 'D'}});
    ByteCursor tail(twelve);
    ASSERT_TRUE(parse_gpmf_klv_header(tail).has_value());
    header = parse_gpmf_klv_header(tail);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error().message, "failed to fill whole buffer");
    // The failed read has used up the four leftover bytes, so a caller cannot go back to them
    // through this cursor.
    EXPECT_EQ(tail.remaining(), 0u);
}

TEST(GpmfValue, ValuesStayUnparsedUntilRead) {
    const auto tag = only_tag(i16_triples("GYRO", {{1, 2, 3}}));
    const auto* lazy = tag.value.get_if<TagValueKind::Vec_Vector3_i16>();
    ASSERT_NE(lazy, nullptr);
    // This check has to come before lazy_value_get below, which parses the value. It also shows
    // that building the tag and finding its kind decode nothing.
    EXPECT_FALSE(lazy->is_parsed());
    // The item from its header to the end of its payload, without the padding.
    const Bytes item = i16_triples("GYRO", {{1, 2, 3}});
    // 14 is the 8-byte header plus one triple of three 16-bit numbers. Keeping the header in the
    // raw bytes leaves the type, size and count at hand for the later parse.
    EXPECT_EQ(lazy->raw_bytes(), Bytes(item.begin(), item.begin() + 14));
    EXPECT_EQ(lazy_value_get(*lazy).size(), 1u);
}

}  // namespace
