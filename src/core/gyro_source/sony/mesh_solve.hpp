#pragma once
// Inverting a mesh correction node by node: for each target, the point that the forward
// mesh maps closest onto it, found by a Nelder-Mead run per point on the worker pool.
#include "solvara/core/problem.hpp"

#include <span>
#include <utility>
#include <vector>

namespace vantorix_core::gyro_source::sony {

// The squared distance between a point's image under the mesh and a target. The mesh list
// stays with the caller for the cost's lifetime.
struct MeshPointCost {
    std::span<const double> mesh;
    std::pair<double, double> target;
    std::pair<double, double> extent;  // the mesh's grid width and height

    // (my − ty)² + (mx − tx)²; an error when the mesh list is not one the interpolation reads.
    vbase::Result<double, solvara::SolverError> cost(const solvara::Point& point) const;
};

// For each point p, in order, the two numbers x, y of the position whose image under `mesh`
// lies closest to the target (p.x · scale.x, p.y · scale.y), searched from the target itself.
// A point whose run fails keeps one pair: the target, so that node maps to itself; the
// failure is logged.
std::vector<double> solve_mesh_points(std::span<const std::pair<double, double>> points,
                                      std::pair<double, double> scale, std::pair<double, double> extent,
                                      std::span<const double> mesh);

}  // namespace vantorix_core::gyro_source::sony
