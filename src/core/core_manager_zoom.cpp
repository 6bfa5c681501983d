// The zoom recomputation with the system's per-frame zoom computation.
#include "vantorix_core/core_manager_zoom_pvt.hpp"

namespace vantorix_core {

void CoreManager::recompute_adaptive_zoom() {
    // The field-of-view search is not part of this build yet: every frame keeps zoom 1.
    detail::adaptive_zoom(*this, [](const stabilization::ComputeParams&, const vbase::Shared<StabilizationParams>&) {
        return detail::ZoomResult{};
    });
}

}  // namespace vantorix_core
