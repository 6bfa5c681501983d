/*
 * Builds one tag from a value already held in its native type and hands it to add_tag with the
 * parse options. The kind K fixes both the value's type and its formatter's signature, so the two
 * cannot disagree.
 */
#pragma once
// The tags the DJI readers file: values they computed themselves, with no native id.
#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/tags_impl/tag_filter.hpp"
#include "motilog/tags_impl/tags.hpp"

#include <string>
#include <utility>

namespace motilog::dji::detail {

template <tags_impl::TagValueKind K>
void add_parsed_tag(tags_impl::GroupedTags& tags, tags_impl::TagGroup group, tags_impl::TagKey key,
                    std::string description, tags_impl::tag_value_t<K> value, const tags_impl::ParseOptions& options,
                    typename tags_impl::LazyValue<tags_impl::tag_value_t<K>>::FormatFn format =
                        tags_impl::format_as_debug<tags_impl::tag_value_t<K>>) {
    using Value = tags_impl::tag_value_t<K>;
    // The formatter travels inside the LazyValue beside the value, so passing another one changes
    // the text and leaves the value as it was.
    tags_impl::add_tag(tags,
                       tags_impl::TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description),
                                                 tags_impl::TagValue::make<K>(
                                                     tags_impl::LazyValue<Value>::from_parsed(std::move(value), format))},
                       options);
}

}  // namespace motilog::dji::detail
