// The orientation lookup that every render thread runs per frame and per row: one offset
// lookup and one or two map searches. It must not allocate; the counter below proves it.
#include "vantorix_core/gyro_source/gyro_source.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>

namespace {
thread_local std::uint64_t t_allocations = 0;
}

void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replacement pair is malloc/free by design; the compiler cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using vantorix_core::gyro_source::GyroSource;

// A 1 kHz path of `count` orientations with drifting sync offsets.
std::unique_ptr<GyroSource> make_clip(std::int64_t count) {
    auto gyro = std::make_unique<GyroSource>();
    gyro->duration_ms = static_cast<double>(count);
    for (std::int64_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 1000.0;
        gyro->quaternions.emplace_hint(gyro->quaternions.end(), i * 1000,
                                       vbase::normalize(vbase::rot_z(0.3 * t) * vbase::rot_x(0.1 * std::sin(t))));
    }
    for (int k = 0; k <= 8; ++k) gyro->offsets[count * 1000 / 8 * k] = 12.5 + 0.25 * k;
    gyro->recompute_offsets();
    return gyro;
}

constexpr std::int64_t kSmall = 10'000;
constexpr std::int64_t kLarge = 1'000'000;

// Built once, on first use by whichever thread comes first; read-only afterwards.
const GyroSource& clip(std::int64_t count) {
    static const std::map<std::int64_t, std::unique_ptr<GyroSource>> clips = [] {
        std::map<std::int64_t, std::unique_ptr<GyroSource>> built;
        built.emplace(kSmall, make_clip(kSmall));
        built.emplace(kLarge, make_clip(kLarge));
        return built;
    }();
    return *clips.at(count);
}

void BM_QuatAtTimestamp(benchmark::State& state) {
    const GyroSource& gyro = clip(state.range(0));
    const double span_ms = gyro.duration_ms;
    std::uint64_t lcg = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(state.thread_index());

    const std::uint64_t before = t_allocations;
    for (auto _ : state) {
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        const double t = static_cast<double>(lcg >> 11) * 0x1.0p-53 * span_ms;
        benchmark::DoNotOptimize(gyro.quat_at_timestamp(gyro.quaternions, t));
    }
    const std::uint64_t allocations = t_allocations - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("quat_at_timestamp allocated");
}

BENCHMARK(BM_QuatAtTimestamp)->Arg(kSmall)->Arg(kLarge)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
