/*
 * Keeps the best point of a run in step with the current one.
 */
#include "solvara/core/state.hpp"

#include <cmath>

namespace solvara {

void RunState::update_best() {
    // The best cost starts at +infinity, so an equally infinite first cost needs this to be taken.
    const bool same_infinity =
        std::isinf(current_cost) && std::isinf(best_cost) && std::signbit(current_cost) == std::signbit(best_cost);
    if (current_cost < best_cost || same_infinity) {
        best = current;
        best_cost = current_cost;
    }
}

}  // namespace solvara
