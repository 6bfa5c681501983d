#pragma once
// "sony": the distorted radius as a polynomial of the ray's angle θ to the optical axis,
// θd = k0 θ + k1 θ² + ... + k5 θ⁶, then a separate scale per axis. Coefficients: k[0]..k[5]
// for θ¹..θ⁶, k[6] and k[7] the x and y post-scale.
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::sony {

inline bool has_no_distortion(const KernelParams& params) {
    return params.k[0] == 0.0f && params.k[1] == 0.0f && params.k[2] == 0.0f && params.k[3] == 0.0f;
}

// Camera-space ray (x, y, z) to the distorted point in focal lengths.
inline Vec2f distort_point(float x, float y, float z, const KernelParams& params) {
    const float* k = params.k.data();
    const float px = x / z;
    const float py = y / z;
    if (has_no_distortion(params)) return {px, py};
    const float r = std::sqrt(px * px + py * py);
    const float theta = std::atan(r);
    const float theta2 = theta * theta;
    const float theta3 = theta2 * theta;
    const float theta4 = theta3 * theta;
    const float theta5 = theta4 * theta;
    const float theta6 = theta5 * theta;
    const float theta_d =
        k[0] * theta + k[1] * theta2 + k[2] * theta3 + k[3] * theta4 + k[4] * theta5 + k[5] * theta6;
    const float scale = r == 0.0f ? 1.0f : theta_d / r;
    return {px * scale * k[6], py * scale * k[7]};
}

// Distorted point in focal lengths to the undistorted (x/z, y/z); nothing when Newton does
// not converge within 10 steps or its root is not a ray in front of the camera. Without
// distortion the point is returned as it is, without the post-scale.
inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params) {
    const float* k = params.k.data();
    if (has_no_distortion(params)) return Vec2f{x, y};
    const float qx = x / k[6];
    const float qy = y / k[7];
    const float theta_d = std::sqrt(qx * qx + qy * qy);

    bool converged = false;
    float theta = 0.0f;
    float scale = 0.0f;
    if (theta_d > 1e-6f) {
        for (int i = 0; i < 10; ++i) {
            const float theta2 = theta * theta;
            const float theta3 = theta2 * theta;
            const float theta4 = theta3 * theta;
            const float theta5 = theta4 * theta;
            const float fix =
                (theta * (k[0] + k[1] * theta + k[2] * theta2 + k[3] * theta3 + k[4] * theta4 + k[5] * theta5) -
                 theta_d) /
                (k[0] + 2.0f * k[1] * theta + 3.0f * k[2] * theta2 + 4.0f * k[3] * theta3 + 5.0f * k[4] * theta4 +
                 6.0f * k[5] * theta5);
            theta = theta - fix;
            if (std::fabs(fix) < 1e-6f) {
                converged = true;
                break;
            }
        }
        scale = std::tan(theta) / theta_d;
    } else {
        converged = true;  // the centre: scale 0 puts the point at (0, 0)
    }

    const bool flipped = (theta_d > 0.0f && theta < 0.0f) || (theta_d < 0.0f && theta > 0.0f);
    // A root at or beyond a right angle is a ray at or behind the image plane: its tangent
    // is negative and would put the point on the far side of the centre.
    const bool behind = theta > 0.0f && !(scale > 0.0f);
    if (!converged || flipped || behind) return std::nullopt;
    return Vec2f{qx * scale, qy * scale};
}

}  // namespace vantorix_core::stabilization::distortion_models::sony
