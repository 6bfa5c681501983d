/*
 * Drives a solver from initialisation to its stop, offering the current point to update_best after
 * each evaluation round.
 */
#include "solvara/core/executor.hpp"

namespace solvara {

vbase::Result<RunState, SolverError> run(Solver& solver, const CostFunction& cost, std::uint64_t max_iterations) {
    RunState state;
    VTRY_VOID(solver.init(cost, state));
    state.update_best();
    for (;;) {
        // Tested before the limit, so a run that converges on its last permitted step still
        // reports SolverConverged.
        if (solver.converged()) {
            state.termination = Termination::SolverConverged;
            break;
        }
        if (state.iteration >= max_iterations) {
            state.termination = Termination::MaxItersReached;
            break;
        }
        VTRY_VOID(solver.next_iter(cost, state));
        state.update_best();
        ++state.iteration;
    }
    return state;
}

}  // namespace solvara
