// The automatic zoom of a 10-minute clip at 60 fps (36 000 frames) with a 1 kHz sensor and a
// fisheye lens: the per-frame field-of-view search on 1 and on all workers, with global and
// rolling shutter, the whole zoom computation with either dynamic method, and the time
// filters alone (a 4 s window, a window clamped to the clip, and per-frame windows).
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/zooming/fov_iterative.hpp"
#include "vantorix_core/zooming/mod.hpp"
#include "vantorix_core/zooming/zoom_dynamic.hpp"
#include "vbase/pool.hpp"
#include "vbase/quat.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using vantorix_core::StabilizationParams;
using vantorix_core::gyro_source::GyroSource;
using vantorix_core::stabilization::ComputeParams;
using vantorix_core::zooming::fov_iterative::FovIterative;
using vantorix_core::zooming::fov_iterative::Frame;
namespace zoom_dynamic = vantorix_core::zooming::zoom_dynamic;

constexpr std::uint64_t kFrames = 36'000;  // 10 min at 60 fps
constexpr double kFps = 60.0;
constexpr std::int64_t kSamples = 600'000;  // 1 kHz
constexpr double kPi = 3.141592653589793;

StabilizationParams clip_settings(bool rolling_shutter) {
    StabilizationParams p;
    p.video_width = p.output_width = 1920;
    p.video_height = p.output_height = 1080;
    p.fps = kFps;
    p.num_frames = kFrames;
    p.duration_ms = static_cast<double>(kFrames) * 1000.0 / kFps;
    p.frame_readout_time = rolling_shutter ? 16.0 : 0.0;
    p.adaptive_zoom_window = 4.0;
    return p;
}

// A hand-held walk and its smoothed path: a slow pan with an 8 Hz shake on every axis.
ComputeParams clip(bool rolling_shutter) {
    auto gyro = vbase::make_shared_locked<GyroSource>();
    {
        auto g = gyro->write();
        g->duration_ms = static_cast<double>(kSamples);
        for (std::int64_t i = 0; i < kSamples; ++i) {
            const double s = static_cast<double>(i) / 1000.0;
            const double shake = 0.02 * std::sin(2 * kPi * 8.0 * s);
            const vbase::Quat smooth = vbase::rot_z(0.2 * s) * vbase::from_euler(0.0, 0.1 * std::sin(0.4 * s), 0.0);
            g->quaternions.emplace_hint(g->quaternions.end(), i * 1000, smooth * vbase::from_euler(shake, shake, shake));
            g->smoothed_quaternions.emplace_hint(g->smoothed_quaternions.end(), i * 1000, smooth);
        }
    }
    vantorix_core::LensProfile lens;
    lens.calib_dimension = {1920, 1080};
    lens.fisheye_params.camera_matrix = {{1100.0, 0.0, 960.0}, {0.0, 1100.0, 540.0}, {0.0, 0.0, 1.0}};
    lens.fisheye_params.distortion_coeffs = {0.05, -0.02, 0.004, -0.0005};
    return ComputeParams(gyro, lens, clip_settings(rolling_shutter), {});
}

const ComputeParams& cached_clip(bool rolling_shutter) {
    static const ComputeParams global = clip(false);
    static const ComputeParams rolling = clip(true);
    return rolling_shutter ? rolling : global;
}

std::vector<Frame> frames() {
    std::vector<Frame> out(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) out[i] = {i, static_cast<double>(i) * 1000.0 / kFps};
    return out;
}

void BM_FovSearch(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const ComputeParams& params = cached_clip(state.range(1) != 0);
    const std::vector<Frame> all = frames();
    for (auto _ : state) {
        const FovIterative search(params);
        auto fovs = vbase::pool::with_max_threads(threads, [&] { return search.compute(all); });
        benchmark::DoNotOptimize(fovs);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_FovSearch)
    ->ArgNames({"threads", "rolling_shutter"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ComputeZoom(benchmark::State& state) {
    const ComputeParams& params = cached_clip(false);
    StabilizationParams settings = clip_settings(false);
    settings.adaptive_zoom_method = static_cast<std::int32_t>(state.range(0));
    const vbase::RwLock<StabilizationParams> shared(settings);
    for (auto _ : state) {
        auto zoom = vantorix_core::zooming::compute_zoom(params, shared);
        benchmark::DoNotOptimize(zoom.fovs);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_ComputeZoom)->ArgName("method")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filters alone on a zoom-like series: 0 a 4 s window, 1 a window far beyond the clip
// (clamped to it), 2 per-frame windows (video speed 2).
void BM_DynamicZoom(benchmark::State& state) {
    const auto method = static_cast<zoom_dynamic::Method>(state.range(0));
    ComputeParams params;
    params.fps = kFps;
    params.adaptive_zoom_window = state.range(1) == 1 ? 1e300 : 4.0;
    params.video_speed = state.range(1) == 2 ? 2.0 : 1.0;
    std::vector<double> raw(kFrames), times(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kFps;
        raw[i] = 0.85 + 0.1 * std::sin(0.3 * t) - (i % 500 == 0 ? 0.2 : 0.0);
        times[i] = t * 1000.0;
    }
    for (auto _ : state) {
        auto out = zoom_dynamic::smooth_fovs(raw, times, params, method);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_DynamicZoom)
    ->ArgNames({"method", "window"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
