#include "vantorix_core/stabilization/cpu_undistort/ewa.hpp"

#include <algorithm>

#include "vbase/numeric.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

namespace {

// max and min that give the other operand when one is NaN, as the ellipse steps need.
float at_least(float value, float floor) { return value > floor ? value : floor; }
float at_most(float value, float ceiling) { return value < ceiling ? value : ceiling; }

}  // namespace

Ellipse clamped_ellipse(const Jacobian& jacobian) {
    const float j0 = jacobian.j0, j1 = jacobian.j1, j2 = jacobian.j2, j3 = jacobian.j3;

    // The floor applies to the squared determinant, so a near-singular map stays bounded.
    const float det = j0 * j3 - j1 * j2;
    const float f = at_least(det * det, 0.1f);

    const float a = (j2 * j2 + j3 * j3) / f;
    const float b = -2.0f * (j0 * j2 + j1 * j3) / f;
    const float c = (j0 * j0 + j1 * j1) / f;

    const float lv = std::sqrt((c - a) * (c - a) + b * b);
    const float e0 = lv > 0.01f ? (c - a) / lv : 1.0f;
    const float cs = std::sqrt(at_least(1.0f + e0, 0.0f) / 2.0f);
    float sn = std::sqrt(at_least(1.0f - e0, 0.0f) / 2.0f);

    // Rotate onto the axes; of the two signs of the angle take the one that leaves the
    // smaller cross term.
    float a0 = a * cs * cs - b * cs * sn + c * sn * sn;
    float c0 = a * sn * sn + b * cs * sn + c * cs * cs;
    const float bt1 = b * (cs * cs - sn * sn);
    const float bt2 = 2.0f * (a - c) * cs * sn;
    float b0 = bt1 + bt2;
    const float b0_other = bt1 - bt2;
    if (std::fabs(b0) > std::fabs(b0_other)) {
        sn = -sn;
        b0 = b0_other;
    }

    // At least the unit circle along both axes.
    a0 = at_most(a0, 1.0f);
    c0 = at_most(c0, 1.0f);

    const float s = -sn;
    return {
        a0 * cs * cs - b0 * cs * s + c0 * s * s,
        2.0f * a0 * cs * s + b0 * cs * cs - b0 * s * s - 2.0f * c0 * cs * s,
        a0 * s * s + b0 * cs * s + c0 * cs * cs,
    };
}

EwaFootprint ewa_footprint(Vec2f position, const Jacobian& jacobian, const RectI& source_rect) {
    EwaFootprint out;
    out.jacobian = jacobian.is_finite() ? jacobian : Jacobian::identity();
    const Jacobian& j = out.jacobian;
    out.ellipse = clamped_ellipse(j);
    out.half_width = 2.0f * std::fmax(1.0f, std::fmax(std::fabs(j.j0 + j.j1), std::fabs(j.j0 - j.j1)));
    out.half_height = 2.0f * std::fmax(1.0f, std::fmax(std::fabs(j.j2 + j.j3), std::fabs(j.j2 - j.j3)));

    const std::int64_t x_first = vbase::to_i32(std::floor(position.x - out.half_width));
    const std::int64_t x_last = vbase::to_i32(std::ceil(position.x + out.half_width));
    const std::int64_t y_first = vbase::to_i32(std::floor(position.y - out.half_height));
    const std::int64_t y_last = vbase::to_i32(std::ceil(position.y + out.half_height));

    // A box pixel beyond rect - (2h + 2) means that the box's far end, ceil(u + h), is
    // still left of the rect: the whole box is outside.
    const auto margin = [](float half_size) {
        return static_cast<std::int64_t>(std::ceil(std::fmin(2.0f * half_size + 2.0f, kEwaMaxMargin)));
    };
    const std::int64_t mx = margin(out.half_width);
    const std::int64_t my = margin(out.half_height);
    const std::int64_t x_low = std::int64_t{source_rect.x} - mx;
    const std::int64_t x_high = std::int64_t{source_rect.x} + source_rect.w - 1 + mx;
    const std::int64_t y_low = std::int64_t{source_rect.y} - my;
    const std::int64_t y_high = std::int64_t{source_rect.y} + source_rect.h - 1 + my;

    out.x_first = std::max(x_first, x_low);
    out.x_last = std::min(x_last, x_high);
    out.y_first = std::max(y_first, y_low);
    out.y_last = std::min(y_last, y_high);
    return out;
}

}  // namespace vantorix_core::stabilization::cpu_undistort
