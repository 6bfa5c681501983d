#pragma once
// "opencv_fisheye": the equidistant fisheye, θd = θ (1 + k0 θ² + k1 θ⁴ + k2 θ⁶ + k3 θ⁸), with
// θ the ray's angle to the optical axis and θd the distorted radius in focal lengths.
// Coefficients: k[0]..k[3].
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::opencv_fisheye {

inline bool has_no_distortion(const KernelParams& params) {
    return params.k[0] == 0.0f && params.k[1] == 0.0f && params.k[2] == 0.0f && params.k[3] == 0.0f;
}

// Camera-space ray (x, y, z) to the distorted point in focal lengths.
inline Vec2f distort_point(float x, float y, float z, const KernelParams& params) {
    const float px = x / z;
    const float py = y / z;
    if (has_no_distortion(params)) return {px, py};
    const float r = std::sqrt(px * px + py * py);
    const float theta = std::atan(r);
    const float theta2 = theta * theta;
    const float theta4 = theta2 * theta2;
    const float theta6 = theta4 * theta2;
    const float theta8 = theta4 * theta4;
    const float theta_d = theta * (1.0f + params.k[0] * theta2 + params.k[1] * theta4 + params.k[2] * theta6 +
                                   params.k[3] * theta8);
    const float scale = r == 0.0f ? 1.0f : theta_d / r;
    return {px * scale, py * scale};
}

// Distorted point in focal lengths to the undistorted (x/z, y/z); nothing when Newton does
// not converge within 10 steps or its root is not a ray in front of the camera.
inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params) {
    if (has_no_distortion(params)) return Vec2f{x, y};
    constexpr float kPi = 3.14159265358979323846f;
    float theta_d = std::sqrt(x * x + y * y);
    theta_d = theta_d < kPi ? theta_d : kPi;

    bool converged = false;
    float theta = 0.0f;
    float scale = 0.0f;
    if (theta_d > 1e-6f) {
        const float k0 = params.k[0], k1 = params.k[1], k2 = params.k[2], k3 = params.k[3];
        for (int i = 0; i < 10; ++i) {
            const float theta2 = theta * theta;
            const float theta4 = theta2 * theta2;
            const float theta6 = theta4 * theta2;
            const float theta8 = theta4 * theta4;
            float fix = (theta * (1.0f + k0 * theta2 + k1 * theta4 + k2 * theta6 + k3 * theta8) - theta_d) /
                        (1.0f + 3.0f * k0 * theta2 + 5.0f * k1 * theta4 + 7.0f * k2 * theta6 + 9.0f * k3 * theta8);
            // Bounded steps keep the walk from the flat start at θ = 0 out of the far branches.
            fix = fix < -0.9f ? -0.9f : (fix > 0.9f ? 0.9f : fix);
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
    return Vec2f{x * scale, y * scale};
}

}  // namespace vantorix_core::stabilization::distortion_models::opencv_fisheye
