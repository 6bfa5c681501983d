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

// One output position (output-frame pixels) per input position (input-frame pixels), in
// the same order. Undoes the stretch, the digital lens, the focal-plane and mesh
// corrections, the in-camera stabiliser shifts and the lens distortion, then rotates by
// the frame's (or the point's readout row's) stabilising rotation and projects through the
// output camera; below a `lens_correction_amount` of 1 the result is blended with the
// re-distorted position. A point whose lens inverse fails gives (kUndistortFailed,
// kUndistortFailed), one behind the output camera (kBeyondView, kBeyondView). Takes the
// read locks of the gyro source and then of its file metadata (none for an empty list); the
// caller must hold neither. The "icdist < 0" refusals of the call are logged once, with
// their count.
std::vector<Vec2f> undistort_points(std::span<const Vec2f> points, double timestamp_ms, std::size_t frame,
                                    const ComputeParams& params, double lens_correction_amount);

}  // namespace vantorix_core::stabilization
