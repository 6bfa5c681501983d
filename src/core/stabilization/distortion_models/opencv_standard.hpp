#pragma once
// "opencv_standard": the rational radial model with tangential and thin-prism terms, in the
// usual coefficient order: k[0] k1, k[1] k2, k[2] p1, k[3] p2, k[4] k3, k[5] k4, k[6] k5,
// k[7] k6, k[8]..k[11] s1..s4.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "vantorix_core/stabilization/distortion_models/mod.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::opencv_standard {

// Camera-space ray (x, y, z) to the distorted point in focal lengths.
inline Vec2f distort_point(float x, float y, float z, const KernelParams& params) {
    const float* k = params.k.data();
    const float px = x / z;
    const float py = y / z;
    const float r2 = px * px + py * py;
    const float r4 = r2 * r2;
    const float r6 = r4 * r2;
    const float a1 = 2.0f * px * py;
    const float a2 = r2 + 2.0f * px * px;
    const float a3 = r2 + 2.0f * py * py;
    const float cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const float icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    return {
        px * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4,
        py * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4,
    };
}

// The least value over all radii of the radial factor's denominator, 1 + k4 r² + k5 r⁴ +
// k6 r⁶ (it is 1 at the centre): -infinity where it falls without bound, NaN where a
// coefficient is not finite. Where it nears zero the model has a pole, across which the
// distorted point sweeps far within a fraction of a pixel.
inline double least_radial_denominator(const KernelParams& params) {
    const double a = params.k[5], b = params.k[6], c = params.k[7];
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return std::numeric_limits<double>::quiet_NaN();
    // Falling without bound as s = r² grows: the highest nonzero coefficient is negative.
    if (c < 0.0 || (c == 0.0 && b < 0.0) || (c == 0.0 && b == 0.0 && a < 0.0)) return -std::numeric_limits<double>::infinity();
    const auto at = [&](double s) { return 1.0 + s * (a + s * (b + s * c)); };
    double least = 1.0;
    // The other minima lie where the derivative a + 2 b s + 3 c s² vanishes at some s > 0.
    const auto consider = [&](double s) {
        if (s > 0.0 && std::isfinite(s)) least = std::min(least, at(s));
    };
    if (c != 0.0) {
        const double discriminant = b * b - 3.0 * a * c;
        if (discriminant >= 0.0) {
            consider((-b + std::sqrt(discriminant)) / (3.0 * c));
            consider((-b - std::sqrt(discriminant)) / (3.0 * c));
        }
    } else if (b != 0.0) {
        consider(-a / (2.0 * b));
    }
    return least;
}

// Distorted point in focal lengths to the undistorted (x/z, y/z), by exactly 20 fixed-point
// steps. Nothing when the radial factor turns negative on the way; that case is counted in
// `stats` for the caller's one warning per frame.
inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params, UndistortStats* stats) {
    const float* k = params.k.data();
    float qx = x;
    float qy = y;
    for (int i = 0; i < 20; ++i) {
        const float r2 = qx * qx + qy * qy;
        const float icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        if (icdist < 0.0f) {
            if (stats != nullptr) ++stats->negative_icdist;
            return std::nullopt;
        }
        const float dx = 2.0f * k[2] * qx * qy + k[3] * (r2 + 2.0f * qx * qx) + k[8] * r2 + k[9] * r2 * r2;
        const float dy = k[2] * (r2 + 2.0f * qy * qy) + 2.0f * k[3] * qx * qy + k[10] * r2 + k[11] * r2 * r2;
        qx = (x - dx) * icdist;
        qy = (y - dy) * icdist;
    }
    return Vec2f{qx, qy};
}

}  // namespace vantorix_core::stabilization::distortion_models::opencv_standard
