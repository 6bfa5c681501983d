// The DJI readers over arbitrary bytes: each input is decoded as one metadata message (with
// its clip JSON and text), read as an MP4 file's metadata track, and read as a flight-record
// CSV. Every tag value that comes back is formatted.
#include "motilog/dji/csv.hpp"
#include "motilog/dji/lens_profile.hpp"
#include "motilog/dji/mod.hpp"
#include "motilog/dji/product_meta.hpp"
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"

#include <cstdint>
#include <string>

namespace {

void format_all(const std::vector<motilog::TelemetrySample>& samples, std::string& sink) {
    for (const auto& sample : samples) {
        if (!sample.tag_map) continue;
        for (const auto& [group, table] : *sample.tag_map)
            for (const auto& [key, tag] : table) sink += motilog::tags_impl::format_tag_value(tag.value);
        if (sink.size() > (1u << 20)) sink.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::string sink;

    const auto message = motilog::dji::ProductMeta::decode(bytes);
    if (message && message->clip_meta) sink += motilog::dji::format_json_value(motilog::dji::meta_to_json(*message->clip_meta));
    if (!message) sink += message.error().debug_text();

    motilog::DjiState state;
    auto stream = motilog::MemoryStream::borrowing(bytes);
    if (const auto samples = motilog::dji::read_meta_track(stream, size, [](double) {}, motilog::new_cancel_flag(), {}, state))
        format_all(*samples, sink);

    auto text = motilog::MemoryStream::borrowing(bytes);
    if (const auto samples = motilog::dji::csv::read_samples(text, {})) format_all(*samples, sink);
    return 0;
}
