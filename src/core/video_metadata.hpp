#pragma once
// The basic facts of a video file that the core and the plug-in need before any telemetry is
// read: picture size, frame rate, duration and display rotation.
#include "motilog/io.hpp"
#include "vantorix_core/core_error.hpp"
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantorix_core {

struct VideoMetadata {
    // First, so that a record of the rotation alone is written {degrees}.
    std::int32_t rotation = 0;  // display rotation in degrees: 0, 90, 180 or 270 (0 for MXF)
    std::uint64_t width = 0;    // pixels
    std::uint64_t height = 0;
    double fps = 0.0;
    double duration_s = 0.0;

    friend bool operator==(const VideoMetadata&, const VideoMetadata&) = default;

    // The frames of the clip: fps × duration_s rounded up, saturated to the unsigned range.
    // Both facts come from one track (samples × timescale / duration and duration /
    // timescale) or one descriptor, so a product within rounding of a whole number is that
    // number: rounding it up would count a frame the clip does not have.
    std::uint64_t frame_count() const;

    // VideoMetadata { width: 3840, height: 2160, fps: 50.0, duration_s: 12.5, rotation: 0 }
    std::string debug_text() const;
};

// The frames that `duration_s` seconds at `fps` hold, as `VideoMetadata::frame_count` counts them.
std::uint64_t frame_count(double fps, double duration_s);

// The highest frame rate a video states: high-speed cameras write a few thousand frames a
// second at most. Above it, as at 0 or below, frame times (a frame's number over the rate)
// come out as no time a clip has.
inline constexpr double kMaxFrameRate = 10'000.0;
// The lowest: a time-lapse or surveillance camera takes a frame an hour at the longest, and
// its clip plays at that rate unless a scale of the rate (fps_scale) lays the frames at a
// video's. Below it a frame's time is hours.
inline constexpr double kMinFrameRate = 1.0 / 3600.0;
// The most frames a clip has: 46 hours at 60 frames a second. The zoom and the per-frame data
// are computed for every frame, so the count bounds their memory.
inline constexpr std::uint64_t kMaxClipFrames = 10'000'000;
// The least: a clip's duration holds one frame, which a container's time scale may round to
// half of one.
inline constexpr double kMinClipFrames = 0.5;

// A rate that frames are taken at and take their times from, a scaled rate included: at least
// kMinFrameRate, at most kMaxFrameRate.
bool playable_rate(double fps);
// Facts of a clip that can play: a playable rate and a finite duration that holds at least
// kMinClipFrames and at most kMaxClipFrames frames.
bool playable_clip(double fps, double duration_s);

// Reads the facts of the video at `path` (a path or a file URL). The file name must end in
// "mp4", "mov", "braw", "insv", "360" or "mxf" (letters in any case, a dot not needed), else
// UnsupportedFormat with the name and nothing is opened. A file that does not open gives
// FilesystemError; a read, seek, box-tree or track failure, a movie without a video track, or
// a fragmented one (kind Unsupported: movie fragments are not read), IOError. MXF files are walked up to their first picture descriptor; one without any gives
// a record of zeros. A Blackmagic clip's "crop_size" item replaces the track's picture size.
vbase::Result<VideoMetadata, CoreError> read_video_metadata(std::string_view path);
// The same of an open file of `size` bytes, whatever its name, from its start.
vbase::Result<VideoMetadata, CoreError> read_video_metadata_from(motilog::SeekableStream& file, std::uint64_t size);

// The crop size of a Blackmagic clip's QuickTime meta items (an object from item name to
// value): "crop_size" when it is an array of exactly two numbers, each saturated to an
// unsigned integer (negative and NaN give 0).
std::optional<std::pair<std::uint64_t, std::uint64_t>> crop_size_of(const vbase::Json& items);

}  // namespace vantorix_core
