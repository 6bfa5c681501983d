#pragma once
// "insta360": the unified omnidirectional model. The ray is put on the unit sphere and
// projected from a centre ξ behind the sphere's centre, then distorted by three radial and
// two tangential terms. Coefficients: k[0] k1, k[1] k2, k[2] k3, k[3] p1, k[4] p2, k[5] ξ.
#include <cmath>

#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::insta360 {

// Camera-space ray (x, y, z) to the distorted point in focal lengths.
inline Vec2f distort_point(float x, float y, float z, const KernelParams& params) {
    const float* k = params.k.data();
    const float length = std::sqrt(x * x + y * y + z * z);
    const float sx = x / length;
    const float sy = y / length;
    const float sz = z / length;
    const float px = sx / (sz + k[5]);
    const float py = sy / (sz + k[5]);
    const float r2 = px * px + py * py;
    const float radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    return {
        px * radial + 2.0f * k[3] * px * py + k[4] * (r2 + 2.0f * px * px),
        py * radial + 2.0f * k[4] * px * py + k[3] * (r2 + 2.0f * py * py),
    };
}

// Distorted point in focal lengths to the undistorted (x/z, y/z) by fixed-point steps, at
// most 200. Always gives the last iterate, converged or not.
inline Vec2f undistort_point(float x, float y, const KernelParams& params) {
    float px = x;
    float py = y;
    for (int i = 0; i < 200; ++i) {
        const Vec2f d = distort_point(px, py, 1.0f, params);
        const float dx = d.x - x;
        const float dy = d.y - y;
        if (std::fabs(dx) < 1e-6f && std::fabs(dy) < 1e-6f) break;
        px = px - dx;
        py = py - dy;
    }
    return {px, py};
}

}  // namespace vantorix_core::stabilization::distortion_models::insta360
