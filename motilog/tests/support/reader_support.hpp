/*
 * Tag lookups walk from the sample's map to the group and then to the key, and hand out pointers
 * or references instead of copies, so the sample must outlive what is read from it. The text
 * helpers do copy, so their results don't depend on the source text. Log capture changes
 * process-wide state, the sink list and the maximum level, and undoes both when it ends;
 * overlapping captures must therefore end in reverse order.
 */
#pragma once
// What the tests of the log readers share: reading a sample's tag values, capturing log
// messages, and memory streams over texts.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace motilog::testing {

// Null covers a sample without a map, a missing group, a missing key and a tag of another kind
// alike. A tag that is present but holds an empty value gives a non-null pointer.
template <tags_impl::TagValueKind K>
const tags_impl::tag_value_t<K>* tag_value(const TelemetrySample& sample, const tags_impl::TagGroup& group,
                                           const tags_impl::TagKey& key) {
    if (!sample.tag_map) return nullptr;
    const auto table = sample.tag_map->find(group);
    if (table == sample.tag_map->end()) return nullptr;
    const auto tag = table->second.find(key);
    if (tag == table->second.end()) return nullptr;
    const auto* lazy = tag->second.value.template get_if<K>();
    return lazy ? &tags_impl::lazy_value_get(*lazy) : nullptr;
}

// A sensor group's readings, or none.
inline const std::vector<tags_impl::TimeVector3<double>>& readings(const TelemetrySample& sample,
                                                                   const tags_impl::TagGroup& group) {
    // Static, so that the returned reference stays valid when there is nothing to point at.
    // Callers can't tell a missing group from an empty one.
    static const std::vector<tags_impl::TimeVector3<double>> none;
    const auto* r = tag_value<tags_impl::TagValueKind::Vec_TimeVector3_f64>(sample, group, tags_impl::TagKey::Data);
    return r ? *r : none;
}

// Counts per group, so the same key in two groups counts twice; a sample without a map gives 0.
inline std::size_t tag_count(const TelemetrySample& sample) {
    std::size_t n = 0;
    if (sample.tag_map)
        for (const auto& [group, table] : *sample.tag_map) n += table.size();
    return n;
}

inline MemoryStream text_stream(std::string_view text) {
    return MemoryStream(std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Collects every message of one target while it lives.
class LogCapture {
public:
    explicit LogCapture(std::string target) : sink_(std::make_shared<Sink>(std::move(target))) {
        // The old level must be read before the next line overwrites it. Trace then lets the
        // lowest levels through to the sink as well.
        previous_ = vbase::log::max_level();
        vbase::log::set_max_level(vbase::log::Level::Trace);
        vbase::log::add_sink(sink_);
    }
    ~LogCapture() {
        vbase::log::remove_sink(sink_);
        vbase::log::set_max_level(previous_);
    }
    // A copy would remove the sink and reset the level a second time.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "LEVEL message" lines, LEVEL as the log names it.
    const std::vector<std::string>& lines() const { return sink_->lines; }

private:
    struct Sink final : vbase::log::Sink {
        explicit Sink(std::string t) : target(std::move(t)) {}
        void write(const vbase::log::Record& record) override {
            // The target must match exactly, so a longer target with the same beginning is left
            // out. The message is copied into a string because `lines` is read after the record is
            // gone.
            if (record.target == target)
                lines.push_back(std::string(vbase::log::level_name(record.level)) + " " + std::string(record.message));
        }
        std::string target;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Sink> sink_;
    vbase::log::Level previous_;
};

}  // namespace motilog::testing
