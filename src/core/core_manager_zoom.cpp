// The zoom recomputation with the system's per-frame zoom computation.
#include "vantorix_core/core_manager_zoom_pvt.hpp"
#include "vantorix_core/zooming/mod.hpp"

namespace vantorix_core {

void CoreManager::recompute_adaptive_zoom() {
    const std::unique_lock hold(results_lock_);
    recompute_adaptive_zoom_held();
}

// Takes no lock itself, so the caller must already hold results_lock_.
void CoreManager::recompute_adaptive_zoom_held() {
    detail::adaptive_zoom(*this, [](const stabilization::ComputeParams& snapshot,
                                    const vbase::Shared<StabilizationParams>& stabilization_params) {
        // The zooming result is taken apart here: two vectors are moved into the detail struct of
        // the same name, so the iteration around it needs no zooming types.
        zooming::ZoomResult zoom = zooming::compute_zoom(snapshot, *stabilization_params);
        return detail::ZoomResult{std::move(zoom.fovs), std::move(zoom.minimal_fovs)};
    });
}

}  // namespace vantorix_core
