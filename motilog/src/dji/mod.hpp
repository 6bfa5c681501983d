#pragma once
// DJI files: detection of the two kinds (a video with the camera's timed-metadata track, a
// flight-record CSV export) and the reading of the metadata track, one sample per decoded
// `ProductMeta`: the clip metadata as JSON where it changes, the frame's attitude quaternions
// with their times, and a lens profile on the first sample.
#include "motilog/dji/product_meta.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace motilog {
struct ReadInput;
}

namespace motilog::dji {

inline constexpr std::string_view kCsvModel = "CSV flight log";

// A video (no model) when the buffer holds "djmd" and "DJI meta" or "CAM meta"; else a
// flight-record CSV (model "CSV flight log") when it holds "Clock:Tick" and
// "IMU_ATTI(0):gyroX"; else no match.
std::optional<DjiState> detect_file(std::span<const std::uint8_t> buffer);

// The stored attitude in the system's frame: J ⊗ q ⊗ R with J = (0, 0, 1, 0) and
// R = (0.5, -0.5, -0.5, 0.5), components w, x, y, z.
tags_impl::Quaternion<double> camera_attitude(double w, double x, double y, double z);

// The running state of one metadata-track reading: the clip's rates and lens facts, the
// first frame's time and the sign continuity of the attitude, carried from sample to sample.
class MetaTrackReading {
public:
    static constexpr double kDefaultSensorFps = 59.969295501708984;  // 59.97 as a float, widened
    static constexpr double kDefaultVideoFps = 59.94;

    MetaTrackReading(DjiState& state, ParseOptions options) : state_(state), options_(std::move(options)) {}

    // The tags of one decoded message, read as the sample counted `sample_index`.
    tags_impl::GroupedTags handle(const ProductMeta& message, std::uint64_t sample_index);

    // The lens profile of the last clip metadata, for a frame of that size; none without a
    // focal length or with fewer than 4 coefficients.
    std::optional<vbase::Json> lens_profile(std::uint32_t width, std::uint32_t height) const;

    double sensor_fps() const { return sensor_fps_; }
    double video_fps() const { return video_fps_; }

private:
    void handle_clip(const ProductMeta& message, tags_impl::GroupedTags& tags);
    void handle_frame(const FrameMeta& frame, std::uint64_t sample_index, tags_impl::GroupedTags& tags);

    DjiState& state_;
    ParseOptions options_;
    double sensor_fps_ = kDefaultSensorFps;
    double video_fps_ = kDefaultVideoFps;
    std::optional<double> focal_length_;
    std::optional<std::vector<float>> coefficients_;
    std::optional<ClipMeta> last_clip_;  // the last clip metadata met
    vbase::Json last_clip_json_;         // of the last clip metadata that became a tag; null before the first
    std::optional<std::uint64_t> first_frame_timestamp_;  // of the first sample with a frame time
    std::optional<tags_impl::Quaternion<double>> previous_;
    bool flipped_ = false;
};

// Reads the first metadata track that has a timescale and a sample table; `state` ends with
// the model and readout time of the last clip metadata. Fails on an unreadable box tree, a
// time that does not fit in microseconds, or a sample that cannot be read whole; a sample
// that does not decode is logged and passed over.
IoResult<std::vector<TelemetrySample>> read_meta_track(SeekableStream& stream, std::uint64_t size,
                                                       const ProgressCallback& progress, const CancelFlag& cancel,
                                                       const ParseOptions& options, DjiState& state);

// The probe's reading of a detected file: the CSV export for the state that names it,
// otherwise the metadata track.
IoResult<std::vector<TelemetrySample>> read_samples(DjiState& state, const ReadInput& in);

}  // namespace motilog::dji
