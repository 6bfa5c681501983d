#pragma once
// "digital_stretch": a plain per-axis scale of pixel positions by the x and y of
// `digital_lens_params`, without normalisation to the frame.
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::digital_stretch {

// Removes the stretch. A zero factor gives a non-finite position, which samples as
// no pixel.
inline Vec2f digital_undistort_point(float x, float y, const KernelParams& params) {
    return {x / params.digital_lens_params.x, y / params.digital_lens_params.y};
}

// Applies the stretch.
inline Vec2f digital_distort_point(float x, float y, const KernelParams& params) {
    return {x * params.digital_lens_params.x, y * params.digital_lens_params.y};
}

}  // namespace vantorix_core::stabilization::distortion_models::digital_stretch
