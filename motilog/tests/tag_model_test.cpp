// Tag groups and keys, their order, and what copying tags and tag maps means.
#include "motilog/tags_impl.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog::tags_impl;
using motilog::ByteCursor;
using motilog::IoResult;

// Counts the runs of parse_f64_counting, which tells a stored value from a second parse. The count
// outlives a test, so a test that compares it sets it to 0 first.
int g_parse_calls = 0;

IoResult<double> parse_f64_counting(ByteCursor& cursor) {
    ++g_parse_calls;
    return cursor.read_f64_le();
}

TagDescription tag(TagGroup group, TagKey key, TagValue value) {
    return TagDescription{std::move(group), std::move(key), std::nullopt, "test", std::move(value)};
}

// Keys come out in the map's own iteration order, so the result shows how the map sorts them. It
// needs only debug_text() from a key and so serves both GroupedTags and TagTable.
template <typename Map>
std::vector<std::string> order_of(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [key, _] : map) out.push_back(key.debug_text());
    return out;
}

TEST(TagModel, GroupsIterateByNumberThenPayload) {
    GroupedTags tags;
    // The groups go in unsorted, and some pairs tell one order from another: 2 before 10 is order
    // by number, where text order would put "10" first, and "B" before "ab" is order by character
    // code, since 'B' is 0x42 and 'a' is 0x61.
    for (TagGroup g : {TagGroup(TagGroup::Any), TagGroup::unknown_group(10), TagGroup::custom("b"),
                       TagGroup::unknown_group(2), TagGroup(TagGroup::Gyroscope), TagGroup::custom("B"),
                       TagGroup::custom("abc"), TagGroup::custom("ab"), TagGroup::unknown_group(0xFFFFFFFF),
                       TagGroup(TagGroup::Default), TagGroup(TagGroup::Cooke)})
        tags.emplace(g, TagTable{});
    EXPECT_EQ(order_of(tags),
              (std::vector<std::string>{"Default", "Gyroscope", "Cooke", "UnknownGroup(2)", "UnknownGroup(10)",
                                        "UnknownGroup(4294967295)", R"(Custom("B"))", R"(Custom("ab"))",
                                        R"(Custom("abc"))", R"(Custom("b"))", "Any"}));
}

TEST(TagModel, KeysIterateByNumberThenPayload) {
    TagTable table;
    for (TagKey k : {TagKey::custom("a"), TagKey::file("z"), TagKey::unknown(5), TagKey(TagKey::Metadata),
                     TagKey(TagKey::Any), TagKey::file("a"), TagKey(TagKey::OrientationOut)})
        table.emplace(k, tag(TagGroup::Default, k, LazyValue<bool>::from_parsed(true, format_as_debug<bool>)));
    EXPECT_EQ(order_of(table), (std::vector<std::string>{"Metadata", "OrientationOut", "Unknown(5)", R"(File("a"))",
                                                         R"(File("z"))", R"(Custom("a"))", "Any"}));
    // A file key and a custom key with the same text are two keys.
    EXPECT_NE(TagKey::file("a"), TagKey::custom("a"));
    // Seven keys went in. Had File("a") and Custom("a") compared equal, emplace would have kept
    // only the first of them and the size would be 6.
    EXPECT_EQ(table.size(), 7u);
    EXPECT_EQ(TagKey::unknown(7), TagKey::unknown(7));
    EXPECT_NE(TagKey::unknown(7), TagKey::unknown(8));
    EXPECT_NE(TagGroup::custom("Foo"), TagGroup::custom("foo"));
    EXPECT_EQ(TagGroup(TagGroup::Any), TagGroup(TagGroup::Any));
    EXPECT_NE(TagGroup(TagGroup::Any), TagGroup(TagGroup::Default));
}

TEST(TagModel, CopiesAreDeepAndKeepTheParsedValue) {
    g_parse_calls = 0;
    std::vector<std::uint8_t> raw(8);
    const double half = 0.5;
    std::memcpy(raw.data(), &half, 8);
    GroupedTags original;
    original[TagGroup::Lens].emplace(
        TagKey::FocalLength,
        tag(TagGroup::Lens, TagKey::FocalLength,
            LazyValue<double>::from_raw(raw, parse_f64_counting, format_as_debug<double>)));

    // Taken before any read, so this copy holds the raw bytes and no parsed value.
    auto unread_copy = std::make_unique<GroupedTags>(original);
    EXPECT_EQ(*original.at(TagGroup::Lens).get_f64(TagKey::FocalLength), 0.5);
    EXPECT_EQ(g_parse_calls, 1);
    // The copy made before the read parses on its own first read.
    EXPECT_EQ(*unread_copy->at(TagGroup::Lens).get_f64(TagKey::FocalLength), 0.5);
    // The read of the original did not fill in the earlier copy: one parse each makes 2.
    EXPECT_EQ(g_parse_calls, 2);

    // Taken after the read, so the parsed value comes along and the count stays at 2 below.
    auto read_copy = std::make_unique<GroupedTags>(original);
    original.clear();  // destroy the source first; the copy stands alone
    EXPECT_EQ(*read_copy->at(TagGroup::Lens).get_f64(TagKey::FocalLength), 0.5);
    EXPECT_EQ(g_parse_calls, 2);
    read_copy.reset();
    unread_copy.reset();
}

TEST(TagModel, DescriptionDebugText) {
    // The native id shows in decimal, 0x5449434B as 1414087499, and the quote inside the group's
    // text is escaped.
    auto d = TagDescription{TagGroup::custom("x\"y"), TagKey::unknown(3), 0x5449434B, "Tick",
                            LazyValue<std::uint32_t>::from_parsed(42, format_as_debug<std::uint32_t>)};
    std::string out;
    d.fmt_debug(out);
    EXPECT_EQ(out,
              "TagDescription { group: Custom(\"x\\\"y\"), id: Unknown(3), native_id: Some(1414087499), "
              "description: \"Tick\", value: TagValue(\n\tType: u32\n\tValue: 42\n\tFormatted value: 42\n) }");
    d.native_id.reset();
    out.clear();
    d.fmt_debug(out);
    EXPECT_NE(out.find("native_id: None,"), std::string::npos);
}

}  // namespace
