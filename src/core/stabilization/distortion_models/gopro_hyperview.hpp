#pragma once
// "gopro_hyperview": the in-camera widening of an 8:7 sensor picture to 16:9. The warp
// works on the normalised position and is followed by the width change 14/9.
#include "vantorix_core/stabilization/distortion_models/digital_lens_pvt.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::gopro_hyperview {

// 1.555555555 as a 32-bit float.
inline constexpr float kWidthFactor = 1.5555556f;

inline Vec2f hyperview(Vec2f u) {
    const float x2 = u.x * u.x;
    const float y2 = u.y * u.y;
    return {
        u.x * (1.5805143f +
               x2 * (-8.1668825f +
                     x2 * (74.5198746f +
                           x2 * (-451.5002441f + x2 * (1551.2922363f + x2 * (-2735.5422363f + x2 * 1923.1572266f))))) +
               y2 * (-0.1086027f)),
        u.y * (1.0238225f + y2 * (-0.1025671f) + x2 * (-0.2639930f + x2 * 0.2979266f)),
    };
}

// Removes the warp: a recorded position to the one before the warp, in pixels of a frame of
// the output size.
inline Vec2f digital_undistort_point(float x, float y, const KernelParams& params) {
    Vec2f u = hyperview(detail::normalise_output(x, y, params));
    u.x = u.x / kWidthFactor;
    return detail::denormalise_output(u, params);
}

// Applies the warp: the inverse of the above, in pixels of a frame of the input size.
inline Vec2f digital_distort_point(float x, float y, const KernelParams& params) {
    Vec2f u = detail::normalise_input(x, y, params);
    u.x = u.x * kWidthFactor;
    return detail::denormalise_input(detail::invert_warp(u, hyperview), params);
}

}  // namespace vantorix_core::stabilization::distortion_models::gopro_hyperview
