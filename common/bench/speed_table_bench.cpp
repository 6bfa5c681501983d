// One build of the speed table, clip time against played time per frame, at constant speed 0.5:
// what the write-back of a fresh load pays when the project has speed keyframes, and what a
// manager's build used to pay twice for a table that nothing read.
#include "vantorix_plugin_base/host_values.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_SpeedTable(benchmark::State& state) {
    const vantorix_core::keyframes::KeyframeStore store;
    for (auto _ : state) {
        vantorix_core::StabilizationParams params;
        params.fps = 30.0;
        params.num_frames = static_cast<std::uint64_t>(state.range(0));
        params.video_speed = 0.5;
        vantorix_plugin_base::update_speed_timestamps(params, store, false, true);
        benchmark::DoNotOptimize(params.timestamp_map);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpeedTable)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
