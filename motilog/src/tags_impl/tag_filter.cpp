/*
 * Decides which tags are kept and files them in a two-level table, first by group and then by key.
 * add_tag asks TagFilter::matches through the include and exclude sets before it touches the
 * table. Matching, equality and hashing each look only at the fields that the filter's form uses,
 * and the three must change together when a form is added.
 */
#include "motilog/tags_impl/tag_filter.hpp"

#include <algorithm>

namespace motilog::tags_impl {

namespace {

// The result depends on the order of the calls, so the same values mixed in another order normally
// give another seed. Unsigned arithmetic wraps, which is fine here.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <typename T>
void mix_key(std::size_t& seed, const T& value) {
    // Number and text can be mixed in for every variant: the factories fill only the payload their
    // variant uses and leave the other at 0 or empty, so equal values still hash alike.
    mix(seed, value.kind());
    mix(seed, value.number());
    mix(seed, std::hash<std::string>{}(value.text()));
}

bool matches_any(const TagFilterSet& filters, const TagDescription& tag) {
    // A scan, not a set lookup: the set finds equal filters, while a whole-group filter has to
    // match tags with many different keys.
    return std::any_of(filters.begin(), filters.end(), [&](const TagFilter& f) { return f.matches(tag); });
}

}  // namespace

bool TagFilter::matches(const TagDescription& tag) const {
    switch (form_) {
        case Form::WholeGroup: return tag.group == group_;
        case Form::KeyInAnyGroup: return tag.id == key_;
        case Form::GroupAndKey: return tag.group == group_ && tag.id == key_;
    }
    return false;
}

bool operator==(const TagFilter& a, const TagFilter& b) {
    if (a.form_ != b.form_) return false;
    switch (a.form_) {
        case TagFilter::Form::WholeGroup: return a.group_ == b.group_;
        case TagFilter::Form::KeyInAnyGroup: return a.key_ == b.key_;
        case TagFilter::Form::GroupAndKey: return a.group_ == b.group_ && a.key_ == b.key_;
    }
    return false;
}

std::size_t TagFilterHash::operator()(const TagFilter& filter) const {
    std::size_t seed = static_cast<std::size_t>(filter.form());
    // Covers exactly the fields that operator== compares for this form, as the unordered set needs
    // equal filters to have equal hashes.
    if (filter.form() != TagFilter::Form::KeyInAnyGroup) mix_key(seed, filter.group());
    if (filter.form() != TagFilter::Form::WholeGroup) mix_key(seed, filter.key());
    return seed;
}

void add_tag(GroupedTags& tags, TagDescription tag, const ParseOptions& options) {
    if (!options.include_filters.empty() && !matches_any(options.include_filters, tag)) return;
    // Runs after the include test, so a tag matched by both sets is dropped.
    if (!options.exclude_filters.empty() && matches_any(options.exclude_filters, tag)) return;
    auto group = tags.find(tag.group);
    if (group == tags.end()) group = tags.emplace(tag.group, TagTable{}).first;
    TagTable& table = group->second;
    // An equal key keeps its stored key object; only the description is replaced.
    if (auto found = table.find(tag.id); found != table.end()) {
        found->second = std::move(tag);
    } else {
        // Copied before the tag is moved from, so the stored key does not depend on the order in
        // which key and description are built.
        TagKey key = tag.id;
        table.emplace(std::move(key), std::move(tag));
    }
}

}  // namespace motilog::tags_impl
