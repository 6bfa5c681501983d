#pragma once
// The time axis of a camera's recorded orientations: the gaps in their keys, by the rule the
// motion samples' screen has for gaps in their stamps, and the keys with the gaps' time taken
// out where the clip's duration says that none passed in them.
#include "vantorix_core/orientation_map.hpp"

namespace vantorix_core::gyro_source::detail {

struct RecordedGaps {
    double period_ms = 0.0;  // the median step of the keys
    double gaps_ms = 0.0;    // the time of the gaps beyond one step each
    bool taken_out = false;  // the clip's duration leaves no time for them
};

// The gaps of `recorded` against a clip that lasts `duration_ms`.
RecordedGaps recorded_gaps(const OrientationMap& recorded, double duration_ms);

// `recorded` with the time of the gaps before each key taken out of it (in `storage`) where
// the clip's duration leaves no time for the gaps; else `recorded` itself.
const OrientationMap& recorded_on_clip_time(const OrientationMap& recorded, double duration_ms,
                                            OrientationMap& storage);

}  // namespace vantorix_core::gyro_source::detail
