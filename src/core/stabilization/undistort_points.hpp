#pragma once
// Where points of the captured frame land in the stabilised output at one video time: the
// CPU-side inverse of the per-pixel mapping, for the zoom's field-of-view search.
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace vantorix_core::stabilization {

// Marks a point whose lens inverse failed: far outside any frame.
inline constexpr float kUndistortFailed = -1000000.0f;
// Marks a point that no view of the output camera reaches: its ray lies behind that camera
// (or at its horizon), as the border of a circular fisheye, or of a view turned far, can.
// Outside any frame at any zoom.
inline constexpr float kBeyondView = std::numeric_limits<float>::infinity();

inline bool is_beyond_view(Vec2f point) { return point.x == kBeyondView && point.y == kBeyondView; }

// Where points of the input frame land in the output, and which of them lie beyond what the
// render shows of the input: at or past a right angle to the lens axis, or past the profile's
// radial limit. Such a point lands where the edge of what it shows lies in its direction from
// the lens centre (the ray at the right angle, or at the limit), so that the outline of the
// points is the outline of the picture.
struct ShownOutline {
    std::vector<Vec2f> points;
    std::vector<bool> at_shown_edge;  // per point: moved onto that edge
};

// One output position (output-frame pixels) per input position (input-frame pixels), in
// the same order. Undoes the stretch, the digital lens, the focal-plane and mesh
// corrections, the in-camera stabiliser shifts and the lens distortion, takes a ray beyond
// what the render shows onto its edge, then rotates by the frame's (or the point's readout
// row's) stabilising rotation and projects through the output camera; below a
// `lens_correction_amount` of 1 the result is blended with the re-distorted position. A
// point whose lens inverse fails gives (kUndistortFailed, kUndistortFailed), one behind the
// output camera (kBeyondView, kBeyondView), as does one past a right angle under a port.
// Takes the read locks of the gyro source and then of its file metadata (none for an empty
// list); the caller must hold neither. The "icdist < 0" refusals of the call are logged
// once, with their count.
ShownOutline undistort_outline(std::span<const Vec2f> points, double timestamp_ms, std::size_t frame,
                               const ComputeParams& params, double lens_correction_amount);

// The points of `undistort_outline` alone.
std::vector<Vec2f> undistort_points(std::span<const Vec2f> points, double timestamp_ms, std::size_t frame,
                                    const ComputeParams& params, double lens_correction_amount);

}  // namespace vantorix_core::stabilization
