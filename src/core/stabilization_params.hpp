#pragma once
// A clip's stabilization settings, and the per-frame results of the zoom recomputation.
// The core manager keeps one behind its own lock; snapshots copy what they need of it.
#include "vantorix_core/readout_direction.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vantorix_core::stabilization_params {

struct StabilizationParams {
    std::optional<double> max_zoom = 130.0;  // zoom limit in percent
    // Playback frame rate over the clip's frame rate, present only when they differ.
    std::optional<double> fps_scale;
    std::optional<std::map<std::int64_t, std::int64_t>> timestamp_map;
    // The clip's creation time as its file states it; carried into project documents only.
    std::optional<std::uint64_t> created_at;
    std::vector<double> fovs;          // per frame: field-of-view scale of the zoom
    std::vector<double> minimal_fovs;  // per frame: the unfiltered minimum
    std::vector<std::pair<double, double>> trim_ranges;  // (start, end), fractions 0-1 of the clip
    // Pixels; 0 until a video or project is loaded, so every reader that divides by a size
    // uses at least 1.
    std::uint64_t video_width = 0;
    std::uint64_t video_height = 0;
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::array<float, 4> background_color{};  // RGBA, 0-1
    double frame_readout_time = 0.0;          // milliseconds
    double adaptive_zoom_window = 4.0;
    std::pair<double, double> adaptive_zoom_center_offset{0.0, 0.0};  // x, y
    std::array<double, 3> additional_rotation{};
    std::array<double, 3> additional_translation{};
    double fov = 1.0;  // the user's field-of-view scale
    std::uint64_t max_zoom_iterations = 5;
    double fps = 0.0;
    double video_speed = 1.0;
    std::uint64_t num_frames = 0;
    double duration_ms = 0.0;
    double video_rotation = 0.0;  // degrees
    double lens_correction_amount = 1.0;  // 1 full correction, 0 none
    double light_refraction_coefficient = 1.0;  // 1 = no housing port
    double background_margin = 0.0;
    double background_margin_feather = 0.0;
    std::int32_t adaptive_zoom_method = 1;
    std::int32_t frame_offset = 0;  // frames between the host's times and the clip's
    bool fov_overview = false;
    bool video_speed_affects_smoothing = true;
    bool video_speed_affects_zooming = true;
    bool video_speed_affects_zooming_limit = true;
    bool framebuffer_inverted = false;  // host frames stored bottom row first
    ReadoutDirection frame_readout_direction = ReadoutDirection::TopToBottom;
    std::uint8_t background_mode = 0;

    // A timestamp through `timestamp_map`: unchanged without a map, the one value of a
    // one-entry map, else linear between the neighbouring entries, extrapolated along the
    // first or last segment beyond them.
    std::int64_t map_timestamp(std::int64_t timestamp) const;
    // The host's frame time (µs) on the clip's time line: shifted by the frame offset and
    // scaled by the playback speed, saturating.
    std::int64_t clip_timestamp(std::int64_t host_timestamp_us) const;

    friend bool operator==(const StabilizationParams&, const StabilizationParams&) = default;
};

}  // namespace vantorix_core::stabilization_params

namespace vantorix_core {
using stabilization_params::StabilizationParams;
}  // namespace vantorix_core
