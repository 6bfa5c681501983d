// An hour of GoPro motion (3600 one-second GPMF payloads: the gyroscope at 400 Hz, the
// accelerometer at 200 Hz, 13.5 MB of telemetry; made by the GPMF fixture writer) through
// the load a user's clip goes through: the video facts, then the file metadata record
// (probe, reader, normalised IMU list) into a cache of its own, as a first load fills the
// process's. Each iteration counts the peak of the bytes held, the record and the cache's
// entry included: "peak_per_sample" is that peak over the samples of the list, and
// "peak_over_bound" the peak over 64 MiB and 16 bytes a file byte, which stays below 1.
#include "vantorix_core/core_manager.hpp"
#include "whole_load.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

constexpr double kConstant = 64.0 * (1 << 20);
constexpr double kPerByte = 16.0;

void BM_LoadHourOfGoPro(benchmark::State& state) {
    const vantorix_core::CoreManager first;  // the core's file access for the readers
    const std::string& clip = vantorix_core::alloc_testing::imu_hour_clip();
    if (!std::filesystem::exists(clip)) {
        state.SkipWithError("the GPMF fixture writer did not write the clip");
        return;
    }
    const auto file_bytes = static_cast<double>(std::filesystem::file_size(clip));
    std::uint64_t peak = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto load = vantorix_core::alloc_testing::load_whole(clip);
        if (!load.record) {
            state.SkipWithError(("the clip does not load: " + load.error).c_str());
            return;
        }
        samples = load.samples;
        peak = std::max(peak, load.peak);
    }
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_per_sample"] = samples ? static_cast<double>(peak) / static_cast<double>(samples) : 0.0;
    state.counters["peak_over_bound"] = static_cast<double>(peak) / (kConstant + kPerByte * file_bytes);
}
BENCHMARK(BM_LoadHourOfGoPro)->Unit(benchmark::kMillisecond);

}  // namespace
