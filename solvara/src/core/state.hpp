#pragma once
// The state of one run: iteration count, the latest and the best point.
#include "solvara/core/problem.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace solvara {

enum class Termination {
    NotTerminated,
    SolverConverged,   // the solver's own test fired
    MaxItersReached,
};

struct RunState {
    std::uint64_t iteration = 0;
    Point current;
    double current_cost = std::numeric_limits<double>::infinity();
    std::optional<Point> best;
    double best_cost = std::numeric_limits<double>::infinity();
    Termination termination = Termination::NotTerminated;

    bool stopped() const { return termination != Termination::NotTerminated; }

    // Takes the current point as the best one when its cost is strictly lower, or when both
    // costs are the same infinity. A tie keeps the earlier best point; a cost that is not a
    // number never becomes the best.
    void update_best();
};

}  // namespace solvara
