#pragma once
// The radius inverse shared by the polynomial models ("poly3", "poly5", "ptlens"): Newton on
// the undistorted radius ru, started at the distorted radius rd.
#include <cmath>
#include <optional>

#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models::detail {

// `g(ru)` is zero at the wanted radius, `dg(ru)` is its derivative. At most seven
// evaluations and six corrections; nothing for the centre (no direction to scale), for a
// loop that has not met the tolerance by then, and for a negative root.
template <typename G, typename DG>
inline std::optional<Vec2f> undistort_radius(float x, float y, G g, DG dg) {
    const float rd = std::sqrt(x * x + y * y);
    if (rd == 0.0f) return std::nullopt;
    float ru = rd;
    for (int i = 0; i < 10; ++i) {
        const float value = g(ru, rd);
        if (value >= -0.00001f && value < 0.00001f) {
            if (ru < 0.0f) return std::nullopt;
            const float scale = ru / rd;
            return Vec2f{x * scale, y * scale};
        }
        if (i > 5) return std::nullopt;
        ru = ru - value / dg(ru);
    }
    return std::nullopt;
}

}  // namespace vantorix_core::stabilization::distortion_models::detail
