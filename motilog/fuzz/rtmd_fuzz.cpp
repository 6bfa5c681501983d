// The Sony pack walk over arbitrary bytes as one block, every value decoded and formatted,
// then the completion of the tags of that block as a clip's only sample; and each value
// decoder of the table over the same bytes, with the first two bytes as the local tag.
#include "motilog/sony/rtmd_tags.hpp"
#include "motilog/sony/sony.hpp"
#include "sony_fuzz_support.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    motilog::fuzzing::format_every_message();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::string sink;
    auto tags = motilog::sony::parse_rtmd_packs(bytes, {});
    if (tags) {
        std::vector<motilog::TelemetrySample> samples;
        samples.push_back(motilog::TelemetrySample{std::move(tags).value(), std::nullopt, 0, 0, 0.0, 0.0});
        motilog::SonyState state;
        state.lens_model = "lens";
        motilog::sony::postprocess_sample_tags(state, samples, {});
        motilog::fuzzing::format_all(samples, sink);
    }
    if (size >= 2) {
        const auto tag = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        motilog::tags_impl::GroupedTags one;
        auto description = motilog::sony::rtmd_tags::rtmd_tag_table(tag, bytes.subspan(2));
        one[description.group].emplace(description.id, std::move(description));
        motilog::fuzzing::format_all(one, sink);
    }
    return 0;
}
