// Throughput and peak memory of the integrators on one million samples (1 kHz, about 17
// minutes of a handheld clip). The map fill alone is the floor every method shares.
//
// peak_MB is the rise of the resident set's high-water mark during one call (Linux, glibc:
// freed memory is trimmed and the mark reset through /proc/self/clear_refs before each
// call); peak_B_per_sample divides it by the sample count. The map of one million results alone takes about 80 MB.
#include "vantorix_core/imu_integration/mod.hpp"
#include "vbase/numeric.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

namespace ii = vantorix_core::imu_integration;
using motilog::IMUData;
using motilog::Vector3d;
using vantorix_core::OrientationMap;

constexpr std::size_t kSamples = 1'000'000;
constexpr double kRateHz = 1000.0;

struct Clip {
    std::vector<IMUData> samples;
    double duration_ms = 0.0;
    OrientationMap recorded;  // one camera orientation per sample, for the merge
};

// Slow swaying turns with sensor noise; gravity follows the sway roughly, as a hand-held
// camera's does.
const Clip& clip() {
    static const Clip c = [] {
        Clip out;
        std::mt19937_64 rng(42);
        std::normal_distribution<double> gyro_noise(0.0, 0.3);   // °/s
        std::normal_distribution<double> accel_noise(0.0, 0.05);  // m/s²
        out.samples.reserve(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / kRateHz;
            const double roll = 0.2 * std::sin(0.7 * t), pitch = 0.15 * std::sin(0.45 * t + 1.0);
            IMUData s;
            s.timestamp_ms = t * 1000.0;
            s.gyro = Vector3d{14.0 * std::cos(0.7 * t) + gyro_noise(rng), 10.0 * std::cos(0.45 * t + 1.0) + gyro_noise(rng),
                              25.0 * std::sin(0.1 * t) + gyro_noise(rng)};
            s.accl = Vector3d{9.81 * std::sin(pitch) + accel_noise(rng), -9.81 * std::sin(roll) + accel_noise(rng),
                              9.81 * std::cos(roll) * std::cos(pitch) + accel_noise(rng)};
            out.samples.push_back(s);
            const double h = 0.5 * roll;
            out.recorded.emplace_hint(out.recorded.end(), vbase::ms_to_key_truncated(s.timestamp_ms),
                                      vbase::Quat{.x = std::sin(h), .y = 0.0, .z = 0.0, .w = std::cos(h)});
        }
        out.duration_ms = static_cast<double>(kSamples) * 1000.0 / kRateHz;
        return out;
    }();
    return c;
}

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':') return std::stol(line.substr(len + 1));
    }
    return -1;
}

// Resets VmHWM to the current resident set; false where the kernel does not allow it.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

template <typename Run>
void measure(benchmark::State& state, Run&& run) {
    const Clip& c = clip();
    long peak_kb = 0;
    bool peak_known = true;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);  // hand the previous call's freed nodes back, so they count again
        peak_known = reset_peak() && peak_known;
        const long before = status_kb("VmRSS");
        std::optional<OrientationMap> out;
        state.ResumeTiming();
        out.emplace(run(c));
        benchmark::DoNotOptimize(out->size());
        state.PauseTiming();
        peak_kb = std::max(peak_kb, status_kb("VmHWM") - before);
        out.reset();  // freeing a million nodes is not the method's cost
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.samples.size()));
    if (peak_known) {
        state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
        state.counters["peak_B_per_sample"] = static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(c.samples.size());
    } else {
        state.counters["VmHWM_MB"] = static_cast<double>(status_kb("VmHWM")) / 1024.0;
    }
}

template <OrientationMap (*F)(std::span<const IMUData>, double)>
void BM_Integrator(benchmark::State& state) {
    measure(state, [](const Clip& c) { return F(c.samples, c.duration_ms); });
}

void BM_MapFillOnly(benchmark::State& state) {
    measure(state, [](const Clip& c) {
        OrientationMap out;
        for (const IMUData& s : c.samples) out.insert_or_assign(out.end(), vbase::ms_to_key_truncated(s.timestamp_ms), vbase::Quat{});
        return out;
    });
}

void BM_MergeFileQuaternions(benchmark::State& state) {
    const int sub_method = static_cast<int>(state.range(0));
    measure(state, [sub_method](const Clip& c) {
        return ii::merge_file_quaternions(sub_method, c.recorded, {}, c.samples, c.duration_ms);
    });
}

}  // namespace

BENCHMARK(BM_MapFillOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integrator<ii::complementary>)->Name("BM_Complementary")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integrator<ii::vqf>)->Name("BM_Vqf")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integrator<ii::simple_gyro_accel>)->Name("BM_SimpleGyroAccel")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integrator<ii::mahony>)->Name("BM_Mahony")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integrator<ii::madgwick>)->Name("BM_Madgwick")->Unit(benchmark::kMillisecond);
// Sub-methods 0 (complementary) and 1 (the offline filter).
BENCHMARK(BM_MergeFileQuaternions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
