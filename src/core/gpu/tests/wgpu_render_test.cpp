// Frames through the WebGPU back end on the machine's Vulkan CPU device (lavapipe), against
// the CPU path run on the very frame data the back end was given: both forms sample at the
// whole-number positions and store 8-bit values as the CPU path does, so a clip looks the same
// whatever engine renders it, also when a failed device hands it to the CPU mid-run.
//
// Tolerance, as for the OpenCL frames: 2 of 255 on every channel of every pixel but two. The
// device's sin, cos, tan, atan and sqrt may differ from the C library's in the last bits, so
// a position moves by about 1e-4 pixel. That changes a 1/32-pixel tap phase only where the
// position lies on a phase boundary; the texture changes by at most about 30 of 255 from one
// pixel to the next, so such a pixel moves by about 1 of 255, and an integer or half-float
// store may round it one step further. At the frame's edge, where a tap reads the black
// background, one phase step is up to 1/32 of the picture's value (about 6 of 255): the two
// pixels allowed beyond the tolerance are such edge pixels, or sit where 1e-4 pixel decides
// whether a position exists at all. On lavapipe these cases differ by at most 1 of 255
// elsewhere.
#include "render_support.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort.hpp"
#include "vbase/log.hpp"
#include "wgpu_support.hpp"

#if VANTORIX_HAS_WEBGPU
#include "fake_cuda_driver.hpp"
#include "vantorix_core/gpu/wgpu_interop.hpp"
#endif

#include <cstring>
#include <functional>
#include <map>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
using IK = st::InterpolationKind;
using vantorix_core::lens_profile::DistortionModel;

constexpr float kTolerance = 2.0f;
constexpr std::size_t kOutliers = 2;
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

st::ScopedBackendCreators recording(Recorded& record, gpu::wgpu::detail::CreationOptions options) {
    st::BackendCreators creators;
    creators.wgpu = [&record, options](const gpu::BackendInputs& inputs, const gpu::WgpuCreationValues& values)
        -> vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError> {
        VTRY(auto real, gpu::wgpu::detail::create_backend(inputs, values, options));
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

st::ScopedBackendCreators recording(Recorded& record, bool buffer_form) {
    return recording(record, {.cpu_as_buffers = buffer_form, .extra_program_text = {}, .import_device = {}});
}

// The CPU path on the recorded frame data.
template <typename Pixel>
void render_reference(const Recorded& r, gpu::FrameBuffers& buffers, st::InterpolationKind interpolation) {
    st::KernelParams k = r.params;
    st::set_pixel_constants<Pixel>(k, st::BackEndState::Kind::None);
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
void compare(const ClipSettings& clip, bool buffer_form = false,
             const std::function<void(gpu::FrameBuffers&)>& adjust = {}, std::uint64_t row_padding = 0) {
    // A back end cached for an earlier case of the same key would render without being
    // recorded.
    st::cached_wgpu().clear();
    Frames<Pixel> f(clip.width, clip.height, row_padding);
    if (adjust) adjust(f.buffers);
    auto manager = make_manager(clip);
    Recorded record;
    const auto scoped = recording(record, buffer_form);
    const auto run = manager->process_pixels<Pixel>(kTime, f.buffers);
    ASSERT_TRUE(run) << run.error().debug_text();
    ASSERT_EQ(run->backend, "wgpu");
    const std::vector<std::uint8_t> from_wgpu = f.out;
    std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
    render_reference<Pixel>(record, f.buffers, clip.interpolation);
    // Outside the output rectangle and in the rows' padding the host's bytes stay, as on the CPU
    // path.
    const gpu::FrameBufferRect rect = f.buffers.output.rect.value_or(gpu::FrameBufferRect{0, 0, f.width, f.height});
    std::size_t written_outside = 0;
    for (std::size_t i = 0; i < from_wgpu.size(); ++i) {
        const std::uint64_t y = i / f.stride, byte = i % f.stride, x = byte / Pixel::kBytesPerPixel;
        const bool inside = byte < f.width * Pixel::kBytesPerPixel && x >= rect.x && x < rect.x + rect.w && y >= rect.y &&
                            y < rect.y + rect.h;
        if (!inside) written_outside += from_wgpu[i] != 0x5A;
    }
    EXPECT_EQ(written_outside, 0u);
    float worst = 0.0f;
    EXPECT_LE(difference(f, from_wgpu, f.out, kOutliers, &worst), kTolerance) << "worst " << worst;
    std::size_t untouched = 0;
    for (const std::uint8_t byte : from_wgpu) untouched += byte == 0x5A;
    EXPECT_LT(untouched, from_wgpu.size() / 2);
    // No background-only frame: most pixels took input (the texture's alpha is never 0).
    std::size_t picture = 0;
    for (std::uint64_t y = 0; y < f.height; ++y) {
        for (std::uint64_t x = 0; x < f.width; ++x) picture += f.out_at(f.out, x, y, 3) > 1.0f;
    }
    EXPECT_GT(picture, f.width * f.height / 2);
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

// Every lens model and digital lens, partial correction and rolling shutter, alone and
// together; one test each, so that their pipelines build in parallel.
struct LensCase {
    const char* name;
    ClipSettings clip;
    std::function<void(gpu::FrameBuffers&)> adjust = {};
};

std::vector<LensCase> lens_cases() {
    const std::vector<double> sony_k = {1.0, 0.0, -0.05, 0.0, 0.0, 0.0, 1.0, 1.0};
    const auto with = [](ClipSettings c, auto change) {
        change(c);
        return c;
    };
    return {
        {"opencv_standard", clip(IK::Bilinear, "opencv_standard", {-0.1, 0.01, 0.001, -0.001, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0})},
        {"poly3", clip(IK::Bilinear, "poly3", {-0.05})},
        {"poly5", clip(IK::Bilinear, "poly5", {-0.05, 0.01})},
        {"ptlens", clip(IK::Bilinear, "ptlens", {0.01, -0.02, 0.01})},
        {"insta360", clip(IK::Bilinear, "insta360", {0.05, 0.01, 0.0, 0.001, 0.001, 0.3})},
        {"sony", clip(IK::Bilinear, "sony", sony_k)},
        {"sony_partial_correction",
         with(clip(IK::Bilinear, "sony", sony_k), [](ClipSettings& c) { c.lens_correction_amount = 0.6; })},
        {"fisheye_partial_correction", with(clip(IK::Bilinear), [](ClipSettings& c) { c.lens_correction_amount = 0.6; })},
        {"fisheye_rolling_shutter", with(clip(IK::Bicubic), [](ClipSettings& c) { c.readout_ms = 20.0; })},
        {"gopro_superview", with(clip(IK::Bilinear), [](ClipSettings& c) { c.digital_lens = "gopro_superview"; })},
        {"gopro6_superview", with(clip(IK::Bilinear), [](ClipSettings& c) { c.digital_lens = "gopro6_superview"; })},
        {"gopro_hyperview", with(clip(IK::Bilinear), [](ClipSettings& c) { c.digital_lens = "gopro_hyperview"; })},
        {"digital_stretch", with(clip(IK::Bilinear),
                                 [](ClipSettings& c) {
                                     c.digital_lens = "digital_stretch";
                                     c.digital_lens_params = {0.75, 1.0, 0.0, 0.0};
                                 })},
        {"poly3_superview_rolling_shutter", with(clip(IK::Bilinear, "poly3", {-0.05}),
                                                 [](ClipSettings& c) {
                                                     c.digital_lens = "gopro_superview";
                                                     c.readout_ms = 20.0;
                                                 })},
        // Background modes: edge repeat, edge mirror, and the margin with feather (two
        // samples a pixel) with the Jacobian of an elliptical kernel.
        {"edge_repeat_zoomed_out", with(clip(IK::Bilinear),
                                        [](ClipSettings& c) {
                                            c.background_mode = 1;
                                            c.fov = 1.4;
                                        })},
        {"edge_mirror_zoomed_out", with(clip(IK::Bicubic),
                                        [](ClipSettings& c) {
                                            c.background_mode = 2;
                                            c.fov = 1.3;
                                        })},
        {"insta360_mitchell_rolling_shutter_margin",
         with(clip(IK::Mitchell, "insta360", {0.05, 0.01, 0.0, 0.001, 0.001, 0.3}),
              [](ClipSettings& c) {
                  c.readout_ms = 25.0;
                  c.background_mode = 3;
                  c.lens_correction_amount = 0.3;
              })},
        // Input rotation, and source and output rectangles.
        {"input_rotation_90", with(clip(IK::Lanczos4), [](ClipSettings& c) { c.height = c.width; }),
         [](gpu::FrameBuffers& b) { b.input.rotation = 90.0f; }},
        {"source_and_output_rectangles", clip(IK::Bilinear),
         [](gpu::FrameBuffers& b) {
             b.input.rect = gpu::FrameBufferRect{2, 3, b.input.size.width - 5, b.input.size.height - 6};
             b.output.rect = gpu::FrameBufferRect{1, 2, b.output.size.width - 3, b.output.size.height - 3};
         }},
    };
}

void PrintTo(const LensCase& c, std::ostream* os) { *os << c.name; }

class WgpuLensRender : public WgpuRender, public ::testing::WithParamInterface<LensCase> {};

TEST_P(WgpuLensRender, EqualsTheCpuPath) { compare<st::RGBAf>(GetParam().clip, false, GetParam().adjust); }

INSTANTIATE_TEST_SUITE_P(Cases, WgpuLensRender, ::testing::ValuesIn(lens_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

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
    // The program writes the pixels of the output rectangle alone, not the others nor the
    // padding of the rows, which it reaches in the buffer.
    ClipSettings c = clip(IK::Bicubic);
    c.width = 64;
    c.height = 48;
    compare<st::RGBAf>(c, true, [](gpu::FrameBuffers& b) { b.output.rect = gpu::FrameBufferRect{4, 3, 56, 42}; }, 8);
}

// The back end a 64 x 48 frame of `Pixel` takes when its frames are handed over as buffers.
template <typename Pixel>
std::string buffer_form_backend() {
    st::cached_wgpu().clear();
    ClipSettings c = clip(IK::Bilinear);
    c.width = 64;
    c.height = 48;
    Frames<Pixel> f(c.width, c.height);
    auto manager = make_manager(c);
    Recorded record;
    const auto scoped = recording(record, true);
    const auto run = manager->process_pixels<Pixel>(kTime, f.buffers);
    return run ? std::string(run->backend) : run.error().debug_text();
}

TEST_F(WgpuRender, BufferFormTakesOnlyFourByteChannels) {
    // Its program reads and writes one 32-bit element a channel: 8- and 16-bit pixels in a
    // buffer are refused at creation (the frame goes to the CPU path) instead of rendered
    // from the wrong numbers.
    EXPECT_EQ(buffer_form_backend<st::RGBA8>(), "CPU");
    EXPECT_EQ(buffer_form_backend<st::RGBA16>(), "CPU");
    EXPECT_EQ(buffer_form_backend<st::RGBAf>(), "wgpu");
}

// Output widths whose read-back rows are padded (1000 pixels of 4 bytes: 4000 bytes, padded
// to 4096) and not (1024 pixels); the host buffer is longer than the frame, and its bytes
// past stride × height keep their value.
TEST_F(WgpuRender, ReadBackRowCopyAndSingleCopyLeaveTheTailAlone) {
    for (const std::uint64_t width : {1000u, 1024u}) {
        SCOPED_TRACE(width);
        st::cached_wgpu().clear();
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
        }(), c.interpolation);
        float worst = 0.0f;
        EXPECT_LE(difference(f, from_wgpu, f.out, kOutliers, &worst), kTolerance) << "worst " << worst;
    }
}

// Rows padded to a stride that is no multiple of a pixel (of 4 bytes, even: the texture form
// takes any), in host buffers that end at the last pixel, without the last row's padding: the
// frame equals the CPU path's, and no byte past the buffer is read or written.
TEST_F(WgpuRender, PaddedRowsInBuffersThatEndAtTheLastPixel) {
    const auto end_at_last_pixel = [](std::uint64_t padding) {
        return [padding](gpu::FrameBuffers& b) {
            for (gpu::FrameBufferDescription* d : {&b.input, &b.output}) {
                auto& cpu = *d->data.get_if<gpu::FrameBufferKind::Cpu>();
                cpu.buffer = cpu.buffer.first(cpu.buffer.size() - padding);
            }
        };
    };
    compare<st::RGBA8>(clip(IK::Bilinear), false, end_at_last_pixel(3), 3);
    compare<st::RGBA16>(clip(IK::Mitchell), false, end_at_last_pixel(2), 2);
    compare<st::RGBAf>(clip(IK::Lanczos4), false, end_at_last_pixel(4), 4);
    ClipSettings even = clip(IK::Bicubic);
    even.width = 64;
    even.height = 48;
    compare<st::RGBAf>(even, true, end_at_last_pixel(12), 12);
}

// The buffer form reads rows in 4-byte elements: a stride of no such multiple is refused at
// creation, by kind, and the frame renders on the CPU path.
TEST_F(WgpuRender, BufferFormRefusesRowsOfNoWholeElements) {
    ClipSettings c = clip(IK::Bilinear);
    c.width = 64;
    c.height = 48;
    Frames<st::RGBAf> f(c.width, c.height, 2);
    auto manager = make_manager(c);
    Recorded record;
    const auto scoped = recording(record, true);
    vbase::log::ScopedCapture capture;
    const auto run = manager->process_pixels<st::RGBAf>(kTime, f.buffers);
    ASSERT_TRUE(run) << run.error().debug_text();
    EXPECT_EQ(run->backend, "CPU");
    EXPECT_EQ(capture.find("Failed to initialize wgpu FrameRefused(\"The input stride of 1026 bytes is no multiple of the "
                           "4-byte elements it is read in\")").size(),
              1u);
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
    render_reference<st::RGBAf>(d.record, d.f.buffers, IK::Bilinear);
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

// Host buffers that end before the frame's last pixel are refused at the frame, by kind, before
// anything reaches the queue.
TEST_F(WgpuRender, BuffersShortOfTheLastPixelAreRefusedByKind) {
    for (const bool buffer_form : {false, true}) {
        SCOPED_TRACE(buffer_form ? "buffer form" : "texture form");
        DirectFrame d(64, 32, buffer_form);
        const gpu::FrameData data{.params = d.record.params, .matrices = d.record.matrices, .mesh = d.record.mesh, .drawing = {}};
        for (gpu::FrameBufferDescription* side : {&d.f.buffers.input, &d.f.buffers.output}) {
            gpu::FrameBuffers buffers = d.f.buffers;
            gpu::FrameBufferDescription& shorter = side == &d.f.buffers.input ? buffers.input : buffers.output;
            auto& cpu = *shorter.data.get_if<gpu::FrameBufferKind::Cpu>();
            cpu.buffer = cpu.buffer.first(cpu.buffer.size() - 1);
            vbase::log::ScopedCapture capture;
            const auto run = d.record.inner->undistort_frame(buffers, data);
            ASSERT_FALSE(run);
            ASSERT_TRUE(run.error().refusal) << run.error().debug_text();
            EXPECT_EQ(run.error().refusal->kind, gpu::FrameRefusal::Kind::BufferTooSmall);
            EXPECT_EQ(run.error().refusal->found.first, 64u * 16u * 32u - 1u);
            EXPECT_EQ(run.error().refusal->bound.first, 64u * 16u * 32u);
        }
        // The back end renders the next frame of whole buffers.
        EXPECT_TRUE(d.again(d.record.params));
        st::cached_wgpu().clear();
    }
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

#if VANTORIX_HAS_WEBGPU
// --- CUDA frames ------------------------------------------------------------------------------

namespace interop = vantorix_core::gpu::interop;
namespace cuda = vantorix_core::gpu::cuda;

// A CUDA driver whose device memory is host memory: the reserved blocks are host allocations,
// and the 2-D copies move rows between host addresses at their pitches.
struct HostMemoryCuda {
    static inline std::map<cuda::CuDevicePtr, std::vector<std::uint8_t>> blocks;
    static inline std::vector<cuda::Memcpy2D> copies;

    fake_cuda::FakeDriver driver;
    vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError> library = [] {
        cuda::CudaLibrary l = fake_cuda::fake_library();
        l.reserve_address_range = [](cuda::CuDevicePtr* p, std::size_t size, std::size_t, cuda::CuDevicePtr, std::uint64_t) {
            std::vector<std::uint8_t> block(size, 0);
            *p = reinterpret_cast<cuda::CuDevicePtr>(block.data());
            blocks.emplace(*p, std::move(block));
            return 0;
        };
        l.map = [](cuda::CuDevicePtr, std::size_t, std::size_t, cuda::CuMemHandle, std::uint64_t) { return 0; };
        l.set_access = [](cuda::CuDevicePtr, std::size_t, const void*, std::size_t) { return 0; };
        l.free_address_range = [](cuda::CuDevicePtr p, std::size_t) { return blocks.erase(p) == 1 ? 0 : 1; };
        l.copy_2d = [](const void* c) {
            const auto& copy = *static_cast<const cuda::Memcpy2D*>(c);
            copies.push_back(copy);
            for (std::size_t y = 0; y < copy.height; ++y) {
                std::memcpy(reinterpret_cast<std::uint8_t*>(copy.dst_device) + y * copy.dst_pitch,
                            reinterpret_cast<const std::uint8_t*>(copy.src_device) + y * copy.src_pitch,
                            copy.width_in_bytes);
            }
            return fake_cuda::g_driver->answer("cuMemcpy2D_v2");
        };
        return l;
    }();

    HostMemoryCuda() {
        fake_cuda::g_driver = &driver;
        blocks.clear();
        copies.clear();
    }
    ~HostMemoryCuda() { fake_cuda::g_driver = nullptr; }
    std::size_t calls_of(const std::string& name) const {
        return static_cast<std::size_t>(std::count(driver.calls.begin(), driver.calls.end(), name));
    }
};

// Stands in for the native API's import of shared CUDA memory, which the WebGPU library
// offers here only for Windows handles: the device buffer is one of its own, and the bytes
// move between it and the block where the import would have the device see them.
class SharedMemoryStandIn final : public interop::ImportDevice {
public:
    struct Request {
        bool image;
        std::uint64_t size;
        std::uint32_t usage;
    };

    // With `direct3d12` the device answers as a Direct3D 12 one: the frame is a texture of its
    // own beside a buffer on the memory, whose rows are padded to 256 bytes.
    SharedMemoryStandIn(std::unique_ptr<interop::ImportDevice> real, WGPUDevice device,
                        const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& library,
                        std::vector<Request>& requests, int& released, bool direct3d12 = false)
        : real_(std::move(real)), device_(device), library_(library), requests_(requests), released_(released),
          direct3d12_(direct3d12) {}

    interop::NativeBackend native_backend() const override {
        return direct3d12_ ? interop::NativeBackend::Direct3D12 : real_->native_backend();
    }
    vbase::Result<interop::DeviceObject, std::string> create_texture(const interop::TextureSpec& spec) override {
        return real_->create_texture(spec);
    }
    vbase::Result<interop::DeviceObject, std::string> import_vulkan_texture(std::uint64_t image, const interop::TextureSpec& spec,
                                                                            bool owned) override {
        return real_->import_vulkan_texture(image, spec, owned);
    }
    vbase::Result<interop::ImportedFrame, std::string> import_d3d11(const gpu::FrameBufferKind::DirectX11& host,
                                                                    const gpu::FrameBufferDescription& description,
                                                                    interop::WebGpuFormat format, bool is_input) override {
        return real_->import_d3d11(host, description, format, is_input);
    }
    vbase::Result<interop::ImportedFrame, std::string> import_cuda_on_direct3d12(const gpu::FrameBufferDescription& description,
                                                                                interop::WebGpuFormat format,
                                                                                bool is_input) override {
        const std::uint64_t pitch = (description.size.stride + 255) / 256 * 256;
        const std::uint64_t size = pitch * description.size.height;
        requests_.push_back({false, size, 0x8c});
        std::vector<std::uint8_t> block(size, 0);
        const auto address = reinterpret_cast<cuda::CuDevicePtr>(block.data());
        HostMemoryCuda::blocks.emplace(address, std::move(block));
        interop::ImportedFrame frame;
        cuda::CudaSharedMemory memory(&library_.value(), cuda::CudaSharedMemory::ExternalForm{reinterpret_cast<void*>(0xE0), address, size});
        memory.set_release_callback([&released = released_, address] {
            ++released;
            HostMemoryCuda::blocks.erase(address);
        });
        frame.interop = std::move(memory);
        VTRY(frame.texture, real_->create_texture({static_cast<std::uint32_t>(description.size.width),
                                                  static_cast<std::uint32_t>(description.size.height), format,
                                                  interop::own_texture_usage(is_input)}));
        WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        descriptor.size = size;
        descriptor.usage = 0x8c;
        frame.buffer = interop::ImportedBuffer{buffer_object(gpu::wgpu::api()->DeviceCreateBuffer(device_, &descriptor)), size, 0x8c};
        frame.row_pitch = pitch;
        return frame;
    }
    vbase::Result<interop::SharedMemoryObject, std::string> vulkan_object_on_cuda_memory(
        cuda::CudaSharedMemory& memory, const std::optional<interop::TextureSpec>& image, std::uint64_t buffer_size,
        std::uint32_t buffer_usage) override {
        requests_.push_back({image.has_value(), buffer_size, buffer_usage});
        // The importer closes the exported handle.
        ::close(static_cast<int>(std::get<cuda::CudaSharedMemory::AddressForm>(memory.form()).handle));
        if (image) return vbase::err(std::string("no stand-in for an image on the memory"));
        memory.set_release_callback([&released = released_] { ++released; });
        WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        descriptor.size = buffer_size;
        descriptor.usage = buffer_usage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
        WGPUBuffer buffer = gpu::wgpu::api()->DeviceCreateBuffer(device_, &descriptor);
        return interop::SharedMemoryObject(buffer_object(buffer));
    }
    const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& cuda() const override { return library_; }

    void shared_memory_filled(interop::ImportedFrame& frame) override {
        const auto& w = *gpu::wgpu::api();
        const gpu::wgpu::Queue queue(w.DeviceGetQueue(device_));
        const auto& memory = std::get<cuda::CudaSharedMemory>(frame.interop);
        w.QueueWriteBuffer(queue.get(), static_cast<WGPUBuffer>(frame.buffer->buffer.get()), 0,
                           reinterpret_cast<const void*>(memory.device_pointer()), frame.buffer->size);
    }
    void shared_memory_wanted(interop::ImportedFrame& frame) override {
        const auto& w = *gpu::wgpu::api();
        const gpu::wgpu::Queue queue(w.DeviceGetQueue(device_));
        const std::uint64_t size = frame.buffer->size;
        WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        descriptor.size = size;
        descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        const gpu::wgpu::Buffer staging(w.DeviceCreateBuffer(device_, &descriptor));
        const gpu::wgpu::CommandEncoder encoder(w.DeviceCreateCommandEncoder(device_, nullptr));
        w.CommandEncoderCopyBufferToBuffer(encoder.get(), static_cast<WGPUBuffer>(frame.buffer->buffer.get()), 0,
                                           staging.get(), 0, size);
        const gpu::wgpu::CommandBuffer commands(w.CommandEncoderFinish(encoder.get(), nullptr));
        const WGPUCommandBuffer list[] = {commands.get()};
        w.QueueSubmit(queue.get(), 1, list);
        WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* ok, void*) {
            *static_cast<bool*>(ok) = status == WGPUMapAsyncStatus_Success;
        };
        bool mapped = false;
        callback.userdata1 = &mapped;
        gpu::wgpu::detail::wait_for_future(w.BufferMapAsync(staging.get(), WGPUMapMode_Read, 0, size, callback).id);
        ASSERT_TRUE(mapped);
        const auto& memory = std::get<cuda::CudaSharedMemory>(frame.interop);
        std::memcpy(reinterpret_cast<void*>(memory.device_pointer()), w.BufferGetConstMappedRange(staging.get(), 0, size), size);
        w.BufferUnmap(staging.get());
    }

private:
    static interop::DeviceObject buffer_object(WGPUBuffer buffer) {
        return interop::DeviceObject(buffer, [](void* b) { gpu::wgpu::api()->BufferRelease(static_cast<WGPUBuffer>(b)); });
    }

    std::unique_ptr<interop::ImportDevice> real_;
    WGPUDevice device_;
    const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& library_;
    std::vector<Request>& requests_;
    int& released_;
    bool direct3d12_;
};

// One 32-bit float frame in CUDA memory on both sides (device pointers in host memory),
// rendered through the core and the WebGPU back end on lavapipe with the memory stood in for,
// then rendered again on the CPU path into the same output: the two renderings and what the
// CUDA side saw.
struct CudaFrame {
    HostMemoryCuda cuda_driver;
    Frames<st::RGBAf> f;
    Recorded record;
    std::vector<SharedMemoryStandIn::Request> requests;
    int released = 0;
    std::vector<std::uint8_t> from_wgpu;

    CudaFrame(std::uint64_t width, bool direct3d12) : f(width, 48) {
        st::cached_wgpu().clear();
        ClipSettings c = clip(IK::Bilinear);
        c.width = width;
        c.height = 48;
        const gpu::FrameBuffers host = f.buffers;
        f.buffers.input.data = gpu::FrameBufferKind::CUDABuffer{f.in.data()};
        f.buffers.output.data = gpu::FrameBufferKind::CUDABuffer{f.out.data()};
        auto manager = make_manager(c);
        {
            const auto scoped = recording(record, {.cpu_as_buffers = false, .extra_program_text = {},
                                                   .import_device = [&](std::unique_ptr<interop::ImportDevice> real, void* device) {
                                                       return std::make_unique<SharedMemoryStandIn>(
                                                           std::move(real), static_cast<WGPUDevice>(device),
                                                           cuda_driver.library, requests, released, direct3d12);
                                                   }});
            const auto run = manager->process_pixels<st::RGBAf>(kTime, f.buffers);
            EXPECT_TRUE(run && run->backend == "wgpu") << (run ? run->backend : run.error().debug_text());
        }
        from_wgpu = f.out;
        std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
        gpu::FrameBuffers reference = host;
        render_reference<st::RGBAf>(record, reference, c.interpolation);
    }
    std::optional<gpu::wgpu::detail::BackendFigures> figures() const {
        return record.inner ? gpu::wgpu::detail::figures_of(*record.inner) : std::nullopt;
    }
    float difference_from_cpu() const {
        float worst = 0.0f;
        const float d = difference(f, from_wgpu, f.out, kOutliers, &worst);
        EXPECT_LT(std::count(from_wgpu.begin(), from_wgpu.end(), std::uint8_t{0x5A}), from_wgpu.size() / 2);
        return d;
    }
    // The back end goes with the cache: both blocks are freed, each after its device object.
    void release() {
        st::cached_wgpu().clear();
        EXPECT_EQ(released, 2);
        EXPECT_TRUE(HostMemoryCuda::blocks.empty());
    }
};

// Through Vulkan, 32-bit float frames are in the buffer form, whose shader reads and writes
// rows at the host stride, so the copies in and out use the stride on both sides, whether it
// is a multiple of 256 (64 pixels, 1024 bytes) or not (50 pixels, 800).
TEST_F(WgpuRender, CudaFramesThroughSharedMemoryEqualTheCpuPath) {
    for (const std::uint64_t width : {64u, 50u}) {
        SCOPED_TRACE(width);
        CudaFrame run(width, false);
        const std::uint64_t stride = run.f.stride;
        ASSERT_EQ(run.requests.size(), 2u);
        for (const auto& [request, usage] : {std::pair{run.requests[0], 0x84u}, std::pair{run.requests[1], 0x88u}}) {
            EXPECT_FALSE(request.image);
            EXPECT_EQ(request.size, stride * run.f.height);
            EXPECT_EQ(request.usage, usage);
        }
        const auto figures = run.figures();
        ASSERT_TRUE(figures);
        EXPECT_TRUE(figures->buffer_form);

        // In: host → block, then out: block → host, each of every row at the stride.
        ASSERT_EQ(HostMemoryCuda::copies.size(), 2u);
        const cuda::Memcpy2D& in = HostMemoryCuda::copies[0];
        const cuda::Memcpy2D& out = HostMemoryCuda::copies[1];
        EXPECT_EQ(in.src_device, reinterpret_cast<cuda::CuDevicePtr>(run.f.in.data()));
        EXPECT_EQ(out.dst_device, reinterpret_cast<cuda::CuDevicePtr>(run.f.out.data()));
        EXPECT_NE(in.dst_device, out.src_device);  // a block for each side
        for (const cuda::Memcpy2D* copy : {&in, &out}) {
            EXPECT_EQ(copy->src_memory_type, 2);
            EXPECT_EQ(copy->dst_memory_type, 2);
            EXPECT_EQ(copy->src_pitch, stride);
            EXPECT_EQ(copy->dst_pitch, stride);
            EXPECT_EQ(copy->width_in_bytes, stride);
            EXPECT_EQ(copy->height, run.f.height);
        }
        // Before and after the copy in, and after the copy out.
        EXPECT_EQ(run.cuda_driver.calls_of("cuCtxSynchronize"), 3u);
        EXPECT_LE(run.difference_from_cpu(), kTolerance);
        run.release();
    }
}

// The Direct3D 12 form, where the CUDA memory lies beside a texture of the device's own: the
// rows are padded to 256 bytes in the memory, and the copies between it and the host's CUDA
// memory use that pitch on the memory's side and the stride on the host's. A stride of 800
// (50 pixels) would shear the frame if the copies used the stride for both.
TEST_F(WgpuRender, CudaFramesBesideATextureUseThePaddedPitch) {
    for (const std::uint64_t width : {64u, 50u}) {
        SCOPED_TRACE(width);
        CudaFrame run(width, true);
        const std::uint64_t stride = run.f.stride;
        const std::uint64_t pitch = 1024;
        ASSERT_EQ(run.requests.size(), 2u);
        EXPECT_EQ(run.requests[0].size, pitch * run.f.height);
        const auto figures = run.figures();
        ASSERT_TRUE(figures);
        EXPECT_FALSE(figures->buffer_form);
        ASSERT_EQ(HostMemoryCuda::copies.size(), 2u);
        const cuda::Memcpy2D& in = HostMemoryCuda::copies[0];
        const cuda::Memcpy2D& out = HostMemoryCuda::copies[1];
        EXPECT_EQ(in.src_pitch, stride);
        EXPECT_EQ(in.dst_pitch, pitch);
        EXPECT_EQ(out.src_pitch, pitch);
        EXPECT_EQ(out.dst_pitch, stride);
        for (const cuda::Memcpy2D* copy : {&in, &out}) {
            EXPECT_EQ(copy->width_in_bytes, stride);
            EXPECT_EQ(copy->height, run.f.height);
        }
        EXPECT_LE(run.difference_from_cpu(), kTolerance);
        run.release();
    }
}
#endif  // VANTORIX_HAS_WEBGPU

}  // namespace
