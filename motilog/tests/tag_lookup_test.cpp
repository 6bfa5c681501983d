// Typed lookups: by key, one fixed kind, parsed on first use, no conversions.
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog::tags_impl;
using motilog::ByteCursor;
using motilog::IoResult;

// Shared by the parse functions below to show when and how often parsing happens. A test that
// checks it sets it to 0 first, since tests of one binary can run in the same process.
int g_parse_calls = 0;

// Counts before reading, so a failed read would be counted too.
IoResult<float> parse_f32(ByteCursor& cursor) {
    ++g_parse_calls;
    return cursor.read_f32_le();
}

// With the empty raw bytes the tests pass, skip(1) fails and VTRY_VOID returns that error. The
// last line only gives the function a value for input of one byte or more.
template <typename T>
IoResult<T> parse_fails(ByteCursor& cursor) {
    ++g_parse_calls;
    VTRY_VOID(cursor.skip(1));
    return T{};
}

// The group, the missing optional and the "test" text are the same for all tags here; the lookups
// depend only on the key and the kind of the value.
TagDescription tag(TagKey key, TagValue value) {
    return TagDescription{TagGroup::Default, std::move(key), std::nullopt, "test", std::move(value)};
}

TEST(TagLookup, EmptyTableFindsNothing) {
    const TagTable table;
// MOTILOG_TAG_LOOKUPS expands this for the lookups it lists, so one added to that list is tested
// here without a change. The lookup's name is streamed to show which one failed.
#define MOTILOG_EXPECT_NONE(lookup, kind) EXPECT_EQ(table.lookup(TagKey::Data), nullptr) << #lookup;
    MOTILOG_TAG_LOOKUPS(MOTILOG_EXPECT_NONE)
#undef MOTILOG_EXPECT_NONE
}

TEST(TagLookup, AnotherKindIsAbsentAndLeftUnparsed) {
    g_parse_calls = 0;
    TagTable table;
    // The raw bytes 00 00 C0 3F are 0x3FC00000 in little-endian order, which is 1.5.
    table.emplace(TagKey::FocalLength, tag(TagKey::FocalLength, LazyValue<float>::from_raw({0, 0, 0xC0, 0x3F}, parse_f32,
                                                                                           format_as_debug<float>)));
    // These lookups must come before get_f32, while the value is still raw. The count of 0 then
    // proves that a mismatch of kind is found without parsing.
    EXPECT_EQ(table.get_f64(TagKey::FocalLength), nullptr);
    EXPECT_EQ(table.get_u32(TagKey::FocalLength), nullptr);
    EXPECT_EQ(g_parse_calls, 0);
    const float* first = table.get_f32(TagKey::FocalLength);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 1.5f);
    // An equal pointer and a count still at 1 show that the parsed value is stored and reused.
    EXPECT_EQ(table.get_f32(TagKey::FocalLength), first);  // the same object
    EXPECT_EQ(g_parse_calls, 1);
}

// The custom and file keys share the payload "foo" but must stay separate entries. A payload that
// differs only in case, or by one in its number, must find nothing.
TEST(TagLookup, KeysWithPayloadsMatchExactly) {
    TagTable table;
    const auto text = [](const char* s) { return LazyValue<std::string>::from_parsed(s, format_text_itself); };
    table.emplace(TagKey::custom("foo"), tag(TagKey::custom("foo"), text("lower")));
    table.emplace(TagKey::unknown(6), tag(TagKey::unknown(6), text("six")));
    table.emplace(TagKey::file("foo"), tag(TagKey::file("foo"), text("file")));
    EXPECT_EQ(table.get_string(TagKey::custom("Foo")), nullptr);
    EXPECT_EQ(*table.get_string(TagKey::custom("foo")), "lower");
    EXPECT_EQ(*table.get_string(TagKey::file("foo")), "file");
    EXPECT_EQ(table.get_string(TagKey::unknown(5)), nullptr);
    EXPECT_EQ(*table.get_string(TagKey::unknown(6)), "six");
}

TEST(TagLookup, FailedParseGivesTheDefaultNotNothing) {
    // Must exist before the first lookup, because the errors are logged when the parse runs and
    // not when the tag is added.
    vbase::log::ScopedCapture capture;
    g_parse_calls = 0;
    TagTable table;
    table.emplace(TagKey::Metadata, tag(TagKey::Metadata, LazyValue<Json>::from_raw({}, parse_fails<Json>,
                                                                                    format_as_debug<Json>)));
    table.emplace(TagKey::Data, tag(TagKey::Data, LazyValue<std::vector<float>>::from_raw(
                                                      {}, parse_fails<std::vector<float>>,
                                                      format_as_debug<std::vector<float>>)));
    // Three rounds over two tags make six lookups, yet the totals below are two parses and two
    // messages. The default left by a failed parse is kept, and neither the parse nor its log
    // message is repeated.
    for (int i = 0; i < 3; ++i) {
        const Json* json = table.get_json(TagKey::Metadata);
        ASSERT_NE(json, nullptr);
        // A default-constructed Json is null, so the pointer is set while the value it points to
        // is a JSON null.
        EXPECT_TRUE(json->is_null());
        const auto* samples = table.get_vec_f32(TagKey::Data);
        ASSERT_NE(samples, nullptr);
        EXPECT_TRUE(samples->empty());
    }
    EXPECT_EQ(g_parse_calls, 2);
    EXPECT_EQ(capture.find("Parsing error").size(), 2u);
}

}  // namespace
