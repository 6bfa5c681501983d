/*
 * Gives tests typed access to the tags of one parsed sample. The named accessors fix a group, a
 * key and a value kind and pass them to tag_value, which looks up the group, then the key, then
 * the kind, and resolves the lazy value. When a step fails it records a test failure that does not
 * end the test and hands back an empty default, so check the size of a list before indexing into
 * it. Use the returned references only while the sample lives.
 */
#pragma once
// Lookups into the one sample of the WitMotion and SenseFlow readers.
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace motilog::testing {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;

// The value of the tag, or a failed test (and a default value) when it is missing.
template <TagValueKind K>
const tags_impl::tag_value_t<K>& tag_value(const TelemetrySample& sample, const TagGroup& group, TagKey key) {
    // Static, because the function returns a reference and the fallback has to outlive the call.
    // There is one for each kind K.
    static const tags_impl::tag_value_t<K> kMissing{};
    if (!sample.tag_map) {
        ADD_FAILURE() << "sample without tags";
        return kMissing;
    }
    const auto table = sample.tag_map->find(group);
    if (table == sample.tag_map->end()) {
        ADD_FAILURE() << "no group " << group.debug_text();
        return kMissing;
    }
    const auto tag = table->second.find(key);
    if (tag == table->second.end()) {
        ADD_FAILURE() << "no key " << key.debug_text() << " in " << group.debug_text();
        return kMissing;
    }
    const auto* lazy = tag->second.value.template get_if<K>();
    if (!lazy) {
        ADD_FAILURE() << "tag of another kind: " << tag->second.value.name();
        return kMissing;
    }
    return tags_impl::lazy_value_get(*lazy);
}

inline const auto& accel(const TelemetrySample& s) {
    return tag_value<TagValueKind::Vec_TimeVector3_f64>(s, TagGroup::Accelerometer, TagKey::Data);
}
inline const auto& gyro(const TelemetrySample& s) {
    return tag_value<TagValueKind::Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data);
}
inline const auto& angle(const TelemetrySample& s) {
    return tag_value<TagValueKind::Vec_TimeVector3_f64>(s, TagGroup::custom("Angle"), TagKey::Data);
}
inline const auto& magn(const TelemetrySample& s) {
    return tag_value<TagValueKind::Vec_TimeVector3_i64f64>(s, TagGroup::Magnetometer, TagKey::Data);
}
inline const auto& packet_quat(const TelemetrySample& s) {
    return tag_value<TagValueKind::Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion, TagKey::Data);
}
// Reads the same group and key as packet_quat but expects another value kind, so using the wrong
// one of the two fails as a tag of another kind.
inline const auto& text_quat(const TelemetrySample& s) {
    return tag_value<TagValueKind::Vec_TimeArray4_f64>(s, TagGroup::Quaternion, TagKey::Data);
}
inline const std::string& text_tag(const TelemetrySample& s, const TagGroup& group, TagKey key) {
    return tag_value<TagValueKind::String>(s, group, key);
}

// Every (group, key) of the sample in the order of the map, as debug texts.
inline std::vector<std::string> tag_keys(const TelemetrySample& s) {
    std::vector<std::string> out;
    // The tag map is dereferenced without a check, unlike in tag_value, so the sample must have
    // one.
    for (const auto& [group, table] : *s.tag_map)
        for (const auto& [key, tag] : table) out.push_back(group.debug_text() + "/" + key.debug_text());
    return out;
}

}  // namespace motilog::testing
