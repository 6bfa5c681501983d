#pragma once
// What a run minimises: a cost for each parameter vector.
#include "solvara/core/error.hpp"
#include "vbase/result.hpp"

#include <functional>
#include <vector>

namespace solvara {

using Point = std::vector<double>;

// A cost, or the error that ends the run. A run calls nothing else of the problem.
using CostFunction = std::function<vbase::Result<double, SolverError>(const Point&)>;

}  // namespace solvara
