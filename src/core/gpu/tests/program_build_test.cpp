// The kernel program builds for every value of every axis (pixel type, interpolation, lens
// model, digital lens, flag bit), each at least once: on the machine's OpenCL, with an empty
// build log, and in clang's OpenCL front end. A lens-model id that names a digital lens
// leaves the lens functions undefined and fails with the build log.
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/gpu/opencl_program.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
namespace opencl = vantorix_core::gpu::opencl;
namespace flag = st::kernel_flags;

struct Variant {
    const char* pixel;
    gpu::OpenClTypeTexts types;
    std::int32_t bytes_per_pixel;
    std::int32_t interpolation;
    std::uint8_t lens;
    std::uint8_t digital;
    std::int32_t flags;
};

// Row i of the first seven takes value i of every axis (shorter axes wrap).
const std::vector<Variant>& variants() {
    static const std::vector<Variant> list = {
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 0, 7, flag::kFixRange | flag::kHasDigitalLens},
        {"RGBA16", st::PixelFormat<st::RGBA16>::kOpenCl, 8, 4, 1, 8, flag::kHasDigitalLens | flag::kDrawingEnabled},
        {"RGBAf", st::PixelFormat<st::RGBAf>::kOpenCl, 16, 8, 2, 9, flag::kHasDigitalLens | flag::kHorizontalRollingShutter},
        {"RGBAf16", st::PixelFormat<st::RGBAf16>::kOpenCl, 8, 10, 3, 10,
         flag::kHasDigitalLens | flag::kFramebufferInverted | flag::kMeshCorrection | flag::kFocalPlaneDistortion},
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 11, 4, 11, flag::kInCameraStabilization | flag::kUsesSourceRect},
        {"RGBA16", st::PixelFormat<st::RGBA16>::kOpenCl, 8, 12, 5, 7, flag::kLightRefraction | flag::kUsesOutputRect},
        {"RGBAf", st::PixelFormat<st::RGBAf>::kOpenCl, 16, 13, 6, 11, flag::kFillWithBackground | flag::kDrawingEnabled},
        // 8-bit bilinear programs without digital lens carry the eight-pixel kernel too: every
        // lens model once.
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 1, 11, flag::kHorizontalRollingShutter},
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 2, 11, flag::kLightRefraction},
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 3, 11, flag::kFixRange},
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 4, 11, flag::kUsesSourceRect | flag::kUsesOutputRect},
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 5, 11, flag::kFillWithBackground},
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 6, 11, flag::kInCameraStabilization},
        {"RGBA8", st::PixelFormat<st::RGBA8>::kOpenCl, 4, 2, 0, 11, 0},
    };
    return list;
}

std::string text_of(const Variant& v) {
    st::KernelParams k;
    k.bytes_per_pixel = v.bytes_per_pixel;
    k.interpolation = v.interpolation;
    k.flags = v.flags;
    return opencl::program_text(k, v.types, v.lens, v.digital, 64);
}

bool is_half(const Variant& v) { return v.types.data_convert == "convert_half4"; }

std::string describe(const Variant& v) {
    return fmt::format("{} interpolation {} lens {} digital {} flags {}", v.pixel, v.interpolation, v.lens, v.digital, v.flags);
}

TEST(ProgramBuild, EveryAxisValueBuildsWithAnEmptyLog) {
    GPU_TEST_REQUIRE_DEVICE();
    for (const Variant& v : variants()) {
        if (is_half(v) && !gpu_test::any_device()->fp16) {
            // PoCL's CPU device here has no cl_khr_fp16: the half-float variant is left to the
            // front-end check below and to devices that have it.
            std::printf("skipped on this device, which lacks cl_khr_fp16: %s\n", describe(v).c_str());
            continue;
        }
        const gpu_test::BuildResult result = gpu_test::build(text_of(v));
        EXPECT_EQ(result.status, CL_SUCCESS) << describe(v) << "\n" << result.log;
        EXPECT_EQ(result.log, "") << describe(v);
    }
}

// clang's OpenCL C front end, a second compiler: every variant parses and type-checks.
TEST(ProgramBuild, EveryVariantPassesClangsFrontEnd) {
    if (std::system("clang --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "clang is not installed";
    // A file of this process's own: other test runs on the machine write theirs beside it, and
    // clang reading a file that another run rewrites crashes.
    const std::string path = testing::TempDir() + "variant-" + std::to_string(getpid()) + ".cl";
    for (const Variant& v : variants()) {
        std::ofstream(path) << text_of(v);
        const std::string extensions = is_half(v) ? " -Xclang -cl-ext=+cl_khr_fp16" : "";
        const std::string command = "clang -x cl -cl-std=CL1.2 -Xclang -finclude-default-header -fsyntax-only" + extensions +
                                    " " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
        EXPECT_EQ(pclose(pipe), 0) << describe(v) << "\n" << output;
        EXPECT_EQ(output, "") << describe(v);
    }
    std::remove(path.c_str());
}

struct SmallFrame {
    st::KernelParams k;
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(16 * 8 * 4), out = std::vector<std::uint8_t>(16 * 8 * 4);
    gpu::FrameBuffers buffers;
    SmallFrame() {
        k.width = k.output_width = 16;
        k.height = k.output_height = 8;
        k.stride = k.output_stride = 64;
        k.bytes_per_pixel = 4;
        k.interpolation = 2;
        k.matrix_count = 1;
        buffers.input.size = buffers.output.size = {16, 8, 64};
        buffers.input.data = gpu::FrameBufferKind::Cpu{in};
        buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    }
    vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError> create(std::uint8_t lens) {
        const gpu_test::AdmitCpuDevices admit;
        return gpu::create_opencl_backend({k, static_cast<vantorix_core::DistortionModel::Id>(lens),
                                           vantorix_core::DistortionModel::NoDigitalLens, buffers, 0},
                                          st::PixelFormat<st::RGBA8>::kOpenCl);
    }
};

TEST(BackendCreation, DigitalLensInTheModelSlotFailsWithTheBuildLog) {
    GPU_TEST_REQUIRE_DEVICE();
    SmallFrame f;
    const auto created = f.create(7);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, gpu::OpenClError::Kind::Build);
    // The log names what is missing: the lens model's functions.
    EXPECT_NE(created.error().message.find("distort_point"), std::string::npos) << created.error().message;
}

TEST(BackendCreation, OutputKindsItDoesNotHandleFail) {
    GPU_TEST_REQUIRE_DEVICE();
    SmallFrame f;
    f.buffers.output.data = gpu::FrameBufferKind::Vulkan{1, 2, 3, 4};
    const auto created = f.create(0);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, gpu::OpenClError::Kind::Unsupported);
    EXPECT_EQ(created.error().message, "Unsupported buffer Vulkan { texture: 1, device: 2, physical_device: 3, instance: 4 }");
}

TEST(BackendCreation, SizesOfItsBuffers) {
    GPU_TEST_REQUIRE_DEVICE();
    SmallFrame f;
    f.k.flags = flag::kHorizontalRollingShutter;  // a matrix row per column
    const auto created = f.create(0);
    ASSERT_TRUE(created) << created.error().debug_text();
    const opencl::BackendInfo info = opencl::backend_info(**created);
    EXPECT_EQ(info.src_bytes, f.in.size());
    EXPECT_EQ(info.dst_bytes, f.out.size());
    EXPECT_EQ(info.drawing_bytes, 4u);  // at least 4 bytes, even without a drawing buffer
    EXPECT_EQ(info.matrix_floats, 16u * 14u);
}

}  // namespace
