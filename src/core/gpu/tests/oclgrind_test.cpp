// The program reads and writes its buffers without length checks, trusting the host side to
// keep every address inside them. oclgrind, a checking OpenCL device, runs small frames of
// the riskier kinds (odd widths, rolling shutter by rows and by columns, edge mirror, a
// quarter-turned input, overlay cells of both stages, EWA and Lanczos footprints at the
// edges) and reports any access outside a buffer and any use of an uninitialised value.
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/stabilization/mod.hpp"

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

template <typename Pixel>
void render(int w, int h, st::InterpolationKind interpolation, std::int32_t flags, std::int32_t background_mode,
            float input_rotation, DistortionModel::Id lens, DistortionModel::Id digital) {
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
    k.lens_correction_amount = 0.6f;
    k.input_rotation = input_rotation;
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
    const gpu::BackendInputs inputs{k, lens, digital, buffers, drawing.data.size()};
    auto backend = gpu::create_opencl_backend(inputs, st::PixelFormat<Pixel>::kOpenCl);
    ASSERT_TRUE(backend) << backend.error().debug_text();
    const auto run = (*backend)->undistort_frame(buffers, gpu::FrameData{k, rows, {}, drawing.data});
    ASSERT_TRUE(run) << run.error().debug_text();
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
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    for (const char* finding : {"Invalid read", "Invalid write", "Uninitialized", "Oclgrind - ", "error"}) {
        EXPECT_EQ(output.find(finding), std::string::npos) << finding << " in\n" << output;
    }
}

}  // namespace
