// Frames through the WebGPU back end on the machine's Vulkan CPU device (lavapipe), against
// the CPU path at the same sample positions.
//
// The texture form samples at pixel centres (column + 0.5, row + 0.5), the CPU path at whole
// numbers, so the reference is the CPU path run on the very frame data the back end was given
// with the output translation moved by half a pixel: the two then map every output pixel
// through the same input position. The buffer form samples at whole numbers and is compared
// with the unshifted CPU path.
//
// Tolerance: 3 of 255 on every channel of every pixel but a handful. The device's sin, cos,
// tan, atan and sqrt may differ from the C library's in the last bits and WGSL rounds phase
// ties to even; a position moves by about 1e-4 pixel, which changes a 1/32-pixel tap phase
// only on a phase boundary (about 1 of 255 on this texture), and an integer or half-float
// store may round it one step further. The few pixels allowed beyond that sit at the edge of
// the lens's range, where 1e-4 pixel decides whether a position exists at all.
#include "render_support.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort.hpp"
#include "vbase/log.hpp"
#include "wgpu_support.hpp"

#include <cstring>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
using IK = st::InterpolationKind;
using vantorix_core::lens_profile::DistortionModel;

constexpr float kTolerance = 3.0f;
constexpr std::size_t kOutliers = 4;
constexpr std::int64_t kTime = 400'000;

// What a frame run was given, kept for the reference rendering.
struct Recorded {
    st::KernelParams params;
    std::vector<st::MatrixRow> matrices;
    std::vector<float> mesh;
    DistortionModel::Id lens_model = DistortionModel::Id::OpenCVFisheye;
    DistortionModel::Id digital_lens = DistortionModel::Id::NoDigitalLens;
    gpu::WgpuBackend* inner = nullptr;
};

// The real back end, recording each frame's data before it renders.
struct RecordingBackend final : gpu::WgpuBackend {
    std::unique_ptr<gpu::WgpuBackend> real;
    Recorded* record;
    vbase::Result<void, gpu::WgpuFrameError> undistort_frame(gpu::FrameBuffers& buffers, const gpu::FrameData& frame) override {
        record->params = frame.params;
        record->matrices.assign(frame.matrices.begin(), frame.matrices.end());
        record->mesh.assign(frame.mesh.begin(), frame.mesh.end());
        return real->undistort_frame(buffers, frame);
    }
};

st::ScopedBackendCreators recording(Recorded& record, bool buffer_form) {
    st::BackendCreators creators;
    creators.wgpu = [&record, buffer_form](const gpu::BackendInputs& inputs, const gpu::WgpuCreationValues& values)
        -> vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError> {
        VTRY(auto real, gpu::wgpu::detail::create_backend(inputs, values, {.cpu_as_buffers = buffer_form, .extra_program_text = {}}));
        record.lens_model = inputs.lens_model;
        record.digital_lens = inputs.digital_lens;
        auto wrapper = std::make_unique<RecordingBackend>();
        record.inner = real.get();
        wrapper->real = std::move(real);
        wrapper->record = &record;
        return std::unique_ptr<gpu::WgpuBackend>(std::move(wrapper));
    };
    return st::ScopedBackendCreators(std::move(creators));
}

// The CPU path on the recorded frame data, its output positions moved by `shift` pixels.
template <typename Pixel>
void render_reference(const Recorded& r, gpu::FrameBuffers& buffers, st::InterpolationKind interpolation, float shift) {
    st::KernelParams k = r.params;
    st::set_pixel_constants<Pixel>(k, st::BackEndState::Kind::None);
    k.translation2d.x += shift;
    k.translation2d.y += shift;
    namespace cu = st::cpu_undistort;
    const std::optional<DistortionModel::Id> digital =
        r.digital_lens == DistortionModel::Id::NoDigitalLens ? std::nullopt : std::optional(r.digital_lens);
    bool ok = false;
    switch (cu::sampling_family(interpolation)) {
        case cu::SamplingFamily::Bilinear:
            ok = cu::undistort_frame<Pixel, cu::SamplingFamily::Bilinear>(buffers, k, r.lens_model, digital, r.matrices, {}, r.mesh);
            break;
        case cu::SamplingFamily::Bicubic:
            ok = cu::undistort_frame<Pixel, cu::SamplingFamily::Bicubic>(buffers, k, r.lens_model, digital, r.matrices, {}, r.mesh);
            break;
        case cu::SamplingFamily::Lanczos4:
            ok = cu::undistort_frame<Pixel, cu::SamplingFamily::Lanczos4>(buffers, k, r.lens_model, digital, r.matrices, {}, r.mesh);
            break;
        case cu::SamplingFamily::Ewa:
            ok = cu::undistort_frame<Pixel, cu::SamplingFamily::Ewa>(buffers, k, r.lens_model, digital, r.matrices, {}, r.mesh);
            break;
    }
    ASSERT_TRUE(ok);
}

class WgpuRender : public ::testing::Test {
protected:
    void SetUp() override { GPU_TEST_REQUIRE_WGPU(); }
    void TearDown() override { st::cached_wgpu().clear(); }
    const ScopedEnv no_opencl_{"NO_OPENCL", "1"};
    const AdmitCpuAdapters admit_;
};

template <typename Pixel>
void compare(const ClipSettings& clip, bool buffer_form = false) {
    Frames<Pixel> f(clip.width, clip.height);
    auto manager = make_manager(clip);
    Recorded record;
    const auto scoped = recording(record, buffer_form);
    const auto run = manager->process_pixels<Pixel>(kTime, f.buffers);
    ASSERT_TRUE(run) << run.error().debug_text();
    ASSERT_EQ(run->backend, "wgpu");
    const std::vector<std::uint8_t> from_wgpu = f.out;
    std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
    render_reference<Pixel>(record, f.buffers, clip.interpolation, buffer_form ? 0.0f : 0.5f);
    float worst = 0.0f;
    EXPECT_LE(difference(f, from_wgpu, f.out, kOutliers, &worst), kTolerance) << "worst " << worst;
    std::size_t untouched = 0;
    for (const std::uint8_t byte : from_wgpu) untouched += byte == 0x5A;
    EXPECT_LT(untouched, from_wgpu.size() / 2);
}

ClipSettings clip(IK interpolation, std::string model = "opencv_fisheye", std::vector<double> k = {0.02, 0.01, 0.0, 0.0}) {
    ClipSettings s;
    s.interpolation = interpolation;
    s.model = std::move(model);
    s.coefficients = std::move(k);
    return s;
}

TEST_F(WgpuRender, Rgba8UnormEveryInterpolation) {
    for (const IK i : {IK::Bilinear, IK::Bicubic, IK::Lanczos4, IK::RobidouxSharp}) {
        SCOPED_TRACE(static_cast<int>(i));
        compare<st::RGBA8>(clip(i));
    }
}

TEST_F(WgpuRender, Rgba16UintEveryInterpolation) {
    for (const IK i : {IK::Bilinear, IK::Bicubic, IK::Lanczos4, IK::Mitchell}) {
        SCOPED_TRACE(static_cast<int>(i));
        compare<st::RGBA16>(clip(i));
    }
}

TEST_F(WgpuRender, Rgba16FloatEveryInterpolation) {
    for (const IK i : {IK::Bilinear, IK::Bicubic, IK::Lanczos4, IK::CatmullRom}) {
        SCOPED_TRACE(static_cast<int>(i));
        compare<st::RGBAf16>(clip(i));
    }
}

TEST_F(WgpuRender, Rgba32FloatEveryInterpolation) {
    for (const IK i : {IK::Bilinear, IK::Bicubic, IK::Lanczos4, IK::Robidoux}) {
        SCOPED_TRACE(static_cast<int>(i));
        compare<st::RGBAf>(clip(i));
    }
}

TEST_F(WgpuRender, LensModelsPartialCorrectionAndRollingShutter) {
    struct Case {
        const char* name;
        ClipSettings clip;
    };
    ClipSettings sony = clip(IK::Bilinear, "sony", {0.01, 0.001, 0.0, 0.0, 0.0, 0.0});
    ClipSettings partial = clip(IK::Bilinear);
    partial.lens_correction_amount = 0.6;
    ClipSettings rolling = clip(IK::Bicubic);
    rolling.readout_ms = 20.0;
    for (const Case& c : {Case{"sony", sony}, Case{"fisheye partial correction", partial},
                          Case{"fisheye rolling shutter", rolling}}) {
        SCOPED_TRACE(c.name);
        compare<st::RGBAf>(c.clip);
    }
}

TEST_F(WgpuRender, BufferFormEqualsTheCpuPathAtWholeNumbers) {
    for (const IK i : {IK::Bilinear, IK::Lanczos4, IK::RobidouxSharp}) {
        SCOPED_TRACE(static_cast<int>(i));
        // Even sizes: the core's output size of an odd frame is a column and a row smaller
        // than the buffer, and the compute form writes only the output size.
        ClipSettings c = clip(i);
        c.width = 64;
        c.height = 48;
        compare<st::RGBAf>(c, true);
    }
}

// Output widths whose read-back rows are padded (1000 pixels of 4 bytes: 4000 bytes, padded
// to 4096) and not (1024 pixels); the host buffer is longer than the frame, and its bytes
// past stride × height keep their value.
TEST_F(WgpuRender, ReadBackRowCopyAndSingleCopyLeaveTheTailAlone) {
    for (const std::uint64_t width : {1000u, 1024u}) {
        SCOPED_TRACE(width);
        ClipSettings c = clip(IK::Bilinear);
        c.width = width;
        c.height = 40;
        Frames<st::RGBA8> f(c.width, c.height);
        std::vector<std::uint8_t> longer(f.out.size() + 333, 0x5A);
        f.buffers.output.data = gpu::FrameBufferKind::Cpu{longer};
        auto manager = make_manager(c);
        Recorded record;
        const auto scoped = recording(record, false);
        const auto run = manager->process_pixels<st::RGBA8>(kTime, f.buffers);
        ASSERT_TRUE(run) << run.error().debug_text();
        ASSERT_EQ(run->backend, "wgpu");
        const auto figures = gpu::wgpu::detail::figures_of(*record.inner);
        ASSERT_TRUE(figures);
        EXPECT_EQ(figures->padded_row_pitch, 4096u);
        for (std::size_t i = f.out.size(); i < longer.size(); ++i) ASSERT_EQ(longer[i], 0x5A) << i;
        const std::vector<std::uint8_t> from_wgpu(longer.begin(), longer.begin() + static_cast<std::ptrdiff_t>(f.out.size()));
        render_reference<st::RGBA8>(record, f.buffers = [&] {
            gpu::FrameBuffers b = f.buffers;
            b.output.data = gpu::FrameBufferKind::Cpu{f.out};
            return b;
        }(), c.interpolation, 0.5f);
        // Wider tolerance: these frames reach 500 pixels from the lens centre, where the
        // device's last-bit differences move a position by about 0.05 pixel (up to 2 of 255 on
        // this texture), and the 8-bit target rounds where the CPU store may not.
        float worst = 0.0f;
        EXPECT_LE(difference(f, from_wgpu, f.out, kOutliers, &worst), 8.0f) << "worst " << worst;
    }
}

// A back end built for one frame, driven directly with changed frame data.
struct DirectFrame {
    Frames<st::RGBAf> f;
    std::unique_ptr<CoreManager> manager;
    Recorded record;
    std::vector<std::uint8_t> first;

    DirectFrame(std::uint64_t width, std::uint64_t height, bool buffer_form) : f(width, height) {
        ClipSettings c = clip(IK::Bilinear);
        c.width = width;
        c.height = height;
        manager = make_manager(c);
        const auto scoped = recording(record, buffer_form);
        const auto run = manager->process_pixels<st::RGBAf>(kTime, f.buffers);
        EXPECT_TRUE(run && run->backend == "wgpu");
        first = f.out;
    }
    vbase::Result<void, gpu::WgpuFrameError> again(const st::KernelParams& params, std::span<const std::uint8_t> drawing = {}) {
        std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
        const gpu::FrameData data{.params = params, .matrices = record.matrices, .mesh = record.mesh, .drawing = drawing};
        return record.inner->undistort_frame(f.buffers, data);
    }
    float channel(std::uint64_t x, std::uint64_t y, int c) const {
        float v;
        std::memcpy(&v, f.out.data() + y * f.stride + x * 16 + 4 * static_cast<std::uint64_t>(c), 4);
        return v;
    }
};

TEST_F(WgpuRender, ComputeDispatchCoversAWidthThatIsNoMultipleOfEight) {
    // 1366 columns: 171 work groups cover 1368, and the two past the frame write nothing, so
    // the next row's first pixels and the bytes after the last row are the frame's own.
    DirectFrame d(1366, 8, true);
    const auto figures = gpu::wgpu::detail::figures_of(*d.record.inner);
    ASSERT_TRUE(figures && figures->buffer_form);
    std::vector<std::uint8_t> reference = d.f.out;
    std::fill(d.f.out.begin(), d.f.out.end(), std::uint8_t{0x5A});
    render_reference<st::RGBAf>(d.record, d.f.buffers, IK::Bilinear, 0.0f);
    float worst = 0.0f;
    EXPECT_LE(difference(d.f, reference, d.f.out, kOutliers, &worst), kTolerance) << "worst " << worst;
}

TEST_F(WgpuRender, FillFlagIsReadFromTheFrameNotTheBuiltConstants) {
    DirectFrame d(64, 32, false);
    st::KernelParams k = d.record.params;
    ASSERT_EQ(k.flags & 4, 0);
    k.flags |= 4;
    k.background = {0.25f, 0.5f, 0.75f, 1.0f};
    ASSERT_TRUE(d.again(k));
    for (std::uint64_t y = 0; y < 32; ++y) {
        for (std::uint64_t x = 0; x < 64; ++x) {
            ASSERT_FLOAT_EQ(d.channel(x, y, 0), 0.25f * k.max_pixel_value) << x << "," << y;
            ASSERT_FLOAT_EQ(d.channel(x, y, 2), 0.75f * k.max_pixel_value) << x << "," << y;
        }
    }
}

TEST_F(WgpuRender, OutputRectIsIgnoredWithoutItsFlag) {
    DirectFrame d(64, 32, false);
    st::KernelParams k = d.record.params;
    ASSERT_EQ(k.flags & 64, 0);
    k.output_rect = {10, 5, 20, 10};
    ASSERT_TRUE(d.again(k));
    EXPECT_EQ(d.f.out, d.first);
}

TEST_F(WgpuRender, OverlayCellFiveIsByteOneOfWordOne) {
    Frames<st::RGBAf> f(64, 32);
    ClipSettings c = clip(IK::Bilinear);
    c.width = 64;
    c.height = 32;
    auto manager = make_manager(c);
    Recorded record;
    // The overlay is compiled in when the frame's flags ask for it at creation.
    st::BackendCreators creators;
    creators.wgpu = [&record](const gpu::BackendInputs& inputs, const gpu::WgpuCreationValues& values)
        -> vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError> {
        st::KernelParams k = inputs.params;
        k.flags |= st::kernel_flags::kDrawingEnabled;
        const gpu::BackendInputs with_drawing{k, inputs.lens_model, inputs.digital_lens, inputs.buffers, 64 * 32};
        VTRY(auto real, gpu::wgpu::detail::create_backend(with_drawing, values, {}));
        auto wrapper = std::make_unique<RecordingBackend>();
        record.inner = real.get();
        wrapper->real = std::move(real);
        wrapper->record = &record;
        return std::unique_ptr<gpu::WgpuBackend>(std::move(wrapper));
    };
    const st::ScopedBackendCreators scoped(std::move(creators));
    ASSERT_TRUE(manager->process_pixels<st::RGBAf>(kTime, f.buffers));
    const auto figures = gpu::wgpu::detail::figures_of(*record.inner);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->drawing_size, 64u * 32u);
    st::KernelParams k = record.params;
    k.flags |= st::kernel_flags::kDrawingEnabled;
    k.canvas_scale = 1.0f;
    // Cell 5, pixel (5, 0): colour 1 (red), opacity 1, stage 1 (the output).
    std::vector<std::uint8_t> drawing(64 * 32, 0);
    drawing[5] = (1 << 3) | (0 << 1) | 1;
    std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
    const gpu::FrameData data{.params = k, .matrices = record.matrices, .mesh = record.mesh, .drawing = drawing};
    ASSERT_TRUE(record.inner->undistort_frame(f.buffers, data));
    const auto at = [&](std::uint64_t x, int ch) {
        float v;
        std::memcpy(&v, f.out.data() + x * 16 + 4 * static_cast<std::uint64_t>(ch), 4);
        return v;
    };
    EXPECT_FLOAT_EQ(at(5, 0), 255.0f * k.max_pixel_value);
    EXPECT_FLOAT_EQ(at(5, 1), 0.0f);
    EXPECT_FLOAT_EQ(at(5, 3), 255.0f * k.max_pixel_value);
    EXPECT_NE(at(4, 0), 255.0f * k.max_pixel_value);
    EXPECT_NE(at(6, 0), 255.0f * k.max_pixel_value);
}

TEST_F(WgpuRender, FramesOfOtherSizesAreRefusedAndRenderOnTheCpu) {
    DirectFrame d(64, 32, false);
    // One row fewer on the same back end: refused before anything is recorded.
    gpu::FrameBuffers shorter = d.f.buffers;
    shorter.input.size.height = 31;
    const gpu::FrameData data{.params = d.record.params, .matrices = d.record.matrices, .mesh = d.record.mesh, .drawing = {}};
    vbase::log::ScopedCapture capture;
    const auto run = d.record.inner->undistort_frame(shorter, data);
    ASSERT_FALSE(run);
    EXPECT_EQ(capture.find(fmt::format("Buffer size mismatch! {} vs {}", 64 * 16 * 32, 64 * 16 * 31)).size(), 1u);
    // More matrix rows than the buffer holds, and a mesh of 1025 values.
    std::vector<st::MatrixRow> rows(static_cast<std::size_t>(d.record.params.height) + 1, d.record.matrices.front());
    EXPECT_FALSE(d.record.inner->undistort_frame(
        d.f.buffers, gpu::FrameData{.params = d.record.params, .matrices = rows, .mesh = d.record.mesh, .drawing = {}}));
    std::vector<float> mesh(1025, 0.0f);
    EXPECT_FALSE(d.record.inner->undistort_frame(
        d.f.buffers, gpu::FrameData{.params = d.record.params, .matrices = d.record.matrices, .mesh = mesh, .drawing = {}}));
    EXPECT_EQ(capture.find("Buffer size mismatch buf_mesh_data! 4096 vs 4100").size(), 1u);
}

}  // namespace
