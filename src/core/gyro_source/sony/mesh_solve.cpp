/*
 * Runs one small two-variable minimisation per mesh node. For each point, `solve_mesh_points`
 * scales it to a target, builds a `MeshPointCost` around that target and lets Nelder-Mead call
 * `cost` on trial positions. `cost` sends a trial through the forward mesh and measures how far it
 * lands from the target. The runs share only input they read, and a failed run falls back to its
 * target, so the result holds two numbers for every input point.
 */
#include "vantorix_core/gyro_source/sony/mesh_solve.hpp"

#include "vantorix_core/gyro_source/sony/tags_pvt.hpp"
#include "vantorix_core/gyro_source/splines.hpp"
#include "solvara/solver/neldermead/neldermead.hpp"
#include "vbase/log.hpp"
#include "vbase/pool.hpp"

#include <array>

namespace vantorix_core::gyro_source::sony {

namespace {
// The starting simplex: the target and two points this far from it along x and y.
constexpr double kSimplexStep = 0.0001;
}  // namespace

vbase::Result<double, solvara::SolverError> MeshPointCost::cost(const solvara::Point& point) const {
    // Checked before the indexing below, which reads exactly two coordinates.
    if (point.size() != 2)
        return vbase::err(solvara::SolverError::invalid_parameter(
            fmt::format("`MeshPointCost`: a point has 2 parameters, got {}.", point.size())));
    const auto image = splines::interpolate_mesh(point[0], point[1], extent.first, extent.second, mesh);
    if (!image) return vbase::err(solvara::SolverError::invalid_parameter("`MeshPointCost`: unusable mesh data."));
    const double dy = image->second - target.second;
    const double dx = image->first - target.first;
    // Left squared: the minimum lies at the same position without the root.
    return dy * dy + dx * dx;
}

std::vector<double> solve_mesh_points(std::span<const std::pair<double, double>> points,
                                      std::pair<double, double> scale, std::pair<double, double> extent,
                                      std::span<const double> mesh) {
    const auto solved = vbase::pool::ordered_map(points.size(), [&](std::size_t i) {
        const std::pair<double, double> target{points[i].first * scale.first, points[i].second * scale.second};
        const MeshPointCost cost{mesh, target, extent};
        // Holds `cost` by reference, so `cost` has to outlive the solver run below.
        const solvara::CostFunction function = [&cost](const solvara::Point& p) { return cost.cost(p); };
        // Offsetting one axis per extra vertex gives the triangle an area, so the search can move
        // in both directions: target (10, 20) starts from (10, 20), (10.0001, 20) and (10,
        // 20.0001).
        std::vector<solvara::Point> start = {{target.first, target.second},
                                             {target.first + kSimplexStep, target.second},
                                             {target.first, target.second + kSimplexStep}};
        const auto best = solvara::NelderMead::run(function, std::move(start));
        if (best && best->size() == 2) return std::array<double, 2>{(*best)[0], (*best)[1]};
        // Keep the node in place: shifting the later nodes would misplace all of them.
        if (best)
            VLOG_WARN(detail::kLogTarget, "Mesh inversion kept node {} in place: the solve gave {} values", i,
                      best->size());
        else
            VLOG_WARN(detail::kLogTarget, "Mesh inversion kept node {} in place: {}", i, best.error());
        return std::array<double, 2>{target.first, target.second};
    });
    // Flattened in input order: node i sits at 2i (x) and 2i + 1 (y).
    std::vector<double> out;
    out.reserve(2 * solved.size());
    for (const auto& [x, y] : solved) {
        out.push_back(x);
        out.push_back(y);
    }
    return out;
}

}  // namespace vantorix_core::gyro_source::sony
