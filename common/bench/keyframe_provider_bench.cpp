// The host values that render threads read per frame through a manager's keyframe provider:
// every query takes the provider's mutex and the instance's keyframe record's read lock, so
// all render threads of an instance queue on them. Beside it, the same queries answered from
// the store's own keyframes, without a provider; the caching of a keyframed parameter set on a
// parameter change; and the per-frame look for keyframes changed without a report.
#include "../tests/fake_host.hpp"
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/host_values.hpp"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using vantorix_core::keyframes::KeyframeStore;
using vantorix_core::keyframes::KeyframeType;
using vantorix_plugin_base::BaseInstance;

constexpr double kFps = 30.0;
constexpr std::int64_t kFrames = 9000;  // five minutes
constexpr std::array<KeyframeType, 6> kKinds = {KeyframeType::Fov, KeyframeType::MaxZoom,
                                                KeyframeType::SmoothingParamSmoothness,
                                                KeyframeType::LensCorrectionStrength, KeyframeType::VideoSpeed,
                                                KeyframeType::AdditionalRotationX};

// One keyframe per frame for every kind.
KeyframeStore animated_store() {
    KeyframeStore store;
    for (const KeyframeType kind : kKinds) {
        for (std::int64_t i = 0; i < kFrames; ++i) {
            store.set(kind, static_cast<std::int64_t>(static_cast<double>(i) * 1e6 / kFps), 1.0 + 0.001 * static_cast<double>(i % 97));
        }
    }
    return store;
}

struct Shared {
    BaseInstance base;
    vbase::Shared<KeyframeStore> manager_store = vbase::make_shared_locked<KeyframeStore>();
    KeyframeStore own = animated_store();
    Shared() {
        base.param_keyframes->write()->values =
            std::make_shared<const vantorix_plugin_base::ParamKeyframeValues>(vantorix_plugin_base::ParamKeyframeValues{animated_store()});
        vantorix_plugin_base::install_keyframe_store(base.param_keyframes, manager_store);
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

// Each thread renders its own frames with its own copy of the store, as a frame's parameter
// snapshot holds one; the copies share the provider.
void run_queries(benchmark::State& state, const KeyframeStore& store) {
    std::int64_t frame = state.thread_index() * 37;
    double sum = 0.0;
    for (auto _ : state) {
        const double t_ms = static_cast<double>(frame % kFrames) * 1000.0 / kFps + 0.4;
        for (const KeyframeType kind : kKinds) sum += store.value_at_video_timestamp(kind, t_ms).value_or(0.0);
        ++frame;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kKinds.size()));
}

void BM_ProviderQueries(benchmark::State& state) {
    const KeyframeStore copy = *shared().manager_store->read();
    run_queries(state, copy);
}
BENCHMARK(BM_ProviderQueries)->Threads(1)->Threads(15)->UseRealTime();

void BM_OwnKeyframeQueries(benchmark::State& state) {
    const KeyframeStore copy = shared().own;
    run_queries(state, copy);
}
BENCHMARK(BM_OwnKeyframeQueries)->Threads(1)->Threads(15)->UseRealTime();

// A host whose ten adjustable parameters are all keyframed.
void keyframe_all(vantorix_plugin_base::testing::FakeHost& host) {
    for (const auto id : {vantorix_plugin_base::ParamId::Fov, vantorix_plugin_base::ParamId::ZoomLimit,
                          vantorix_plugin_base::ParamId::Smoothness,
                          vantorix_plugin_base::ParamId::LensCorrectionStrength,
                          vantorix_plugin_base::ParamId::HorizonLockAmount,
                          vantorix_plugin_base::ParamId::HorizonLockRoll, vantorix_plugin_base::ParamId::VideoSpeed,
                          vantorix_plugin_base::ParamId::Rotation, vantorix_plugin_base::ParamId::AdditionalYaw,
                          vantorix_plugin_base::ParamId::AdditionalPitch}) {
        host.curves[id] = {1.0, 2.0, 3.0};
    }
}

// A parameter change of an instance whose ten adjustable parameters are all keyframed.
void BM_CacheKeyframedParams(benchmark::State& state) {
    vantorix_plugin_base::testing::FakeHost host;
    keyframe_all(host);
    BaseInstance base;
    const auto frames = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) vantorix_plugin_base::cache_keyframed_params(base, host, false, frames, kFps);
    state.SetItemsProcessed(state.iterations() * state.range(0) * 10);
}
BENCHMARK(BM_CacheKeyframedParams)->Arg(9000)->Arg(108000)->Unit(benchmark::kMillisecond);

// What every frame of such an instance adds to look for keyframes changed without a report:
// one read of each keyframed parameter at the frame, whatever the clip's length.
void BM_KeyframesChangedAt(benchmark::State& state) {
    vantorix_plugin_base::testing::FakeHost host;
    keyframe_all(host);
    BaseInstance base;
    const auto frames = static_cast<std::uint64_t>(state.range(0));
    vantorix_plugin_base::cache_keyframed_params(base, host, false, frames, kFps);
    std::uint64_t frame = 0;
    bool changed = false;
    for (auto _ : state) {
        changed |= vantorix_plugin_base::keyframes_changed_at(base, host, frame, kFps);
        frame = (frame + 7) % frames;
    }
    if (changed) state.SkipWithError("the unchanged keyframes were seen as changed");
}
BENCHMARK(BM_KeyframesChangedAt)->Arg(9000)->Arg(108000)->Unit(benchmark::kMicrosecond);

}  // namespace
