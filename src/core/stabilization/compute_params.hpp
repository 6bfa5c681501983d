#pragma once
// The snapshot of a core manager's state that one computation works on, so that it never
// has to take the manager's locks again.
#include "vantorix_core/keyframes.hpp"

#include <array>
#include <utility>
#include <vector>

namespace vantorix_core::stabilization {

struct ComputeParams {
    // A copy of the manager's store, with its copy of the gyro source's sync offsets.
    keyframes::KeyframeStore keyframes;
    double video_rotation = 0.0;                      // degrees
    std::array<double, 3> additional_rotation{};      // x, y, z in degrees
    std::vector<std::pair<double, double>> trim_ranges;  // (start, end), fractions of the duration
    double duration_ms = 0.0;                         // the parameters' duration over the fps scale
    double fps = 0.0;                                 // video frame rate, the fps scale applied
    double video_speed = 1.0;                         // 1.0 at normal speed
    bool video_speed_affects_smoothing = false;
    // The camera's diagonal field of view in degrees: one value for the whole clip, one per
    // video frame, or none until the caller computes them.
    std::vector<double> camera_fovs;
    // Per video frame, a factor ≤ 1 that weakens the smoothing where the zoom would exceed
    // its limit; empty unless the adaptive zoom has filled it.
    std::vector<double> frame_smoothing_factors;
};

}  // namespace vantorix_core::stabilization
