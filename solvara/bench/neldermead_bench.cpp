#include "solvara/solver/neldermead/neldermead.hpp"

#include <benchmark/benchmark.h>

namespace {

// One two-parameter run with the default settings, the shape of a single mesh-node solve.
void BM_NelderMeadRosenbrock(benchmark::State& state) {
    const solvara::CostFunction rosenbrock =
        [](const solvara::Point& p) -> vbase::Result<double, solvara::SolverError> {
        const double a = 1.0 - p[0], b = p[1] - p[0] * p[0];
        return a * a + 100.0 * b * b;
    };
    for (auto _ : state) {
        auto best = solvara::NelderMead::run(rosenbrock, {{0.8, 0.7}, {0.8001, 0.7}, {0.8, 0.7001}});
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_NelderMeadRosenbrock);

}  // namespace
