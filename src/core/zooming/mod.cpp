#include "vantorix_core/zooming/mod.hpp"

#include "vantorix_core/zooming/zoom_dynamic.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <cmath>
#include <cstdint>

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
// pull the zoom of the kept frames in.
void hold_outside_trim_ranges(std::vector<double>& fovs, const std::vector<std::pair<double, double>>& ranges) {
    if (ranges.empty()) return;
    const double loosest = fold_max(fovs);
    const auto last = static_cast<double>(fovs.size() - 1);
    std::vector<bool> kept(fovs.size(), false);
    for (const auto& [start, end] : ranges) {
        const std::uint64_t a = vbase::to_u64(std::floor(start * last));
        const std::uint64_t b = vbase::to_u64(std::ceil(end * last));
        for (std::uint64_t i = a; i <= b && i < fovs.size(); ++i) kept[i] = true;
    }
    for (std::size_t i = 0; i < fovs.size(); ++i) {
        if (!kept[i]) fovs[i] = loosest;
    }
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

    std::vector<double> timestamps(frame_count);
    std::vector<fov_iterative::Frame> frames(frame_count);
    for (std::size_t i = 0; i < frame_count; ++i) {
        timestamps[i] = static_cast<double>(i) * 1000.0 / fps;
        frames[i] = {.index = i, .timestamp_ms = timestamps[i]};
    }

    const fov_iterative::FovIterative search(params);
    ZoomResult result;
    result.minimal_fovs = search.compute(frames);
    hold_outside_trim_ranges(result.minimal_fovs, params.trim_ranges);

    const double window_s = params.adaptive_zoom_window;
    if (window_s < kStaticWindowBelow) {
        result.fovs.assign(frame_count, fold_min(result.minimal_fovs));
    } else if (window_s > kDynamicWindowAbove) {
        result.fovs = zoom_dynamic::smooth_fovs(result.minimal_fovs, timestamps, search.compute_params, method);
    } else {
        result.fovs.assign(frame_count, 1.0);
    }
    result.debug_points = search.debug_points_copy();
    return result;
}

}  // namespace vantorix_core::zooming
