#pragma once
// Output-to-input mapping: for an output pixel, the position in the input frame whose colour
// it takes. The chain runs the stabilisation backwards: output rectangle, optional partial
// re-distortion, rolling-shutter row, rotation and lens projection, mesh / focal-plane /
// digital-lens corrections, stretch, input rotation, background mode, source rectangle.
//
// Everything that does not depend on the pixel is prepared once per frame in a
// `MappingFrame`. The per-pixel functions are templates over the lens model and the digital
// lens, so that a frame's loop carries no run-time choice of model; `undistort_coord` and
// `rotate_and_distort` below choose the model per call, for callers outside the hot loop.
//
// A result is a finite position or none. Behind the camera, beyond the radial limit, a
// non-finite result, and data that a step would need but that is not there (a matrix row
// the list does not hold, a mesh or focal-plane block past the end of the mesh list) all give
// none: the pixel then takes the background.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vantorix_core/gyro_source/splines.hpp"
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/stabilization/cpu_undistort/sampling.hpp"
#include "vantorix_core/stabilization/distortion_models/models.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

using distortion_models::UndistortStats;

// The frame's mesh list (64-bit floats) and what its control values switch on, read once.
struct MeshView {
    std::span<const double> data;
    bool mesh = false;         // entry 0 above 10
    bool focal_plane = false;  // entry 0 above 0 and entry o above 0
    // A switched-on step would read past the end of the list: every pixel has no position.
    bool unreadable = false;
    std::size_t block = 0;  // o, the focal-plane block's index
    // The crop in mesh coordinates, as 32-bit floats: [origin, origin + size].
    float crop_x0 = 0.0f, crop_x1 = 0.0f, crop_y0 = 0.0f, crop_y1 = 0.0f;
    double mesh_width = 0.0, mesh_height = 0.0;
    double stripe_height = 0.0;  // mesh height / 8

    static MeshView read(std::span<const double> mesh);
};

// Per-frame constants of the mapping; shared read-only by every row of the frame.
struct MappingFrame {
    const KernelParams* params = nullptr;
    // The rows that are there to be read: `matrix_count`, or fewer when the list is shorter.
    std::span<const MatrixRow> matrices;
    std::int32_t matrix_count = 0;
    float r_limit_sq = 0.0f;
    Vec2f out_c;
    Vec2f out_f;
    MeshView mesh;

    // Output rectangle: [x0, x0 + w] to [0, output size], bounds as 32-bit floats.
    float out_w = 0.0f, out_h = 0.0f;
    float rect_x0 = 0.0f, rect_dx = 0.0f, rect_y0 = 0.0f, rect_dy = 0.0f;
    // Lens-correction blend.
    bool blend = false;
    float amount = 0.0f, one_minus_amount = 0.0f;
    bool refraction = false;
    // Rolling-shutter row.
    bool horizontal = false;
    std::int32_t line_limit = 0;
    // Input rotation; frame size after it (F), and the unrotated size.
    bool rotate = false;
    float cos_t = 1.0f, sin_t = 0.0f;
    float width = 0.0f, height = 0.0f;
    float frame_w = 0.0f, frame_h = 0.0f;
    // Source rectangle: [0, F] to [x0, x0 + w].
    float src_x0 = 0.0f, src_dx = 0.0f, src_y0 = 0.0f, src_dy = 0.0f;
    bool stretch_x = false, stretch_y = false;
    bool flipped = false;  // the frame buffer is stored upside down (mesh steps)

    static MappingFrame prepare(const KernelParams& params, std::span<const MatrixRow> matrices, float r_limit_sq,
                                std::span<const double> mesh, Vec2f out_c, Vec2f out_f);
};

// (f.x, f.y) / fov / max(1 - lens_correction_amount, 0.001); a NaN factor counts as 0.001.
Vec2f output_focal_length(const KernelParams& params);
Vec2f output_centre(const KernelParams& params);

// The frame size with the input rotation applied, as the mapping and the margin blend use
// it: round(|cos θ W - sin θ H|), round(|sin θ W + cos θ H|). Unchanged for a rotation of 0.
Vec2f rotated_frame_size(const KernelParams& params);

// An id that is not a digital lens (7-10) means none: the lens profile names none.
inline constexpr DistortionModel::Id kNoDigitalLens = DistortionModel::NoDigitalLens;

namespace mapping_detail {

// value from [a, b] to [c, d]: (value - a) × (d - c) / (b - a) + c, the spans d - c and
// b - a computed once per frame.
inline float map_range(float value, float a, float b_minus_a, float c, float d_minus_c) {
    return (value - a) * d_minus_c / b_minus_a + c;
}

// round(coordinate) as a 32-bit integer, saturating (NaN gives 0), then kept to [0, limit].
inline std::int32_t line_of(float coordinate, std::int32_t limit) {
    const std::int32_t line = round_half_away_i32(coordinate);
    const std::int32_t upper = line < limit ? line : limit;
    return upper > 0 ? upper : 0;
}

inline std::optional<Vec2f> finite_or_none(Vec2f p) {
    if (!is_source_position(p)) return std::nullopt;
    return p;
}

// Into the mesh crop, with the optional flip: u from [0, width], v from [0, height].
inline Vec2f into_crop(Vec2f p, const MappingFrame& frame) {
    const MeshView& m = frame.mesh;
    if (frame.flipped) p.y = frame.height - p.y;
    return {map_range(p.x, 0.0f, frame.width, m.crop_x0, m.crop_x1 - m.crop_x0),
            map_range(p.y, 0.0f, frame.height, m.crop_y0, m.crop_y1 - m.crop_y0)};
}

inline Vec2f out_of_crop(Vec2f p, const MappingFrame& frame) {
    const MeshView& m = frame.mesh;
    p = {map_range(p.x, m.crop_x0, m.crop_x1 - m.crop_x0, 0.0f, frame.width),
         map_range(p.y, m.crop_y0, m.crop_y1 - m.crop_y0, 0.0f, frame.height)};
    if (frame.flipped) p.y = frame.height - p.y;
    return p;
}

// The mesh spline, in 64-bit floats; none when the list cannot hold its grid.
inline std::optional<Vec2f> mesh_correction(Vec2f p, const MappingFrame& frame) {
    const MeshView& m = frame.mesh;
    const Vec2f in = into_crop(p, frame);
    const auto moved = gyro_source::splines::interpolate_mesh(in.x, in.y, m.mesh_width, m.mesh_height, m.data);
    if (!moved) return std::nullopt;
    return out_of_crop({static_cast<float>(moved->first), static_cast<float>(moved->second)}, frame);
}

// The focal-plane shift: eight horizontal stripes, each with an x and y slope. The stripe of
// the point moves by its slope times the distance into it, every stripe above by its slope
// times the full stripe height.
inline Vec2f focal_plane_correction(Vec2f p, const MappingFrame& frame) {
    const MeshView& m = frame.mesh;
    const double* slopes = m.data.data() + m.block + 4;
    const double g = m.stripe_height;
    Vec2f q = into_crop(p, frame);
    const double v = q.y;
    const double k = std::fmin(7.0, std::fmax(0.0, std::floor(v / g)));  // NaN gives 0
    const double delta = v - k * g;
    const auto stripe = static_cast<std::size_t>(k);
    q.x = q.x - static_cast<float>(slopes[2 * stripe] * delta);
    q.y = q.y - static_cast<float>(slopes[2 * stripe + 1] * delta);
    for (std::size_t j = 0; j < stripe; ++j) {
        q.x = q.x - static_cast<float>(slopes[2 * j] * g);
        q.y = q.y - static_cast<float>(slopes[2 * j + 1] * g);
    }
    return out_of_crop(q, frame);
}

}  // namespace mapping_detail

// Rotation and lens projection with matrix row `row`, then the 2-D corrections, giving a
// position in frame pixels. None behind the camera (w ≤ 0, or NaN), beyond the radial limit,
// for a row the list does not hold, for an unreadable mesh, where the digital lens's inverse
// finds no point, and for a non-finite result.
template <DistortionModel::Id Lens, DistortionModel::Id Digital>
std::optional<Vec2f> rotate_and_distort_as(Vec2f p, std::int64_t row, const MappingFrame& frame) {
    using namespace mapping_detail;
    const KernelParams& params = *frame.params;
    if (row < 0 || row >= static_cast<std::int64_t>(frame.matrices.size())) return std::nullopt;
    const MatrixRow& m = frame.matrices[static_cast<std::size_t>(row)];

    const float x = m[0] * p.x + m[1] * p.y + m[2] + params.translation3d.x;
    const float y = m[3] * p.x + m[4] * p.y + m[5] + params.translation3d.y;
    float w = m[6] * p.x + m[7] * p.y + m[8] + params.translation3d.z;
    if (!(w > 0.0f)) return std::nullopt;
    if (frame.r_limit_sq > 0.0f && x * x + y * y > frame.r_limit_sq * (w * w)) return std::nullopt;

    if (frame.refraction) {
        const float r = std::sqrt(x * x + y * y) / w;
        const float s = r / std::sqrt(1.0f + r * r) * params.light_refraction_coefficient;
        const float r_d = s / std::sqrt(1.0f - s * s);
        if (r_d != 0.0f) w = w * (r / r_d);
    }

    const Vec2f d = distortion_models::distort_point_as<Lens>(x, y, w, params);
    Vec2f uv{params.f.x * d.x, params.f.y * d.y};

    if (m[9] != 0.0f || m[10] != 0.0f || m[11] != 0.0f || m[12] != 0.0f || m[13] != 0.0f) {
        const float ca = std::cos(m[11]);
        const float sa = std::sin(m[11]);
        uv = {ca * uv.x + sa * uv.y - m[9] + m[12], -sa * uv.x + ca * uv.y - m[10] + m[13]};
    }
    uv = {uv.x + params.c.x, uv.y + params.c.y};

    if (frame.mesh.unreadable) return std::nullopt;
    if (frame.mesh.mesh) {
        const auto moved = mesh_correction(uv, frame);
        if (!moved) return std::nullopt;
        uv = *moved;
    }
    if (frame.mesh.focal_plane) uv = focal_plane_correction(uv, frame);

    if constexpr (Digital != kNoDigitalLens) {
        const auto warped = distortion_models::digital_distort_point_as<Digital>(uv.x, uv.y, params);
        if (!warped) return std::nullopt;
        uv = *warped;
    }

    if (frame.stretch_x) uv.x = uv.x / params.input_horizontal_stretch;
    if (frame.stretch_y) uv.y = uv.y / params.input_vertical_stretch;
    return finite_or_none(uv);
}

// The position after the output rectangle, before `translation2d`: (x - x0) × output width /
// (x0 + w - x0). The row loop tests it against the output area and then maps it on.
inline Vec2f output_rect_position(Vec2f position, const MappingFrame& frame) {
    return {mapping_detail::map_range(position.x, frame.rect_x0, frame.rect_dx, 0.0f, frame.out_w),
            mapping_detail::map_range(position.y, frame.rect_y0, frame.rect_dy, 0.0f, frame.out_h)};
}

// The mapping from an output-rect position on: in source-buffer pixels, or in frame pixels
// for background mode 3, where the caller blends and maps into the source rectangle itself.
//
// With `Unfolded`, also where the mapping itself goes, in the same pixels but without the edge
// rule (none where that is not finite). The edge rule clamps or folds the position onto whole
// numbers, along which it does not move with the output; EWA's footprint follows the mapping
// instead. The other samplers' mappings leave it out.
template <DistortionModel::Id Lens, DistortionModel::Id Digital, bool Unfolded = false>
std::optional<Vec2f> undistort_rect_position_as(Vec2f rect_position, const MappingFrame& frame, UndistortStats* stats,
                                                [[maybe_unused]] std::optional<Vec2f>* unfolded = nullptr) {
    using namespace mapping_detail;
    const KernelParams& params = *frame.params;
    Vec2f p{rect_position.x + params.translation2d.x, rect_position.y + params.translation2d.y};

    if (frame.blend) {
        Vec2f q = p;
        if constexpr (Digital != kNoDigitalLens) {
            if (const auto u = distortion_models::undistort_point_as<Digital>(q.x, q.y, params, stats)) q = *u;
        }
        q = {(q.x - frame.out_c.x) / frame.out_f.x, (q.y - frame.out_c.y) / frame.out_f.y};
        if (const auto u = distortion_models::undistort_point_as<Lens>(q.x, q.y, params, stats)) q = *u;
        if (frame.refraction) {
            const float r = std::sqrt(q.x * q.x + q.y * q.y);
            if (r != 0.0f) {
                const float s = (r / std::sqrt(1.0f + r * r)) / params.light_refraction_coefficient;
                const float r_d = s / std::sqrt(1.0f - s * s);
                q = {q.x * (r_d / r), q.y * (r_d / r)};
            }
        }
        q = {frame.out_f.x * q.x + frame.out_c.x, frame.out_f.y * q.y + frame.out_c.y};
        p = {q.x * frame.one_minus_amount + p.x * frame.amount, q.y * frame.one_minus_amount + p.y * frame.amount};
    }

    std::int32_t line = line_of(frame.horizontal ? p.x : p.y, frame.line_limit);
    if (frame.matrix_count > 1) {
        if (const auto mid = rotate_and_distort_as<Lens, Digital>(p, frame.matrix_count / 2, frame)) {
            line = line_of(frame.horizontal ? mid->x : mid->y, frame.line_limit);
        }
    }
    const std::int32_t last = frame.matrix_count - 1;
    const auto moved = rotate_and_distort_as<Lens, Digital>(p, line < last ? line : last, frame);
    if (!moved) return std::nullopt;
    Vec2f uv = *moved;

    if (frame.rotate) {
        const float dx = uv.x - frame.width / 2.0f;
        const float dy = uv.y - frame.height / 2.0f;
        uv = {frame.cos_t * dx - frame.sin_t * dy + frame.frame_w / 2.0f,
              frame.sin_t * dx + frame.cos_t * dy + frame.frame_h / 2.0f};
    }
    if constexpr (Unfolded) {
        *unfolded = params.background_mode == 3
                        ? finite_or_none(uv)
                        : finite_or_none({map_range(uv.x, 0.0f, frame.frame_w, frame.src_x0, frame.src_dx),
                                          map_range(uv.y, 0.0f, frame.frame_h, frame.src_y0, frame.src_dy)});
    }

    switch (params.background_mode) {
        case 1:  // edge repeat; the max comes first, so NaN becomes 3
            uv.x = std::fmin(std::fmax(uv.x, 3.0f), frame.width - 3.0f);
            uv.y = std::fmin(std::fmax(uv.y, 3.0f), frame.height - 3.0f);
            break;
        case 2: {  // edge mirror about 3 pixels in from each side
            const float rx = std::round(uv.x);
            const float ry = std::round(uv.y);
            const float w3 = frame.width - 3.0f;
            const float h3 = frame.height - 3.0f;
            if (rx > w3) uv.x = w3 - (rx - w3);
            if (rx < 3.0f) uv.x = 3.0f + frame.width - (w3 + rx);
            if (ry > h3) uv.y = h3 - (ry - h3);
            if (ry < 3.0f) uv.y = 3.0f + frame.height - (h3 + ry);
            break;
        }
        case 3: return finite_or_none(uv);  // frame coordinates; the caller maps them
        default: break;
    }

    uv = {map_range(uv.x, 0.0f, frame.frame_w, frame.src_x0, frame.src_dx),
          map_range(uv.y, 0.0f, frame.frame_h, frame.src_y0, frame.src_dy)};
    return finite_or_none(uv);
}

// The whole mapping of an output position (column and row index as floats).
template <DistortionModel::Id Lens, DistortionModel::Id Digital>
std::optional<Vec2f> undistort_coord_as(Vec2f position, const MappingFrame& frame, UndistortStats* stats = nullptr) {
    return undistort_rect_position_as<Lens, Digital>(output_rect_position(position, frame), frame, stats);
}

// The digital lens that a frame applies: the given one when `flags` has the digital-lens bit
// and the id is a digital lens, otherwise none.
DistortionModel::Id effective_digital_lens(const KernelParams& params, std::optional<DistortionModel::Id> digital_lens);

// Calls fn(lens tag, digital tag) with both ids fixed at compile time. Lens model ids are
// 0-10; any other is a caller's fault and ends the call with an internal failure.
template <typename Fn>
decltype(auto) with_models(DistortionModel::Id lens, DistortionModel::Id digital, Fn&& fn) {
    using distortion_models::ModelTag;
    return distortion_models::with_model(lens, [&](auto lens_tag) -> decltype(auto) {
        using enum DistortionModel::Id;
        switch (digital) {
            case GoProSuperview: return fn(lens_tag, ModelTag<GoProSuperview>{});
            case GoPro6Superview: return fn(lens_tag, ModelTag<GoPro6Superview>{});
            case GoProHyperview: return fn(lens_tag, ModelTag<GoProHyperview>{});
            case DigitalStretch: return fn(lens_tag, ModelTag<DigitalStretch>{});
            default: return fn(lens_tag, ModelTag<kNoDigitalLens>{});
        }
    });
}

// The mapping with the models chosen per call. `mesh` is the frame's mesh list widened to
// 64-bit floats; `matrices` the rows the caller holds (rows past its end give no position).
std::optional<Vec2f> undistort_coord(Vec2f position, const KernelParams& params, std::span<const MatrixRow> matrices,
                                     DistortionModel::Id lens_model, std::optional<DistortionModel::Id> digital_lens,
                                     float r_limit_sq, std::span<const double> mesh, Vec2f out_c, Vec2f out_f);

// What a frame's view shows of its input.
enum class SourceView {
    None,         // no point of it
    UnderAPixel,  // some, but the whole view lies within about a pixel in a direction: a point or a line
    Picture,
};

// What the frame shows of its input, from where the mapping takes output positions before the
// edge rule (which would only repeat or mirror the border into a view of nothing): none when
// no output pixel maps inside the source frame, under a pixel when some does but the finite
// positions of a grid of `grid` × `grid` cell centres over the output rectangle lie within a
// pixel of each other in either direction (a lens that collapses the view onto a point or a
// line of the input). The grid answers for most frames; where none of its positions lands in
// the source, every pixel of the output frame is mapped before the frame counts as showing
// none, so that a strip of picture between the cells counts. A frame filled with the
// background by its flags shows none. `mesh_data` as the engines take it.
SourceView shows_source(const KernelParams& params, std::span<const MatrixRow> matrices, DistortionModel::Id lens_model,
                        std::optional<DistortionModel::Id> digital_lens, std::span<const float> mesh_data, int grid);

std::optional<Vec2f> rotate_and_distort(Vec2f position, std::int64_t row, const KernelParams& params,
                                        std::span<const MatrixRow> matrices, DistortionModel::Id lens_model,
                                        std::optional<DistortionModel::Id> digital_lens, float r_limit_sq,
                                        std::span<const double> mesh);

}  // namespace vantorix_core::stabilization::cpu_undistort
