#pragma once
// What the telemetry fuzz targets share: every message formatted and none delivered, and
// every tag value read and formatted into a bounded sink.
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"

#include <string>
#include <vector>

namespace motilog::fuzzing {

inline void format_every_message() {
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
}

inline void format_tags(const tags_impl::GroupedTags& tags, std::string& sink) {
    for (const auto& [group, table] : tags)
        for (const auto& [key, tag] : table) {
            sink += tags_impl::format_tag_value(tag.value);
            tag.fmt_debug(sink);
        }
    if (sink.size() > (1u << 20)) sink.clear();
}

inline void format_samples(const std::vector<TelemetrySample>& samples, std::string& sink) {
    for (const auto& sample : samples)
        if (sample.tag_map) format_tags(*sample.tag_map, sink);
}

}  // namespace motilog::fuzzing
