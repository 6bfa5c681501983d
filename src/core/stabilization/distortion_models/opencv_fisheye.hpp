#pragma once
// "opencv_fisheye": the equidistant fisheye, θd = θ (1 + k0 θ² + k1 θ⁴ + k2 θ⁶ + k3 θ⁸), with
// θ the ray's angle to the optical axis and θd the distorted radius in focal lengths.
// Coefficients: k[0]..k[3].
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/distortion_models/angle_root_pvt.hpp"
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

// The ray angle of a distorted point in focal lengths: Newton from θ = 0, at most 10 steps.
inline detail::AngleRoot undistort_angle(float x, float y, const KernelParams& params) {
    constexpr float kPi = 3.14159265358979323846f;
    detail::AngleRoot root;
    float theta_d = std::sqrt(x * x + y * y);
    theta_d = theta_d < kPi ? theta_d : kPi;
    root.theta_d = theta_d;

    if (theta_d > 1e-6f) {
        const float k0 = params.k[0], k1 = params.k[1], k2 = params.k[2], k3 = params.k[3];
        float theta = 0.0f;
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
// not converge within 10 steps or its root is not a ray in front of the camera.
inline std::optional<Vec2f> undistort_point(float x, float y, const KernelParams& params) {
    if (has_no_distortion(params)) return Vec2f{x, y};
    return detail::point_of(undistort_angle(x, y, params), x, y);
}

// The same as a ray, also where the root lies at or beyond a right angle to the axis.
inline std::optional<Ray> undistort_ray(float x, float y, const KernelParams& params) {
    if (has_no_distortion(params)) return Ray{x, y, 1.0f};
    return detail::ray_of(undistort_angle(x, y, params), x, y);
}

}  // namespace vantorix_core::stabilization::distortion_models::opencv_fisheye
