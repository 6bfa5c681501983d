#pragma once
// The flat mesh-correction list: one layout for its writer, the CPU mapping and the GPU
// kernels' host side. For a grid of nx × ny nodes (2 to 9 each):
//
//   [0]      index of the focal-plane block (the number of entries before it)
//   [1], [2] node counts nx, ny
//   [3], [4] grid extent (width, height), in the units of the node positions
//   [5], [6] capture-area origin x, y
//   [7], [8] capture-area size width, height
//   from 9   node points, x then y of each node, row by row: 2·nx·ny values
//   then     row splines, the x pass then the y pass; for each of the ny rows 36 values,
//            9 a, 9 b, 9 c, then 9 d (entries past the row's nx − 1 intervals are 0)
//   last     the focal-plane block: [8, unk1, unk2, scale, then x and y slope of 8 bands],
//            or the single number 0
//
// A list without an active mesh has entry 0 = 9: the block follows the header directly.
// For 9 × 9 the coefficients sit at 171 + 324·pass + 36·row + 9·k + interval.
#include "vbase/numeric.hpp"
#include "vbase/result.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace vantorix_core::gyro_source::mesh_layout {

inline constexpr std::size_t kBlockIndexEntry = 0;
inline constexpr std::size_t kNxEntry = 1;
inline constexpr std::size_t kNyEntry = 2;
inline constexpr std::size_t kWidthEntry = 3;
inline constexpr std::size_t kHeightEntry = 4;
inline constexpr std::size_t kOriginXEntry = 5;
inline constexpr std::size_t kOriginYEntry = 6;
inline constexpr std::size_t kCropWidthEntry = 7;
inline constexpr std::size_t kCropHeightEntry = 8;
inline constexpr std::size_t kHeaderSize = 9;

inline constexpr std::size_t kMinNodes = 2;
inline constexpr std::size_t kMaxNodes = 9;
inline constexpr std::size_t kCoefficientKinds = 4;  // a, b, c, d
inline constexpr std::size_t kRowStride = kCoefficientKinds * kMaxNodes;
inline constexpr std::size_t kPasses = 2;  // output x, output y

// Entry 0 above this also marks an active mesh (a bare header has 9 there).
inline constexpr double kMeshPresentAbove = 10.0;

// Focal-plane block, relative to its start o: entry o > 0 switches it on; eight horizontal
// bands, each with an x and a y shift rate.
inline constexpr std::size_t kFocalPlaneBands = 8;
inline constexpr std::size_t kFocalPlaneSlopesOffset = 4;
inline constexpr std::size_t kFocalPlaneBlockSize = kFocalPlaneSlopesOffset + 2 * kFocalPlaneBands;
constexpr std::size_t focal_plane_rate_x(std::size_t o, std::size_t band) {
    return o + kFocalPlaneSlopesOffset + 2 * band;
}
constexpr std::size_t focal_plane_rate_y(std::size_t o, std::size_t band) {
    return o + kFocalPlaneSlopesOffset + 1 + 2 * band;
}
// Entries a focal-plane block at o needs: up to and including the last band's y rate.
constexpr std::size_t focal_plane_end(std::size_t o) { return o + kFocalPlaneBlockSize; }

// The layout's entries under the names the GPU programs read them by, one list for both
// program languages.
struct NamedEntry {
    std::string_view name;
    std::size_t value;
};
inline constexpr std::array<NamedEntry, 15> kProgramConstants{{
    {"MESH_BLOCK_INDEX", kBlockIndexEntry},
    {"MESH_NX", kNxEntry},
    {"MESH_NY", kNyEntry},
    {"MESH_WIDTH", kWidthEntry},
    {"MESH_HEIGHT", kHeightEntry},
    {"MESH_ORIGIN_X", kOriginXEntry},
    {"MESH_ORIGIN_Y", kOriginYEntry},
    {"MESH_CROP_WIDTH", kCropWidthEntry},
    {"MESH_CROP_HEIGHT", kCropHeightEntry},
    {"MESH_HEADER", kHeaderSize},
    {"MESH_MIN_NODES", kMinNodes},
    {"MESH_MAX_NODES", kMaxNodes},
    {"MESH_ROW_STRIDE", kRowStride},
    {"FOCAL_PLANE_SLOPES", kFocalPlaneSlopesOffset},
    {"FOCAL_PLANE_BLOCK_SIZE", kFocalPlaneBlockSize},
}};

struct Grid {
    std::size_t nx = 0;
    std::size_t ny = 0;

    // axis 0 = x, 1 = y of node (i, j), i along x.
    constexpr std::size_t node(std::size_t i, std::size_t j, std::size_t axis) const {
        return kHeaderSize + 2 * (j * nx + i) + axis;
    }
    constexpr std::size_t coefficients_begin() const { return kHeaderSize + 2 * nx * ny; }
    // Coefficient k (0 = a … 3 = d) of interval i in row j of pass p.
    constexpr std::size_t coefficient(std::size_t pass, std::size_t row, std::size_t k, std::size_t interval) const {
        return coefficients_begin() + kRowStride * (ny * pass + row) + kMaxNodes * k + interval;
    }
    // One past the last coefficient: where the focal-plane block starts, and entry 0's value.
    constexpr std::size_t end() const { return coefficients_begin() + kPasses * ny * kRowStride; }

    friend bool operator==(const Grid&, const Grid&) = default;
};

static_assert(Grid{9, 9}.coefficients_begin() == 171);
static_assert(Grid{9, 9}.coefficient(1, 0, 0, 0) == 171 + 324);
static_assert(Grid{9, 9}.end() == 819);

enum class GridError { TooShort, TooSmall, TooLarge };

constexpr std::string_view describe(GridError error) {
    switch (error) {
        case GridError::TooShort: return "Mesh data is too short";
        case GridError::TooSmall: return "Grid size is too small";
        case GridError::TooLarge: return "Grid size is too large";
    }
    return "Mesh data is too short";
}

namespace detail {
template <typename T>
vbase::Result<Grid, GridError> read_grid(std::span<const T> mesh) {
    if (mesh.size() < kHeaderSize) return vbase::err(GridError::TooShort);
    const Grid grid{vbase::to_u64(static_cast<double>(mesh[kNxEntry])),
                    vbase::to_u64(static_cast<double>(mesh[kNyEntry]))};
    if (grid.nx > kMaxNodes || grid.ny > kMaxNodes) return vbase::err(GridError::TooLarge);
    if (grid.nx < kMinNodes || grid.ny < kMinNodes) return vbase::err(GridError::TooSmall);
    if (mesh.size() < grid.end()) return vbase::err(GridError::TooShort);
    return grid;
}
}  // namespace detail

// The grid of a mesh list (the f64 list or its f32 copy), when its node counts are 2 to 9 and
// the list holds every entry up to the end of the row splines. The counts are read as floats
// and taken as unsigned with saturation, so negatives and NaN count as 0.
inline vbase::Result<Grid, GridError> read_grid(std::span<const double> mesh) { return detail::read_grid(mesh); }
inline vbase::Result<Grid, GridError> read_grid(std::span<const float> mesh) { return detail::read_grid(mesh); }

}  // namespace vantorix_core::gyro_source::mesh_layout
