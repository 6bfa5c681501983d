#pragma once
// "ptlens": rd = ru (a ru³ + b ru² + c ru + 1). Coefficients: k[0] a, k[1] b, k[2] c.
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/distortion_models/radius_newton_pvt.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::ptlens {

// Camera-space ray (x, y, z) to the distorted point in focal lengths.
inline Vec2f distort_point(float x, float y, float z, const KernelParams& params) {
    const float px = x / z;
    const float py = y / z;
    const float r2 = px * px + py * py;
    const float r = std::sqrt(r2);
    const float scale = params.k[0] * r2 * r + params.k[1] * r2 + params.k[2] * r + 1.0f;
    return {px * scale, py * scale};
}

inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params) {
    const float a = params.k[0];
    const float b = params.k[1];
    const float c = params.k[2];
    return detail::undistort_radius(
        x, y,
        [a, b, c](float ru, float rd) {
            const float ru2 = ru * ru;
            return ru * (a * ru2 * ru + b * ru2 + c * ru + 1.0f) - rd;
        },
        [a, b, c](float ru) {
            const float ru2 = ru * ru;
            return 4.0f * a * ru2 * ru + 3.0f * b * ru2 + 2.0f * c * ru + 1.0f;
        });
}

}  // namespace vantorix_core::stabilization::distortion_models::ptlens
