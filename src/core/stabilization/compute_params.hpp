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
};

}  // namespace vantorix_core::stabilization
