// The smoothing run of a 10-minute clip at 60 fps with a 1 kHz sensor (600 000 orientations):
// additional rotation, the algorithm and the corrections, as the core runs it after every
// parameter edit and in each zoom-limit iteration, and the algorithm alone. "No smoothing"
// (variant 0) is the driver's own cost; 1 is "Default", 2 "Default" per axis, 3 "Default"
// with keyframed smoothness, 4 "Plain 3D".
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/smoothing/mod.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using vantorix_core::gyro_source::GyroSource;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::smoothing::Smoothing;
using vantorix_core::stabilization::ComputeParams;

constexpr std::int64_t kSamples = 600'000;  // 10 min at 1 kHz
constexpr double kDurationMs = 600'000.0;
constexpr double kPi = 3.141592653589793;

// A hand-held walk: a slow pan and sway with an 8 Hz shake on every axis.
const GyroSource& clip() {
    static const std::unique_ptr<GyroSource> gyro = [] {
        auto g = std::make_unique<GyroSource>();
        g->duration_ms = kDurationMs;
        for (std::int64_t i = 0; i < kSamples; ++i) {
            const double s = static_cast<double>(i) / 1000.0;
            const double shake = 0.02 * std::sin(2 * kPi * 8.0 * s);
            g->quaternions.emplace_hint(g->quaternions.end(), i * 1000,
                                        vbase::rot_z(0.2 * s + 0.3 * std::sin(0.05 * s)) *
                                            vbase::from_euler(shake, 0.1 * std::sin(0.4 * s) + shake, shake));
        }
        g->offsets = {{0, 12.0}, {kSamples * 1000, 15.0}};
        g->recompute_offsets();
        return g;
    }();
    return *gyro;
}

ComputeParams clip_params(bool keyframed) {
    ComputeParams p;
    p.keyframes.gyro_offsets = clip().offsets;
    p.fps = 60.0;
    p.duration_ms = kDurationMs;
    p.camera_fovs = {118.0};
    if (keyframed) {
        auto& smoothness = p.keyframes.keyframes[KeyframeType::SmoothingParamSmoothness];
        for (std::uint32_t k = 0; k <= 10; ++k) {
            smoothness[static_cast<std::int64_t>(k) * 60'000'000] = Keyframe{.id = k + 1, .value = 0.2 + 0.06 * k};
        }
    }
    return p;
}

enum Variant : std::int64_t { kNone, kDefault, kDefaultPerAxis, kDefaultKeyframed, kPlain };

Smoothing smoothing_for(Variant variant) {
    Smoothing smoothing;
    switch (variant) {
        case kNone: smoothing.set_current(0); break;
        case kDefault:
        case kDefaultKeyframed: smoothing.set_current(1); break;
        case kDefaultPerAxis:
            smoothing.set_current(1);
            smoothing.current().set_parameter("per_axis", 1.0);
            break;
        case kPlain: smoothing.set_current(2); break;
    }
    return smoothing;
}

void BM_SmoothingRun(benchmark::State& state) {
    const auto variant = static_cast<Variant>(state.range(0));
    const Smoothing smoothing = smoothing_for(variant);
    const ComputeParams params = clip_params(variant == kDefaultKeyframed);
    const GyroSource& gyro = clip();
    for (auto _ : state) {
        auto result = gyro.recompute_smoothness(smoothing.current(), smoothing.horizon_lock, params);
        benchmark::DoNotOptimize(result.smoothed_quaternions);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// The algorithm alone, on the same orientations.
void BM_Smooth(benchmark::State& state) {
    const auto variant = static_cast<Variant>(state.range(0));
    const Smoothing smoothing = smoothing_for(variant);
    const ComputeParams params = clip_params(variant == kDefaultKeyframed);
    const GyroSource& gyro = clip();
    for (auto _ : state) {
        auto result = smoothing.current().smooth(gyro.quaternions, gyro.duration_ms, params);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void variants(benchmark::internal::Benchmark* b) {
    b->ArgName("variant");
    for (const Variant v : {kNone, kDefault, kDefaultPerAxis, kDefaultKeyframed, kPlain}) b->Arg(v);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SmoothingRun)->Apply(variants);
BENCHMARK(BM_Smooth)->Apply(variants);

}  // namespace
