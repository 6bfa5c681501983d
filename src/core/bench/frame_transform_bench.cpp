// The per-frame camera of a 4K clip: one matrix per row of 2160 (rolling shutter corrected),
// each an orientation lookup and a 3 × 3 pseudo-inverse, spread over the worker pool; and a
// global-shutter frame for the fixed cost.
#include "vantorix_core/stabilization/frame_transform.hpp"
#include "vbase/pool.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

namespace st = vantorix_core::stabilization;

// Ten seconds of a shaking camera at 1 kHz, 3840 × 2160 through a fisheye lens.
const st::ComputeParams& clip(double readout_ms) {
    // Both clips are built on the first call, whichever readout it asks for, and before the
    // caller's timing loop starts.
    static const auto make = [](double readout) {
        auto gyro = vbase::make_shared_locked<vantorix_core::gyro_source::GyroSource>();
        {
            // The inner block releases this write lock before the same gyro is handed to
            // ComputeParams below.
            auto g = gyro->write();
            g->duration_ms = 10'000.0;
            // One step is one millisecond and the map keys are microseconds, so i = 10'000 gives
            // key 10'000'000, the clip's end. Keys only rise, so the end hint makes each insertion
            // constant time on average.
            for (std::int64_t i = 0; i <= 10'000; ++i) {
                const double t = static_cast<double>(i) / 1000.0;
                const vbase::Quat q = vbase::normalize(vbase::rot_y(0.3 * t + 0.02 * std::sin(40.0 * t)) *
                                                       vbase::rot_x(0.03 * std::sin(31.0 * t)));
                g->quaternions.emplace_hint(g->quaternions.end(), i * 1000, q);
                g->smoothed_quaternions.emplace_hint(g->smoothed_quaternions.end(), i * 1000,
                                                     vbase::rot_x(0.01 * std::cos(23.0 * t)));
            }
        }
        vantorix_core::LensProfile lens;
        lens.calib_dimension = {3840, 2160};
        lens.fisheye_params.camera_matrix = {{1800.0, 0.0, 1920.0}, {0.0, 1800.0, 1080.0}, {0.0, 0.0, 1.0}};
        lens.fisheye_params.distortion_coeffs = {0.04, -0.01, 0.006, -0.001};
        vantorix_core::StabilizationParams p;
        p.video_width = p.output_width = 3840;
        p.video_height = p.output_height = 2160;
        p.fps = 30.0;
        p.frame_readout_time = readout;
        return st::ComputeParams(gyro, lens, p, {});
    };
    static const st::ComputeParams rolling = make(20.0);
    static const st::ComputeParams global = make(0.0);
    // Any readout other than zero gets the 20 ms clip, so a new value needs a static of its own.
    return readout_ms != 0.0 ? rolling : global;
}

void BM_FrameTransform4kRollingShutter(benchmark::State& state) {
    const st::ComputeParams& params = clip(20.0);
    // The timing loop runs inside the call, so the benchmark argument is the thread limit for
    // every timed frame.
    vbase::pool::with_max_threads(static_cast<int>(state.range(0)), [&] {
        std::uint64_t frame = 0;
        for (auto _ : state) {
            // The frame number wraps at 200, so the last timestamp is 1000 + 199 * 33.3 = 7626.7
            // ms, inside the ten seconds of orientations.
            const auto ft = st::FrameTransform::at_timestamp(params, 1000.0 + static_cast<double>(frame % 200) * 33.3, frame % 200);
            benchmark::DoNotOptimize(ft.matrices.data());
            ++frame;
        }
    });
    state.counters["rows"] = 2160;
    // Items are rows, not frames; 2160 repeats the clip's output height and must change with it.
    state.SetItemsProcessed(state.iterations() * 2160);
}
// Wall time is what counts here, since the main thread's CPU time leaves out work done on pool
// threads.
BENCHMARK(BM_FrameTransform4kRollingShutter)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameTransformGlobalShutter(benchmark::State& state) {
    const st::ComputeParams& params = clip(0.0);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        const auto ft = st::FrameTransform::at_timestamp(params, 1000.0 + static_cast<double>(frame % 200) * 33.3, frame % 200);
        benchmark::DoNotOptimize(ft.matrices.data());
        ++frame;
    }
}
BENCHMARK(BM_FrameTransformGlobalShutter)->Unit(benchmark::kMicrosecond);

}  // namespace
