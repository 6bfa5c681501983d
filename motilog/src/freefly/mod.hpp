#pragma once
// Freefly clips: MP4 or MOV files whose timed-metadata track carries per-frame KLV items:
// frame and IMU timestamps, calibration scales and rows of raw accelerometer and gyroscope
// counts 1 ms apart.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/track_samples.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::freefly {

// A match (both fields absent) when the buffer holds "com.freeflysystems.frame-metadata".
std::optional<FreeflyState> detect_file(std::span<const std::uint8_t> buffer);

// What carries over from one metadata sample to the next: the frame and IMU timestamps
// (microseconds), the calibration scales and the measured frame rate.
class FrameMetadata {
public:
    // Full scale over 16-bit counts until the file's own scales arrive: 8 g and 1000
    // degrees per second (as radians) over 32767. The file's accelerometer scale gives m/s².
    static constexpr float kDefaultAccelScale = 0.00024414808f;
    static constexpr float kDefaultGyroScale = 0.00053264847f;

    // Reads the timestamps, scales and IMU rows of one sample's items and adds its gyroscope
    // and accelerometer tags when it has readings. `video` is the clip's video track, when
    // one came before the metadata track.
    void add_readings(tags_impl::GroupedTags& tags, const VideoTrackInfo* video, const ParseOptions& options);

    // The rate that the frame timestamps show, from the last row read with video facts.
    std::optional<double> measured_frame_rate() const { return measured_fps_; }

private:
    void group(const tags_impl::TagTable& table, const VideoTrackInfo* video,
               std::vector<tags_impl::TimeVector3<double>>& gyro, std::vector<tags_impl::TimeVector3<double>>& accel);

    std::vector<std::uint64_t> frame_timestamps_, imu_timestamps_;
    std::array<float, 3> accel_scale_{kDefaultAccelScale, kDefaultAccelScale, kDefaultAccelScale};
    std::array<float, 3> gyro_scale_{kDefaultGyroScale, kDefaultGyroScale, kDefaultGyroScale};
    bool accel_scale_is_default_ = true;
    bool accel_readings_in_g_ = false;  // of the sample being read
    std::optional<double> measured_fps_;
};

// One sample per metadata sample of 16 bytes or more whose items decode: its items, and
// gyroscope (rad/s) and accelerometer readings (m/s², or g before the file's own scale)
// timed in seconds from the file's first frame timestamp. When the frame timestamps give a
// measured frame rate, a sample holding only its "Frame rate" tag comes first.
// `first_sample_only` stops after the first data sample by setting the cancel flag. Fails on
// an unreadable box tree, a time that does not fit in microseconds, and a sample that cannot
// be read whole.
IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

}  // namespace motilog::freefly
