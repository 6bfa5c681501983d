// The whole load of each hostile file (video facts, probe, reader, file metadata record) at
// its row's scale and at twice it, in alternating pairs; the counter "ratio" is the median
// over the pairs of the doubled file's time over the plain one's: about 2 where the time
// grows linearly, far above where it does not. The allocation test counts the same loads'
// work and peaks.
#include "whole_load.hpp"

#include "vbase/log.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using vantorix_core::alloc_testing::HostileCase;
using vantorix_core::alloc_testing::HostileFile;

double load_seconds(const HostileCase& hostile, const HostileFile& file) {
    const auto start = std::chrono::steady_clock::now();
    auto load = vantorix_core::alloc_testing::load_whole(hostile, file);
    benchmark::DoNotOptimize(load);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WholeLoadDoubling(benchmark::State& state, const HostileCase* hostile) {
    const HostileFile plain = hostile->make(hostile->scale);
    const HostileFile doubled = hostile->make(2 * hostile->scale);
    const auto level = vbase::log::max_level();
    vbase::log::set_max_level(vbase::log::Level::Off);
    std::vector<double> ratios;
    for (auto _ : state) {
        const double a = load_seconds(*hostile, plain);
        const double b = load_seconds(*hostile, doubled);
        ratios.push_back(b / std::max(a, 1e-9));
    }
    vbase::log::set_max_level(level);
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["bytes"] = static_cast<double>(plain.written());
}

const bool registered = [] {
    for (const HostileCase& hostile : vantorix_core::alloc_testing::whole_load_cases())
        benchmark::RegisterBenchmark(("BM_WholeLoadDoubling/" + hostile.name).c_str(), BM_WholeLoadDoubling, &hostile)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
    return true;
}();

}  // namespace
