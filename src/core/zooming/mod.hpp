#pragma once
// The automatic zoom: for every frame of a clip, the field-of-view scale with which the
// stabilised view is rendered, so that no point outside the source frame shows. The search
// finds each frame's own limit; frames outside the trim ranges are then held at the
// loosest limit, and the values become a static zoom, a dynamic zoom over a time window or
// no zoom. The zoom limit is the caller's business.
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/stabilization_params.hpp"
#include "vantorix_core/zooming/fov_iterative.hpp"
#include "vbase/rwlock.hpp"

#include <string_view>
#include <vector>

namespace vantorix_core::zooming {

inline constexpr std::string_view kLogTarget = "vantorix_core::zooming";

// Windows (seconds) below this give a static zoom; above `kDynamicWindowAbove` a dynamic one.
inline constexpr double kStaticWindowBelow = -0.9;
inline constexpr double kDynamicWindowAbove = 0.0001;

struct ZoomResult {
    std::vector<double> fovs;          // per frame (as above), filtered over time: what rendering uses
    std::vector<double> minimal_fovs;  // per frame (as above), the search's values after the trim-range fix
    DebugPoints debug_points;          // empty unless the snapshot asks for them
};

// `params` is the core's fresh snapshot (camera fields of view computed); the frame rate,
// its scale, the frame count and the method are read from `stabilization_params` under its
// read lock, which is held only for that. Both lists have a value per frame up to the last
// frame that the motion data reaches, or one for all frames of a clip without motion data whose
// view never changes (`ComputeParams::frame_zoom` reads them). An unknown method is logged and
// the sliding window used. Never fails; blocks until the per-frame
// search on the worker pool is done. The caller must hold neither the parameters' lock nor
// the gyro source's.
ZoomResult compute_zoom(const stabilization::ComputeParams& params,
                        const vbase::RwLock<StabilizationParams>& stabilization_params);

}  // namespace vantorix_core::zooming
