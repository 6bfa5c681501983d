#pragma once
// "gopro_hyperview": the in-camera widening of an 8:7 sensor picture to 16:9. The warp
// works on the normalised position and is followed by the width change 14/9.
#include <optional>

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

// Applies the warp: the inverse of the above, in pixels of a frame of the input size. The last
// iterate, whether or not the steps settled.
inline Vec2f digital_distort_point(float x, float y, const KernelParams& params) {
    Vec2f u = detail::normalise_input(x, y, params);
    u.x = u.x * kWidthFactor;
    return detail::denormalise_input(detail::invert_warp(u, hyperview), params);
}

// How far (normalised units, per axis, after the width factor) the warp of an inverse may
// miss its target and still count. The steps settle slowly here (the warp's slope is about
// 1.6 at the centre): targets inside the warped picture end within 2.5e-5 after the 12
// steps, those that no point of the frame warps to end 0.15 or more away, often at a point
// inside the frame, which would show picture where there is none.
inline constexpr float kInverseTolerance = 1e-4f;

// digital_distort_point where its result is a position: none where the steps leave the warp
// of the result more than kInverseTolerance from the target. Where it gives a point, it is
// the same point.
inline std::optional<Vec2f> digital_distort_point_checked(float x, float y, const KernelParams& params) {
    Vec2f u = detail::normalise_input(x, y, params);
    u.x = u.x * kWidthFactor;
    const auto p = detail::invert_warp_within(u, hyperview, kInverseTolerance);
    if (!p) return std::nullopt;
    return detail::denormalise_input(*p, params);
}

}  // namespace vantorix_core::stabilization::distortion_models::gopro_hyperview
