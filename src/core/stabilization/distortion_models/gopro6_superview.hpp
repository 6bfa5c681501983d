#pragma once
// "gopro6_superview": the older widening warp; it keeps the frame's width, so it has no
// width factor.
#include <cmath>

#include "vantorix_core/stabilization/distortion_models/digital_lens_pvt.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::gopro6_superview {

inline Vec2f superview(Vec2f u) {
    const float x1 = u.x * (1.0f - 0.48f * std::fabs(u.x));
    return {
        x1 * 0.943396f * (1.0f + 0.157895f * std::fabs(x1)),
        u.y * 0.943396f * (1.0f + 0.060000f * std::fabs(2.0f * u.y)),
    };
}

// Removes the warp: a recorded position to the one before the warp, in pixels of a frame of
// the output size.
inline Vec2f digital_undistort_point(float x, float y, const KernelParams& params) {
    return detail::denormalise_output(superview(detail::normalise_output(x, y, params)), params);
}

// Applies the warp: the inverse of the above, in pixels of a frame of the input size.
inline Vec2f digital_distort_point(float x, float y, const KernelParams& params) {
    return detail::denormalise_input(detail::invert_warp(detail::normalise_input(x, y, params), superview), params);
}

}  // namespace vantorix_core::stabilization::distortion_models::gopro6_superview
