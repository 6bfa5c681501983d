// Frames rendered through the core's frame entry by the OpenCL back end equal those of the CPU
// path. Every value of each axis appears in at least one case: pixel type, interpolation, lens
// model, digital lens, rolling shutter, input rotation, source and output rectangles and the
// background modes.
//
// Tolerance: 2 of 255 on every channel of every pixel but two. The two engines take the same
// steps in the same order (the program disables contraction, like the CPU build), but the
// device's sin, cos, tan, atan and sqrt may differ from the C library's in the last bits, and
// the mesh spline runs in 32 instead of 64 bits. A position then moves by about 1e-4 pixel.
// That changes a 1/32-pixel tap phase only where the position lies on a phase boundary; the
// texture changes by at most about 30 of 255 from one pixel to the next, so such a pixel
// moves by about 1 of 255, and an integer store may truncate it one step further. The two
// pixels allowed beyond sit where a position has a result on one engine and none on the
// other (the edge of a lens's range), which 1e-4 pixel can decide. On PoCL the frames of
// these cases differ by at most 1 of 255 anywhere.
#include "render_support.hpp"
#include "vantorix_core/gpu/cl_api.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vbase/log.hpp"

#include <atomic>
#include <cstring>
#include <functional>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
using IK = st::InterpolationKind;

constexpr float kTolerance = 2.0f;
constexpr std::size_t kOutliers = 2;

struct Case {
    const char* name;
    ClipSettings clip;
    std::function<void(gpu::FrameBuffers&)> adjust = [](gpu::FrameBuffers&) {};
    bool eight_lanes = false;  // whether the frame takes the eight-pixel kernel
    std::uint64_t row_padding = 0;  // bytes of each row beyond its pixels
};

template <typename Pixel>
void compare(const Case& c) {
    SCOPED_TRACE(c.name);
    Frames<Pixel> f(c.clip.width, c.clip.height, c.row_padding);
    c.adjust(f.buffers);
    auto manager = make_manager(c.clip);
    constexpr std::int64_t kTime = 400'000;
    {
        const AdmitCpuDevices admit;
        const auto run = manager->process_pixels<Pixel>(kTime, f.buffers);
        ASSERT_TRUE(run) << run.error().debug_text();
        ASSERT_EQ(run->backend, "OpenCL");
        const std::uint32_t key =
            st::backend_cache_key_hash(*manager->stabilization->read(), kTime, f.buffers, st::PixelFormat<Pixel>::kName);
        gpu::OpenClBackend* backend = st::cached_opencl().find(key);
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(gpu::opencl::backend_info(*backend).eight_lane_frames, c.eight_lanes ? 1u : 0u);
    }
    const std::vector<std::uint8_t> from_opencl = f.out;
    std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
    {
        const ScopedEnv no_opencl("NO_OPENCL", "1");
        st::cached_opencl().clear();
        manager->stabilization->write()->back_end_state = st::BackEndState::none();
        const auto run = manager->process_pixels<Pixel>(kTime, f.buffers);
        ASSERT_TRUE(run) << run.error().debug_text();
        ASSERT_EQ(run->backend, "CPU");
    }
    float worst = 0.0f;
    EXPECT_LE(difference(f, from_opencl, f.out, kOutliers, &worst), kTolerance) << "worst " << worst;
    // The frame is no background-only frame: most pixels took input.
    std::size_t untouched = 0;
    for (std::size_t i = 0; i < f.out.size(); ++i) untouched += f.out[i] == 0x5A;
    EXPECT_LT(untouched, f.out.size() / 2);
}

ClipSettings clip(std::string model, std::vector<double> coefficients, IK interpolation) {
    ClipSettings s;
    s.model = std::move(model);
    s.coefficients = std::move(coefficients);
    s.interpolation = interpolation;
    return s;
}

class Differential : public ::testing::Test {
protected:
    void SetUp() override { GPU_TEST_REQUIRE_DEVICE(); }
    void TearDown() override {
        st::cached_opencl().clear();
        st::cached_wgpu().clear();
    }
};

TEST_F(Differential, FisheyeBilinear8Bit) {
    Case c{"opencv_fisheye, bilinear, RGBA8", clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bilinear)};
    c.eight_lanes = true;
    compare<st::RGBA8>(c);
}

// 8-bit bilinear frames without a digital lens take the eight-pixel kernel, on every lens
// model, with the frame settings it serves; the 61-pixel rows end in a partial work item.
TEST_F(Differential, EightLaneKernelOnEveryLensModel) {
    const auto rectangles = [](gpu::FrameBuffers& b) {
        b.input.rect = gpu::FrameBufferRect{2, 3, b.input.size.width - 5, b.input.size.height - 6};
        b.output.rect = gpu::FrameBufferRect{1, 2, b.output.size.width - 3, b.output.size.height - 3};
    };
    std::vector<Case> cases = {
        {"opencv_fisheye, rolling shutter", clip("opencv_fisheye", {0.05, -0.01, 0.006, -0.001}, IK::Bilinear)},
        {"opencv_standard, edge mirror",
         clip("opencv_standard", {-0.1, 0.01, 0.001, -0.001, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, IK::Bilinear)},
        {"poly3, input rotation 90", clip("poly3", {-0.05}, IK::Bilinear)},
        {"poly5, source and output rectangles", clip("poly5", {-0.05, 0.01}, IK::Bilinear), rectangles},
        {"ptlens, edge repeat, zoomed out", clip("ptlens", {0.01, -0.02, 0.01}, IK::Bilinear)},
        {"insta360, rolling shutter", clip("insta360", {0.05, 0.01, 0.0, 0.001, 0.001, 0.3}, IK::Bilinear)},
        {"sony, zoomed out", clip("sony", {1.0, 0.0, -0.05, 0.0, 0.0, 0.0, 1.0, 1.0}, IK::Bilinear)},
    };
    cases[0].clip.readout_ms = 20.0;
    cases[1].clip.background_mode = 2;
    cases[2].clip.height = cases[2].clip.width;
    cases[2].adjust = [](gpu::FrameBuffers& b) { b.input.rotation = 90.0f; };
    cases[4].clip.background_mode = 1;
    cases[4].clip.fov = 1.3;
    cases[5].clip.readout_ms = 25.0;
    cases[6].clip.fov = 1.4;
    for (Case& c : cases) {
        c.eight_lanes = true;
        compare<st::RGBA8>(c);
        st::cached_opencl().clear();
    }
    // The same program, but frames with a partial correction or the margin blend take the
    // general kernel.
    Case partial{"opencv_fisheye, half correction", clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bilinear)};
    partial.clip.lens_correction_amount = 0.5;
    compare<st::RGBA8>(partial);
    st::cached_opencl().clear();
    Case margin{"opencv_fisheye, margin with feather", clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bilinear)};
    margin.clip.background_mode = 3;
    compare<st::RGBA8>(margin);
}

// Rows a few bytes longer than their pixels, so that a pixel may start at any byte, which the
// program then reads and writes byte by byte, as the log says; the host buffers end at the last
// pixel.
TEST_F(Differential, RowsOfNoWholeNumberOfPixels) {
    const vbase::log::ScopedCapture capture;
    const auto end_at_last_pixel = [](std::uint64_t padding) {
        return [padding](gpu::FrameBuffers& b) {
            for (gpu::FrameBufferDescription* d : {&b.input, &b.output}) {
                auto& cpu = *d->data.get_if<gpu::FrameBufferKind::Cpu>();
                cpu.buffer = cpu.buffer.first(cpu.buffer.size() - padding);
            }
        };
    };
    Case eight{"opencv_fisheye, bilinear, RGBA8, 3 bytes of padding", clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bilinear),
               end_at_last_pixel(3), true, 3};
    compare<st::RGBA8>(eight);
    st::cached_opencl().clear();
    Case general{"poly3, mitchell, RGBA8, edge mirror, 1 byte of padding", clip("poly3", {-0.05}, IK::Mitchell),
                 end_at_last_pixel(1), false, 1};
    general.clip.background_mode = 2;
    compare<st::RGBA8>(general);
    st::cached_opencl().clear();
    compare<st::RGBA16>({"opencv_fisheye, bicubic, RGBA16, 2 bytes of padding",
                         clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bicubic), end_at_last_pixel(2), false, 2});
    st::cached_opencl().clear();
    compare<st::RGBAf>({"opencv_fisheye, lanczos4, RGBAf, 4 bytes of padding",
                        clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Lanczos4), end_at_last_pixel(4), false, 4});
    EXPECT_EQ(capture.find("Rows 980 and 980 bytes apart hold pixels of 16 bytes at any byte: the program reads and writes them "
                           "byte by byte").size(),
              1u);
    EXPECT_EQ(capture.find("the program reads and writes them byte by byte").size(), 4u);
}

TEST_F(Differential, StandardBicubic16BitSuperviewRollingShutterPartialCorrection) {
    Case c{"opencv_standard, bicubic, RGBA16, gopro_superview, rolling shutter, half correction",
           clip("opencv_standard", {-0.1, 0.01, 0.001, -0.001, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, IK::Bicubic)};
    c.clip.digital_lens = "gopro_superview";
    c.clip.readout_ms = 20.0;
    c.clip.lens_correction_amount = 0.5;
    compare<st::RGBA16>(c);
}

TEST_F(Differential, Poly3Lanczos4FloatGopro6InputRotation) {
    Case c{"poly3, lanczos4, RGBAf, gopro6_superview, input rotation 90", clip("poly3", {-0.05}, IK::Lanczos4)};
    c.clip.digital_lens = "gopro6_superview";
    c.clip.height = c.clip.width;  // a square frame keeps the picture inside when turned
    c.adjust = [](gpu::FrameBuffers& b) { b.input.rotation = 90.0f; };
    compare<st::RGBAf>(c);
}

TEST_F(Differential, Poly5RobidouxSharpHyperviewRectangles) {
    Case c{"poly5, robidoux sharp, RGBA8, gopro_hyperview, source and output rectangles, half correction",
           clip("poly5", {-0.05, 0.01}, IK::RobidouxSharp)};
    c.clip.digital_lens = "gopro_hyperview";
    c.clip.lens_correction_amount = 0.5;
    c.adjust = [](gpu::FrameBuffers& b) {
        b.input.rect = gpu::FrameBufferRect{2, 3, b.input.size.width - 5, b.input.size.height - 6};
        b.output.rect = gpu::FrameBufferRect{1, 2, b.output.size.width - 3, b.output.size.height - 3};
    };
    compare<st::RGBA8>(c);
}

TEST_F(Differential, PtLensRobidouxStretchEdgeMirror) {
    Case c{"ptlens, robidoux, RGBA16, digital_stretch, edge mirror", clip("ptlens", {0.01, -0.02, 0.01}, IK::Robidoux)};
    c.clip.digital_lens = "digital_stretch";
    c.clip.digital_lens_params = {0.75, 1.0, 0.0, 0.0};
    c.clip.background_mode = 2;
    c.clip.fov = 1.3;
    compare<st::RGBA16>(c);
}

TEST_F(Differential, Insta360MitchellFloatRollingShutterMargin) {
    Case c{"insta360, mitchell, RGBAf, rolling shutter, margin with feather, partial correction",
           clip("insta360", {0.05, 0.01, 0.0, 0.001, 0.001, 0.3}, IK::Mitchell)};
    c.clip.readout_ms = 25.0;
    c.clip.background_mode = 3;
    c.clip.lens_correction_amount = 0.3;
    compare<st::RGBAf>(c);
}

TEST_F(Differential, SonyCatmullRomSuperviewEdgeRepeat) {
    Case c{"sony, catmull-rom, RGBA8, gopro_superview, edge repeat, zoomed out",
           clip("sony", {1.0, 0.0, -0.05, 0.0, 0.0, 0.0, 1.0, 1.0}, IK::CatmullRom)};
    c.clip.digital_lens = "gopro_superview";
    c.clip.background_mode = 1;
    c.clip.fov = 1.4;
    compare<st::RGBA8>(c);
}

TEST_F(Differential, HalfFloat) {
    if (!any_device()->fp16) GTEST_SKIP() << "this OpenCL device lacks cl_khr_fp16, which half-float frames need";
    compare<st::RGBAf16>({"opencv_fisheye, bilinear, RGBAf16", clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bilinear)});
}

// RGBA16 and RGBAf16 frames are 8 bytes a pixel, of the same sizes and settings: a back end
// built for one reads the other's numbers wrong, so each type needs its own.
TEST_F(Differential, TwoPixelTypesOfOneByteSizeDoNotShareABackEnd) {
    const ClipSettings settings = clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bilinear);
    auto manager = make_manager(settings);
    constexpr std::int64_t kTime = 400'000;
    const AdmitCpuDevices admit;
    Frames<st::RGBA16> integers(settings.width, settings.height);
    const auto first = manager->process_pixels<st::RGBA16>(kTime, integers.buffers);
    ASSERT_TRUE(first) << first.error().debug_text();
    ASSERT_EQ(first->backend, "OpenCL");

    Frames<st::RGBAf16> halves(settings.width, settings.height);
    const auto second = manager->process_pixels<st::RGBAf16>(kTime, halves.buffers);
    ASSERT_TRUE(second) << second.error().debug_text();
    // Without cl_khr_fp16 the half-float frame is the CPU path's.
    EXPECT_EQ(second->backend, any_device()->fp16 ? "OpenCL" : "CPU");
    const std::vector<std::uint8_t> rendered = halves.out;
    std::fill(halves.out.begin(), halves.out.end(), std::uint8_t{0x5A});
    {
        const ScopedEnv no_opencl("NO_OPENCL", "1");
        st::cached_opencl().clear();
        manager->stabilization->write()->back_end_state = st::BackEndState::none();
        const auto run = manager->process_pixels<st::RGBAf16>(kTime, halves.buffers);
        ASSERT_TRUE(run && run->backend == "CPU");
    }
    float worst = 0.0f;
    EXPECT_LE(difference(halves, rendered, halves.out, kOutliers, &worst), kTolerance) << "worst " << worst;
}

// A device without cl_khr_fp16 (the machine's, with the extension hidden when it has it)
// builds no half-float program: such frames go to the CPU path without compiler errors.
std::atomic<int> g_builds{0};

TEST_F(Differential, HalfFloatWithoutTheExtensionGoesToTheCpuUnbuilt) {
    namespace opencl = vantorix_core::gpu::opencl;
    opencl::ClApi api = opencl::icd_loader_api();
    api.get_device_info = [](cl_device_id device, cl_device_info param, std::size_t size, void* value,
                             std::size_t* size_ret) -> cl_int {
        const cl_int status = opencl::icd_loader_api().get_device_info(device, param, size, value, size_ret);
        if (status == CL_SUCCESS && param == CL_DEVICE_EXTENSIONS && value != nullptr) {
            char* text = static_cast<char*>(value);
            for (char* at = std::strstr(text, "cl_khr_fp16"); at != nullptr; at = std::strstr(at, "cl_khr_fp16")) {
                std::memset(at, ' ', std::strlen("cl_khr_fp16"));
            }
        }
        return status;
    };
    api.build_program = [](cl_program program, cl_uint count, const cl_device_id* devices, const char* options,
                           void(CL_CALLBACK * notify)(cl_program, void*), void* data) -> cl_int {
        ++g_builds;
        return opencl::icd_loader_api().build_program(program, count, devices, options, notify, data);
    };
    const opencl::ScopedClApi scoped(api);
    g_builds = 0;
    const ClipSettings settings = clip("opencv_fisheye", {0.02, 0.01, 0.0, 0.0}, IK::Bilinear);
    auto manager = make_manager(settings);
    Frames<st::RGBAf16> f(settings.width, settings.height);
    const AdmitCpuDevices admit;
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    vbase::log::ScopedCapture capture;
    for (const std::int64_t t : {400'000, 433'333}) {
        const auto run = manager->process_pixels<st::RGBAf16>(t, f.buffers);
        ASSERT_TRUE(run) << run.error().debug_text();
        EXPECT_EQ(run->backend, "CPU");
    }
    EXPECT_EQ(g_builds, 0);
    EXPECT_TRUE(capture.find("error:").empty()) << "no compiler output";
    EXPECT_FALSE(capture.find("cl_khr_fp16").empty());
}

}  // namespace
