// EWA at the frame's borders on every engine. The edge rules only move where a pixel is
// sampled: its footprint is that of the mapping, which here is a turn and a reduction by 1.5,
// the same everywhere. So every output pixel must be the elliptical average at its (clamped or
// folded) position with that one Jacobian, as the CPU sampler computes it on its own; a
// Jacobian taken after the edge rule (0, or 100 where the rounding turns within the step) blurs
// the border pixels or averages them over the whole frame. Edge repeat, edge mirror, and a
// radial limit that ends the mapped area inside the output, where a pixel's neighbour has no
// position: the CPU path, the OpenCL program and the WebGPU shader. Random clips at the borders
// then hold the GPU engines to the CPU path.
#include "render_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/stabilization/cpu_undistort/ewa.hpp"
#include "vantorix_core/stabilization/cpu_undistort/mapping.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "wgpu_support.hpp"

#if VANTORIX_HAS_WEBGPU
#include "vantorix_core/gpu/wgpu.hpp"
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace cu = st::cpu_undistort;
namespace gpu = vantorix_core::gpu;
using vantorix_core::DistortionModel;
using IK = st::InterpolationKind;

constexpr int kW = 40;
constexpr int kH = 28;
constexpr float kScale = 1.5f;        // input pixels per output pixel
constexpr float kTurn = 0.17453292f;  // 10 degrees
// As the differential tests: 2 of 255 on every channel of all pixels but two.
constexpr float kTolerance = 2.0f / 255.0f;
constexpr std::size_t kOutliers = 2;

struct Case {
    const char* name;
    std::int32_t background_mode;
    float r_limit;
    IK interpolation;
};

// 32-bit float frames: a checkerboard of 2-pixel cells in each channel, offset per channel, so
// that a blurred footprint stands out against the right one.
struct Frame {
    st::KernelParams k;
    std::vector<st::MatrixRow> rows;
    std::vector<std::uint8_t> in;
    gpu::FrameBuffers buffers;

    explicit Frame(const Case& c) : in(static_cast<std::size_t>(kW * kH * 16)) {
        k.width = k.output_width = kW;
        k.height = k.output_height = kH;
        k.stride = k.output_stride = kW * 16;
        k.interpolation = static_cast<std::int32_t>(c.interpolation);
        k.background_mode = c.background_mode;
        k.bytes_per_pixel = 16;
        k.pix_element_count = 4;
        const float f = 30.0f;
        k.f = {f, f};
        k.c = {kW / 2.0f, kH / 2.0f};
        k.fov = 1.0f;
        k.lens_correction_amount = 1.0f;
        k.light_refraction_coefficient = 1.0f;
        k.r_limit = c.r_limit;
        k.source_rect = k.output_rect = {0, 0, kW, kH};
        k.safe_area_rect = {-100.0f, -100.0f, 1000.0f, 1000.0f};
        k.max_pixel_value = st::PixelFormat<st::RGBAf>::kMaxPixelValue;
        k.pixel_value_limit = st::PixelFormat<st::RGBAf>::kPixelValueLimit;
        k.background = {0.2f, 0.4f, 0.6f, 1.0f};
        k.canvas_scale = 1.0f;
        const auto ewa = st::ewa_coefficients(c.interpolation);
        k.ewa_coeffs_p = ewa.p;
        k.ewa_coeffs_q = ewa.q;
        k.matrix_count = 1;
        // A pinhole: the input position is c + J (p - c), J = kScale × the turn.
        const float a = kScale * std::cos(kTurn), b = kScale * std::sin(kTurn);
        rows.push_back({a / f, -b / f, (-a * k.c.x + b * k.c.y) / f, b / f, a / f, (-b * k.c.x - a * k.c.y) / f, 0.0f, 0.0f,
                        1.0f, 0, 0, 0, 0, 0});
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                cu::Float4 v;
                for (int ch = 0; ch < 4; ++ch) v[ch] = ((x + ch) / 2 + y / 2) % 2 == 0 ? 0.15f : 0.85f;
                std::memcpy(in.data() + (y * kW + x) * 16, v.data(), 16);
            }
        }
        buffers.input.size = buffers.output.size = {kW, kH, kW * 16};
        buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    }

    // The elliptical average at each pixel's position with the mapping's own Jacobian.
    std::vector<float> expected() const {
        const float a = kScale * std::cos(kTurn), b = kScale * std::sin(kTurn);
        const cu::Jacobian jacobian{a, -b, b, a};
        const cu::Float4 background{k.background.x, k.background.y, k.background.z, k.background.w};
        std::vector<float> out(static_cast<std::size_t>(kW * kH * 4));
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const auto uv = cu::undistort_coord({float(x), float(y)}, k, rows, DistortionModel::OpenCVStandard,
                                                    std::nullopt, k.r_limit * k.r_limit, {}, cu::output_centre(k),
                                                    cu::output_focal_length(k));
                const cu::Float4 v =
                    uv ? cu::sample_input_at<cu::RGBAf, cu::SamplingFamily::Ewa>(*uv, jacobian, in, k, background) : background;
                std::memcpy(out.data() + (y * kW + x) * 4, v.data(), 16);
            }
        }
        return out;
    }
};

// The largest difference to the expected frame over all pixels but the worst few.
float difference(const std::vector<std::uint8_t>& rendered, const std::vector<float>& expected, std::string* where) {
    std::vector<std::pair<float, int>> per_pixel;
    for (int i = 0; i < kW * kH; ++i) {
        float worst = 0.0f;
        for (int ch = 0; ch < 4; ++ch) {
            float v;
            std::memcpy(&v, rendered.data() + i * 16 + ch * 4, 4);
            const float d = std::fabs(v - expected[static_cast<std::size_t>(i * 4 + ch)]);
            worst = std::isnan(d) ? 1e9f : std::max(worst, d);
        }
        per_pixel.emplace_back(worst, i);
    }
    std::sort(per_pixel.begin(), per_pixel.end());
    const auto& [value, at] = per_pixel[per_pixel.size() - 1 - kOutliers];
    *where = "(" + std::to_string(at % kW) + ", " + std::to_string(at / kW) + ")";
    return value;
}

const Case kCases[] = {
    {"edge repeat, mitchell", 1, 0.0f, IK::Mitchell},
    {"edge mirror, robidoux sharp", 2, 0.0f, IK::RobidouxSharp},
    {"radial limit, catmull-rom", 0, 0.55f, IK::CatmullRom},
};

// Runs each case through `render` (which fills the output) against the expected frame.
void check_engine(const std::function<bool(Frame&)>& render) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Frame frame(c);
        std::vector<std::uint8_t> out(frame.in.size(), 0x5A);
        frame.buffers.output.data = gpu::FrameBufferKind::Cpu{out};
        ASSERT_TRUE(render(frame));
        std::string where;
        EXPECT_LE(difference(out, frame.expected(), &where), kTolerance) << "at " << where;
    }
}

TEST(EwaBorders, CpuPath) {
    check_engine([](Frame& f) {
        return cu::undistort_frame<cu::RGBAf, cu::SamplingFamily::Ewa>(f.buffers, f.k, DistortionModel::OpenCVStandard,
                                                                        std::nullopt, f.rows, {}, {});
    });
}

TEST(EwaBorders, OpenClProgram) {
    GPU_TEST_REQUIRE_DEVICE();
    const gpu_test::AdmitCpuDevices admit;
    check_engine([](Frame& f) {
        const gpu::BackendInputs inputs{f.k, DistortionModel::OpenCVStandard, DistortionModel::NoDigitalLens, f.buffers, 0};
        auto backend = gpu::create_opencl_backend(inputs, st::PixelFormat<st::RGBAf>::kOpenCl);
        EXPECT_TRUE(backend) << backend.error().debug_text();
        if (!backend) return false;
        const auto run = (*backend)->undistort_frame(f.buffers, gpu::FrameData{f.k, f.rows, {}, {}});
        EXPECT_TRUE(run) << run.error().debug_text();
        return static_cast<bool>(run);
    });
}

#if VANTORIX_HAS_WEBGPU
TEST(EwaBorders, WebGpuShader) {
    GPU_TEST_REQUIRE_WGPU();
    const gpu_test::AdmitCpuAdapters admit;
    check_engine([](Frame& f) {
        const gpu::BackendInputs inputs{f.k, DistortionModel::OpenCVStandard, DistortionModel::NoDigitalLens, f.buffers, 0};
        auto backend = gpu::create_wgpu_backend(inputs, st::PixelFormat<st::RGBAf>::kWgpu);
        EXPECT_TRUE(backend) << backend.error().debug_text();
        if (!backend) return false;
        const auto run = (*backend)->undistort_frame(f.buffers, gpu::FrameData{f.k, f.rows, {}, {}});
        EXPECT_TRUE(run) << run.error().debug_text();
        return static_cast<bool>(run);
    });
}
#endif

// Random clips rendered through the frame entry, zoomed out past the input's edges with an
// elliptical filter and an edge rule: each GPU engine within the differential tolerance of the
// CPU path. Where a footprint blew up at a border, the last bits in which the engines' sines
// and square roots differ decided over averages of the whole frame.
std::vector<gpu_test::ClipSettings> random_border_clips() {
    struct Lens {
        const char* model;
        std::vector<double> k;
    };
    const Lens lenses[] = {
        {"opencv_fisheye", {0.05, -0.01, 0.006, -0.001}},
        {"opencv_standard", {-0.1, 0.01, 0.001, -0.001, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        {"poly3", {-0.05}},
        {"poly5", {-0.05, 0.01}},
        {"ptlens", {0.01, -0.02, 0.01}},
        {"insta360", {0.05, 0.01, 0.0, 0.001, 0.001, 0.3}},
        {"sony", {1.0, 0.0, -0.05, 0.0, 0.0, 0.0, 1.0, 1.0}},
    };
    std::mt19937 rng(2065);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const auto in = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    std::vector<gpu_test::ClipSettings> clips;
    // Every filter and every edge rule (margin with feather among them) appears.
    int n = 0;
    for (const Lens& lens : lenses) {
        gpu_test::ClipSettings c;
        c.width = 48;
        c.height = 36;
        c.model = lens.model;
        c.coefficients = lens.k;
        for (double& k : c.coefficients) k *= in(0.5, 1.5);
        c.interpolation = static_cast<IK>(10 + n % 4);
        c.background_mode = static_cast<std::uint8_t>(1 + n % 3);
        ++n;
        c.fov = in(1.2, 1.7);
        c.readout_ms = pick(2) == 0 ? 0.0 : 20.0;
        c.lens_correction_amount = pick(3) == 0 ? 0.6 : 1.0;
        clips.push_back(c);
    }
    return clips;
}

// Each clip's frame on the engine the environment leaves, against the CPU path's.
void sweep(const char* engine) {
    using vbase_test::ScopedEnv;
    constexpr std::int64_t kTime = 400'000;
    for (const gpu_test::ClipSettings& c : random_border_clips()) {
        SCOPED_TRACE(::testing::Message() << c.model << ", interpolation " << static_cast<int>(c.interpolation) << ", mode "
                                          << int(c.background_mode) << ", fov " << c.fov << ", readout " << c.readout_ms
                                          << ", correction " << c.lens_correction_amount);
        st::cached_opencl().clear();
        st::cached_wgpu().clear();
        gpu_test::Frames<st::RGBAf> f(c.width, c.height);
        auto manager = gpu_test::make_manager(c);
        const auto run = manager->process_pixels<st::RGBAf>(kTime, f.buffers);
        ASSERT_TRUE(run) << run.error().debug_text();
        ASSERT_EQ(run->backend, engine);
        const std::vector<std::uint8_t> rendered = f.out;
        std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
        {
            const ScopedEnv no_opencl("NO_OPENCL", "1");
            const ScopedEnv no_wgpu("NO_WGPU", "1");
            st::cached_opencl().clear();
            st::cached_wgpu().clear();
            manager->stabilization->write()->back_end_state = st::BackEndState::none();
            const auto cpu = manager->process_pixels<st::RGBAf>(kTime, f.buffers);
            ASSERT_TRUE(cpu && cpu->backend == "CPU");
        }
        float worst = 0.0f;
        EXPECT_LE(gpu_test::difference(f, rendered, f.out, kOutliers, &worst), 2.0f) << "worst " << worst;
    }
    st::cached_opencl().clear();
    st::cached_wgpu().clear();
}

TEST(EwaBorders, RandomClipsOnOpenClAsOnTheCpu) {
    GPU_TEST_REQUIRE_DEVICE();
    const gpu_test::AdmitCpuDevices admit;
    sweep("OpenCL");
}

#if VANTORIX_HAS_WEBGPU
TEST(EwaBorders, RandomClipsOnWebGpuAsOnTheCpu) {
    GPU_TEST_REQUIRE_WGPU();
    const vbase_test::ScopedEnv no_opencl("NO_OPENCL", "1");
    const gpu_test::AdmitCpuAdapters admit;
    sweep("wgpu");
}
#endif

}  // namespace
