#pragma once
// The run loop shared by the solvers: initialise, then test the stopping rules and take one
// step at a time.
#include "solvara/core/state.hpp"

#include <cstdint>

namespace solvara {

class Solver {
public:
    virtual ~Solver() = default;
    // Evaluates the starting data and sets the current point and cost.
    virtual vbase::Result<void, SolverError> init(const CostFunction& cost, RunState& state) = 0;
    // One step; sets the current point and cost from the step's outcome.
    virtual vbase::Result<void, SolverError> next_iter(const CostFunction& cost, RunState& state) = 0;
    // The solver's own stopping test, checked before every step.
    virtual bool converged() const = 0;
};

// Runs `solver` until its own test fires or `max_iterations` steps have been taken. A failing
// initialisation, step or cost ends the run with that error. The returned state tells why
// the run stopped; it may hold no best point (every cost was not a number).
vbase::Result<RunState, SolverError> run(Solver& solver, const CostFunction& cost, std::uint64_t max_iterations);

}  // namespace solvara
