#pragma once
// "gopro_superview": the in-camera widening of a 4:3 sensor picture to 16:9. The warp
// works on the normalised position and is followed by the width change 4/3.
#include "vantorix_core/stabilization/distortion_models/digital_lens_pvt.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::gopro_superview {

// 1.333333333 as a 32-bit float.
inline constexpr float kWidthFactor = 1.3333334f;

inline Vec2f superview(Vec2f u) {
    const float x2 = u.x * u.x;
    const float y2 = u.y * u.y;
    return {
        u.x * (1.2100393f + x2 * (-1.2758402f + x2 * 1.7751845f)),
        u.y * (0.9364505f + (0.4465308f - 0.7683315f * y2) * y2 + (-0.3574087f + 1.1584653f * y2 + 0.3529348f * x2) * x2),
    };
}

// Removes the warp: a recorded position to the one before the warp, in pixels of a frame of
// the output size.
inline Vec2f digital_undistort_point(float x, float y, const KernelParams& params) {
    Vec2f u = superview(detail::normalise_output(x, y, params));
    u.x = u.x / kWidthFactor;
    return detail::denormalise_output(u, params);
}

// Applies the warp: the inverse of the above, in pixels of a frame of the input size.
inline Vec2f digital_distort_point(float x, float y, const KernelParams& params) {
    Vec2f u = detail::normalise_input(x, y, params);
    u.x = u.x * kWidthFactor;
    return detail::denormalise_input(detail::invert_warp(u, superview), params);
}

}  // namespace vantorix_core::stabilization::distortion_models::gopro_superview
