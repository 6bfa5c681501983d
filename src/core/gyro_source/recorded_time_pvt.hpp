#pragma once
// The camera's recorded orientations as the clip takes them. A damaged record holds
// orientations that are no rotation (far from unit length, not finite) and keys out of line
// with the others' (one far before or after the rest would stretch the clip's time over the
// distance, or freeze it); both are left out. The keys are screened by the rule the motion
// samples' screen has for their stamps, and the time of gaps in them is taken out where the
// clip's duration says that none passed in them.
#include "vantorix_core/orientation_map.hpp"

#include <cstddef>
#include <string>

namespace vantorix_core::gyro_source::detail {

struct ScreenedRecord {
    OrientationMap map;  // the orientations left, on the clip's time
    // The keys' time, for the clip's duration, as the screen accounts for it.
    std::size_t count = 0;        // the rotations screened for their keys
    double covered_ms = 0.0;      // from the first key to the last, each gap as one step
    double gaps_ms = 0.0;         // the gaps' time beyond one step each
    double period_ms = 0.0;       // the median step
    bool gaps_taken_out = false;  // the clip's duration leaves no time for the gaps
    bool keys_clean = true;       // no key passed over and no gap
    // What was left out, as one warning's text; empty when nothing was.
    std::string damage;
};

// `recorded` screened, for a clip that lasts `duration_ms` (not positive where that is not
// known). `what` names the orientations in the warning's text.
ScreenedRecord screen_recorded(const OrientationMap& recorded, double duration_ms, const char* what);

}  // namespace vantorix_core::gyro_source::detail
