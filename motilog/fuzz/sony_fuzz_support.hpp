#pragma once
// What the Sony and Cooke targets share: quiet but fully formatted logging, and reading and
// formatting every tag value of a list of samples.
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

inline void format_all(const tags_impl::GroupedTags& tags, std::string& sink) {
    for (const auto& [group, table] : tags)
        for (const auto& [key, tag] : table) {
            sink += tags_impl::format_tag_value(tag.value);
            tag.fmt_debug(sink);
        }
    if (sink.size() > (1u << 20)) sink.clear();
}

inline void format_all(const std::vector<TelemetrySample>& samples, std::string& sink) {
    for (const auto& sample : samples)
        if (sample.tag_map) format_all(*sample.tag_map, sink);
}

}  // namespace motilog::fuzzing
