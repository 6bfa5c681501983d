#pragma once
// Builders of Sony telemetry samples' tag maps for the per-sample routines' tests.
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace sony_test {

using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using Json = vbase::Json;
using TimeVector3i = motilog::tags_impl::TimeVector3<std::int32_t>;

// Files the value as an already parsed tag, replacing one under the same key.
template <typename T>
void put(GroupedTags& tags, const TagGroup& group, const TagKey& key, T value) {
    using namespace motilog::tags_impl;
    auto lazy = LazyValue<T>::from_parsed(std::move(value), format_as_debug<T>);
    tags[group].insert_or_assign(key, TagDescription{group, key, std::nullopt, "test", TagValue(std::move(lazy))});
}

inline void put_u32x2(GroupedTags& tags, const TagGroup& group, const TagKey& key, std::uint32_t a, std::uint32_t b) {
    put(tags, group, key, motilog::tags_impl::U32x2{a, b});
}
inline void put_f32x2(GroupedTags& tags, const TagGroup& group, const TagKey& key, float a, float b) {
    put(tags, group, key, motilog::tags_impl::F32x2{a, b});
}

inline TagGroup custom(const char* text) { return TagGroup::custom(text); }

inline motilog::TelemetryInput sony_input(std::optional<std::string> model = std::nullopt) {
    return motilog::TelemetryInput{motilog::SonyInfo{std::move(model)}, std::nullopt};
}

// A telemetry sample as the probe delivers it, with what the lens routine reads besides tags.
inline motilog::TelemetrySample telemetry_sample(double timestamp_ms, std::optional<std::int32_t> video_rotation) {
    motilog::TelemetrySample sample;
    sample.timestamp_ms = timestamp_ms;
    sample.video_rotation = video_rotation;
    return sample;
}

}  // namespace sony_test
