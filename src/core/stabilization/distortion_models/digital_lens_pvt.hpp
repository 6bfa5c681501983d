#pragma once
// What the frame-wide digital lenses share: positions normalised to the frame, centred on
// its middle (−0.5 .. 0.5 across), and the fixed-point inverse of a warp.
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::detail {

// The undistort direction works in the output frame, the distort direction in the input
// frame, so one pass through both maps between two frame sizes.
inline Vec2f normalise_output(float x, float y, const KernelParams& params) {
    return {x / static_cast<float>(params.output_width) - 0.5f, y / static_cast<float>(params.output_height) - 0.5f};
}
inline Vec2f denormalise_output(Vec2f u, const KernelParams& params) {
    return {(u.x + 0.5f) * static_cast<float>(params.output_width), (u.y + 0.5f) * static_cast<float>(params.output_height)};
}
inline Vec2f normalise_input(float x, float y, const KernelParams& params) {
    return {x / static_cast<float>(params.width) - 0.5f, y / static_cast<float>(params.height) - 0.5f};
}
inline Vec2f denormalise_input(Vec2f u, const KernelParams& params) {
    return {(u.x + 0.5f) * static_cast<float>(params.width), (u.y + 0.5f) * static_cast<float>(params.height)};
}

// The P with warp(P) = target, by at most 12 fixed-point steps from P = target; the last
// iterate when the steps have not settled.
template <typename Warp>
inline Vec2f invert_warp(Vec2f target, Warp warp) {
    Vec2f p = target;
    for (int i = 0; i < 12; ++i) {
        const Vec2f w = warp(p);
        const float dx = w.x - target.x;
        const float dy = w.y - target.y;
        if (std::fabs(dx) < 1e-6f && std::fabs(dy) < 1e-6f) break;
        p.x = p.x - dx;
        p.y = p.y - dy;
    }
    return p;
}

// invert_warp, kept only where the warp of its result lands within `tolerance` of the target
// on both axes (normalised units); none otherwise, NaN included.
template <typename Warp>
inline std::optional<Vec2f> invert_warp_within(Vec2f target, Warp warp, float tolerance) {
    const Vec2f p = invert_warp(target, warp);
    const Vec2f w = warp(p);
    if (!(std::fabs(w.x - target.x) <= tolerance && std::fabs(w.y - target.y) <= tolerance)) return std::nullopt;
    return p;
}

}  // namespace vantorix_core::stabilization::distortion_models::detail
