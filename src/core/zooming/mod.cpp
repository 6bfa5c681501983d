#include "vantorix_core/zooming/mod.hpp"

#include "vantorix_core/zooming/zoom_dynamic.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vantorix_core::zooming {

namespace {

using zoom_dynamic::Method;

double fold_min(const std::vector<double>& values) {
    double m = values.front();
    for (const double v : values) m = vbase::nan_min(m, v);
    return m;
}

double fold_max(const std::vector<double>& values) {
    double m = values.front();
    for (const double v : values) m = vbase::nan_max(m, v);
    return m;
}

// Frames outside every trim range get the loosest value of the clip, so that they never
// pull the zoom of the kept frames in. `fovs` holds frames from `first` on of a clip of
// `frame_count`.
void hold_outside_trim_ranges(std::vector<double>& fovs, const std::vector<std::pair<double, double>>& ranges,
                              std::uint64_t first, std::uint64_t frame_count) {
    if (ranges.empty() || fovs.empty()) return;
    const double loosest = fold_max(fovs);
    const auto last = static_cast<double>(frame_count - 1);
    std::vector<bool> kept(fovs.size(), false);
    for (const auto& [start, end] : ranges) {
        const std::uint64_t a = std::max(vbase::to_u64(std::floor(start * last)), first);
        const std::uint64_t b = vbase::to_u64(std::ceil(end * last));
        for (std::uint64_t i = a; i <= b && i - first < fovs.size(); ++i) kept[i - first] = true;
    }
    for (std::size_t i = 0; i < fovs.size(); ++i) {
        if (!kept[i]) fovs[i] = loosest;
    }
}

using Reach = gyro_source::GyroSource::MotionReach;

// Whether every frame of a clip without motion data sees the frame as the first does: nothing
// that the search reads per frame (keyframes of the view, the file's per-frame and per-instant
// data) changes from one to the next.
bool one_view_for_every_frame(const stabilization::ComputeParams& params, const gyro_source::GyroSource& gyro) {
    using keyframes::KeyframeType;
    if (!gyro.quaternions.empty() || !gyro.smoothed_quaternions.empty()) return false;
    for (const KeyframeType kind : {KeyframeType::VideoRotation, KeyframeType::LightRefractionCoeff,
                                    KeyframeType::ZoomingCenterX, KeyframeType::ZoomingCenterY,
                                    KeyframeType::LensCorrectionStrength}) {
        if (params.keyframes.varies(kind)) return false;
    }
    const auto md = gyro.file_metadata->read();
    return md->per_frame_time_offsets.empty() && md->camera_stab_data.empty() && md->mesh_correction.empty() &&
           md->lens_params.size() <= 1 && md->lens_positions.size() <= 1;
}

// The frames whose zoom the search works out, [first, end): those that the motion data
// reaches, as a frame beyond it is shown as filmed; all frames of a clip without motion data,
// or only the first where it stands for all. A claim of frames that nothing describes costs no
// work of theirs.
std::pair<std::uint64_t, std::uint64_t> frames_to_search(const stabilization::ComputeParams& params,
                                                         std::uint64_t frame_count, double fps) {
    const auto gyro = params.gyro->read();
    if (gyro->quaternions.empty()) return {0, one_view_for_every_frame(params, *gyro) ? 1 : frame_count};
    // Frames at no times (of a rate that is none) lie nowhere against the motion data.
    if (!(fps > 0.0) || !std::isfinite(fps)) return {0, frame_count};
    // Before the motion data, within it (its gaps among them), after it: each a run of frames.
    const auto reach = [&](std::uint64_t i) { return gyro->motion_reach(static_cast<double>(i) * 1000.0 / fps); };
    const auto partition = [&](std::uint64_t from, const auto& ahead) {
        std::uint64_t low = from, high = frame_count;
        while (low < high) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (ahead(middle)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    };
    const std::uint64_t first = partition(0, [&](std::uint64_t i) { return reach(i) == Reach::Before; });
    const std::uint64_t end = partition(first, [&](std::uint64_t i) { return reach(i) != Reach::After; });
    return {first, end};
}

}  // namespace

ZoomResult compute_zoom(const stabilization::ComputeParams& params,
                        const vbase::RwLock<StabilizationParams>& stabilization_params) {
    double fps = 0.0;
    std::uint64_t frame_count = 0;
    std::int32_t method_value = 0;
    {
        const auto p = stabilization_params.read();
        fps = p->fps_scale ? p->fps * *p->fps_scale : p->fps;
        frame_count = p->num_frames;
        method_value = p->adaptive_zoom_method;
    }

    Method method = Method::SlidingWindow;
    if (method_value == 1) {
        method = Method::Exponential;
    } else if (method_value != 0) {
        VLOG_ERROR(kLogTarget, "Invalid zooming method: {}", method_value);
    }
    if (frame_count == 0) return {};

    const auto [first, end] = frames_to_search(params, frame_count, fps);
    const std::uint64_t searched = end - first;
    std::vector<double> timestamps(searched);
    std::vector<fov_iterative::Frame> frames(searched);
    for (std::size_t i = 0; i < searched; ++i) {
        timestamps[i] = static_cast<double>(first + i) * 1000.0 / fps;
        frames[i] = {.index = first + i, .timestamp_ms = timestamps[i]};
    }

    const fov_iterative::FovIterative search(params);
    ZoomResult result;
    result.minimal_fovs = search.compute(frames);
    hold_outside_trim_ranges(result.minimal_fovs, params.trim_ranges, first, frame_count);

    const double window_s = params.adaptive_zoom_window;
    if (searched == 0) {
        // No frame has motion data: each is shown as filmed.
    } else if (window_s < kStaticWindowBelow) {
        result.fovs.assign(searched, fold_min(result.minimal_fovs));
    } else if (window_s > kDynamicWindowAbove) {
        result.fovs = zoom_dynamic::smooth_fovs(result.minimal_fovs, timestamps, search.compute_params, method);
    } else {
        result.fovs.assign(searched, 1.0);
    }
    // Frames before the motion data take the zoom of its first frame, so that the lists keep
    // a value for every frame up to its last.
    if (first > 0 && searched > 0) {
        result.minimal_fovs.insert(result.minimal_fovs.begin(), first, result.minimal_fovs.front());
        result.fovs.insert(result.fovs.begin(), first, result.fovs.front());
    }
    result.debug_points = search.debug_points_copy();
    return result;
}

}  // namespace vantorix_core::zooming
