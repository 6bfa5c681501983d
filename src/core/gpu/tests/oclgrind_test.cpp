// The program reads and writes its buffers without length checks, trusting the host side to
// keep every address inside them. oclgrind, a checking OpenCL device, runs small frames of
// the riskier kinds (odd widths, rolling shutter by rows and by columns, edge mirror, a
// quarter-turned input, overlay cells of both stages, EWA and Lanczos footprints at the
// edges) through every lens model, from host memory and from the host's own OpenCL buffers
// (bound or copied, and too short by two rows, which the back end must refuse), and reports
// any access outside a buffer and any use of an uninitialised value. The eight-pixel kernel of
// the common 8-bit bilinear frame runs the same kinds of frames.
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// gcc marks an AddressSanitizer build with a macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VANTORIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTORIX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
namespace flag = st::kernel_flags;
using vantorix_core::DistortionModel;

// Where the frame's pixels live: host memory, or buffers of the host's OpenCL context that the
// back end binds or copies, possibly `short_rows` rows shorter than the frame on one side.
struct Host {
    enum class Kind { Memory, BoundMem, CopiedMem } kind = Kind::Memory;
    int short_input_rows = 0;
    int short_output_rows = 0;
};

cl_mem host_mem(cl_context context, const std::vector<std::uint8_t>& bytes, std::size_t size) {
    cl_int status = CL_SUCCESS;
    cl_mem mem = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, size,
                                const_cast<std::uint8_t*>(bytes.data()), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return mem;
}

template <typename Pixel>
void render(int w, int h, st::InterpolationKind interpolation, std::int32_t flags, std::int32_t background_mode,
            float input_rotation, DistortionModel::Id lens, DistortionModel::Id digital, Host host = {},
            bool eight_lanes = false) {
    st::KernelParams k;
    k.width = k.output_width = w;
    k.height = k.output_height = h;
    k.stride = k.output_stride = w * Pixel::kBytesPerPixel;
    k.interpolation = static_cast<std::int32_t>(interpolation);
    k.flags = flags;
    k.background_mode = background_mode;
    k.bytes_per_pixel = Pixel::kBytesPerPixel;
    k.pix_element_count = 4;
    const float f = 0.8f * static_cast<float>(w);
    k.f = {f, f};
    k.c = {w / 2.0f, h / 2.0f};
    k.k = {0.05f, 0.01f};
    k.fov = 1.2f;
    // The eight-pixel kernel takes only frames of the full correction.
    k.lens_correction_amount = eight_lanes ? 1.0f : 0.6f;
    k.input_rotation = input_rotation;
    if ((flags & flag::kLightRefraction) != 0) k.light_refraction_coefficient = 1.33f;
    k.source_rect = k.output_rect = {0, 0, w, h};
    k.safe_area_rect = {2.0f, 2.0f, w - 3.0f, h - 3.0f};
    k.max_pixel_value = st::PixelFormat<Pixel>::kMaxPixelValue;
    k.pixel_value_limit = st::PixelFormat<Pixel>::kPixelValueLimit;
    k.background_margin = 0.1f;
    k.background_margin_feather = 0.1f;
    const auto ewa = st::ewa_coefficients(interpolation);
    k.ewa_coeffs_p = ewa.p;
    k.ewa_coeffs_q = ewa.q;
    k.digital_lens_params = {0.75f, 1.0f, 0.0f, 0.0f};
    // A row per line of the readout, each turned a little further.
    const bool by_columns = (flags & flag::kHorizontalRollingShutter) != 0;
    k.matrix_count = by_columns ? w : h;
    std::vector<st::MatrixRow> rows;
    for (int r = 0; r < k.matrix_count; ++r) {
        const float shift = 0.002f * static_cast<float>(r);
        rows.push_back({1.0f / f, 0.0f, -k.c.x / f + shift, 0.0f, 1.0f / f, -k.c.y / f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 0});
    }
    gpu::DrawingBuffer drawing = gpu::DrawingBuffer::for_sizes(w, h, w, h);
    k.canvas_scale = static_cast<float>(drawing.scale);
    drawing.put_pixel(w - 1, h - 1, 2, 0, false, false, 4);  // a marker that reaches past the corner
    drawing.put_pixel(3, 2, 1, 1, true, false, 3);

    std::vector<std::uint8_t> in(static_cast<std::size_t>(k.stride * h)), out(in.size(), 0);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7);
    gpu::FrameBuffers buffers;
    buffers.input.size = buffers.output.size = {static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                                                static_cast<std::uint64_t>(k.stride)};
    buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    const gpu_test::AdmitCpuDevices admit;
    cl_command_queue queue = nullptr;
    cl_mem in_mem = nullptr, out_mem = nullptr;
    if (host.kind != Host::Kind::Memory) {
        const gpu_test::Device& d = *gpu_test::any_device();
        cl_int status = CL_SUCCESS;
        queue = clCreateCommandQueue(d.context, d.device, 0, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        const auto row = static_cast<std::size_t>(k.stride);
        in_mem = host_mem(d.context, in, in.size() - row * host.short_input_rows);
        out_mem = host_mem(d.context, out, out.size() - row * host.short_output_rows);
        buffers.input.data = gpu::FrameBufferKind::OpenCL{in_mem, queue};
        buffers.input.texture_copy = host.kind == Host::Kind::CopiedMem;
        buffers.output.data = gpu::FrameBufferKind::OpenCL{out_mem, queue};
    }
    {
        const gpu::BackendInputs inputs{k, lens, digital, buffers, drawing.data.size()};
        auto backend = gpu::create_opencl_backend(inputs, st::PixelFormat<Pixel>::kOpenCl);
        ASSERT_TRUE(backend) << backend.error().debug_text();
        const vbase::log::ScopedCapture capture;
        const auto run = (*backend)->undistort_frame(buffers, gpu::FrameData{k, rows, {}, drawing.data});
        if (host.short_input_rows > 0 || host.short_output_rows > 0) {
            ASSERT_FALSE(run) << "a host buffer two rows short was bound";
            EXPECT_EQ(run.error().kind, gpu::OpenClError::Kind::ParamCheck);
            EXPECT_NE(run.error().message.find(host.short_input_rows > 0 ? "Host input buffer" : "Host output buffer"),
                      std::string::npos)
                << run.error().message;
        } else {
            ASSERT_TRUE(run) << run.error().debug_text();
            EXPECT_EQ(gpu::opencl::backend_info(**backend).eight_lane_frames, eight_lanes ? 1u : 0u);
        }
        if (queue != nullptr) {
            EXPECT_EQ(clFinish(queue), CL_SUCCESS);
        }
    }
    for (cl_mem m : {in_mem, out_mem}) {
        if (m != nullptr) clReleaseMemObject(m);
    }
    if (queue != nullptr) clReleaseCommandQueue(queue);
}

// Run only inside oclgrind, by the test below.
TEST(OclgrindTarget, DISABLED_SmallFrames) {
    using IK = st::InterpolationKind;
    render<st::RGBA8>(21, 13, IK::Bilinear, flag::kDrawingEnabled | flag::kHasDigitalLens, 2, 90.0f,
                      DistortionModel::OpenCVFisheye, DistortionModel::DigitalStretch);
    render<st::RGBAf>(23, 11, IK::Lanczos4, flag::kHorizontalRollingShutter | flag::kDrawingEnabled, 1, 0.0f,
                      DistortionModel::Poly5, DistortionModel::NoDigitalLens);
    render<st::RGBA16>(17, 9, IK::Mitchell, flag::kDrawingEnabled, 3, 90.0f, DistortionModel::Sony,
                       DistortionModel::NoDigitalLens);
    // The remaining lens models, each with a digital lens or another edge handling.
    render<st::RGBA8>(19, 7, IK::Bicubic, flag::kDrawingEnabled, 0, 0.0f, DistortionModel::OpenCVStandard,
                      DistortionModel::NoDigitalLens);
    render<st::RGBAf>(13, 9, IK::Bilinear, flag::kHasDigitalLens, 2, 0.0f, DistortionModel::Poly3,
                      DistortionModel::GoProSuperview);
    render<st::RGBA16>(15, 8, IK::CatmullRom, flag::kDrawingEnabled, 1, 90.0f, DistortionModel::PTLens,
                       DistortionModel::NoDigitalLens);
    render<st::RGBA8>(17, 10, IK::Lanczos4, flag::kHasDigitalLens, 3, 0.0f, DistortionModel::Insta360,
                      DistortionModel::GoProHyperview);
}

// 8-bit bilinear frames without overlay or digital lens, of the full correction: the
// eight-pixel kernel, on every lens model, with rows of no multiple of eight pixels, rolling
// shutter by rows and by columns, each edge handling, a quarter-turned input and host buffers.
TEST(OclgrindTarget, DISABLED_EightLaneKernel) {
    using IK = st::InterpolationKind;
    using K = Host::Kind;
    struct Frame {
        int w, h;
        std::int32_t flags, background_mode;
        float input_rotation;
        DistortionModel::Id lens;
        Host host;
    };
    const Frame frames[] = {
        {21, 13, 0, 2, 90.0f, DistortionModel::OpenCVFisheye, {}},
        {23, 11, flag::kHorizontalRollingShutter, 1, 0.0f, DistortionModel::Poly5, {}},
        {17, 9, flag::kFixRange, 0, 90.0f, DistortionModel::Sony, {K::BoundMem, 0, 0}},
        {19, 7, 0, 0, 0.0f, DistortionModel::OpenCVStandard, {K::CopiedMem, 0, 0}},
        {13, 9, 0, 2, 0.0f, DistortionModel::Poly3, {}},
        {15, 8, flag::kLightRefraction, 1, 90.0f, DistortionModel::PTLens, {}},
        {17, 10, 0, 0, 0.0f, DistortionModel::Insta360, {K::BoundMem, 0, 0}},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(::testing::Message() << "lens " << int(f.lens) << ", " << f.w << " x " << f.h);
        render<st::RGBA8>(f.w, f.h, IK::Bilinear, f.flags, f.background_mode, f.input_rotation, f.lens,
                          DistortionModel::NoDigitalLens, f.host, true);
    }
}

TEST(OclgrindTarget, DISABLED_HostBuffers) {
    // The refusals are logged as errors; the parent scans this run's output for oclgrind's.
    vbase::log::clear_sinks();
    using IK = st::InterpolationKind;
    using K = Host::Kind;
    for (const K kind : {K::BoundMem, K::CopiedMem}) {
        for (const Host host : {Host{kind, 0, 0}, Host{kind, 2, 0}, Host{kind, 0, 2}}) {
            SCOPED_TRACE(::testing::Message() << "copied " << (kind == K::CopiedMem) << ", short input rows "
                                              << host.short_input_rows << ", short output rows " << host.short_output_rows);
            render<st::RGBA8>(21, 13, IK::Bilinear, flag::kDrawingEnabled, 2, 0.0f, DistortionModel::OpenCVFisheye,
                              DistortionModel::NoDigitalLens, host);
        }
    }
}

TEST(Oclgrind, ReportsNoInvalidAccess) {
#if defined(VANTORIX_ADDRESS_SANITIZER)
    // oclgrind preloads its OpenCL library ahead of the sanitizer's runtime, which the
    // sanitizer refuses; the check itself is the release run's.
    GTEST_SKIP() << "oclgrind cannot run an AddressSanitizer build";
#endif
    if (std::system("oclgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "oclgrind is not installed";
    const std::string command =
        "oclgrind --uninitialized --check-api /proc/" + std::to_string(getpid()) +
        "/exe --gtest_also_run_disabled_tests --gtest_filter=OclgrindTarget.* 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << output;
    for (const char* finding : {"Invalid read", "Invalid write", "Uninitialized", "Oclgrind - ", "error"}) {
        EXPECT_EQ(output.find(finding), std::string::npos) << finding << " in\n" << output;
    }
}

}  // namespace
