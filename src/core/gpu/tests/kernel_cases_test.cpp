// The kernel program's own rules on small frames, through the back end directly: an identity
// lens (opencv_fisheye without coefficients, f = 1, c = 0) and an identity matrix row, so that
// output pixel (x, y) samples input position (x, y) plus `translation2d`.
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/stabilization/mod.hpp"

#include <functional>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
namespace flag = st::kernel_flags;

struct DirectFrame {
    st::KernelParams k;
    std::vector<st::MatrixRow> rows{st::MatrixRow{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}};
    std::vector<std::uint8_t> in, out, drawing;
    gpu::FrameBuffers buffers;

    DirectFrame(int w, int h) {
        k.width = k.output_width = w;
        k.height = k.output_height = h;
        k.stride = k.output_stride = w * 4;
        k.matrix_count = 1;
        k.interpolation = 2;
        k.bytes_per_pixel = 4;
        k.pix_element_count = 4;
        k.f = {1.0f, 1.0f};
        k.fov = 1.0f;
        k.lens_correction_amount = 1.0f;
        k.source_rect = k.output_rect = {0, 0, w, h};
        k.safe_area_rect = {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
        k.max_pixel_value = 255.0f;
        k.pixel_value_limit = 255.0f;
        k.canvas_scale = 1.0f;
        in.assign(static_cast<std::size_t>(w * h * 4), 0);
        out.assign(in.size(), 0x5A);
    }
    std::uint8_t* pixel(std::vector<std::uint8_t>& bytes, int x, int y) { return &bytes[static_cast<std::size_t>((y * k.width + x) * 4)]; }
    std::array<int, 4> at(int x, int y) {
        const std::uint8_t* p = pixel(out, x, y);
        return {p[0], p[1], p[2], p[3]};
    }

    // Creates the back end for the block as it stands and runs one frame, of the block as
    // `at_frame` changes it.
    void run(const std::function<void(st::KernelParams&)>& at_frame = {}) {
        buffers.input.size = {static_cast<std::uint64_t>(k.width), static_cast<std::uint64_t>(k.height),
                              static_cast<std::uint64_t>(k.stride)};
        buffers.input.data = gpu::FrameBufferKind::Cpu{in};
        buffers.output.size = {static_cast<std::uint64_t>(k.output_width), static_cast<std::uint64_t>(k.output_height),
                               static_cast<std::uint64_t>(k.output_stride)};
        buffers.output.data = gpu::FrameBufferKind::Cpu{out};
        const gpu_test::AdmitCpuDevices admit;
        const gpu::BackendInputs inputs{k, vantorix_core::DistortionModel::OpenCVFisheye, vantorix_core::DistortionModel::NoDigitalLens,
                                        buffers, drawing.size()};
        auto backend = gpu::create_opencl_backend(inputs, st::PixelFormat<st::RGBA8>::kOpenCl);
        ASSERT_TRUE(backend) << backend.error().debug_text();
        if (at_frame) at_frame(k);
        const auto frame = (*backend)->undistort_frame(buffers, gpu::FrameData{k, rows, {}, drawing});
        ASSERT_TRUE(frame) << frame.error().debug_text();
    }
};

class KernelCases : public ::testing::Test {
protected:
    void SetUp() override { GPU_TEST_REQUIRE_DEVICE(); }
};

TEST_F(KernelCases, FillWithBackgroundInsideTheOutputRectOnly) {
    DirectFrame f(16, 8);
    f.k.flags = flag::kFillWithBackground | flag::kDrawingEnabled;
    f.k.background = {0.2f, 0.4f, 0.6f, 1.0f};
    f.drawing.assign(16 * 8, 0x19);  // output cells: not drawn over the fill
    f.k.output_rect = {0, 0, 8, 8};  // buffer columns 0-8 map onto the whole output
    ASSERT_NO_FATAL_FAILURE(f.run());
    EXPECT_EQ(f.at(0, 0), (std::array<int, 4>{51, 102, 153, 255}));
    EXPECT_EQ(f.at(7, 7), (std::array<int, 4>{51, 102, 153, 255}));
    EXPECT_EQ(f.at(8, 3), (std::array<int, 4>{0x5A, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(f.at(15, 7), (std::array<int, 4>{0x5A, 0x5A, 0x5A, 0x5A}));
}

// The program's own rule, for a block of no input width: frames of no width are refused before
// they reach it.
TEST_F(KernelCases, WidthZeroWritesNothing) {
    DirectFrame f(8, 8);
    ASSERT_NO_FATAL_FAILURE(f.run([](st::KernelParams& k) { k.width = 0; }));
    EXPECT_EQ(f.out, std::vector<std::uint8_t>(f.out.size(), 0x5A));
}

TEST_F(KernelCases, EdgeMirrorFoldsThreePixelsIn) {
    DirectFrame f(20, 6);
    f.k.background_mode = 2;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 20; ++x) f.pixel(f.in, x, y)[0] = static_cast<std::uint8_t>(10 * x);
    }
    ASSERT_NO_FATAL_FAILURE(f.run());
    EXPECT_EQ(f.at(1, 3)[0], 50);    // column 1 samples column 5
    EXPECT_EQ(f.at(19, 3)[0], 150);  // column width − 1 samples width − 5
    EXPECT_EQ(f.at(10, 3)[0], 100);  // inside: itself
}

TEST_F(KernelCases, BilinearPhasesAndWeights) {
    DirectFrame f(40, 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            f.pixel(f.in, x, y)[0] = static_cast<std::uint8_t>(4 * x);
            f.pixel(f.in, x, y)[1] = static_cast<std::uint8_t>(4 * y);
        }
    }
    f.k.translation2d = {0.5f, 0.25f};  // output (10, 20) samples (10.5, 20.25): phases 16 and 8
    ASSERT_NO_FATAL_FAILURE(f.run());
    EXPECT_EQ(f.at(10, 20)[0], 42);  // 0.5 × 40 + 0.5 × 44
    EXPECT_EQ(f.at(10, 20)[1], 81);  // 0.75 × 80 + 0.25 × 84
}

TEST_F(KernelCases, FixRangeMapsFullToLimitedRange) {
    for (const int plane : {0, 1}) {
        DirectFrame f(8, 4);
        f.k.flags = flag::kFixRange;
        f.k.plane_index = plane;
        for (int x = 4; x < 8; ++x) {
            for (int y = 0; y < 4; ++y) f.pixel(f.in, x, y)[0] = f.pixel(f.in, x, y)[1] = 255;
        }
        ASSERT_NO_FATAL_FAILURE(f.run());
        EXPECT_EQ(f.at(1, 1)[0], 16);
        EXPECT_EQ(f.at(6, 1)[0], plane == 0 ? 235 : 240) << "plane " << plane;
    }
}

TEST_F(KernelCases, DrawingCellsPaintTheirStage) {
    DirectFrame f(12, 8);
    f.k.flags = flag::kDrawingEnabled;
    f.drawing.assign(12 * 8, 0);
    f.drawing[5 * 12 + 5] = 0x19;  // blue, alpha 1, stage 1: the output pixel
    f.drawing[2 * 12 + 7] = 0x18;  // blue, stage 0: the input pixel, seen through the identity
    f.drawing[1 * 12 + 1] = 0x4C;  // colour 9 is not drawn
    for (std::size_t i = 0; i < f.in.size(); ++i) f.in[i] = 100;
    ASSERT_NO_FATAL_FAILURE(f.run());
    EXPECT_EQ(f.at(5, 5), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(f.at(7, 2), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(f.at(1, 1), (std::array<int, 4>{100, 100, 100, 100}));
    EXPECT_EQ(f.at(3, 3), (std::array<int, 4>{100, 100, 100, 100}));
}

TEST_F(KernelCases, SafeAreaShadesOutsideAndTwiceInItsBand) {
    DirectFrame f(210, 160);
    f.k.safe_area_rect = {100.0f, 100.0f, 200.0f, 200.0f};
    for (std::size_t i = 0; i < f.in.size(); ++i) f.in[i] = 200;
    ASSERT_NO_FATAL_FAILURE(f.run());
    EXPECT_EQ(f.at(97, 150), (std::array<int, 4>{50, 50, 50, 200}));    // in the 5-pixel band
    EXPECT_EQ(f.at(90, 150), (std::array<int, 4>{100, 100, 100, 200}));  // outside
    EXPECT_EQ(f.at(150, 150), (std::array<int, 4>{200, 200, 200, 200})); // inside
}

}  // namespace
