// The black-box reader over a synthetic flight log (40 fields at 4 kHz, 200 MB by default;
// VANTORIX_BENCH_BLACKBOX_MB sets another size), with and without gyro_and_accel_only:
// time, and the process's peak resident memory after each (the IMU-only run comes first).
#include "motilog/blackbox/mod.hpp"
#include "avionlog_test/blackbox_writer.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

namespace {

const std::vector<std::uint8_t>& flight_log() {
    static const auto bytes = [] {
        const char* mb = std::getenv("VANTORIX_BENCH_BLACKBOX_MB");
        return avionlog_test::synthetic_flight_log((mb ? std::strtoul(mb, nullptr, 10) : 200) << 20);
    }();
    return bytes;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void read_log(benchmark::State& state, bool imu_only) {
    const auto& bytes = flight_log();
    motilog::tags_impl::ParseOptions options;
    options.gyro_and_accel_only = imu_only;
    const double before = peak_rss_mb();
    for (auto _ : state) {
        auto stream = motilog::MemoryStream::borrowing(bytes);
        auto samples = motilog::blackbox::read_samples(false, stream, std::make_shared<std::atomic<bool>>(false), options);
        benchmark::DoNotOptimize(samples);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["rss_growth_MB"] = peak_rss_mb() - before;
}

void BM_ReadGyroAndAccelOnly(benchmark::State& state) { read_log(state, true); }
void BM_ReadEveryField(benchmark::State& state) { read_log(state, false); }
BENCHMARK(BM_ReadGyroAndAccelOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadEveryField)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
