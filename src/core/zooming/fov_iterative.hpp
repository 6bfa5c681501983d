#pragma once
// The per-frame field-of-view search: how far the stabilised view must zoom in so that no
// point outside the source frame shows, nor any that the render cannot show (past a right
// angle to the lens axis, past the profile's radial limit). The frame's outline is taken
// through the stabilising transform, and the largest rectangle of the output's shape, centred
// on the frame centre (moved by the zoom centre offset), is shrunk until no outline point lies
// strictly inside it; a finer pass then samples the outline next to the point that limits it.
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"
#include "vantorix_core/stabilization/undistort_points.hpp"
#include "vbase/rwlock.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace vantorix_core::zooming {

// Frame timestamp (µs) -> that frame's transformed outline, divided by the input size.
using DebugPoints = std::map<std::int64_t, std::vector<std::pair<double, double>>>;

}  // namespace vantorix_core::zooming

namespace vantorix_core::zooming::fov_iterative {

using stabilization::Vec2f;

inline constexpr std::size_t kBoundaryPoints = 120;  // 30 to an edge
inline constexpr std::size_t kRefinedPoints = 63;    // 31 on each side of the limiting point, and its next

// Where points of the input frame (pixels) land in the stabilised view at one frame: the
// shape of `undistort_outline`.
using PointTransform = std::function<stabilization::ShownOutline(
    std::span<const Vec2f> points, double timestamp_ms, std::size_t frame, const stabilization::ComputeParams& params,
    double lens_correction_amount)>;

struct Frame {
    std::size_t index = 0;
    double timestamp_ms = 0.0;
};

// What moves from frame to frame besides the camera.
struct ZoomInputs {
    double center_offset_x = 0.0;  // fraction of the input width
    double center_offset_y = 0.0;  // fraction of the input height
    double lens_correction_amount = 1.0;
};

// One zoom computation's search context, shared read-only by every frame.
class FovIterative {
public:
    // Copies the snapshot with the output made the input's own size and scale, so that the
    // transformed outline is measured against the input frame.
    explicit FovIterative(const stabilization::ComputeParams& params);
    // The same with another transform in place of `undistort_points`, for checking the
    // search against a known geometry.
    FovIterative(const stabilization::ComputeParams& params, PointTransform transform);

    // One field-of-view scale per frame, in the order of `frames`; the frames run on the
    // worker pool.
    std::vector<double> compute(std::span<const Frame> frames) const;

    // The frames' outlines kept so far (only with `zoom_debug`), copied under the lock.
    DebugPoints debug_points_copy() const { return *debug_points->read(); }

    stabilization::ComputeParams compute_params;
    Vec2f input_size;
    Vec2f output_size;  // the output size scaled to the input width
    vbase::Shared<DebugPoints> debug_points = vbase::make_shared_locked<DebugPoints>();
    float output_aspect = 1.0f;  // height over width
    PointTransform transform;
};

// The outline of the input frame inset by `margin` on every side, clockwise from the
// top-left corner (image y down): points 0, 30, 60 and 90 are the corners.
std::array<Vec2f, kBoundaryPoints> boundary_points(Vec2f input_size, float margin);

// The 63 points around boundary point `k` (cyclically): 31 from its previous point towards
// it, 31 from it towards its next, and the next itself.
std::array<Vec2f, kRefinedPoints> refined_points(std::span<const Vec2f, kBoundaryPoints> boundary, std::size_t k);

// The field-of-view scale of one frame: the width of the largest clean rectangle over the
// scaled output width, clean of the frame's borders and of the edge of what the render shows
// (a right angle to the lens axis, the radial limit). Where no border of the frame is in view
// at any zoom, that edge keeps the view within the view of no zoom, 1. Where no transformed
// point limits it: 1 when some point lies beyond every view of the output camera or on that
// edge, else 2 000 000 over that width (none of the frame in view). NaN when no transformed
// point is finite or beyond every view.
double frame_fov(const FovIterative& context, std::span<const Vec2f, kBoundaryPoints> boundary, double timestamp_ms,
                 std::size_t frame, Vec2f centre, const ZoomInputs& inputs);

// Whether the zoom found none of frame `frame` in view, so that its value is no field of view:
// the frame's entry of `params.fovs` is the search's NaN or its value for an unlimited
// rectangle, which the zoom's filters keep within rounding. A frame without an entry has the
// zoom 1. `params` as the core holds it, not the search's copy.
bool finds_no_view(const stabilization::ComputeParams& params, std::uint64_t frame);

}  // namespace vantorix_core::zooming::fov_iterative
