// The Sony reading: one sample per frame's block, from the metadata track of an MP4/MOV file
// or the ANC data elements of an MXF file, and the completion of the tags afterwards.
#include "motilog/sony/mxf.hpp"
#include "motilog/sony/rtmd_tags.hpp"
#include "motilog/sony/sony.hpp"
#include "motilog/track_samples.hpp"
#include "motilog/value_format.hpp"
#include "vbase/log.hpp"

#include <cmath>
#include <cstring>

namespace motilog::sony {

using tags_impl::GroupedTags;
using tags_impl::LazyValue;
using tags_impl::TagDescription;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValue;

namespace {

constexpr std::string_view kLogTarget = "motilog::sony";
constexpr std::size_t kBlockHeader = 28;  // the block's own header before its packs
// A frame's block holds kilobytes; this bound leaves room for any camera's and keeps a
// damaged table from asking for gigabytes.
constexpr std::uint64_t kLongestBlock = 16ULL << 20;
constexpr double kDefaultFrameRate = 25.0;

IoResult<void> read_movie_blocks(SeekableStream& stream, std::uint64_t size, const ProgressCallback& progress,
                                 const CancelFlag& cancel, const ParseOptions& options,
                                 std::vector<TelemetrySample>& samples) {
    RtmdBudget budget;
    const SampleHandler handler = [&](const SampleContext& sample) -> std::optional<GroupedTags> {
        const auto data = sample.data;
        if (data.size() <= kBlockHeader || data[0] != 0x00 || data[1] != 0x1C) return std::nullopt;
        auto tags = parse_rtmd_packs(data.subspan(kBlockHeader), options, budget);
        if (!tags) return std::nullopt;
        return std::move(tags).value();
    };
    VTRY_VOID(read_track_samples(stream, size, progress, cancel, options, FirstSampleStop::AfterKeptSample,
                                 kLongestBlock, handler, samples));
    return {};
}

bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0.0; }

std::optional<double> block_frame_rate(const GroupedTags& tags) {
    const auto group = tags.find(TagGroup::Default);
    if (group == tags.end()) return std::nullopt;
    if (const auto* rate = group->second.get_f64(TagKey::FrameRate)) return *rate;
    if (const auto* rate = group->second.get_f32(TagKey::FrameRate)) return static_cast<double>(*rate);
    return std::nullopt;
}

// The value at the stream's position, or none when the file ends inside it: a recording cut
// short by a full card or a flat battery ends in its last element, and what came before
// stands. Other read errors fail.
IoResult<std::optional<std::vector<std::uint8_t>>> read_whole_value(SeekableStream& value, std::uint64_t length,
                                                                    std::uint64_t size) {
    VTRY(const std::uint64_t at, value.position());
    auto bytes = mxf::read_value(value, length, size);
    if (bytes) return std::optional(std::move(bytes).value());
    if (bytes.error().kind != IoErrorKind::UnexpectedEof) return vbase::err(std::move(bytes).error());
    VLOG_WARN(kLogTarget, "The file ends inside the {}-byte value at 0x{:08x}; reading stops there", length, at);
    return std::optional<std::vector<std::uint8_t>>();
}

// A value's own fault, as the parsers of the values report them, rather than the stream's.
bool is_value_fault(const IoError& error) {
    return error.kind == IoErrorKind::UnexpectedEof || error.kind == IoErrorKind::InvalidData;
}

// Where a handled value is parsed from: in place, where the file's size shows that the value
// lies whole in it, so that a value that claims gigabytes of a file is not held to use a few
// bytes of it; otherwise from its bytes read whole into `held`. None where the file ends
// inside the value.
IoResult<SeekableStream*> value_source(SeekableStream& value, std::uint64_t length, std::uint64_t size,
                                       std::optional<MemoryStream>& held) {
    if (size != 0) {
        VTRY(const std::uint64_t at, value.position());
        if (at <= size && length <= size - at) return &value;
    }
    VTRY(auto bytes, read_whole_value(value, length, size));
    if (!bytes) return nullptr;
    held.emplace(std::move(*bytes));
    return &*held;
}

IoResult<void> read_mxf_blocks(SeekableStream& stream, std::uint64_t size, const ProgressCallback& progress,
                               const CancelFlag& cancel, const ParseOptions& options,
                               std::vector<TelemetrySample>& samples) {
    double frame_rate = kDefaultFrameRate;
    std::uint64_t count = 0;
    RtmdBudget budget;
    const mxf::PacketHandler handler = [&](const mxf::Key& key, std::uint64_t length,
                                           SeekableStream& value) -> IoResult<mxf::Flow> {
        std::optional<MemoryStream> held;
        if (mxf::is_picture_descriptor(key)) {
            VTRY(SeekableStream* const source, value_source(value, length, size, held));
            if (!source) return mxf::Flow::Stop;
            auto set = mxf::read_local_set(*source, length);
            if (!set && !is_value_fault(set.error())) return vbase::err(std::move(set).error());
            if (set) {
                const auto rate = set->find(mxf::LocalSetItem::SampleRate);
                if (rate != set->end() && rate->second.is_number() && usable_rate(rate->second.get<double>()))
                    frame_rate = rate->second.get<double>();
            }
        } else if (key == mxf::kAncDataKey) {
            VTRY(const std::uint64_t at, value.position());
            VTRY(SeekableStream* const source, value_source(value, length, size, held));
            if (!source) return mxf::Flow::Stop;
            // The packs' walk uses the metadata up to its end tag: the payloads after it are
            // not read.
            std::size_t scanned = 0;
            auto block = mxf::read_index_table(*source, length, [&scanned](std::span<const std::uint8_t> head) {
                return rtmd_walk_ends_in(head, scanned);
            });
            // One damaged element costs its own frame only.
            if (!block) {
                if (!is_value_fault(block.error())) return vbase::err(std::move(block).error());
                VLOG_WARN(kLogTarget, "ANC element at 0x{:08x} skipped: {}", at, block.error().message);
                return mxf::Flow::Continue;
            }
            auto tags = parse_rtmd_packs(block->bytes, options, budget, block->whole_bytes);
            if (!tags) return mxf::Flow::Continue;
            if (const auto rate = block_frame_rate(*tags); rate && usable_rate(*rate)) frame_rate = *rate;
            const double step = 1000.0 / frame_rate;
            samples.push_back(TelemetrySample{std::move(tags).value(), std::nullopt, count, 0,
                                              static_cast<double>(count) * step, step});
            ++count;
            if (options.first_sample_only && cancel) cancel->store(true, std::memory_order_relaxed);
        }
        return mxf::Flow::Continue;
    };
    return mxf::read_packets(stream, size, progress, cancel, handler);
}

// The crop area in sensor pixels: a scaler above 1 divides the stored origin and size.
void apply_crop_scaler(tags_impl::TagTable& imager) {
    const auto* scaler = imager.get_i32(TagKey::unknown(0xE408));
    if (scaler == nullptr || *scaler <= 1) return;
    const auto divisor = static_cast<float>(*scaler);
    for (const TagKey& key : {TagKey(TagKey::CaptureAreaOrigin), TagKey(TagKey::CaptureAreaSize)}) {
        const auto found = imager.find(key);
        if (found == imager.end()) continue;
        if (auto* lazy = found->second.value.get_if<tags_impl::TagValueKind::f32x2>()) {
            auto& [a, b] = tags_impl::lazy_value_get_mut(*lazy);
            a /= divisor;
            b /= divisor;
        }
    }
}

std::string format_json(const tags_impl::Json& value) { return value.dump(); }

// The lens records of 0xE208 and 0xE209, joined into one tag decoded on first read.
void join_cooke_records(tags_impl::TagTable& cooke) {
    std::vector<std::uint8_t> joined;
    for (const std::uint32_t tag : {0xE208U, 0xE209U}) {
        const auto found = cooke.find(TagKey::unknown(tag));
        if (found == cooke.end() || found->second.value.kind() != tags_impl::TagValueKind::Unknown) continue;
        const auto& raw = found->second.value.raw_bytes();
        joined.insert(joined.end(), raw.begin(), raw.end());
    }
    if (joined.empty()) return;
    cooke.erase(TagKey::unknown(0xE208));
    cooke.erase(TagKey::unknown(0xE209));
    cooke.insert_or_assign(
        TagKey::Data2,
        TagDescription{TagGroup::Cooke, TagKey::Data2, std::nullopt, "BinaryMetadata2",
                       TagValue(LazyValue<tags_impl::Json>::from_raw(std::move(joined), &parse_cooke_value,
                                                                     &format_json))});
}

TagDescription text_tag(TagGroup group, TagKey key, std::string description, std::string text) {
    return TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description),
                          TagValue(LazyValue<std::string>::from_parsed(std::move(text),
                                                                       &format_value_display<std::string>))};
}

}  // namespace

void postprocess_sample_tags(SonyState& state, std::vector<TelemetrySample>& samples, const ParseOptions& options) {
    for (auto& sample : samples) {
        if (!sample.tag_map) continue;
        auto& tags = *sample.tag_map;
        if (tags.contains(TagGroup::Accelerometer))
            tags_impl::add_tag(tags, text_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", "g"),
                               options);
        if (const auto imager = tags.find(TagGroup::Imager); imager != tags.end()) {
            if (const auto* readout = imager->second.get_f64(TagKey::FrameReadoutTime))
                state.frame_readout_time = *readout;
            apply_crop_scaler(imager->second);
        }
        if (const auto cooke = tags.find(TagGroup::Cooke); cooke != tags.end()) join_cooke_records(cooke->second);
    }
    if (!samples.empty() && state.lens_model && samples.front().tag_map)
        tags_impl::add_tag(*samples.front().tag_map, text_tag(TagGroup::Lens, TagKey::DisplayName, "Lens name",
                                                              *state.lens_model),
                           options);
}

IoResult<std::vector<TelemetrySample>> read_samples(SonyState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    std::uint8_t head[4];
    VTRY_VOID(stream.rewind());
    VTRY_VOID(stream.read_exact(head));
    VTRY_VOID(stream.rewind());
    std::vector<TelemetrySample> samples;
    if (std::memcmp(head, mxf::kKeyPrefix, 4) == 0) {
        VTRY_VOID(read_mxf_blocks(stream, size, progress, cancel, options, samples));
    } else {
        VTRY_VOID(read_movie_blocks(stream, size, progress, cancel, options, samples));
    }
    postprocess_sample_tags(state, samples, options);
    return samples;
}

IoResult<std::vector<TelemetrySample>> read_for_probe(SonyState& state, const ReadInput& in) {
    return read_samples(state, in.stream, in.size, in.progress, in.cancel, in.options);
}

}  // namespace motilog::sony
