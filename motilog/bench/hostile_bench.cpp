// Each reader over its hostile file at the corpus's scale and at twice it, probed in
// alternating pairs; the counter "ratio" is the median over the pairs of the doubled file's
// time over the plain one's: about 2 where the time grows linearly, far above where it does not.
#include "hostile_corpus.hpp"
#include "motilog/probe.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace {

using motilog::alloc_testing::HostileCase;
using motilog::alloc_testing::HostileFile;

double probe_seconds(const HostileCase& hostile, const HostileFile& file) {
    auto stream = file.stream();
    std::optional<motilog::alloc_testing::ServedFile> served;
    if (hostile.on_disk) served.emplace(file, hostile.path);
    const auto start = std::chrono::steady_clock::now();
    auto input = motilog::detect_and_parse_stream(stream, file.size, hostile.path, {}, motilog::new_cancel_flag(), {});
    benchmark::DoNotOptimize(input);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HostileDoubling(benchmark::State& state, const HostileCase* hostile) {
    const HostileFile plain = hostile->make(hostile->scale);
    const HostileFile doubled = hostile->make(2 * hostile->scale);
    std::vector<double> ratios;
    for (auto _ : state) {
        const double a = probe_seconds(*hostile, plain);
        const double b = probe_seconds(*hostile, doubled);
        ratios.push_back(b / std::max(a, 1e-9));
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["bytes"] = static_cast<double>(plain.written());
}

const bool registered = [] {
    for (const HostileCase& hostile : motilog::alloc_testing::hostile_cases())
        benchmark::RegisterBenchmark(("BM_HostileDoubling/" + hostile.name).c_str(), BM_HostileDoubling, &hostile)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(7);
    return true;
}();

}  // namespace
