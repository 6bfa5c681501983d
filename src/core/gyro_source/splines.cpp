#include "vantorix_core/gyro_source/splines.hpp"

#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantorix_core::gyro_source::splines {
namespace {

using mesh_layout::Grid;

bool valid_grid(const Grid& grid) {
    return grid.nx >= mesh_layout::kMinNodes && grid.nx <= mesh_layout::kMaxNodes &&
           grid.ny >= mesh_layout::kMinNodes && grid.ny <= mesh_layout::kMaxNodes;
}

bool valid_extent(double width, double height) {
    return std::isfinite(width) && width > 0.0 && std::isfinite(height) && height > 0.0;
}

double cubic_at(const CubicCoefficients& s, std::size_t i, double dx) {
    return s.a[i] + s.b[i] * dx + s.c[i] * (dx * dx) + s.d[i] * (dx * dx * dx);
}

// The interval of a grid of n nodes over `extent` that holds `position`, and the offset from
// its start. Positions before the grid use the first interval, past it the last; NaN gives 0.
std::pair<std::size_t, double> grid_interval(std::size_t n, double extent, double position) {
    const double spans = static_cast<double>(n - 1);
    const std::size_t i = std::min<std::uint64_t>(vbase::to_u64(spans * position / extent), n - 2);
    return {i, position - extent * static_cast<double>(i) / spans};
}

// The checks are the callers'; every read below lies within grid.end().
double interpolate_pass(const Grid& grid, double width, double height, std::span<const double> mesh,
                        std::size_t pass, double x, double y) {
    const auto [i, dx] = grid_interval(grid.nx, width, x);
    std::array<double, mesh_layout::kMaxNodes> column{};
    for (std::size_t j = 0; j < grid.ny; ++j) {
        const double a = mesh[grid.coefficient(pass, j, 0, i)];
        const double b = mesh[grid.coefficient(pass, j, 1, i)];
        const double c = mesh[grid.coefficient(pass, j, 2, i)];
        const double d = mesh[grid.coefficient(pass, j, 3, i)];
        column[j] = a + b * dx + c * (dx * dx) + d * (dx * dx * dx);
    }
    CubicCoefficients vertical;
    cubic_spline_coefficients(column, 1, 0, height, grid.ny, vertical);
    const auto [k, dy] = grid_interval(grid.ny, height, y);
    return cubic_at(vertical, k, dy);
}

}  // namespace

std::optional<std::array<double, 3>> evaluate(std::span<const StabSpline::Point> points, double position) {
    const std::size_t n = points.size();
    if (n < 2 || std::isnan(position)) return std::nullopt;

    // Halving search for the last point at or before the position.
    std::size_t base = 0;
    std::size_t size = n;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (position >= points[mid].position) base = mid;
        size -= half;
    }
    std::size_t interval = 0;
    if (points[base].position == position) {
        if (base == n - 1) return std::nullopt;
        interval = base;
    } else {
        const std::size_t insertion = points[base].position < position ? base + 1 : base;
        if (insertion == 0 || insertion == n) return std::nullopt;
        interval = insertion - 1;
    }

    const auto& p1 = points[interval];
    const auto& p2 = points[interval + 1];
    const double u = (position - p1.position) / (p2.position - p1.position);
    const double u2 = u * u;
    const double u3 = u * u * u;
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const double v1 = p1.value[k];
        const double v2 = p2.value[k];
        const double v0 = interval > 0 ? points[interval - 1].value[k] : 2.0 * v1 - v2;
        const double v3 = interval + 2 < n ? points[interval + 2].value[k] : 2.0 * v2 - v1;
        out[k] = 0.5 * (2.0 * v1 + (v2 - v0) * u + (2.0 * v0 - 5.0 * v1 + 4.0 * v2 - v3) * u2 +
                        (-v0 + 3.0 * v1 - 3.0 * v2 + v3) * u3);
    }
    return out;
}

bool cubic_spline_coefficients(std::span<const double> values, std::size_t step, std::size_t offset, double size,
                               std::size_t n, CubicCoefficients& out) {
    if (n < 1 || n > mesh_layout::kMaxNodes || values.empty()) return false;
    // The last value read is values[step·(offset + n − 1)]; compare without overflowing.
    const std::size_t last_index = values.size() - 1;
    const std::size_t last_node = n - 1;
    if (offset > last_index || last_node > last_index - offset) return false;
    if (step != 0 && offset + last_node > last_index / step) return false;

    auto& [a, b, c, d] = out;
    const double h = size / static_cast<double>(n - 1);
    for (std::size_t k = 0; k < n; ++k) a[k] = values[step * (offset + k)];
    if (n == 1) {
        c[0] = 0.0;
        return true;
    }
    if (n == 2) {
        c[0] = 0.0;
        c[1] = 0.0;
        b[0] = (a[1] - a[0]) / h;
        return true;
    }
    std::array<double, mesh_layout::kMaxNodes> alpha{};
    std::array<double, mesh_layout::kMaxNodes> mu{};
    std::array<double, mesh_layout::kMaxNodes> z{};
    for (std::size_t k = 1; k + 1 < n; ++k) alpha[k] = (3.0 / h) * (a[k + 1] - 2.0 * a[k] + a[k - 1]);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        mu[k] = 1.0 / (4.0 - mu[k - 1]);
        z[k] = (alpha[k] / h - z[k - 1]) * mu[k];
    }
    c[n - 1] = 0.0;
    for (std::size_t k = n - 1; k-- > 0;) {
        c[k] = z[k] - mu[k] * c[k + 1];
        b[k] = (a[k + 1] - a[k]) / h - (h / 3.0) * (c[k + 1] + 2.0 * c[k]);
        d[k] = (c[k + 1] - c[k]) / (3.0 * h);
    }
    return true;
}

std::optional<double> bivariate_spline_interpolate(std::size_t nx, std::size_t ny, double width, double height,
                                                   std::span<const double> mesh, std::size_t pass, double x,
                                                   double y) {
    const Grid grid{nx, ny};
    if (!valid_grid(grid) || !valid_extent(width, height) || pass >= mesh_layout::kPasses ||
        mesh.size() < grid.end())
        return std::nullopt;
    return interpolate_pass(grid, width, height, mesh, pass, x, y);
}

std::optional<std::pair<double, double>> interpolate_mesh(double x, double y, double width, double height,
                                                          std::span<const double> mesh) {
    const auto grid = mesh_layout::read_grid(mesh);
    if (!grid || !valid_extent(width, height)) return std::nullopt;
    return std::pair{interpolate_pass(*grid, width, height, mesh, 0, x, y),
                     interpolate_pass(*grid, width, height, mesh, 1, x, y)};
}

bool append_row_splines(std::vector<double>& mesh, Grid grid, double width) {
    if (!valid_grid(grid) || mesh.size() != grid.coefficients_begin()) return false;
    std::vector<double> block(grid.end() - grid.coefficients_begin(), 0.0);
    const std::span<const double> nodes(mesh);
    for (std::size_t pass = 0; pass < mesh_layout::kPasses; ++pass) {
        for (std::size_t row = 0; row < grid.ny; ++row) {
            CubicCoefficients spline;
            // The pass's coordinate of every node, two entries apart; row r starts at node r·nx.
            cubic_spline_coefficients(nodes.subspan(grid.node(0, 0, pass)), 2, row * grid.nx, width, grid.nx, spline);
            const std::size_t base = grid.coefficient(pass, row, 0, 0) - grid.coefficients_begin();
            for (std::size_t i = 0; i < mesh_layout::kMaxNodes; ++i) {
                block[base + i] = spline.a[i];
                block[base + mesh_layout::kMaxNodes + i] = spline.b[i];
                block[base + 2 * mesh_layout::kMaxNodes + i] = spline.c[i];
                block[base + 3 * mesh_layout::kMaxNodes + i] = spline.d[i];
            }
        }
    }
    mesh.insert(mesh.end(), block.begin(), block.end());
    return true;
}

}  // namespace vantorix_core::gyro_source::splines
