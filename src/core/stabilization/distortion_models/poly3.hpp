#pragma once
// "poly3": rd = ru (1 + k1 ru²). Coefficient: k[0].
#include <optional>

#include "vantorix_core/stabilization/distortion_models/radius_newton_pvt.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::poly3 {

// Camera-space ray (x, y, z) to the distorted point in focal lengths.
inline Vec2f distort_point(float x, float y, float z, const KernelParams& params) {
    const float px = x / z;
    const float py = y / z;
    const float r2 = px * px + py * py;
    const float scale = params.k[0] * r2 + 1.0f;
    return {px * scale, py * scale};
}

// The cubic is solved in the form ru³ + ru / k1 − rd / k1 = 0, so k1 = 0 has no inverse:
// the terms turn infinite and the loop never meets its tolerance.
inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params) {
    const float inv = 1.0f / params.k[0];
    return detail::undistort_radius(
        x, y, [inv](float ru, float rd) { return ru * ru * ru + ru * inv - rd * inv; },
        [inv](float ru) { return 3.0f * ru * ru + inv; });
}

}  // namespace vantorix_core::stabilization::distortion_models::poly3
