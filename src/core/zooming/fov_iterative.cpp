#include "vantorix_core/zooming/fov_iterative.hpp"

#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/stabilization/undistort_points.hpp"
#include "vbase/numeric.hpp"
#include "vbase/pool.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace vantorix_core::zooming::fov_iterative {

namespace {

using stabilization::ComputeParams;

constexpr std::size_t kEdgePoints = kBoundaryPoints / 4;
constexpr std::size_t kSegmentSteps = 31;  // refined points per side of the limiting point
constexpr float kInitialHalfWidth = 1'000'000.0f;  // pixels; wider than any frame
constexpr int kMaxPasses = 4;

// The output size scaled to the input width.
Vec2f scaled_output_size(const ComputeParams& params) {
    const auto input_w = static_cast<float>(params.video_width);
    const auto output_w = static_cast<float>(params.output_width);
    const auto output_h = static_cast<float>(params.output_height);
    const float r = input_w / std::max(output_w, 1.0f);
    return {output_w * r, r * output_h};
}

// The search's result for a rectangle that no point shrank.
float unlimited_fov(Vec2f output_size) { return 2.0f * kInitialHalfWidth / output_size.x; }

// The result for a frame that no view shows a border of: the view of no zoom.
constexpr double kNoLimit = 1.0;

// Whether a point of the frame's own border (not one on the edge of what the render shows)
// lies strictly inside the centred rectangle of half-sizes `half_w`, `half_h`.
bool border_inside(const stabilization::ShownOutline& outline, Vec2f centre, float half_w, float half_h) {
    for (std::size_t i = 0; i < outline.points.size(); ++i) {
        if (i < outline.at_shown_edge.size() && outline.at_shown_edge[i]) continue;
        const Vec2f p = outline.points[i];
        if (half_w > std::abs(p.x - centre.x) && half_h > std::abs(p.y - centre.y)) return true;
    }
    return false;
}

// Moves the polygon so that the frame centre becomes the offset rectangle centre.
void shift(std::vector<Vec2f>& polygon, Vec2f input_size, const ZoomInputs& inputs) {
    const float dx = input_size.x * static_cast<float>(inputs.center_offset_x);
    const float dy = input_size.y * static_cast<float>(inputs.center_offset_y);
    for (Vec2f& p : polygon) {
        p.x -= dx;
        p.y -= dy;
    }
}

// Shrinks the centred rectangle (half-sizes `half_w`, `half_h`, kept in the output's shape)
// until no point of the polygon lies strictly inside it; the index of the last point that
// shrank it, if any did. A NaN coordinate never counts as inside.
std::optional<std::size_t> shrink(std::span<const Vec2f> polygon, Vec2f centre, float aspect, float& half_w,
                                  float& half_h) {
    std::optional<std::size_t> limiting;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const float dx = std::abs(polygon[i].x - centre.x);
        if (!(half_w > dx)) continue;
        const float dy = std::abs(polygon[i].y - centre.y);
        if (!(half_h > dy)) continue;
        limiting = i;
        // Put the point on the border: on the top or bottom side when it is the nearer one.
        const float s = dx * aspect;
        if (dy > s) {
            half_w = dy / aspect;
            half_h = dy;
        } else {
            half_w = dx;
            half_h = s;
        }
    }
    return limiting;
}

// The boundary point nearest to refined point `j` around boundary point `k`.
std::size_t boundary_index_of_refined(std::size_t k, std::size_t j) {
    const std::size_t steps = std::min<std::size_t>((j + kSegmentSteps / 2) / kSegmentSteps, 2);
    return (k + kBoundaryPoints - 1 + steps) % kBoundaryPoints;
}

}  // namespace

FovIterative::FovIterative(const ComputeParams& params)
    : FovIterative(params, [](std::span<const Vec2f> points, double timestamp_ms, std::size_t frame,
                              const ComputeParams& p, double lens_correction_amount) {
          return stabilization::undistort_outline(points, timestamp_ms, frame, p, lens_correction_amount);
      }) {}

FovIterative::FovIterative(const ComputeParams& params, PointTransform point_transform)
    : compute_params(params), transform(std::move(point_transform)) {
    input_size = {static_cast<float>(params.video_width), static_cast<float>(params.video_height)};
    output_size = scaled_output_size(params);
    output_aspect = output_size.y / output_size.x;

    // Measure against the input frame itself; the lists keep their storage.
    compute_params.fov = 1.0;
    compute_params.output_width = params.video_width;
    compute_params.output_height = params.video_height;
    compute_params.fovs.clear();
    compute_params.minimal_fovs.clear();
}

std::array<Vec2f, kBoundaryPoints> boundary_points(Vec2f input_size, float margin) {
    const float w = input_size.x - 2.0f * margin;
    const float h = input_size.y - 2.0f * margin;
    const float sx = w / static_cast<float>(kEdgePoints);
    const float sy = h / static_cast<float>(kEdgePoints);
    std::array<Vec2f, kBoundaryPoints> points{};
    for (std::size_t i = 0; i < kEdgePoints; ++i) {
        const auto fi = static_cast<float>(i);
        const auto back = static_cast<float>(kEdgePoints - i);
        points[i] = {fi * sx, 0.0f};                      // top, left to right
        points[kEdgePoints + i] = {w, fi * sy};           // right, top to bottom
        points[2 * kEdgePoints + i] = {back * sx, h};     // bottom, right to left
        points[3 * kEdgePoints + i] = {0.0f, back * sy};  // left, bottom to top
    }
    for (Vec2f& p : points) {
        p.x += margin;
        p.y += margin;
    }
    return points;
}

std::array<Vec2f, kRefinedPoints> refined_points(std::span<const Vec2f, kBoundaryPoints> boundary, std::size_t k) {
    const Vec2f prev = boundary[(k + kBoundaryPoints - 1) % kBoundaryPoints];
    const Vec2f cur = boundary[k % kBoundaryPoints];
    const Vec2f next = boundary[(k + 1) % kBoundaryPoints];
    const std::array<Vec2f, 3> bases = {prev, cur, next};
    std::array<Vec2f, kRefinedPoints> points{};
    for (std::size_t j = 0; j < kRefinedPoints; ++j) {
        const Vec2f base = bases[j / kSegmentSteps];
        const Vec2f target = j < kSegmentSteps ? cur : next;
        const float t = static_cast<float>(j % kSegmentSteps) / static_cast<float>(kSegmentSteps);
        points[j] = {base.x + t * (target.x - base.x), base.y + t * (target.y - base.y)};
    }
    return points;
}

double frame_fov(const FovIterative& context, std::span<const Vec2f, kBoundaryPoints> boundary, double timestamp_ms,
                 std::size_t frame, Vec2f centre, const ZoomInputs& inputs) {
    stabilization::ShownOutline outline =
        context.transform(boundary, timestamp_ms, frame, context.compute_params, inputs.lens_correction_amount);
    std::vector<Vec2f>& polygon = outline.points;
    shift(polygon, context.input_size, inputs);

    if (context.compute_params.zoom_debug) {
        std::vector<std::pair<double, double>> normalised;
        normalised.reserve(polygon.size());
        for (const Vec2f& p : polygon) {
            normalised.emplace_back(static_cast<double>(p.x) / static_cast<double>(context.input_size.x),
                                    static_cast<double>(p.y) / static_cast<double>(context.input_size.y));
        }
        auto map = context.debug_points->write();
        map->insert_or_assign(vbase::ms_to_key_rounded(timestamp_ms), std::move(normalised));
    }

    // Without a single finite point (a camera orientation that is not finite) nothing was
    // measured: NaN, which the zoom's filters pass over, rather than the unlimited rectangle,
    // which would pull the neighbouring frames' zoom towards it. A point that no view reaches
    // was measured: it limits no zoom.
    const auto finite = [](const Vec2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    const bool some_beyond_view = std::any_of(polygon.begin(), polygon.end(), stabilization::is_beyond_view);
    if (!some_beyond_view && std::none_of(polygon.begin(), polygon.end(), finite)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const auto on_edge = [](const stabilization::ShownOutline& o) {
        return std::find(o.at_shown_edge.begin(), o.at_shown_edge.end(), true) != o.at_shown_edge.end();
    };
    bool some_on_edge = on_edge(outline);

    const float aspect = context.output_aspect;
    const float initial_half_h = aspect * kInitialHalfWidth;
    float half_w = kInitialHalfWidth;
    float half_h = initial_half_h;
    bool border_in_view = border_inside(outline, centre, half_w, half_h);
    std::size_t k = 0;
    bool refined = false;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const std::optional<std::size_t> limiting = shrink(polygon, centre, aspect, half_w, half_h);
        // A frame whose border lies beyond every view (a circular fisheye's image inside the
        // frame) limits nothing: it keeps the zoom of no zoom, where the unlimited rectangle
        // would say that none of it is in view.
        if (!limiting && !refined && some_beyond_view) return kNoLimit;
        if (!limiting) break;
        // After the first pass the polygon is the refined one: go back to the boundary
        // point that the limiting refined point lies nearest to.
        k = refined ? boundary_index_of_refined(k, *limiting) : *limiting % kBoundaryPoints;
        const std::array<Vec2f, kRefinedPoints> fine = refined_points(boundary, k);
        outline = context.transform(fine, timestamp_ms, frame, context.compute_params, inputs.lens_correction_amount);
        shift(polygon, context.input_size, inputs);
        border_in_view = border_in_view || border_inside(outline, centre, kInitialHalfWidth, initial_half_h);
        some_on_edge = some_on_edge || on_edge(outline);
        refined = true;
        (void)shrink(polygon, centre, aspect, half_w, half_h);
    }
    const auto fov = static_cast<double>(2.0f * half_w / context.output_size.x);
    // Without a border of the frame in view, only the edge of what the render shows limits
    // the view: it is kept out, but a view wider than that of no zoom would be a flat picture
    // of a near-hemisphere, growing without bound as the edge nears the output's horizon.
    if (!border_in_view && some_on_edge) return std::min(fov, kNoLimit);
    return fov;
}

bool finds_no_view(const ComputeParams& params, std::uint64_t frame) {
    const std::optional<double> zoom = params.frame_zoom(params.fovs, frame);
    if (!zoom) return false;
    const double fov = *zoom;
    // Filtering a run of equal values gives them back within a few units in the last place.
    constexpr double kFilterRounding = 1e-6;
    const auto unlimited = static_cast<double>(unlimited_fov(scaled_output_size(params)));
    return std::isnan(fov) || fov >= unlimited * (1.0 - kFilterRounding);
}

std::vector<double> FovIterative::compute(std::span<const Frame> frames) const {
    using keyframes::KeyframeType;
    const std::array<Vec2f, kBoundaryPoints> boundary = boundary_points(input_size, compute_params.boundary_point_offset);
    const Vec2f centre{input_size.x * 0.5f, input_size.y * 0.5f};

    const keyframes::KeyframeStore& store = compute_params.keyframes;
    const bool per_frame = store.is_keyframed(KeyframeType::ZoomingCenterX) ||
                           store.is_keyframed(KeyframeType::ZoomingCenterY) ||
                           store.is_keyframed(KeyframeType::LensCorrectionStrength);
    const ZoomInputs fixed{.center_offset_x = compute_params.adaptive_zoom_center_offset.first,
                           .center_offset_y = compute_params.adaptive_zoom_center_offset.second,
                           .lens_correction_amount = compute_params.lens_correction_amount};

    return vbase::pool::ordered_map(frames.size(), [&](std::size_t i) {
        const Frame& f = frames[i];
        ZoomInputs inputs = fixed;
        if (per_frame) {
            inputs.center_offset_x =
                store.value_at_video_timestamp(KeyframeType::ZoomingCenterX, f.timestamp_ms).value_or(fixed.center_offset_x);
            inputs.center_offset_y =
                store.value_at_video_timestamp(KeyframeType::ZoomingCenterY, f.timestamp_ms).value_or(fixed.center_offset_y);
            inputs.lens_correction_amount = store.value_at_video_timestamp(KeyframeType::LensCorrectionStrength, f.timestamp_ms)
                                                .value_or(fixed.lens_correction_amount);
        }
        return frame_fov(*this, boundary, f.timestamp_ms, f.index, centre, inputs);
    });
}

}  // namespace vantorix_core::zooming::fov_iterative
