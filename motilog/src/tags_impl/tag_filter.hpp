#pragma once
// The parse options every reader gets from the format probe, and `add_tag`, through which
// readers file their tags: the include set (when not empty) keeps only matching tags, the
// exclude set drops matching ones, and a later tag with the same group and key replaces
// the earlier one.
#include "motilog/tags_impl/tags.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>

namespace motilog::tags_impl {

class TagFilter {
public:
    // Also spelled Group, Key and GroupKey.
    enum class Form : std::uint8_t { WholeGroup, KeyInAnyGroup, GroupAndKey };

    static TagFilter whole_group(TagGroup group) { return TagFilter(Form::WholeGroup, std::move(group), TagKey::Any); }
    static TagFilter key_in_any_group(TagKey key) { return TagFilter(Form::KeyInAnyGroup, TagGroup::Any, std::move(key)); }
    static TagFilter group_and_key(TagGroup group, TagKey key) {
        return TagFilter(Form::GroupAndKey, std::move(group), std::move(key));
    }

    Form form() const { return form_; }
    const TagGroup& group() const { return group_; }  // WholeGroup and GroupAndKey
    const TagKey& key() const { return key_; }        // KeyInAnyGroup and GroupAndKey

    bool matches(const TagDescription& tag) const;

    friend bool operator==(const TagFilter& a, const TagFilter& b);

private:
    TagFilter(Form form, TagGroup group, TagKey key) : form_(form), group_(std::move(group)), key_(std::move(key)) {}
    Form form_;
    TagGroup group_;
    TagKey key_;
};

struct TagFilterHash {
    std::size_t operator()(const TagFilter& filter) const;
};

using TagFilterSet = std::unordered_set<TagFilter, TagFilterHash>;

// Also spelled: include / include_tags, exclude / exclude_tags, imu_data_only,
// stop_after_first_sample, skip_side_files / skip_sibling_files.
struct ParseOptions {
    TagFilterSet include_filters;  // when not empty, only tags that one of these matches are kept
    TagFilterSet exclude_filters;  // tags that one of these matches are dropped
    bool gyro_and_accel_only = false;  // the black-box reader keeps only gyroscope and accelerometer columns
    bool first_sample_only = false;    // readers stop after their first sample
    bool no_sidecar_files = false;     // detectors look at the input alone, at no file beside it
};

// Files `tag` in `tags` unless the options filter it out. A dropped tag leaves no trace,
// not even an empty table for its group.
void add_tag(GroupedTags& tags, TagDescription tag, const ParseOptions& options);

}  // namespace motilog::tags_impl
