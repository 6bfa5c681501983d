#pragma once
// The zoom recomputation with the per-frame zoom computation passed in, so that the zoom-limit
// iteration around it can be exercised with a computation of known results.
#include "vantorix_core/core_manager.hpp"

#include <functional>
#include <vector>

namespace vantorix_core::detail {

struct ZoomResult {
    std::vector<double> fovs;          // per frame, the zoom as a field-of-view scale
    std::vector<double> minimal_fovs;  // per frame, the raw minimum before time filtering
};

using ZoomComputation =
    std::function<ZoomResult(const stabilization::ComputeParams& snapshot, const vbase::Shared<StabilizationParams>& params)>;

// The zoom, then, while frames need more zoom than the limit allows, smoothing weakened on
// those frames and the zoom again, at most `max_zoom_iterations` times.
void adaptive_zoom(CoreManager& manager, const ZoomComputation& compute_zoom);

}  // namespace vantorix_core::detail
