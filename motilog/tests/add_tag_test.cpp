// Filing tags through the parse options.
#include "motilog/tags_impl.hpp"

#include <gtest/gtest.h>

namespace {

using namespace motilog::tags_impl;

// Builds a text tag; the default text serves the cases that look only at whether a tag is filed.
TagDescription tag(TagGroup group, TagKey key, std::string text = "v") {
    return TagDescription{std::move(group), std::move(key), std::nullopt, "test",
                          LazyValue<std::string>::from_parsed(std::move(text), format_text_itself)};
}

// A tag to file and whether it should be in the table afterwards.
struct Filed {
    TagGroup group;
    TagKey key;
    bool kept;
};

// The rules under test: an empty include set admits every tag, a filled one only those that match
// a filter in it, and a match in the exclude set drops the tag even if it is included too.
TEST(AddTag, FiltersDecideWhichTagsAreFiled) {
    const auto gyro_data = TagFilter::group_and_key(TagGroup::Gyroscope, TagKey::Data);
    const auto unknown0 = TagFilter::whole_group(TagGroup::unknown_group(0));
    const struct {
        const char* name;
        TagFilterSet include;
        TagFilterSet exclude;
        std::vector<Filed> tags;
    } cases[] = {
        {"defaults keep all", {}, {},
         {{TagGroup::Gyroscope, TagKey::Data, true}, {TagGroup::unknown_group(0), TagKey::unknown(1), true}}},
        {"exclude a whole unknown group", {}, {unknown0},
         {{TagGroup::unknown_group(0), TagKey::Data, false}, {TagGroup::unknown_group(1), TagKey::Data, true},
          {TagGroup::unknown_group(0xF000), TagKey::Data, true}}},
        {"include a key in any group", {TagFilter::key_in_any_group(TagKey::Unit)}, {},
         {{TagGroup::Gyroscope, TagKey::Unit, true}, {TagGroup::custom("x"), TagKey::Unit, true},
          {TagGroup::Gyroscope, TagKey::Data, false}}},
        {"include a group and key", {gyro_data}, {},
         {{TagGroup::Gyroscope, TagKey::Data, true}, {TagGroup::Accelerometer, TagKey::Data, false},
          {TagGroup::Gyroscope, TagKey::Unit, false}}},
        {"both sets match: dropped", {gyro_data}, {gyro_data}, {{TagGroup::Gyroscope, TagKey::Data, false}}},
        {"custom group needs the same text", {TagFilter::whole_group(TagGroup::custom("Cam"))}, {},
         {{TagGroup::custom("Cam"), TagKey::Name, true}, {TagGroup::custom("cam"), TagKey::Name, false},
          {TagGroup::custom("Cam2"), TagKey::Name, false}}},
        {"custom key is not a file key", {TagFilter::key_in_any_group(TagKey::custom("a"))}, {},
         {{TagGroup::Default, TagKey::custom("a"), true}, {TagGroup::Default, TagKey::file("a"), false}}},
        {"Any is no wildcard", {TagFilter::whole_group(TagGroup::Any), TagFilter::key_in_any_group(TagKey::Any)}, {},
         {{TagGroup::Any, TagKey::Data, true}, {TagGroup::Lens, TagKey::Any, true},
          {TagGroup::Lens, TagKey::Data, false}}},
        {"include with no match drops all", {TagFilter::whole_group(TagGroup::GPS)}, {},
         {{TagGroup::Lens, TagKey::Data, false}}},
    };
    // Options and table are new for each case, so no filter or tag carries over. All tags of a
    // case are filed before the first check, which would also show a later tag pushing out an
    // earlier one.
    for (const auto& c : cases) {
        ParseOptions options;
        options.include_filters = c.include;
        options.exclude_filters = c.exclude;
        GroupedTags tags;
        for (const auto& t : c.tags) add_tag(tags, tag(t.group, t.key), options);
        for (const auto& t : c.tags) {
            // Uses `find` because the group itself is absent when all its tags were dropped; `at`
            // would throw there.
            const auto group = tags.find(t.group);
            const bool found = group != tags.end() && group->second.contains(t.key);
            EXPECT_EQ(found, t.kept) << c.name << ": " << t.group.debug_text() << "/" << t.key.debug_text();
            // A dropped tag leaves no empty table for its group.
            if (group != tags.end()) {
                EXPECT_FALSE(group->second.empty()) << c.name;
            }
        }
    }
}

// Tags are held by group and key: ten different keys make one group of ten entries, and filing one
// of those keys again must change the value without adding an entry.
TEST(AddTag, LaterTagReplacesEarlierOneWithTheSameKey) {
    GroupedTags tags;
    const ParseOptions options;
    for (int i = 0; i < 10; ++i) add_tag(tags, tag(TagGroup::Lens, TagKey::unknown(static_cast<std::uint32_t>(i))), options);
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.at(TagGroup::Lens).size(), 10u);

    // Key 7 is already there from the loop over 0 to 9, so the count has to stay at ten while the
    // text turns from "v" to "second".
    add_tag(tags, tag(TagGroup::Lens, TagKey::unknown(7), "second"), options);
    EXPECT_EQ(tags.at(TagGroup::Lens).size(), 10u);
    EXPECT_EQ(*tags.at(TagGroup::Lens).get_string(TagKey::unknown(7)), "second");
}

// A hashed set can only recognise a duplicate if equal filters have equal hashes, here with custom
// text built separately for each.
TEST(AddTag, EqualFiltersHashEqually) {
    TagFilterSet set;
    set.insert(TagFilter::whole_group(TagGroup::custom("a")));
    set.insert(TagFilter::whole_group(TagGroup::custom("a")));
    set.insert(TagFilter::whole_group(TagGroup::custom("b")));
    set.insert(TagFilter::key_in_any_group(TagKey::custom("a")));
    set.insert(TagFilter::group_and_key(TagGroup::custom("a"), TagKey::custom("a")));
    // Five inserts, of which the first two are equal, leave four. The text "a" as a group, as a
    // key and as both together makes three different filters.
    EXPECT_EQ(set.size(), 4u);
    // `Any` is an ordinary value in both places, so the filter's form alone must keep these two
    // apart.
    EXPECT_NE(TagFilter::key_in_any_group(TagKey::Any), TagFilter::whole_group(TagGroup::Any));
}

}  // namespace
