/*
 * Turns a reader's sample into plain values that a test can compare: readings() takes a group's
 * list from its Data tag, times() reduces the list to its times, and expect_times() checks them. A
 * missing map, group or tag comes back as a null pointer, no value, an empty list or an empty text
 * and not as a failure, so a test that needs the tag to exist must check that itself. The stream
 * class lets a test run a reader against the shortest possible reads.
 */
#pragma once
// Looks into the one sample of the phone apps' readers.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

// Own namespace: other readers' test helpers of the same names (`readings`) return other types.
namespace motilog::testing::phone_apps_support {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using Readings = std::vector<tags_impl::TimeVector3<double>>;

// The pointer leads into the sample's own map, so it must not outlive the sample or a change to
// that map.
inline const tags_impl::TagDescription* find_tag(const TelemetrySample& sample, const TagGroup& group,
                                                 const TagKey& key) {
    if (!sample.tag_map) return nullptr;
    const auto table = sample.tag_map->find(group);
    if (table == sample.tag_map->end()) return nullptr;
    const auto tag = table->second.find(key);
    return tag == table->second.end() ? nullptr : &tag->second;
}

// The readings of a group's "Data" tag; none when the tag is missing.
inline std::optional<Readings> readings(const TelemetrySample& sample, const TagGroup& group) {
    const auto* tag = find_tag(sample, group, TagKey::Data);
    if (!tag) return std::nullopt;
    const auto* lazy = tag->value.get_if<tags_impl::TagValueKind::Vec_TimeVector3_f64>();
    // A Data tag that holds another kind of value is treated like a missing one.
    if (!lazy) return std::nullopt;
    return tags_impl::lazy_value_get(*lazy);
}

inline std::vector<double> times(const std::optional<Readings>& list) {
    std::vector<double> out;
    if (list)
        for (const auto& r : *list) out.push_back(r.t);
    return out;
}

inline std::size_t tag_count(const TelemetrySample& sample) {
    std::size_t n = 0;
    if (sample.tag_map)
        for (const auto& [group, table] : *sample.tag_map) n += table.size();
    return n;
}

inline std::string text_tag(const TelemetrySample& sample, const TagGroup& group, const TagKey& key) {
    if (!sample.tag_map) return {};
    const auto table = sample.tag_map->find(group);
    if (table == sample.tag_map->end()) return {};
    const std::string* text = table->second.get_string(key);
    return text ? *text : std::string();
}

// The size check leaves this helper only, not the calling test. NaN equals nothing and the
// difference of two infinities is NaN, so neither can go through the tolerance check.
inline void expect_times(const std::vector<double>& actual, const std::vector<double>& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << what << " #" << i << ": " << actual[i];
        else if (std::isinf(expected[i]))
            EXPECT_EQ(actual[i], expected[i]) << what << " #" << i;
        else
            EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " #" << i;
    }
}

// Hands out one byte per read, as some host streams do.
class OneByteStream final : public SeekableStream {
public:
    explicit OneByteStream(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> into) override {
        // An empty span is passed on as it is, because first(1) on it would be undefined.
        return inner_.read(into.empty() ? into : into.first(1));
    }
    IoResult<std::uint64_t> seek(SeekFrom to) override { return inner_.seek(to); }

private:
    MemoryStream inner_;
};

}  // namespace motilog::testing::phone_apps_support

namespace motilog::testing {
using namespace phone_apps_support;
}  // namespace motilog::testing
