// The GoPro reading: one sample per GPMF payload of the movie's metadata track, or per DEVC
// item of a raw GPMF stream.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/track_samples.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace motilog::gopro {

using tags_impl::GroupedTags;
using tags_impl::TagGroup;

namespace {

constexpr std::size_t kDevcHeader = 8;
constexpr std::size_t kMinPayload = 9;  // a DEVC header and at least one byte
// The raw path holds the whole stream; memory is reserved up to this, beyond it it grows.
constexpr std::uint64_t kMaxReserve = 256ULL << 20;

bool starts_with_devc(std::span<const std::uint8_t> data) {
    return data.size() >= 4 && std::memcmp(data.data(), "DEVC", 4) == 0;
}

std::optional<std::size_t> find_devc(std::span<const std::uint8_t> data, std::size_t from) {
    const std::string_view hay(reinterpret_cast<const char*>(data.data()), data.size());
    const auto at = hay.find("DEVC", from);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::optional<GroupedTags> decode_payload(const GoProState& state, std::span<const std::uint8_t> chunk,
                                          const ParseOptions& options, klv::ExpansionBudget& budget) {
    auto tags = klv::parse_gpmf_tags(chunk, TagGroup::Default, false, options, budget);
    if (!tags) return std::nullopt;  // the decoder logged why
    apply_imu_orientation(state, *tags);
    return std::move(tags).value();
}

IoResult<std::optional<double>> read_movie_payloads(GoProState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options, klv::ExpansionBudget& budget,
                                                    std::vector<TelemetrySample>& samples) {
    const SampleHandler handler = [&](const SampleContext& sample) -> std::optional<GroupedTags> {
        if (sample.data.size() < kMinPayload || !starts_with_devc(sample.data)) return std::nullopt;
        return decode_payload(state, sample.data.subspan(kDevcHeader), options, budget);
    };
    VTRY(const isoboxer::MovieInfo movie, read_track_samples(stream, size, progress, cancel, options,
                                                             FirstSampleStop::AfterEverySample, handler, samples));
    if (movie.tracks.empty()) return std::optional<double>{};
    return track_frame_rate(movie.tracks.front());
}

// Every DEVC item is cut at the next "DEVC" text, whatever its own size field says.
IoResult<void> read_raw_payloads(const GoProState& state, SeekableStream& stream, std::uint64_t size,
                                 const ParseOptions& options, klv::ExpansionBudget& budget,
                                 std::vector<TelemetrySample>& samples) {
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(std::min(size, kMaxReserve)));
    VTRY_VOID(stream.rewind());
    VTRY_VOID(stream.read_to_end(data));
    std::size_t from = 0;
    while (const auto p = find_devc(data, from)) {
        from = *p + 4;
        if (data.size() - *p < kMinPayload) continue;
        const std::size_t begin = *p + kDevcHeader;
        const std::size_t end = find_devc(data, begin).value_or(data.size());
        auto tags = decode_payload(state, std::span(data).subspan(begin, end - begin), options, budget);
        if (!tags) continue;
        samples.push_back(TelemetrySample{std::move(tags), std::nullopt, 0, 0, 0.0, 0.0});
        if (options.first_sample_only) break;
    }
    return {};
}

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(GoProState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    std::vector<TelemetrySample> samples;
    if (state.extra_gpmf) samples.push_back(TelemetrySample{*state.extra_gpmf, std::nullopt, 0, 0, 0.0, 0.0});
    std::optional<double> frame_rate;
    // One budget for the whole file: its payloads are decoded one by one.
    klv::ExpansionBudget budget;
    if (state.is_raw_gpmf) {
        VTRY_VOID(read_raw_payloads(state, stream, size, options, budget, samples));
    } else {
        VTRY(frame_rate, read_movie_payloads(state, stream, size, progress, cancel, options, budget, samples));
    }
    add_quaternion_data(state, samples, frame_rate, options);
    if (state.model && state.model->find("HERO5") != std::string::npos) {
        if (samples.empty()) samples.push_back(TelemetrySample{GroupedTags{}, std::nullopt, 0, 0, 0.0, 0.0});
        add_settings_box_tags(stream, size, samples, options);
    }
    return samples;
}

IoResult<std::vector<TelemetrySample>> read_for_probe(GoProState& state, const ReadInput& in) {
    return read_samples(state, in.stream, in.size, in.progress, in.cancel, in.options);
}

}  // namespace motilog::gopro
