// The frame entry and its row loop: what is written where, the background and fill rules,
// the colour-range remap, margin mode and the entry's failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "cpu_undistort_fixture.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

namespace {

using namespace cpu_undistort_test;
using vantorix_core::stabilization::kernel_flags::kFillWithBackground;
using vantorix_core::stabilization::kernel_flags::kFixRange;

template <typename Pixel>
class FrameByPixelType : public ::testing::Test {};
using PixelTypes = ::testing::Types<cu::RGBA8, cu::RGBA16, cu::RGBAf16, cu::RGBAf>;
TYPED_TEST_SUITE(FrameByPixelType, PixelTypes);

// Values that every type holds exactly, none of them -0 (which a weighted sum turns into +0).
template <typename Pixel>
void fill_random(SourceImage<Pixel>& image, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(0, 255);
    const float unit = std::is_same_v<Pixel, cu::RGBA16> ? 257.0f : (max_value_of<Pixel>() == 1.0f ? 1.0f / 64 : 1.0f);
    image.fill([&](int, int) {
        return Float4{level(rng) * unit, level(rng) * unit, level(rng) * unit, level(rng) * unit};
    });
}

template <typename Pixel>
bool same_bytes(const OutputBuffer& out, int x, int y, const SourceImage<Pixel>& image, int sx, int sy) {
    return std::memcmp(out.bytes.data() + out.offset(x, y),
                       image.bytes.data() + std::size_t(sy) * image.stride + std::size_t(sx) * Pixel::kBytesPerPixel,
                       Pixel::kBytesPerPixel) == 0;
}

TYPED_TEST(FrameByPixelType, IdentityReproducesTheInputExactlyAndLeavesRowPaddingAlone) {
    using Pixel = TypeParam;
    SourceImage<Pixel> image(37, 23, /*padding=*/12);
    fill_random(image, 7);
    OutputBuffer out(37, 23, Pixel::kBytesPerPixel, /*padding=*/20);
    const MatrixRow row = identity_row();
    ASSERT_TRUE((render<Pixel, SamplingFamily::Bilinear>(image, out, identity_params(image), {&row, 1})));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) ASSERT_TRUE(same_bytes(out, x, y, image, x, y)) << x << "," << y;
        for (std::size_t b = std::size_t(image.width) * Pixel::kBytesPerPixel; b < out.stride; ++b)
            ASSERT_EQ(out.bytes[std::size_t(y) * out.stride + b], kCanary) << "padding of row " << y;
    }
}

// The frame fills only `output_rect`; around it and in the row padding every byte keeps what
// it held, and a last row cut short is processed over its own whole pixels.
TYPED_TEST(FrameByPixelType, OnlyTheOutputRectIsWritten) {
    using Pixel = TypeParam;
    constexpr int kPixel = Pixel::kBytesPerPixel;
    SourceImage<Pixel> image(12, 7);
    fill_random(image, 8);
    KernelParams params = identity_params(image);
    params.output_rect = {5, 3, 12, 7};
    // Rows 3-9 of the buffer hold the frame; the last row loses a pixel and a half.
    OutputBuffer out(20, 10, kPixel, /*padding=*/3, /*cut=*/3 + kPixel + kPixel / 2);
    const MatrixRow row = identity_row();
    ASSERT_TRUE((render<Pixel, SamplingFamily::Bilinear>(image, out, params, {&row, 1})));

    const std::size_t last_row_pixels = (out.bytes.size() - 9 * out.stride) / kPixel;
    ASSERT_EQ(last_row_pixels, 18u);
    std::vector<bool> written(out.bytes.size(), false);
    for (int y = 3; y < 10; ++y) {
        for (int x = 5; x < 17; ++x) {
            if (y == 9 && std::size_t(x) >= last_row_pixels) continue;
            ASSERT_TRUE(same_bytes(out, x, y, image, x - 5, y - 3)) << x << "," << y;
            for (int b = 0; b < kPixel; ++b) written[out.offset(x, y) + b] = true;
        }
    }
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
        if (!written[i]) {
            ASSERT_EQ(out.bytes[i], kCanary) << "byte " << i;
        }
    }
}

// Fill: every pixel of the output area becomes the background pixel, with no remap, and the
// mapping (which here has no matrix row and so no position for any pixel) is not used.
TYPED_TEST(FrameByPixelType, FillGivesThePlainBackgroundPixel) {
    using Pixel = TypeParam;
    SourceImage<Pixel> image(6, 4);
    KernelParams params = identity_params(image);
    params.background = {0.5f, 0.5f, 0.5f, 1.0f};
    params.matrix_count = 0;
    const Float4 expected = std::is_same_v<Pixel, cu::RGBA8>    ? Float4{127, 127, 127, 255}
                            : std::is_same_v<Pixel, cu::RGBA16> ? Float4{32767, 32767, 32767, 65535}
                                                                : Float4{0.5f, 0.5f, 0.5f, 1.0f};
    for (const int flags : {kFillWithBackground, kFillWithBackground | kFixRange}) {
        params.flags = flags;
        OutputBuffer out(6, 4, Pixel::kBytesPerPixel, 4);
        ASSERT_TRUE((render<Pixel, SamplingFamily::Lanczos4>(image, out, params, {})));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(out.get<Pixel>(x, y), expected) << "flags " << flags;
    }
}

// Without a position the pixel is the scaled background, remapped when asked: behind the
// camera, beyond the radial limit, and a non-finite mapping (refraction past the critical
// angle), which samples no pixel of the frame and no channel limit.
TEST(FrameBackground, PixelsWithoutAPositionTakeTheBackground) {
    SourceImage<cu::RGBAf> image(16, 12);
    image.fill([](int x, int y) { return Float4{float(x), float(y), 0.5f, 1.0f}; });
    const Float4 background{0.25f, 0.5f, 0.75f, 1.0f};
    struct Case {
        const char* name;
        MatrixRow row;
        float r_limit;
        float refraction;
        bool all_background;  // otherwise: only the pixels away from the centre
    };
    // Centred camera: f = 4, c = (8, 6); the row takes output pixels to rays.
    const MatrixRow centred{0.25f, 0, -2.0f, 0, 0.25f, -1.5f, 0, 0, 1, 0, 0, 0, 0, 0};
    MatrixRow behind = centred;
    behind[8] = -1.0f;
    const Case cases[] = {
        {"behind the camera", behind, 0.0f, 1.0f, true},
        {"radial limit", centred, 0.5f, 1.0f, false},
        {"refraction beyond the critical angle", centred, 0.0f, 2.0f, false},
    };
    for (const Case& c : cases) {
        KernelParams params = identity_params(image);
        params.f = {4.0f, 4.0f};
        params.c = {8.0f, 6.0f};
        params.r_limit = c.r_limit;
        params.light_refraction_coefficient = c.refraction;
        OutputBuffer out(16, 12, 16);
        ASSERT_TRUE((render<cu::RGBAf, SamplingFamily::Bicubic>(image, out, params, {&c.row, 1}))) << c.name;
        int background_pixels = 0;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 16; ++x) {
                const Float4 v = out.get<cu::RGBAf>(x, y);
                for (float channel : v) ASSERT_TRUE(std::isfinite(channel)) << c.name << " at " << x << "," << y;
                if (v == background) ++background_pixels;
            }
        }
        // At the centre a ray is on the axis: inside any limit and below the critical angle.
        if (c.all_background) {
            EXPECT_EQ(background_pixels, 16 * 12) << c.name;
        } else {
            EXPECT_GT(background_pixels, 0) << c.name;
            EXPECT_NE(out.get<cu::RGBAf>(8, 6), background) << c.name;
            EXPECT_EQ(out.get<cu::RGBAf>(0, 0), background) << c.name;
        }
    }
}

// Inverses that the lens model refuses are summed over the frame's rows and reported once.
TEST(FrameBackground, RefusedInversesAreLoggedOncePerFrame) {
    SourceImage<cu::RGBA8> image(16, 12);
    KernelParams params = identity_params(image);
    params.f = {4.0f, 4.0f};
    params.c = {8.0f, 6.0f};
    params.k[0] = -2.0f;  // the radial factor turns negative half a focal length out
    params.lens_correction_amount = 0.5f;
    const MatrixRow row{0.25f, 0, -2.0f, 0, 0.25f, -1.5f, 0, 0, 1, 0, 0, 0, 0, 0};
    OutputBuffer out(16, 12, 4);
    vbase::log::ScopedCapture capture;
    Extras extras;
    extras.lens = DistortionModel::OpenCVStandard;
    ASSERT_TRUE((render<cu::RGBA8, SamplingFamily::Bilinear>(image, out, params, {&row, 1}, extras)));
    const auto lines = capture.find("icdist < 0 (");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, vbase::log::Level::Warn);
    EXPECT_EQ(lines[0].target, "vantorix_core::stabilization::distortion_models::opencv_standard");
    EXPECT_NE(lines[0].message, "icdist < 0 (0 points)");
}

// The limited-range remap: all four channels × k (219/255 for the luma plane, 224/255
// otherwise), then 16 on channels 0 and 1; it also applies to the background that stands
// in for a pixel without a position. RGBA8 stores truncate.
TEST(FrameColourRange, RemapOfSamplesAndOfTheBackground) {
    SourceImage<cu::RGBA8> image(4, 3);
    image.fill([](int, int) { return Float4{100, 100, 100, 255}; });
    MatrixRow mapped = identity_row();
    MatrixRow behind = identity_row();
    behind[8] = -1.0f;
    struct Case {
        int plane_index;
        const MatrixRow* row;
        Float4 expected;
    };
    const Case cases[] = {
        {0, &mapped, {101, 101, 85, 219}},  // 101.882355, 101.882355, 85.882355, 219.0
        {1, &mapped, {103, 103, 87, 224}},  // 103.84314, 103.84314, 87.84314, 224.0
        {0, &behind, {16, 16, 0, 219}},
        {2, &behind, {16, 16, 0, 224}},
    };
    for (const Case& c : cases) {
        KernelParams params = identity_params(image);
        params.flags = kFixRange;
        params.plane_index = c.plane_index;
        params.background = {0, 0, 0, 1};
        OutputBuffer out(4, 3, 4);
        ASSERT_TRUE((render<cu::RGBA8, SamplingFamily::Bilinear>(image, out, params, {c.row, 1})));
        EXPECT_EQ(out.get<cu::RGBA8>(1, 1), c.expected) << "plane " << c.plane_index;
    }
}

// Margin mode: within the feather band the sample fades towards one taken at a point pulled
// in towards the centre; both points are mapped into the source rectangle by the row loop.
TEST(FrameMargin, FeatherBlendsTowardsThePulledInPoint) {
    // The frame sits at (3, 2) in a larger buffer; its value is 10 × (frame column).
    SourceImage<cu::RGBAf> image(50, 40);
    image.fill([](int x, int) { return Float4{10.0f * float(x - 3), 1, 1, 1}; });
    KernelParams params = identity_params(image);
    params.width = 40;
    params.height = 30;
    params.source_rect = {3, 2, 40, 30};
    params.output_width = 40;
    params.output_height = 30;
    params.output_rect = {0, 0, 40, 30};
    params.background_mode = 3;
    params.background_margin = 0.2f;
    params.background_margin_feather = 0.1f;  // 2.9 pixels of the 29 between the first and last row
    OutputBuffer out(40, 30, 16);
    const MatrixRow row = identity_row();
    ASSERT_TRUE((render<cu::RGBAf, SamplingFamily::Bilinear>(image, out, params, {&row, 1})));

    // Well inside: alpha 1, the sample at the mapped point.
    EXPECT_FLOAT_EQ(out.get<cu::RGBAf>(20, 15)[0], 200.0f);
    // Column 1: alpha = 1 / 2.9; the pulled-in point ((1/40 - 0.5) × 0.8 + 0.5) × 40 = 4.8
    // samples at weight row round(0.8 × 32) = 26, so 10 × (4 + 26/32).
    const float alpha = 1.0f / 2.9f;
    EXPECT_NEAR(out.get<cu::RGBAf>(1, 15)[0], alpha * 10.0f + (1.0f - alpha) * 48.125f, 1e-4f);
}

TEST(FrameMargin, RotatedFrameSize) {
    struct Case {
        int width, height;
        float rotation;
        Vec2f expected;
    };
    const Case cases[] = {
        {640, 480, 0.0f, {640, 480}},   {640, 480, 90.0f, {480, 640}}, {1920, 1080, 90.0f, {1080, 1920}},
        {640, 480, 180.0f, {640, 480}}, {640, 480, 45.0f, {113, 792}},
    };
    for (const Case& c : cases) {
        KernelParams params;
        params.width = c.width;
        params.height = c.height;
        params.input_rotation = c.rotation;
        const Vec2f size = cu::rotated_frame_size(params);
        EXPECT_EQ(size.x, c.expected.x) << c.width << "x" << c.height << " by " << c.rotation;
        EXPECT_EQ(size.y, c.expected.y) << c.width << "x" << c.height << " by " << c.rotation;
    }
}

// The entry's refusals: a buffer not in host memory (nothing logged) and an output stride of
// 0 (one error line with the output size). Neither touches the output.
TEST(FrameEntry, RefusesBuffersItCannotWrite) {
    SourceImage<cu::RGBA8> image(8, 6);
    const KernelParams params = identity_params(image);
    const MatrixRow row = identity_row();
    struct Case {
        const char* name;
        bool input_on_cpu;
        bool output_on_cpu;
        std::uint64_t output_stride;
        const char* log_line;  // null: nothing logged
    };
    const Case cases[] = {
        {"input not in host memory", false, true, 32, nullptr},
        {"output not in host memory", true, false, 32, nullptr},
        {"output stride 0", true, true, 0, "buffers.output_size: (8, 6, 0)"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> output(8 * 6 * 4, kCanary);
        std::vector<std::uint8_t> input = image.bytes;
        gpu::FrameBuffers buffers;
        buffers.input.size = {8, 6, 32};
        buffers.output.size = {8, 6, c.output_stride};
        if (c.input_on_cpu) buffers.input.data = gpu::FrameBufferKind::Cpu{input};
        else buffers.input.data = gpu::FrameBufferKind::OpenCL{};
        if (c.output_on_cpu) buffers.output.data = gpu::FrameBufferKind::Cpu{output};
        else buffers.output.data = gpu::FrameBufferKind::OpenGL{};

        vbase::log::ScopedCapture capture;
        EXPECT_FALSE((cu::undistort_frame<cu::RGBA8, SamplingFamily::Bilinear>(
            buffers, params, DistortionModel::OpenCVFisheye, std::nullopt, {&row, 1}, {}, {})))
            << c.name;
        const auto entries = capture.entries();
        if (c.log_line == nullptr) {
            EXPECT_TRUE(entries.empty()) << c.name;
        } else {
            ASSERT_EQ(entries.size(), 1u) << c.name;
            EXPECT_EQ(entries[0].level, vbase::log::Level::Error);
            EXPECT_EQ(entries[0].target, "vantorix_core::stabilization::cpu_undistort");
            EXPECT_EQ(entries[0].message, c.log_line);
        }
        EXPECT_EQ(output, std::vector<std::uint8_t>(8 * 6 * 4, kCanary)) << c.name;
    }
}

TEST(FrameEntry, PixelSizeOtherThanTheTypesIsAnInternalFailure) {
    SourceImage<cu::RGBA16> image(4, 4);
    KernelParams params = identity_params(image);
    params.bytes_per_pixel = 16;
    OutputBuffer out(4, 4, 8);
    const MatrixRow row = identity_row();
    try {
        render<cu::RGBA16, SamplingFamily::Bilinear>(image, out, params, {&row, 1});
        FAIL() << "no failure raised";
    } catch (const vbase::InternalFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("16"), std::string::npos) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("8"), std::string::npos) << failure.what();
    }
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), kCanary));
}

// The Jacobian next to an area without positions. Horizontal readout with three rows: rows 0
// and 2 lie behind the camera, and the middle row stretches x, so that the row picked for
// x ± 0.01 can differ from the pixel's own.
TEST(FrameJacobian, OneSidedOrIdentityNextToAnAreaWithoutPositions) {
    SourceImage<cu::RGBA8> image(16, 8);
    KernelParams params = identity_params(image);
    params.flags = vantorix_core::stabilization::kernel_flags::kHorizontalRollingShutter;
    params.matrix_count = 3;
    const float x0 = 5.0f;
    struct Case {
        const char* name;
        float stretch;  // the pixel's middle-row column is stretch × (x - x0) + offset
        float offset;
        cu::Jacobian expected;
    };
    const Case cases[] = {
        // Both in row 1: the plain forward difference.
        {"both neighbours present", 20.0f, 1.0f, {20.0f, 0.0f, 0.0f, 1.0f}},
        // x + 0.01 reaches row 2 (none), x - 0.01 stays in row 1: the backward difference,
        // not (0 - 1.45) / 0.01 = -145 from a made-up point at the origin.
        {"forward neighbour missing", 60.0f, 1.45f, {60.0f, 0.0f, 0.0f, 1.0f}},
        // x - 0.01 reaches row 0 and x + 0.01 row 2: the identity's column.
        {"both neighbours missing", 60.0f, 1.0f, {1.0f, 0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        MatrixRow behind = identity_row();
        behind[8] = -1.0f;
        const MatrixRow middle{c.stretch, 0, -c.stretch * x0 + c.offset, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
        const MatrixRow rows[] = {behind, middle, behind};
        const cu::MappingFrame frame =
            cu::MappingFrame::prepare(params, rows, 0.0f, {}, cu::output_centre(params), cu::output_focal_length(params));
        cu::MappedBlock block;
        block.y = 3;
        block.x_first = 5;
        block.count = 1;
        cu::map_block<DistortionModel::OpenCVFisheye, cu::kNoDigitalLens, true>(frame, block, nullptr);
        ASSERT_EQ(block.state[0], cu::PixelState::Mapped) << c.name;
        EXPECT_NEAR(block.u[0], c.offset, 1e-4f) << c.name;
        const cu::Jacobian& j = block.jacobian[0];
        EXPECT_NEAR(j.j0, c.expected.j0, 0.05f) << c.name;
        EXPECT_NEAR(j.j1, c.expected.j1, 0.05f) << c.name;
        EXPECT_NEAR(j.j2, c.expected.j2, 0.05f) << c.name;
        EXPECT_NEAR(j.j3, c.expected.j3, 0.05f) << c.name;
    }
}

// EWA's footprint follows the mapping, not the edge rule. Edge repeat clamps the position and
// edge mirror folds it onto whole numbers, so that a difference over 0.01 pixel after them is
// 0, or 100 where the rounding turns within the step, and the footprint blurs or spans the
// frame; they only move where the sample is taken. A fisheye zoomed out past the input's
// edges, with and without a radial limit that ends the mapped area inside the output, and
// turned, so that every border is in view: every pixel's Jacobian under either rule is that
// of the plain background, and no footprint nears the cap of the box.
TEST(FrameJacobian, EdgeRulesMoveTheSampleNotTheFootprint) {
    constexpr int kW = 48, kH = 32;
    SourceImage<cu::RGBA8> image(kW, kH);
    KernelParams params = identity_params(image);
    const float f = 0.8f * kW;
    params.f = {f, f};
    params.c = {kW / 2.0f, kH / 2.0f};
    params.k = {0.05f, 0.01f};
    // Rays of a focal length 1.5 times shorter than the lens's: the output sees past the input.
    const std::vector<MatrixRow> rows = rolled_rows(1, 8.0, 0.0, f / 1.5, kW / 2.0, kH / 2.0);
    struct Mapped {
        std::vector<cu::PixelState> state;
        std::vector<Vec2f> uv;
        std::vector<cu::Jacobian> jacobian;
    };
    const auto map_frame = [&](std::int32_t mode, float r_limit) {
        params.background_mode = mode;
        const cu::MappingFrame frame = cu::MappingFrame::prepare(params, rows, r_limit * r_limit, {}, cu::output_centre(params),
                                                                 cu::output_focal_length(params));
        Mapped out;
        for (int y = 0; y < kH; ++y) {
            cu::MappedBlock block;
            block.y = y;
            block.x_first = 0;
            block.count = kW;
            cu::map_block<DistortionModel::OpenCVFisheye, cu::kNoDigitalLens, true>(frame, block, nullptr);
            for (int x = 0; x < kW; ++x) {
                out.state.push_back(block.state[x]);
                out.uv.push_back({block.u[x], block.v[x]});
                out.jacobian.push_back(block.jacobian[x]);
            }
        }
        return out;
    };
    for (const float r_limit : {0.0f, 0.9f}) {
        const Mapped plain = map_frame(0, r_limit);
        std::size_t without = 0;
        for (std::size_t i = 0; i < plain.state.size(); ++i) {
            if (plain.state[i] != cu::PixelState::Mapped) {
                ++without;
                continue;
            }
            const cu::EwaFootprint footprint = cu::ewa_footprint(plain.uv[i], plain.jacobian[i], params.source_rect);
            EXPECT_LT(std::max(footprint.half_width, footprint.half_height), 6.0f) << "pixel " << i << ", limit " << r_limit;
        }
        EXPECT_EQ(without > 0, r_limit > 0.0f) << without;
        for (const std::int32_t mode : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", radial limit " << r_limit);
            const Mapped ruled = map_frame(mode, r_limit);
            std::size_t moved = 0;
            for (std::size_t i = 0; i < plain.state.size(); ++i) {
                ASSERT_EQ(ruled.state[i], plain.state[i]) << i;
                if (plain.state[i] != cu::PixelState::Mapped) continue;
                moved += ruled.uv[i].x != plain.uv[i].x || ruled.uv[i].y != plain.uv[i].y;
                const cu::Jacobian& a = ruled.jacobian[i];
                const cu::Jacobian& b = plain.jacobian[i];
                ASSERT_TRUE(a.j0 == b.j0 && a.j1 == b.j1 && a.j2 == b.j2 && a.j3 == b.j3)
                    << "pixel (" << i % kW << ", " << i / kW << "): " << a.j0 << " " << a.j1 << " " << a.j2 << " " << a.j3
                    << " where the mapping has " << b.j0 << " " << b.j1 << " " << b.j2 << " " << b.j3;
            }
            EXPECT_GT(moved, plain.state.size() / 4) << "the rule folds or clamps the borders";
        }
    }
}

}  // namespace
