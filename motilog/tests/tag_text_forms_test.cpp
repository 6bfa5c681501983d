// Formatted values, the multi-line debug frame of a tag value, and hex texts.
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using namespace motilog::tags_impl;
using motilog::ByteCursor;
using motilog::IoResult;

// Raised by each test that parses through parse_u16, so a test that compares the count sets it to
// 0 first; otherwise its result would hang on which tests ran before it.
int g_parse_calls = 0;

IoResult<std::uint16_t> parse_u16(ByteCursor& cursor) {
    ++g_parse_calls;
    return cursor.read_u16_le();
}

std::string debug_of(const TagValue& value) {
    std::string out;
    value.fmt_debug(out);
    return out;
}

TEST(TagTextForms, HexBytes) {
    // Each byte gives two lower-case digits and a space, the last byte too, so the space at the
    // end belongs to the expected text.
    EXPECT_EQ(format_hex_bytes(std::vector<std::uint8_t>{0x00, 0xAB}), "00 ab ");
    EXPECT_EQ(format_hex_bytes({}), "");
}

TEST(TagTextForms, UnknownValuesShowTheirBytes) {
    const TagValue empty = TagValue::unknown({});
    EXPECT_EQ(format_tag_value(empty), "0 bytes: ");
    const TagValue three = TagValue::unknown({0x01, 0x02, 0xFF});
    EXPECT_EQ(three.kind(), TagValueKind::Unknown);
    EXPECT_EQ(format_tag_value(three), "3 bytes: 01 02 ff ");
    // An unknown value has no "Formatted value" line, unlike the kinds in the next test.
    EXPECT_EQ(debug_of(three), "TagValue(\n\tType: Unknown\n\tValue: 3 bytes: 01 02 ff \n)");
}

TEST(TagTextForms, DebugFrameNamesTheKindAndShowsBothTexts) {
    // The two lines differ by their source: "Value" shows the debug form with quotes, "Formatted
    // value" what the given formatter returns, here the bare text.
    const TagValue text = LazyValue<std::string>::from_parsed("deg/s", format_text_itself);
    EXPECT_EQ(debug_of(text), "TagValue(\n\tType: String\n\tValue: \"deg/s\"\n\tFormatted value: deg/s\n)");

    const TagValue flag = LazyValue<bool>::from_parsed(true, format_as_debug<bool>);
    EXPECT_EQ(debug_of(flag), "TagValue(\n\tType: bool\n\tValue: true\n\tFormatted value: true\n)");

    // The kind comes from the C++ type and not from the content, so an empty vector is still named
    // Vec_f32.
    const TagValue samples = LazyValue<std::vector<float>>::from_parsed({}, format_as_debug<std::vector<float>>);
    EXPECT_EQ(debug_of(samples), "TagValue(\n\tType: Vec_f32\n\tValue: []\n\tFormatted value: []\n)");

    const TagValue timed = LazyValue<std::vector<TimeVector3_i64f64>>::from_parsed(
        {{0.25, 10, -4, 7}}, format_as_debug<std::vector<TimeVector3_i64f64>>);
    EXPECT_EQ(timed.name(), "Vec_TimeVector3_i64f64");
    EXPECT_NE(debug_of(timed).find("\tValue: [TimeVector3 { t: 0.25, x: 10, y: -4, z: 7 }]\n"), std::string::npos);
}

TEST(TagTextForms, ShortRawBytesShowTheDefaultOnBothLines) {
    // The capture has to stand before debug_of runs, because the parse, and with it the error
    // message, happens only when the value is first read.
    vbase::log::ScopedCapture capture;
    // One byte where the parser needs two: the parse fails and the default 0 is shown.
    const TagValue value = LazyValue<std::uint16_t>::from_raw({0x05}, parse_u16, format_as_debug<std::uint16_t>);
    EXPECT_EQ(debug_of(value), "TagValue(\n\tType: u16\n\tValue: 0\n\tFormatted value: 0\n)");
    // Both lines of the frame show the value, yet the failure is logged once.
    EXPECT_EQ(capture.find("Parsing error").size(), 1u);
}

TEST(TagTextForms, FormattingAndALookupParseOnce) {
    g_parse_calls = 0;
    TagTable table;
    table.emplace(TagKey::ISOValue,
                  TagDescription{TagGroup::Exposure, TagKey::ISOValue, std::nullopt, "ISO",
                                 LazyValue<std::uint16_t>::from_raw({0x90, 0x01}, parse_u16,
                                                                    format_as_debug<std::uint16_t>)});
    // Formatting is the first read and sets off the parse: 0x90 + 0x01 * 256 = 144 + 256 = 400.
    EXPECT_EQ(format_tag_value(table.at(TagKey::ISOValue).value), "400");
    // Points at the lazy value inside the table, not at a copy, so the lookup below finds what the
    // formatting has parsed. The kind asked for must be the one stored, hence the null check
    // before the pointer is followed.
    const auto* lazy = table.at(TagKey::ISOValue).value.get_if<TagValueKind::u16>();
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(lazy_value_get(*lazy), 400);
    EXPECT_EQ(g_parse_calls, 1);
}

TEST(TagTextForms, EveryKindHasItsNameInOrder) {
    // The whole table, so that two names swapped anywhere show.
    const std::vector<std::string_view> expected = {
        "u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "f32", "f64", "String", "bool", "u32x2", "f32x2",
        "Uuid", "f64x3", "GpsData", "Vec_Quaternioni16", "Vec_TimeScalar_f64", "Vec_TimeScalar_i64", "Vec_GpsData",
        "Json", "Vec_Json", "Vec_TimeScalar_Json", "Vector3_i8", "Vector3_i16", "Vector3_i32", "Vec_String",
        "Vec_Scalar", "Vec_Vec_Scalar", "Vec_i8", "Vec_Vec_i8", "Vec_Vector3_i8", "Vec_TimeVector3_i8", "Vec_u8",
        "Vec_Vec_u8", "Vec_Vector3_u8", "Vec_TimeVector3_u8", "Vec_i16", "Vec_Vec_i16", "Vec_Vector3_i16",
        "Vec_TimeVector3_i16", "Vec_u16", "Vec_Vec_u16", "Vec_Vector3_u16", "Vec_TimeVector3_u16", "Vec_i32",
        "Vec_Vec_i32", "Vec_Vector3_i32", "Vec_TimeVector3_i32", "Vec_u32", "Vec_Vec_u32", "Vec_Vector3_u32",
        "Vec_TimeVector3_u32", "Vec_f32", "Vec_Vec_f32", "Vec_Vector3_f32", "Vec_TimeVector3_f32", "Vec_f64",
        "Vec_Vec_f64", "Vec_Vector3_f64", "Vec_TimeVector3_f64", "Vec_i64", "Vec_Vec_i64", "Vec_Vector3_i64",
        "Vec_TimeVector3_i64", "Vec_u64", "Vec_Vec_u64", "Vec_Vector3_u64", "Vec_TimeVector3_u64",
        "Vec_TimeVector3_i64f64", "Vec_TimeQuaternion_f64", "Vec_TimeArray8_f64", "Vec_TimeArray4_f64",
        "Vec_TimeArray2_f64", "Unknown"};
    // The position in the list is taken as the enum's number, so a new kind must go into the list
    // at the same place as in the enum.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(TagValue::kind_name(static_cast<TagValueKind>(i)), expected[i]) << i;
    // Unknown is 75, and 75 + 1 = 76 names. This ties the list's length to the enum, so a kind put
    // in before Unknown fails here until the list has its name.
    EXPECT_EQ(static_cast<std::size_t>(TagValueKind::Unknown) + 1, expected.size());
    EXPECT_EQ(TagValue::kind_name(TagValueKind::u8), "u8");
    EXPECT_EQ(TagValue::kind_name(TagValueKind::Bool), "bool");
    // Numbers written out catch what the loop can't: a kind inserted before Bool in both the enum
    // and the list would still match there, but Bool would no longer be 11.
    EXPECT_EQ(static_cast<int>(TagValueKind::Bool), 11);
    EXPECT_EQ(static_cast<int>(TagValueKind::Json), 21);
    EXPECT_EQ(static_cast<int>(TagValueKind::Vec_Vec_Scalar), 29);
    EXPECT_EQ(static_cast<int>(TagValueKind::Vec_TimeVector3_u64), 69);
    EXPECT_EQ(TagValue::kind_name(TagValueKind::Vec_TimeArray2_f64), "Vec_TimeArray2_f64");
    EXPECT_EQ(static_cast<int>(TagValueKind::Unknown), 75);
}

}  // namespace
