#pragma once
// Spline evaluation for the in-camera stabiliser data, and the bivariate mesh interpolation of
// a mesh correction (the CPU twin of the GPU kernels' mesh functions, in 64-bit floats).
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/gyro_source/sony/raw_camera_stab_data.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vantorix_core::gyro_source::splines {

// One `CameraStabData` per frame of the collection (per entry of `exposure_times`): the
// stabiliser entries around the frame's readout window as IBIS and OIS splines over sensor
// rows, and the window start's row on them. The window is `readout_ms` long when
// `readout_known`, at least 1 µs. A frame without stabiliser entries of its own gets empty
// splines, so records stay one per frame. Nothing when no frame has entries, or when the
// windows would repeat the entries far more often than overlapping frames do (a readout time
// or timestamps on another scale than the stabiliser times).
std::optional<std::vector<CameraStabData>> build_camera_stab_splines(bool readout_known, double readout_ms,
                                                                     const RawCameraStabData& collected);

// Uniform Catmull-Rom through points in ascending position, with reflected end points
// (2·p1 − p2 before the first, 2·p2 − p1 after the last). Nothing for fewer than 2 points, a
// NaN position, a position outside the points' range, and exactly at the last point.
std::optional<std::array<double, 3>> evaluate(std::span<const StabSpline::Point> points, double position);

// Per-interval coefficients of a natural cubic spline over at most 9 equally spaced values:
// on interval k, a[k] + b[k]·dx + c[k]·dx² + d[k]·dx³ with dx from the interval's start.
struct CubicCoefficients {
    std::array<double, mesh_layout::kMaxNodes> a{};
    std::array<double, mesh_layout::kMaxNodes> b{};
    std::array<double, mesh_layout::kMaxNodes> c{};
    std::array<double, mesh_layout::kMaxNodes> d{};
};

// Fits the n values values[step·(offset + k)], k < n, spaced size / (n − 1) apart. Entries
// past the computed ones keep what `out` held. False, leaving `out` unchanged, when n is not
// 1 to 9 or a value would lie past the end of `values`.
bool cubic_spline_coefficients(std::span<const double> values, std::size_t step, std::size_t offset, double size,
                               std::size_t n, CubicCoefficients& out);

// One output coordinate (pass 0: x, pass 1: y) of a mesh of nx × ny nodes spanning
// width × height, at (x, y). Outside the grid the end intervals' polynomials continue.
// Nothing when the grid is not 2 to 9 nodes along each axis, the extent is not positive and
// finite, the pass is neither 0 nor 1, or the list is too short for the grid.
std::optional<double> bivariate_spline_interpolate(std::size_t nx, std::size_t ny, double width, double height,
                                                   std::span<const double> mesh, std::size_t pass, double x,
                                                   double y);

// The mesh's image (x', y') of (x, y), with the grid read from the list's own header. Nothing
// for a list that `mesh_layout::read_grid` refuses or an extent that is not positive and finite.
std::optional<std::pair<double, double>> interpolate_mesh(double x, double y, double width, double height,
                                                          std::span<const double> mesh);

// Appends the row splines of the nodes already in `mesh` (the header and exactly nx·ny node
// points): for each pass and row, the natural spline of that coordinate along the row over
// `width`. False, appending nothing, when the list does not end right after the nodes or the
// grid is not 2 to 9 nodes along each axis.
bool append_row_splines(std::vector<double>& mesh, mesh_layout::Grid grid, double width);

}  // namespace vantorix_core::gyro_source::splines
