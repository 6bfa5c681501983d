#pragma once
// What the angle models ("opencv_fisheye", "sony") make of the ray angle that their inverse
// found: the undistorted point (x/z, y/z), or the ray itself, which may lie at or beyond a
// right angle to the optical axis (a circular fisheye's image reaches past it).
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/distortion_models/mod.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::detail {

// The ray angle θ (radians from the optical axis) of a distorted radius θd, as the model's
// Newton loop left it.
struct AngleRoot {
    float theta_d = 0.0f;
    float theta = 0.0f;
    float scale = 0.0f;  // tan θ / θd: from the distorted point to (x/z, y/z)
    bool converged = false;

    // The root lies on the other side of the centre than the distorted point.
    bool flipped() const { return (theta_d > 0.0f && theta < 0.0f) || (theta_d < 0.0f && theta > 0.0f); }
    // A root at or beyond a right angle is a ray at or behind the image plane: its tangent is
    // negative and would put the point on the far side of the centre.
    bool beyond_image_plane() const { return theta > 0.0f && !(scale > 0.0f); }
    // No ray lies at or past a half turn from the axis, though the tangent there is positive
    // again and would put the point near the centre.
    bool past_half_turn() const {
        constexpr float kHalfTurn = 3.14159265358979323846f;
        return !(std::fabs(theta) < kHalfTurn);
    }
};

// The undistorted point of the distorted point (qx, qy) in focal lengths; nothing where the
// loop did not converge or the root is no ray in front of the camera. A root past a half turn
// still gives its point, as the kernel texts' inverses do, which the lens-correction blend
// of every engine shares.
inline std::optional<Vec2f> point_of(const AngleRoot& root, float qx, float qy) {
    if (!root.converged || root.flipped() || root.beyond_image_plane()) return std::nullopt;
    return Vec2f{qx * root.scale, qy * root.scale};
}

// The ray of the same point: (x/z, y/z, 1) where `point_of` gives a point, else the unit ray
// at its angle, whose z is at or below 0; nothing for a root at or past a half turn.
inline std::optional<Ray> ray_of(const AngleRoot& root, float qx, float qy) {
    if (!root.converged || root.flipped() || root.past_half_turn()) return std::nullopt;
    if (!root.beyond_image_plane()) return Ray{qx * root.scale, qy * root.scale, 1.0f};
    const float across = std::sin(root.theta) / root.theta_d;
    return Ray{qx * across, qy * across, std::cos(root.theta)};
}

}  // namespace vantorix_core::stabilization::distortion_models::detail
