// The GoPro reading: one sample per GPMF payload of the movie's metadata track, or per DEVC
// item of a raw GPMF stream.
#include "motilog/gopro/gopro.hpp"
#include "motilog/gopro/klv.hpp"
#include "motilog/track_samples.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace motilog::gopro {

using tags_impl::GroupedTags;
using tags_impl::TagGroup;
using tags_impl::TagKey;

namespace {

constexpr std::size_t kDevcHeader = 8;
constexpr std::size_t kMinPayload = 9;  // a DEVC header and at least one byte
constexpr std::uint64_t kMaxRawChunk = klv::kLongestItem;

bool starts_with_devc(std::span<const std::uint8_t> data) {
    return data.size() >= 4 && std::memcmp(data.data(), "DEVC", 4) == 0;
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
    // The GPMF track by its sample entry: a camera or an editor may put another timed-metadata
    // track ahead of it.
    const TrackPreference gpmf_track = [](const isoboxer::TrackInfo& track) { return has_sample_entry(track, "gpmd"); };
    // A payload is one device's item: a longer sample is none.
    VTRY(const isoboxer::MovieInfo movie, read_track_samples(stream, size, progress, cancel, options,
                                                             FirstSampleStop::AfterEverySample, klv::kLongestItem,
                                                             handler, samples, gpmf_track));
    if (movie.tracks.empty()) return std::optional<double>{};
    return track_frame_rate(movie.tracks.front());
}

// The raw stream from its start, held from the earliest byte still wanted on: a chunk, or
// the few bytes a search may still match across the next read.
class RawWindow {
public:
    explicit RawWindow(SeekableStream& stream) : stream_(stream) {}

    IoResult<void> start() { return stream_.rewind(); }

    // Holds the bytes up to `end`, unless the stream ends first.
    IoResult<void> fill(std::uint64_t end) {
        while (!at_end_ && base_ + bytes_.size() < end) VTRY_VOID(extend());
        return {};
    }
    std::uint64_t held_end() const { return base_ + bytes_.size(); }
    bool at_end() const { return at_end_; }

    // The first "DEVC" that starts at or after `from` and before `limit`. With `keep` unset
    // the bytes it passes are let go, so a long run without one costs no memory.
    IoResult<std::optional<std::uint64_t>> find_devc(std::uint64_t from, std::uint64_t limit, bool keep) {
        for (;;) {
            if (from >= limit) return std::optional<std::uint64_t>{};
            const std::string_view hay(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
            const std::size_t at = hay.find("DEVC", static_cast<std::size_t>(from - base_));
            if (at != std::string_view::npos) {
                if (base_ + at >= limit) return std::optional<std::uint64_t>{};
                return std::optional<std::uint64_t>{base_ + at};
            }
            if (at_end_ || held_end() >= limit + 3) return std::optional<std::uint64_t>{};
            // A match may still begin in the last three bytes held.
            from = std::max(from, held_end() >= 3 ? held_end() - 3 : base_);
            if (!keep) drop_before(from);
            VTRY_VOID(extend());
        }
    }

    std::span<const std::uint8_t> span(std::uint64_t begin, std::uint64_t end) const {
        end = std::min(end, held_end());
        return std::span(bytes_).subspan(static_cast<std::size_t>(begin - base_), static_cast<std::size_t>(end - begin));
    }

    void drop_before(std::uint64_t at) {
        const auto n = static_cast<std::size_t>(std::min(at, held_end()) - base_);
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
        base_ += n;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;

    IoResult<void> extend() {
        const std::size_t held = bytes_.size();
        bytes_.resize(held + kBlock);
        const auto got = stream_.read(std::span(bytes_).subspan(held));
        if (!got) {
            bytes_.resize(held);
            return vbase::err(got.error());
        }
        bytes_.resize(held + *got);
        if (*got == 0) at_end_ = true;
        return {};
    }

    SeekableStream& stream_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t base_ = 0;
    bool at_end_ = false;
};

// Every DEVC item is cut at the next "DEVC" text, whatever its own size field says, and at
// the longest item that field could state: the bytes past it up to the next "DEVC" are no
// part of any item. The stream is read once, front to back, holding one chunk at a time.
IoResult<void> read_raw_payloads(const GoProState& state, SeekableStream& stream, std::uint64_t size,
                                 const ProgressCallback& progress, const CancelFlag& cancel,
                                 const ParseOptions& options, klv::ExpansionBudget& budget,
                                 std::vector<TelemetrySample>& samples) {
    constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max() - 3;
    RawWindow window(stream);
    VTRY_VOID(window.start());
    std::uint64_t from = 0;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return {};
        VTRY(const auto p, window.find_devc(from, kNoLimit, false));
        if (!p) return {};
        from = *p + 4;
        window.drop_before(*p);
        VTRY_VOID(window.fill(*p + kMinPayload));
        if (window.held_end() < *p + kMinPayload) continue;
        const std::uint64_t begin = *p + kDevcHeader;
        const std::uint64_t limit = begin + kMaxRawChunk;
        VTRY(const auto next, window.find_devc(begin, limit, true));
        std::uint64_t end = next.value_or(limit);
        if (!next) {
            VTRY_VOID(window.fill(limit));
            end = std::min(end, window.held_end());
        }
        if (size != 0 && progress) progress(static_cast<double>(end) / static_cast<double>(size));
        auto tags = decode_payload(state, window.span(begin, end), options, budget);
        if (!tags) continue;
        samples.push_back(TelemetrySample{std::move(tags), std::nullopt, 0, 0, 0.0, 0.0});
        if (options.first_sample_only) return {};
    }
}

const TagKey& tick_key() {
    static const TagKey key = TagKey::unknown(klv::fourcc_number({'T', 'I', 'C', 'K'}));
    return key;
}

// A payload's start in milliseconds: the first STMP (microseconds) of its tables, else
// their first TICK (milliseconds).
std::optional<double> payload_start_ms(const GroupedTags& tags) {
    for (const auto& [group, table] : tags) {
        const auto found = table.find(TagKey::TimestampUs);
        if (found == table.end()) continue;
        if (const auto* stmp = found->second.value.get_if<tags_impl::TagValueKind::u64>())
            return static_cast<double>(tags_impl::lazy_value_get(*stmp)) / 1000.0;
    }
    for (const auto& [group, table] : tags)
        if (const auto* tick = table.get_u32(tick_key())) return static_cast<double>(*tick);
    return std::nullopt;
}

std::uint64_t imu_readings(const GroupedTags& tags) {
    std::uint64_t n = 0;
    for (const TagGroup group : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer}) {
        const auto found = tags.find(group);
        if (found == tags.end()) continue;
        if (const auto* readings = found->second.get_vec_vector3_i16(TagKey::Data)) n += readings->size();
    }
    return n;
}

// A raw stream has no track to time its payloads: each starts at its own stamp and lasts
// until the next stamped one starts, the last as long as the one before it. The gyro
// loading spreads a payload's readings over its time; readings without any would all fall
// on one instant, so a stream that gives them none fails instead (unless only its first
// payload was asked for): one with fewer than two stamps, or whose stamps never rise.
IoResult<void> time_raw_samples(std::span<TelemetrySample> samples, const ParseOptions& options) {
    std::vector<std::size_t> stamped;
    std::uint64_t readings = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].tag_map) continue;
        readings += imu_readings(*samples[i].tag_map);
        if (const auto start = payload_start_ms(*samples[i].tag_map)) {
            samples[i].timestamp_ms = *start;
            stamped.push_back(i);
        }
    }
    bool rises = false;
    for (std::size_t k = 0; k + 1 < stamped.size(); ++k) {
        auto& sample = samples[stamped[k]];
        const double next = samples[stamped[k + 1]].timestamp_ms;
        rises = rises || next > sample.timestamp_ms;
        sample.duration_ms = std::max(0.0, next - sample.timestamp_ms);
    }
    if (stamped.size() >= 2) samples[stamped.back()].duration_ms = samples[stamped[stamped.size() - 2]].duration_ms;
    if (readings > 1 && !rises && !options.first_sample_only)
        return vbase::err(IoError{IoErrorKind::InvalidData,
                                  "The raw GPMF stream gives its " + std::to_string(readings) + " IMU readings no times: " +
                                      (stamped.size() < 2 ? "fewer than two of its payloads carry a STMP or TICK"
                                                          : "the STMP or TICK stamps of its payloads never rise"),
                                  {}});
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
        const std::size_t first = samples.size();
        VTRY_VOID(read_raw_payloads(state, stream, size, progress, cancel, options, budget, samples));
        VTRY_VOID(time_raw_samples(std::span(samples).subspan(first), options));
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
