#pragma once
// A tag of a value the reader computed itself, with its kind's usual format function (the
// text itself for texts, the debug form for everything else), and no native id.
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <string>
#include <type_traits>
#include <vector>

namespace motilog::util {

template <typename T>
tags_impl::TagDescription parsed_tag(tags_impl::TagGroup group, tags_impl::TagKey key, std::string description,
                                     T value) {
    using tags_impl::LazyValue;
    if constexpr (std::is_same_v<T, std::string>)
        return {group, key, std::nullopt, std::move(description),
                LazyValue<T>::from_parsed(std::move(value), tags_impl::format_text_itself)};
    else
        return {group, key, std::nullopt, std::move(description),
                LazyValue<T>::from_parsed(std::move(value), tags_impl::format_as_debug<T>)};
}

// A reading's result of one sample that carries only its tags.
inline std::vector<TelemetrySample> one_sample(tags_impl::GroupedTags tags) {
    std::vector<TelemetrySample> samples(1);
    samples[0].tag_map = std::move(tags);
    return samples;
}

}  // namespace motilog::util
