#pragma once
// "poly5": rd = ru (1 + k1 ru² + k2 ru⁴). Coefficients: k[0], k[1].
#include <optional>

#include "vantorix_core/stabilization/distortion_models/radius_newton_pvt.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::poly5 {

// Camera-space ray (x, y, z) to the distorted point in focal lengths.
inline Vec2f distort_point(float x, float y, float z, const KernelParams& params) {
    const float px = x / z;
    const float py = y / z;
    const float r2 = px * px + py * py;
    const float scale = 1.0f + params.k[0] * r2 + params.k[1] * r2 * r2;
    return {px * scale, py * scale};
}

inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params) {
    const float k0 = params.k[0];
    const float k1 = params.k[1];
    return detail::undistort_radius(
        x, y,
        [k0, k1](float ru, float rd) {
            const float ru2 = ru * ru;
            return ru * (1.0f + k0 * ru2 + k1 * ru2 * ru2) - rd;
        },
        [k0, k1](float ru) {
            const float ru2 = ru * ru;
            return 1.0f + 3.0f * k0 * ru2 + 5.0f * k1 * ru2 * ru2;
        });
}

}  // namespace vantorix_core::stabilization::distortion_models::poly5
