#include "motilog/dji/mod.hpp"

#include "motilog/dji/csv.hpp"
#include "motilog/dji/lens_profile.hpp"
#include "motilog/format_table.hpp"
#include "motilog/dji/tags.hpp"
#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/track_samples.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace motilog::dji {

namespace {

constexpr std::string_view kLogTarget = "motilog::dji";
// A frame's message holds kilobytes; this bound leaves room for any camera's and keeps a
// damaged table from asking for gigabytes.
constexpr std::uint64_t kLongestMessage = 16ULL << 20;
// A lens profile needs at least this many distortion coefficients.
constexpr std::size_t kMinCoefficients = 4;
// Two successive attitudes this far apart (of at most 2) are one attitude with its sign
// flipped: the stored quaternions may jump between q and -q.
constexpr double kFlipDistance = 1.5;

using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;

bool contains(std::span<const std::uint8_t> buffer, std::string_view needle) {
    const auto* begin = reinterpret_cast<const char*>(buffer.data());
    const std::string_view haystack(begin, buffer.size());
    return haystack.find(needle) != std::string_view::npos;
}

std::string without_dji_prefixes(std::string name) {
    constexpr std::string_view kPrefix = "DJI ";
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = name.find(kPrefix, pos);
        out.append(name, pos, found == std::string::npos ? std::string::npos : found - pos);
        if (found == std::string::npos) return out;
        pos = found + kPrefix.size();
    }
}

// A rate from the file is taken only when it can divide: 0 or a non-finite value would make
// every attitude time and the readout infinite or 0.
bool usable_rate(double fps) { return std::isfinite(fps) && fps > 0.0; }

}  // namespace

std::optional<DjiState> detect_file(std::span<const std::uint8_t> buffer) {
    if (buffer.size() < 4) return std::nullopt;
    if (contains(buffer, "djmd") && (contains(buffer, "DJI meta") || contains(buffer, "CAM meta"))) return DjiState{};
    if (contains(buffer, "Clock:Tick") && contains(buffer, "IMU_ATTI(0):gyroX")) {
        DjiState state;
        state.model = std::string(kCsvModel);
        return state;
    }
    return std::nullopt;
}

tags_impl::Quaternion<double> camera_attitude(double w, double x, double y, double z) {
    // s = q ⊗ R, then J ⊗ s = (-s.y, s.z, s.w, -s.x).
    const double sw = 0.5 * (w + x + y - z);
    const double sx = 0.5 * (-w + x + y + z);
    const double sy = 0.5 * (-w - x + y - z);
    const double sz = 0.5 * (w - x + y + z);
    return {-sy, sz, sw, -sx};
}

tags_impl::GroupedTags MetaTrackReading::handle(const ProductMeta& message, std::uint64_t sample_index) {
    tags_impl::GroupedTags tags;
    if (message.clip_meta) handle_clip(message, tags);
    if (message.frame_meta) handle_frame(*message.frame_meta, sample_index, tags);
    return tags;
}

void MetaTrackReading::handle_clip(const ProductMeta& message, tags_impl::GroupedTags& tags) {
    const ClipMeta& clip = *message.clip_meta;
    state_.model = clip.clip_meta_header ? std::optional(without_dji_prefixes(clip.clip_meta_header->product_name))
                                         : std::nullopt;
    // Nanoseconds to milliseconds.
    state_.frame_readout_time =
        clip.sensor_readout_time
            ? std::optional(static_cast<double>(clip.sensor_readout_time->readout_time) / 1'000'000.0)
            : std::nullopt;
    focal_length_ = clip.digital_focal_length
                        ? std::optional(static_cast<double>(clip.digital_focal_length->focal_length))
                        : std::nullopt;
    coefficients_ = clip.distortion_coefficients ? std::optional(clip.distortion_coefficients->coeffients)
                                                 : std::nullopt;
    if (clip.sensor_fps && usable_rate(clip.sensor_fps->sensor_frame_rate))
        sensor_fps_ = static_cast<double>(clip.sensor_fps->sensor_frame_rate);

    // A camera may repeat the clip metadata in every sample: it becomes a tag only where it
    // changes, so that a clip of a million small samples holds one copy, not a million. The
    // message is compared first, its JSON (which writes every value that is not finite as
    // null) only when the message differs.
    if (last_clip_ != clip) {
        last_clip_ = clip;
        vbase::Json json = meta_to_json(clip);
        if (json != last_clip_json_) {
            if (vbase::log::enabled(vbase::log::Level::Debug)) {
                std::string dump;
                tags_impl::append_debug_json(dump, json);
                VLOG_DEBUG(kLogTarget, "Metadata: {}", dump);
            }
            last_clip_json_ = json;
            detail::add_parsed_tag<TagValueKind::Json>(tags, TagGroup::Default, TagKey::Metadata, "Metadata",
                                                       std::move(json), options_, format_json_value);
        }
    }

    if (message.stream_meta && message.stream_meta->video_stream_meta &&
        usable_rate(message.stream_meta->video_stream_meta->framerate))
        video_fps_ = static_cast<double>(message.stream_meta->video_stream_meta->framerate);
    if (state_.frame_readout_time) *state_.frame_readout_time /= video_fps_ / sensor_fps_;
}

void MetaTrackReading::handle_frame(const FrameMeta& frame, std::uint64_t sample_index, tags_impl::GroupedTags& tags) {
    // Without its header a frame has no time: its attitude is left out, the sample stays.
    if (!frame.frame_meta_header) return;
    const std::uint64_t timestamp = frame.frame_meta_header->frame_timestamp;
    // The first frame time read is the origin, whatever came before it: a clip may open
    // with a sample of clip metadata alone, or one that does not decode.
    if (!first_frame_timestamp_) first_frame_timestamp_ = timestamp;
    if (!frame.imu_frame_meta || !frame.imu_frame_meta->imu_attitude_after_fusion) return;
    const DeviceAttitude& attitude = *frame.imu_frame_meta->imu_attitude_after_fusion;

    const double ratio = video_fps_ / sensor_fps_;
    const double step_ms = 1000.0 / std::max(sensor_fps_, 1.0);
    // Microseconds since the first frame; the difference wraps like the camera's counter.
    const double frame_ms = static_cast<double>(static_cast<std::int64_t>(timestamp - *first_frame_timestamp_)) / 1000.0;
    const double n = static_cast<double>(attitude.attitude.size());
    const double offset = static_cast<double>(attitude.offset);

    std::vector<tags_impl::TimeQuaternion<double>> list;
    list.reserve(attitude.attitude.size());
    for (std::size_t k = 0; k < attitude.attitude.size(); ++k) {
        const Quaternion& q = attitude.attitude[k];
        const double w = q.quaternion_w, x = q.quaternion_x, y = q.quaternion_y, z = q.quaternion_z;
        if (std::isnan(w) || std::isnan(x) || std::isnan(y) || std::isnan(z)) continue;
        const tags_impl::Quaternion<double> p = camera_attitude(w, x, y, z);
        if (p.w == 0.0 && p.x == 0.0 && p.y == 0.0 && p.z == 0.0) continue;
        if (previous_) {
            const double dw = p.w - previous_->w, dx = p.x - previous_->x, dy = p.y - previous_->y,
                         dz = p.z - previous_->z;
            if (std::sqrt(dw * dw + dx * dx + dy * dy + dz * dz) > kFlipDistance) flipped_ = !flipped_;
        }
        previous_ = p;
        const tags_impl::Quaternion<double> value = flipped_ ? tags_impl::Quaternion<double>{-p.w, -p.x, -p.y, -p.z} : p;
        const double t = ((static_cast<double>(k) - offset) / n * step_ms + frame_ms) / ratio;
        list.push_back({t, value});
    }
    if (sample_index == 0 && vbase::log::enabled(vbase::log::Level::Debug))
        VLOG_DEBUG(kLogTarget, "Quaternions: {}", tags_impl::debug_text(list));
    detail::add_parsed_tag<TagValueKind::Vec_TimeQuaternion_f64>(tags, TagGroup::Quaternion, TagKey::Data,
                                                                 "Quaternion data", std::move(list), options_);
}

std::optional<vbase::Json> MetaTrackReading::lens_profile(std::uint32_t width, std::uint32_t height) const {
    if (!focal_length_ || !coefficients_ || coefficients_->size() < kMinCoefficients) return std::nullopt;
    return build_lens_profile(state_.frame_readout_time, state_.model, width, height, *focal_length_, *coefficients_);
}

IoResult<std::vector<TelemetrySample>> read_meta_track(SeekableStream& stream, std::uint64_t size,
                                                       const ProgressCallback& progress, const CancelFlag& cancel,
                                                       const ParseOptions& options, DjiState& state) {
    MetaTrackReading reading(state, options);
    std::vector<TelemetrySample> samples;
    const auto handler = [&](const SampleContext& sample) -> std::optional<tags_impl::GroupedTags> {
        auto message = ProductMeta::decode(sample.data);
        if (!message) {
            VLOG_WARN(kLogTarget, "Failed to parse protobuf: {}", message.error().debug_text());
            return std::nullopt;
        }
        return reading.handle(*message, sample.sample_index);
    };
    auto movie = read_track_samples(stream, size, progress, cancel, options, FirstSampleStop::AfterKeptSample,
                                    kLongestMessage, handler, samples);
    if (!movie) return vbase::err(std::move(movie).error());
    if (samples.empty() || !samples.front().tag_map) return samples;

    const auto video = std::find_if(movie->tracks.begin(), movie->tracks.end(), [](const isoboxer::TrackInfo& track) {
        return track.track_type == isoboxer::TrackType::Video && track.tkhd;
    });
    if (video == movie->tracks.end()) return samples;
    const auto width = static_cast<std::uint32_t>(video->tkhd->width >> 16);
    const auto height = static_cast<std::uint32_t>(video->tkhd->height >> 16);
    if (auto profile = reading.lens_profile(width, height)) {
        detail::add_parsed_tag<TagValueKind::Json>(*samples.front().tag_map, TagGroup::Lens, TagKey::Data,
                                                   "Lens profile", std::move(*profile), options, format_json_value);
    }
    return samples;
}

IoResult<std::vector<TelemetrySample>> read_samples(DjiState& state, const ReadInput& in) {
    if (state.model) return csv::read_samples(in.stream, in.options);
    return read_meta_track(in.stream, in.size, in.progress, in.cancel, in.options, state);
}

}  // namespace motilog::dji
