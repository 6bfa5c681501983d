#pragma once
// Nelder-Mead downhill simplex: derivative-free minimisation over a simplex of at least two
// vertices. Each step reflects, expands, contracts or shrinks the simplex; the run stops
// when the costs' standard deviation falls below a tolerance or after an iteration limit.
#include "solvara/core/executor.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace solvara {

struct NelderMeadSettings {
    double alpha = 1.0;   // reflection
    double gamma = 2.0;   // expansion
    double rho = 0.5;     // outside and inside contraction
    double sigma = 0.5;   // shrink
    double sd_tolerance = 1e-10;
    std::uint64_t max_iterations = 400;
};

enum class NelderMeadStep { Reflection, Expansion, ContractionOutside, ContractionInside, Shrink };

class NelderMead final : public Solver {
public:
    struct Vertex {
        Point point;
        double cost = 0.0;
    };

    explicit NelderMead(std::vector<Point> start, NelderMeadSettings settings = {});

    // A whole run from the starting points; the best point, or the error that ended the run.
    // A run whose costs were never numbers has no best point and fails.
    static vbase::Result<Point, SolverError> run(const CostFunction& cost, std::vector<Point> start,
                                                 const NelderMeadSettings& settings = {});

    vbase::Result<void, SolverError> init(const CostFunction& cost, RunState& state) override;
    vbase::Result<void, SolverError> next_iter(const CostFunction& cost, RunState& state) override;
    bool converged() const override;

    const NelderMeadSettings& settings() const { return settings_; }
    // Sorted by ascending cost after initialisation and after every step.
    std::span<const Vertex> simplex() const { return simplex_; }
    std::optional<NelderMeadStep> last_step() const { return last_step_; }

private:
    vbase::Result<void, SolverError> check_setup() const;
    vbase::Result<void, SolverError> shrink(const CostFunction& cost);
    void sort_simplex();

    NelderMeadSettings settings_;
    std::vector<Point> start_;
    std::vector<Vertex> simplex_;
    std::optional<NelderMeadStep> last_step_;
};

}  // namespace solvara
