#pragma once
// Elliptical weighted average: the footprint follows how the mapping stretches the image at
// the position. The ellipse covers a unit circle both in the source and in the output, and
// every source pixel of its bounding box is weighted by a cylindrical Mitchell–Netravali
// cubic of the elliptical distance.
#include <cmath>
#include <cstdint>
#include <span>

#include "vantorix_core/stabilization/cpu_undistort/sampling.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

// The local derivatives of the output-to-source mapping, x and y being output pixels:
// j0 = ∂u/∂x, j1 = ∂u/∂y, j2 = ∂v/∂x, j3 = ∂v/∂y. How they are estimated (and what stands in
// for a neighbour without a position) is the caller's choice; a Jacobian with any
// non-finite entry is taken as the identity.
struct Jacobian {
    float j0 = 1.0f;
    float j1 = 0.0f;
    float j2 = 0.0f;
    float j3 = 1.0f;

    static constexpr Jacobian identity() { return {}; }
    bool is_finite() const {
        return std::isfinite(j0) && std::isfinite(j1) && std::isfinite(j2) && std::isfinite(j3);
    }
};

// Squared elliptical distance of an offset (dx, dy): a·dx² + b·dx·dy + c·dy².
struct Ellipse {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
};

// The ellipse of the inverse map, with both axes clamped to at least the unit circle.
// Pure, single precision.
Ellipse clamped_ellipse(const Jacobian& jacobian);

// What one EWA sample visits: the Jacobian actually used, its ellipse, the half-sizes of the
// ellipse's bounding box and the box itself (both ends included).
//
// The box is kept to `source_rect` grown by twice the half-size plus 2 on each axis, and by at
// most kEwaMaxMargin pixels. Up to that cap this changes nothing: a footprint that reaches past
// the grown rect lies wholly outside the frame, where every pixel is the background and so is
// their average. The cap bounds the cost of a huge Jacobian (a strong reduction, or a
// difference taken across an unmappable area) to the frame plus the margin, instead of up
// to 2^64 visits. A box that lies wholly beyond is empty (first > last).
inline constexpr float kEwaMaxMargin = 64.0f;

struct EwaFootprint {
    Jacobian jacobian;
    Ellipse ellipse;
    float half_width = 0.0f;
    float half_height = 0.0f;
    std::int64_t x_first = 0;
    std::int64_t x_last = -1;
    std::int64_t y_first = 0;
    std::int64_t y_last = -1;
};
EwaFootprint ewa_footprint(Vec2f position, const Jacobian& jacobian, const RectI& source_rect);

// The filter weight at elliptical distance t, from the two cubic segments in the kernel params:
// `ewa_coeffs_p` below 1, `ewa_coeffs_q` from 1 up to 2, 0 beyond (and for NaN).
inline float ewa_weight(float t, const Vec4f& p, const Vec4f& q) {
    const float a = std::fabs(t);
    const float t2 = t * t;
    if (a < 1.0f) return p.x + p.y * a + p.z * t2 + p.w * t2 * a;
    if (a < 2.0f) return q.x + q.y * a + q.z * t2 + q.w * t2 * a;
    return 0.0f;
}

// Samples the input at a position in source-buffer pixels with the local Jacobian of the
// mapping. A non-finite position is no position and gives the background as it is; a
// footprint wholly outside the frame gives the background like any sample, limited.
template <typename Pixel, SamplingFamily Family>
    requires(Family == SamplingFamily::Ewa)
Float4 sample_input_at(Vec2f position, const Jacobian& jacobian, std::span<const std::uint8_t> source,
                       const KernelParams& params, const Float4& background) {
    if (!is_source_position(position)) return background;
    const EwaFootprint footprint = ewa_footprint(position, jacobian, params.source_rect);
    const Ellipse& e = footprint.ellipse;
    const sampling_detail::SourceWindow window(source, params);

    float weight_sum = 0.0f;
    Float4 sum{0.0f, 0.0f, 0.0f, 0.0f};
    for (std::int64_t y = footprint.y_first; y <= footprint.y_last; ++y) {
        const float dy = static_cast<float>(y) - position.y;
        const bool row_inside = window.row_inside(y);
        for (std::int64_t x = footprint.x_first; x <= footprint.x_last; ++x) {
            const float dx = static_cast<float>(x) - position.x;
            const float t = std::sqrt(dx * dx * e.a + dx * (dy * e.b) + dy * dy * e.c);
            const float k = ewa_weight(t, params.ewa_coeffs_p, params.ewa_coeffs_q);
            if (k == 0.0f) continue;  // a NaN weight is not skipped
            const Float4 value = row_inside ? window.pixel_or<Pixel>(y, x, background) : background;
            weight_sum += k;
            sampling_detail::add_weighted(sum, k, value);
        }
    }
    // Nothing weighted: the box lies wholly beyond the frame, whose average is the background.
    for (int i = 0; i < 4; ++i) {
        const float value = weight_sum == 0.0f ? background[i] : sum[i] / weight_sum;
        sum[i] = limit_channel(value, params.pixel_value_limit);
    }
    return sum;
}

}  // namespace vantorix_core::stabilization::cpu_undistort
