// The format probe over arbitrary bytes, as a file whose extension the first byte chooses
// (an MP4 file's first byte, 0, chooses "mp4"), then the shared track walk over the same
// bytes. Every tag value that comes back is read and formatted.
#include "motilog/format_table.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"
#include "motilog/track_samples.hpp"
#include "vbase/log.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 21> kNames{
    "clip.mp4", "clip.mov", "clip.mkv", "clip.", "clip",      "log.bin",  "log.csv",   "log.txt", "log.bbl", "log.bfl", "log.log",
    "clip.braw", "clip.mxf", "clip.r3d", "clip.insv", "clip.360", "clip.gpmf", "log.vcsv", "lens.yml", "lens.yaml", ".bbl",
};

// A folder that does not exist: the sidecar search looks and finds nothing.
constexpr std::string_view kFolder = "/nonexistent-motilog-fuzz/";

void format_all(const std::vector<motilog::TelemetrySample>& samples, std::string& sink) {
    for (const auto& sample : samples) {
        if (!sample.tag_map) continue;
        for (const auto& [group, table] : *sample.tag_map)
            for (const auto& [key, tag] : table) {
                sink += motilog::tags_impl::format_tag_value(tag.value);
                tag.fmt_debug(sink);
            }
        if (sink.size() > (1u << 20)) sink.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Format every message, so that the log texts are exercised, and deliver none.
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string path = std::string(kFolder) + std::string(kNames[size == 0 ? 0 : data[0] % kNames.size()]);
    std::string sink;

    motilog::ParseOptions options;
    options.exclude_filters.insert(motilog::tags_impl::TagFilter::whole_group(motilog::tags_impl::TagGroup::unknown_group(0)));
    auto stream = motilog::MemoryStream::borrowing(bytes);
    const auto input = motilog::detect_and_parse_stream(stream, size, path, [](double) {}, motilog::new_cancel_flag(), options);
    if (input) {
        sink += motilog::camera_type_name(input->camera_type);
        if (input->samples) format_all(*input->samples, sink);
    }

    auto again = motilog::MemoryStream::borrowing(bytes);
    std::vector<motilog::TelemetrySample> samples;
    const auto movie = motilog::read_track_samples(
        again, size, [](double value) { if (!(value >= 0.0)) std::abort(); }, motilog::new_cancel_flag(), options,
        motilog::FirstSampleStop::AfterKeptSample, 1 << 20,
        [](const motilog::SampleContext& context) -> std::optional<motilog::tags_impl::GroupedTags> {
            if (context.data.size() < 5) std::abort();  // smaller samples never reach a handler
            motilog::tags_impl::GroupedTags tags;
            tags[motilog::tags_impl::TagGroup::Default].emplace(
                motilog::tags_impl::TagKey::Data,
                motilog::tags_impl::TagDescription{motilog::tags_impl::TagGroup::Default, motilog::tags_impl::TagKey::Data,
                                                   std::nullopt, "Sample",
                                                   motilog::tags_impl::TagValue::unknown({context.data.begin(), context.data.end()})});
            return tags;
        },
        samples);
    format_all(samples, sink);
    return 0;
}
