// A whole 4K frame through the frame entry on the CPU path: buffer checks, the frame's
// parameters (2160 row matrices with rolling shutter) and the remap of 8.3 million pixels;
// beside it OpenCV's bilinear remap of the same frame with precomputed maps, which does only
// the sampling. The same frames through the OpenCL back end on the machine's OpenCL device
// (PoCL's CPU device here, admitted through the selection's test seam): warm frames, with
// upload and read-back, and apart from them the cold creation (program build and buffers;
// PoCL keeps built programs in its own disk cache, so repeated builds are cheaper than the
// first). The same frames through the WebGPU back end on the machine's Vulkan device
// (lavapipe, a CPU device here), warm and cold; and the read-back's parallel row copy of a
// padded 4K RGBAf frame beside the single copy of an unpadded one. And a frame turned away from
// the whole input, which the view test refuses.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gpu/mod_pvt.hpp"
#include "vantorix_core/gpu/wgpu.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/pool.hpp"

#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;

constexpr std::uint64_t kW = 3840;
constexpr std::uint64_t kH = 2160;

std::unique_ptr<vantorix_core::CoreManager> manager_4k(double readout_ms, st::InterpolationKind interpolation) {
    auto m = std::make_unique<vantorix_core::CoreManager>();
    {
        auto p = m->params->write();
        p->video_width = kW;
        p->video_height = kH;
        p->fps = 30.0;
        p->num_frames = 300;
        p->duration_ms = 10'000.0;
        p->frame_readout_time = readout_ms;
    }
    {
        auto l = m->lens->write();
        l->calib_dimension = {kW, kH};
        l->fisheye_params.camera_matrix = {{1800.0, 0.0, 1920.0}, {0.0, 1800.0, 1080.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = {0.04, -0.01, 0.006, -0.001};
    }
    {
        auto g = m->gyro->write();
        g->duration_ms = 10'000.0;
        for (std::int64_t i = 0; i <= 10'000; ++i) {
            const double t = static_cast<double>(i) / 1000.0;
            g->quaternions.emplace_hint(g->quaternions.end(), i * 1000,
                                        vbase::normalize(vbase::rot_y(0.2 * t + 0.02 * std::sin(40.0 * t))));
            g->smoothed_quaternions.emplace_hint(g->smoothed_quaternions.end(), i * 1000,
                                                 vbase::rot_y(0.02 * std::sin(40.0 * t)));
        }
    }
    m->stabilization->write()->interpolation = interpolation;
    m->set_processing_size(kW, kH);
    m->recompute_undistortion();
    return m;
}

enum class Engine { Cpu, OpenCl, Wgpu };

// Lets the frames use lavapipe, a CPU device; a build without WebGPU has no adapters to admit
// (its WebGPU rows report that the frames went elsewhere).
#if VANTORIX_HAS_WEBGPU
using AdmitCpuAdapters = gpu::wgpu::detail::ScopedAdmitCpuAdapters;
#else
struct AdmitCpuAdapters {};
#endif

// Switches an engine off for the lifetime of the object.
class EngineOff {
public:
    explicit EngineOff(const char* variable) : variable_(variable) { ::setenv(variable_, "1", 1); }
    ~EngineOff() { ::unsetenv(variable_); }
    EngineOff(const EngineOff&) = delete;
    EngineOff& operator=(const EngineOff&) = delete;

private:
    const char* variable_;
};

void run(benchmark::State& state, double readout_ms, st::InterpolationKind interpolation, Engine engine = Engine::Cpu) {
    const auto m = manager_4k(readout_ms, interpolation);
    const bool opencl = engine == Engine::OpenCl;
    std::optional<gpu::detail::ScopedExtraDeviceTypes> admit;
    if (opencl) admit.emplace(CL_DEVICE_TYPE_CPU);
    std::optional<EngineOff> opencl_off, wgpu_off;
    std::optional<AdmitCpuAdapters> admit_adapter;  // lavapipe is a CPU device
    if (engine != Engine::OpenCl) opencl_off.emplace("NO_OPENCL");
    if (engine == Engine::Cpu) wgpu_off.emplace("NO_WGPU");
    if (engine == Engine::Wgpu) admit_adapter.emplace();
    // The back ends of an earlier row stay cached under the same key, and a cached back end
    // takes the frame whatever the switches say.
    st::cached_opencl().clear();
    st::cached_wgpu().clear();
    std::vector<std::uint8_t> in(kW * kH * 4), out(kW * kH * 4);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    gpu::FrameBuffers buffers;
    buffers.input.size = {kW, kH, kW * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    buffers.output.size = {kW, kH, kW * 4};
    buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    // Warm: the back-end set-up (and for OpenCL its creation) is measured apart.
    if (!m->process_pixels<st::RGBA8>(0, buffers)) state.SkipWithError("frame refused");
    const std::string_view expected = engine == Engine::OpenCl ? "OpenCL" : engine == Engine::Wgpu ? "wgpu" : "CPU";
    std::string_view rendered_by = expected;
    std::int64_t frame = 0;
    for (auto _ : state) {
        const auto result = m->process_pixels<st::RGBA8>((frame % 200) * 33'333, buffers);
        if (!result) state.SkipWithError("frame refused");
        if (result && result->backend != expected) {
            rendered_by = result->backend;
            state.SkipWithError("rendered by another engine");
        }
        benchmark::DoNotOptimize(out.data());
        ++frame;
    }
    state.SetLabel(std::string(rendered_by));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kW * kH));
}

void BM_ProcessPixels4kBilinear(benchmark::State& state) { run(state, 0.0, st::InterpolationKind::Bilinear); }
void BM_ProcessPixels4kBilinearRollingShutter(benchmark::State& state) {
    run(state, 20.0, st::InterpolationKind::Bilinear);
}
void BM_ProcessPixels4kLanczos4(benchmark::State& state) { run(state, 0.0, st::InterpolationKind::Lanczos4); }

void BM_ProcessPixels4kBilinearOpenCl(benchmark::State& state) {
    run(state, 0.0, st::InterpolationKind::Bilinear, Engine::OpenCl);
}
void BM_ProcessPixels4kBilinearRollingShutterOpenCl(benchmark::State& state) {
    run(state, 20.0, st::InterpolationKind::Bilinear, Engine::OpenCl);
}
void BM_ProcessPixels4kLanczos4OpenCl(benchmark::State& state) {
    run(state, 0.0, st::InterpolationKind::Lanczos4, Engine::OpenCl);
}
void BM_ProcessPixels4kBilinearWgpu(benchmark::State& state) { run(state, 0.0, st::InterpolationKind::Bilinear, Engine::Wgpu); }
void BM_ProcessPixels4kLanczos4Wgpu(benchmark::State& state) { run(state, 0.0, st::InterpolationKind::Lanczos4, Engine::Wgpu); }

// A 4K frame whose view is turned away from the whole input: refused, its input shown, once
// every output pixel has been mapped and none has landed in the input (the view test's
// whole cost, which frames that show some of the input do not pay).
void BM_ProcessPixels4kViewTurnedAway(benchmark::State& state) {
    const auto m = manager_4k(0.0, st::InterpolationKind::Bilinear);
    {
        auto g = m->gyro->write();
        for (auto& [t, q] : g->smoothed_quaternions) q = vbase::rot_y(3.141592653589793) * q;
    }
    m->recompute_undistortion();
    const EngineOff opencl_off("NO_OPENCL"), wgpu_off("NO_WGPU");
    st::cached_opencl().clear();
    st::cached_wgpu().clear();
    std::vector<std::uint8_t> in(kW * kH * 4, 9), out(kW * kH * 4);
    gpu::FrameBuffers buffers;
    buffers.input.size = buffers.output.size = {kW, kH, kW * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    std::int64_t frame = 0;
    for (auto _ : state) {
        if (m->process_pixels<st::RGBA8>((frame % 200) * 33'333, buffers)) state.SkipWithError("frame rendered");
        benchmark::DoNotOptimize(out.data());
        ++frame;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kW * kH));
}

// Creating a back end for a 4K frame: for OpenCL the context look-up, program build and
// device buffers; for WebGPU the device, shader compile, pipeline and textures.
template <typename Create>
void creation(benchmark::State& state, st::InterpolationKind interpolation, Create create) {
    const auto m = manager_4k(0.0, interpolation);
    const gpu::detail::ScopedExtraDeviceTypes admit(CL_DEVICE_TYPE_CPU);
    std::vector<std::uint8_t> in(kW * kH * 4), out(kW * kH * 4);
    gpu::FrameBuffers buffers;
    buffers.input.size = buffers.output.size = {kW, kH, kW * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    const st::Stabilization& s = *m->stabilization->read();
    const st::KernelParams params = st::build_kernel_params<st::RGBA8>(s, 0, buffers).kernel_params;
    const gpu::BackendInputs inputs{params, s.compute_params.distortion_model, s.compute_params.digital_lens, buffers, 0};
    for (auto _ : state) {
        auto backend = create(inputs);
        if (!backend) state.SkipWithError(backend.error().debug_text().c_str());
        benchmark::DoNotOptimize(backend);
    }
}
const auto create_opencl = [](const gpu::BackendInputs& inputs) {
    return gpu::create_opencl_backend(inputs, st::PixelFormat<st::RGBA8>::kOpenCl);
};
void BM_OpenClCreation4kBilinear(benchmark::State& state) {
    creation(state, st::InterpolationKind::Bilinear, create_opencl);
}
void BM_OpenClCreation4kLanczos4(benchmark::State& state) {
    creation(state, st::InterpolationKind::Lanczos4, create_opencl);
}
void BM_WgpuCreation4kBilinear(benchmark::State& state) {
    [[maybe_unused]] const AdmitCpuAdapters admit;
    creation(state, st::InterpolationKind::Bilinear, [](const gpu::BackendInputs& inputs) {
        return gpu::create_wgpu_backend(inputs, st::PixelFormat<st::RGBA8>::kWgpu);
    });
}

// The read-back of a 4K RGBAf frame: rows padded to 256 bytes (3839 pixels of 16 bytes: a
// 61424-byte row in a 61440-byte pitch) copied row by row in parallel, beside the single
// copy of an unpadded frame (3840 pixels: 61440 bytes, no padding).
void BM_ReadBackRowCopy4kRgbaf(benchmark::State& state) {
    const std::uint64_t stride = 3839 * 16, pitch = 61440;
    std::vector<std::uint8_t> mapped(pitch * kH, 7), out(stride * kH);
    for (auto _ : state) {
        gpu::copy_output_rows(out, mapped, stride, pitch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stride * kH));
}
void BM_ReadBackSingleCopy4kRgbaf(benchmark::State& state) {
    const std::uint64_t stride = 3840 * 16;
    std::vector<std::uint8_t> mapped(stride * kH, 7), out(stride * kH);
    for (auto _ : state) {
        std::memcpy(out.data(), mapped.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stride * kH));
}

void BM_OpenCvRemap4kBilinear(benchmark::State& state) {
    cv::Mat in(static_cast<int>(kH), static_cast<int>(kW), CV_8UC4), out;
    cv::randu(in, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat map_x(in.size(), CV_32F), map_y(in.size(), CV_32F);
    for (int y = 0; y < in.rows; ++y) {
        for (int x = 0; x < in.cols; ++x) {
            // A gentle barrel warp, so the taps are not on the pixel grid.
            const float u = (x - 1920.0f) / 1920.0f, v = (y - 1080.0f) / 1920.0f;
            const float k = 1.0f + 0.05f * (u * u + v * v);
            map_x.at<float>(y, x) = 1920.0f + u * k * 1900.0f;
            map_y.at<float>(y, x) = 1080.0f + v * k * 1900.0f;
        }
    }
    for (auto _ : state) {
        cv::remap(in, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kW * kH));
}

BENCHMARK(BM_ProcessPixels4kBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvRemap4kBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kBilinearRollingShutter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kLanczos4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kViewTurnedAway)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kBilinearOpenCl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kBilinearRollingShutterOpenCl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kLanczos4OpenCl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kBilinearWgpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixels4kLanczos4Wgpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WgpuCreation4kBilinear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadBackRowCopy4kRgbaf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackSingleCopy4kRgbaf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenClCreation4kBilinear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenClCreation4kLanczos4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
