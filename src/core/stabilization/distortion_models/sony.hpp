#pragma once
// "sony": the distorted radius as a polynomial of the ray's angle θ to the optical axis,
// θd = k0 θ + k1 θ² + ... + k5 θ⁶, then a separate scale per axis. Coefficients: k[0]..k[5]
// for θ¹..θ⁶, k[6] and k[7] the x and y post-scale.
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/distortion_models/angle_root_pvt.hpp"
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

// The ray angle of a distorted point already divided by the post-scale: Newton from θ = 0,
// at most 10 steps.
inline detail::AngleRoot undistort_angle(float qx, float qy, const KernelParams& params) {
    const float* k = params.k.data();
    detail::AngleRoot root;
    const float theta_d = std::sqrt(qx * qx + qy * qy);
    root.theta_d = theta_d;

    if (theta_d > 1e-6f) {
        float theta = 0.0f;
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
                root.converged = true;
                break;
            }
        }
        root.theta = theta;
        root.scale = std::tan(theta) / theta_d;
    } else {
        root.converged = true;  // the centre: scale 0 puts the point at (0, 0)
    }
    return root;
}

// Distorted point in focal lengths to the undistorted (x/z, y/z); nothing when Newton does
// not converge within 10 steps or its root is not a ray in front of the camera. Without
// distortion the point is returned as it is, without the post-scale.
inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params) {
    if (has_no_distortion(params)) return Vec2f{x, y};
    const float qx = x / params.k[6];
    const float qy = y / params.k[7];
    return detail::point_of(undistort_angle(qx, qy, params), qx, qy);
}

// The same as a ray, also where the root lies at or beyond a right angle to the axis.
inline std::optional<Ray> undistort_ray(float x, float y, const KernelParams& params) {
    if (has_no_distortion(params)) return Ray{x, y, 1.0f};
    const float qx = x / params.k[6];
    const float qy = y / params.k[7];
    return detail::ray_of(undistort_angle(qx, qy, params), qx, qy);
}

}  // namespace vantorix_core::stabilization::distortion_models::sony
