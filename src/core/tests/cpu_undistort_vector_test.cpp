// The vector stages of the row loop against the scalar reference: the same bytes for whole
// frames wherever the vector mapping performs the scalar operations, positions within a
// stated distance for the fisheye's arctangent, and the same bytes from the vector samplers
// for any block of positions.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cpu_undistort_fixture.hpp"
#include "vantorix_core/stabilization/distortion_models/opencv_standard.hpp"

namespace {

using namespace cpu_undistort_test;
namespace dm = vantorix_core::stabilization::distortion_models;
namespace flags = vantorix_core::stabilization::kernel_flags;

#define SKIP_WITHOUT_AVX2() \
    if (!cu::cpu_has_avx2()) GTEST_SKIP() << "this processor has no AVX2"

// The whole-frame and mapping cases run once per vector instruction set.
class VectorStages : public ::testing::TestWithParam<VectorIsa> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "this processor has no " << GetParam().name;
    }

    // The first `height` rows of `width` pixels mapped by the scalar stage and by the vector
    // one (with its line finder where the frame takes one, as the row loop runs them): every
    // pixel's state and position bits alike. Adds each state's pixels to `states`.
    void expect_maps_as_scalar(const cu::MappingFrame& frame, DistortionModel::Id lens, int width, int height,
                               const std::string& name, int (&states)[3]) {
        const cu::BlockMapper vector = cu::vector_block_mapper(frame, lens, cu::kNoDigitalLens, false, GetParam().paths);
        ASSERT_NE(vector, nullptr) << name;
        const cu::LineFinder finder = cu::vector_line_finder(frame, lens, vector);
        const cu::BlockMapper scalar = cu::scalar_block_mapper(lens, cu::kNoDigitalLens, false);
        cu::RowLines lines;
        for (int y = 0; y < height; ++y) {
            if (finder != nullptr) finder(frame, y, width, lines);
            for (int x = 0; x < width; x += cu::kBlockPixels) {
                cu::MappedBlock a{}, b{};
                a.y = b.y = y;
                a.x_first = b.x_first = x;
                a.count = b.count = std::min(cu::kBlockPixels, width - x);
                b.lines = finder != nullptr ? &lines : nullptr;
                scalar(frame, a, nullptr);
                vector(frame, b, nullptr);
                for (int i = 0; i < a.count; ++i) {
                    ASSERT_EQ(a.state[i], b.state[i]) << name << " at " << x + i << "," << y;
                    ++states[static_cast<int>(a.state[i])];
                    if (a.state[i] != cu::PixelState::Mapped) continue;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.u[i]), std::bit_cast<std::uint32_t>(b.u[i])) << name << " at " << x + i << "," << y;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.v[i]), std::bit_cast<std::uint32_t>(b.v[i])) << name << " at " << x + i << "," << y;
                }
            }
        }
    }
};
INSTANTIATE_TEST_SUITE_P(Isa, VectorStages, ::testing::ValuesIn(kVectorIsas),
                         [](const ::testing::TestParamInfo<VectorIsa>& info) { return std::string(info.param.name); });

// A frame inside a larger buffer, seen by a rolled, zoomed-out camera, so that the output
// shows the frame's edges and the background beyond them.
struct Scene {
    SourceImage<cu::RGBA8> image{220, 130, /*padding=*/12};
    KernelParams params;
    std::vector<MatrixRow> rows;

    explicit Scene(bool per_line) {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> level(0, 255);
        image.fill([&](int, int) { return Float4{float(level(rng)), float(level(rng)), float(level(rng)), float(level(rng))}; });
        params = identity_params(image);
        params.width = 203;
        params.height = 117;
        params.source_rect = {5, 4, 203, 117};
        params.output_width = 200;
        params.output_height = 115;
        params.output_rect = {3, 2, 200, 115};
        params.f = {95.0f, 97.0f};
        params.c = {101.3f, 58.6f};
        const int count = per_line ? params.height : 1;
        rows = rolled_rows(count, 7.0, per_line ? 4.0 : 0.0, 80.0, 100.0, 57.5);
        params.matrix_count = count;
    }
};

struct Variant {
    const char* name;
    DistortionModel::Id lens;
    void (*adjust)(KernelParams&);
};

void no_change(KernelParams&) {}

const Variant kVariants[] = {
    {"pinhole", DistortionModel::OpenCVFisheye, no_change},
    {"opencv_standard",
     DistortionModel::OpenCVStandard,
     [](KernelParams& p) { p.k = {-0.21f, 0.05f, 0.001f, -0.0007f, -0.004f, 0.01f, -0.002f, 0.0005f, 0.0003f, -0.0001f, 0.0002f, 0.0001f}; }},
    {"poly3", DistortionModel::Poly3, [](KernelParams& p) { p.k[0] = -0.05f; }},
    {"poly5", DistortionModel::Poly5, [](KernelParams& p) { p.k[0] = -0.06f; p.k[1] = 0.004f; }},
    {"edge repeat", DistortionModel::OpenCVStandard, [](KernelParams& p) { p.background_mode = 1; p.k[0] = -0.1f; }},
    {"edge mirror", DistortionModel::Poly3, [](KernelParams& p) { p.background_mode = 2; p.k[0] = 0.03f; }},
    {"margin", DistortionModel::OpenCVFisheye,
     [](KernelParams& p) {
         p.background_mode = 3;
         p.background_margin = 0.1f;
         p.background_margin_feather = 0.05f;
     }},
    {"input rotation", DistortionModel::OpenCVFisheye,
     [](KernelParams& p) {
         p.input_rotation = 90.0f;
         p.source_rect = {5, 4, 117, 203};
     }},
    {"stretch", DistortionModel::Poly3, [](KernelParams& p) { p.input_horizontal_stretch = 1.25f; p.input_vertical_stretch = 0.8f; }},
    {"radial limit", DistortionModel::OpenCVFisheye, [](KernelParams& p) { p.r_limit = 0.9f; }},
    {"colour range", DistortionModel::OpenCVFisheye, [](KernelParams& p) { p.flags = flags::kFixRange; p.plane_index = 1; }},
    {"low sample limit", DistortionModel::OpenCVFisheye, [](KernelParams& p) { p.pixel_value_limit = 100.0f; }},
    {"translations", DistortionModel::OpenCVFisheye,
     [](KernelParams& p) {
         p.translation2d = {3.5f, -2.25f};
         p.translation3d = {0.02f, -0.01f, 0.05f, 0.0f};
     }},
    {"horizontal readout", DistortionModel::OpenCVFisheye, [](KernelParams& p) { p.flags = flags::kHorizontalRollingShutter; }},
};

template <SamplingFamily Family>
std::vector<std::uint8_t> render_with(const Scene& scene, const KernelParams& params, DistortionModel::Id lens,
                                      cu::RowPaths paths) {
    OutputBuffer out(211, 121, 4, /*padding=*/8, /*cut=*/6);
    Extras extras;
    extras.lens = lens;
    extras.paths = paths;
    EXPECT_TRUE((render<cu::RGBA8, Family>(scene.image, out, params, scene.rows, extras)));
    return out.bytes;
}

TEST_P(VectorStages, SameBytesAsTheScalarReference) {
    const cu::RowPaths paths = GetParam().paths;
    for (const bool per_line : {false, true}) {
        const Scene scene(per_line);
        for (const Variant& v : kVariants) {
            KernelParams params = scene.params;
            v.adjust(params);
            const std::string what = std::string(v.name) + (per_line ? ", a matrix per line" : ", one matrix");

            // The vector stages must be the ones that run.
            const cu::FrameConstants constants = cu::frame_constants(params);
            const cu::MappingFrame frame =
                cu::MappingFrame::prepare(params, scene.rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
            const cu::BlockMapper mapper = cu::vector_block_mapper(frame, v.lens, cu::kNoDigitalLens, false, paths);
            EXPECT_NE(mapper, nullptr) << what;
            if (paths == cu::RowPaths::Fastest) {
                EXPECT_NE(mapper, cu::vector_block_mapper(frame, v.lens, cu::kNoDigitalLens, false, cu::RowPaths::Avx2)) << what;
            }
            const cu::SampleFrame sample_frame = cu::SampleFrame::prepare(scene.image.span(), params);
            const bool vector_sampler = cu::vector_block_sampler<cu::RGBA8, SamplingFamily::Bilinear>(sample_frame) != nullptr;
            EXPECT_EQ(vector_sampler, params.background_mode != 3) << what;

            const auto scalar = render_with<SamplingFamily::Bilinear>(scene, params, v.lens, cu::RowPaths::Scalar);
            const auto fastest = render_with<SamplingFamily::Bilinear>(scene, params, v.lens, paths);
            ASSERT_EQ(scalar, fastest) << what;
            // The scene shows both the frame and the background.
            EXPECT_GT(std::count(scalar.begin(), scalar.end(), kCanary), 0) << what;
        }
    }
}

// The vector mapping also feeds the other samplers.
TEST_P(VectorStages, VectorMappingUnderTheOtherSamplers) {
    const Scene scene(true);
    KernelParams params = scene.params;
    params.k[0] = -0.05f;
    const auto scalar = render_with<SamplingFamily::Lanczos4>(scene, params, DistortionModel::Poly3, cu::RowPaths::Scalar);
    const auto fastest = render_with<SamplingFamily::Lanczos4>(scene, params, DistortionModel::Poly3, GetParam().paths);
    EXPECT_EQ(scalar, fastest);
}

// The fisheye's arctangent is the vector stage's own polynomial: positions may differ from
// the scalar mapping by a few units in the last place of the angle, well below 1e-3 pixel;
// which pixels have a position does not differ.
TEST_P(VectorStages, FisheyePositionsWithinAThousandthOfAPixel) {
    for (const bool per_line : {false, true}) {
        const Scene scene(per_line);
        KernelParams params = scene.params;
        params.k = {0.041f, -0.012f, 0.0031f, -0.0004f};
        params.r_limit = 2.0f;
        const cu::FrameConstants constants = cu::frame_constants(params);
        const cu::MappingFrame frame =
            cu::MappingFrame::prepare(params, scene.rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
        const cu::BlockMapper vector =
            cu::vector_block_mapper(frame, DistortionModel::OpenCVFisheye, cu::kNoDigitalLens, false, GetParam().paths);
        ASSERT_NE(vector, nullptr);
        const cu::BlockMapper scalar = cu::scalar_block_mapper(DistortionModel::OpenCVFisheye, cu::kNoDigitalLens, false);
        float worst = 0.0f;
        int mapped = 0;
        for (int y = 0; y < 121; ++y) {
            for (int x = 0; x < 211; x += cu::kBlockPixels) {
                cu::MappedBlock a{}, b{};
                a.y = b.y = y;
                a.x_first = b.x_first = x;
                a.count = b.count = std::min(cu::kBlockPixels, 211 - x);
                scalar(frame, a, nullptr);
                vector(frame, b, nullptr);
                for (int i = 0; i < a.count; ++i) {
                    ASSERT_EQ(a.state[i], b.state[i]) << x + i << "," << y;
                    if (a.state[i] != cu::PixelState::Mapped) continue;
                    ++mapped;
                    worst = std::max({worst, std::fabs(a.u[i] - b.u[i]), std::fabs(a.v[i] - b.v[i])});
                }
            }
        }
        EXPECT_GT(mapped, 1000);
        EXPECT_LT(worst, 1e-3f) << (per_line ? "a matrix per line" : "one matrix");
        RecordProperty(per_line ? "worst_per_line" : "worst_one_matrix", std::to_string(worst));
    }
}

// A lens coefficient that sends the outer pixels beyond the float range (infinite or NaN
// positions) and the inner ones far outside the frame: the vector stage tests a position for
// being finite once, after the edge rule and the source rectangle, except before the edge
// repeat's clamps, which would make an infinite position finite. Which pixels have a
// position, and the positions' bits, must be the scalar mapping's for every edge rule.
TEST_P(VectorStages, PositionsBeyondTheFloatRangeHaveNone) {
    struct Case {
        const char* name;
        void (*adjust)(KernelParams&);
    };
    const Case cases[] = {
        {"no edge rule", no_change},
        {"edge repeat", [](KernelParams& p) { p.background_mode = 1; }},
        {"edge mirror", [](KernelParams& p) { p.background_mode = 2; }},
        {"margin", [](KernelParams& p) { p.background_mode = 3; }},
        {"input rotation", [](KernelParams& p) { p.input_rotation = 90.0f; p.source_rect = {5, 4, 117, 203}; }},
    };
    for (const bool per_line : {false, true}) {
        const Scene scene(per_line);
        for (const Case& c : cases) {
            KernelParams params = scene.params;
            params.k[0] = 1.0e37f;
            c.adjust(params);
            const std::string what = std::string(c.name) + (per_line ? ", a matrix per line" : ", one matrix");
            const cu::FrameConstants constants = cu::frame_constants(params);
            const cu::MappingFrame frame =
                cu::MappingFrame::prepare(params, scene.rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
            int states[3] = {};
            ASSERT_NO_FATAL_FAILURE(expect_maps_as_scalar(frame, DistortionModel::Poly3, 211, 121, what, states));
            // Both kinds of pixel are there.
            EXPECT_GT(states[static_cast<int>(cu::PixelState::Mapped)], 0) << what;
            EXPECT_GT(states[static_cast<int>(cu::PixelState::Background)], 0) << what;
        }
    }
}

// With a matrix per line, each vector mapping stage takes each row's lines from its line
// finder, which maps only some columns through the middle row: the blocks must be those the
// stage maps when it finds every pixel's line itself, bit for bit. The cases include 4K rows, strong distortion,
// a radial limit that leaves parts of rows without a position, readout along the columns, and
// rows whose coordinate sits on a half-integer at every pixel (where rounding to even and
// rounding halves away differ).
struct LineCase {
    const char* name;
    DistortionModel::Id lens;
    int width, height;
    double roll, drift, f_out;  // f_out 1: the identity lens (f 1, c 0) on unscaled rows
    double centre_y_shift;  // moves the rows' centre: -0.5 with an identity lens puts them on halves
    void (*adjust)(KernelParams&);
};

const LineCase kLineCases[] = {
    {"4K fisheye, slight roll", DistortionModel::OpenCVFisheye, 3840, 2160, 2.0, 0.3, 1700.0, 0.0,
     [](KernelParams& p) { p.k = {0.041f, -0.012f, 0.0031f, -0.0004f}; }},
    {"4K fisheye, rolling fast", DistortionModel::OpenCVFisheye, 3840, 2160, 10.0, 6.0, 1500.0, 0.0,
     [](KernelParams& p) { p.k = {0.1f, -0.02f, 0.003f, 0.0f}; }},
    {"strong barrel", DistortionModel::Poly3, 1920, 1080, 5.0, 2.0, 700.0, 0.0, [](KernelParams& p) { p.k[0] = -0.2f; }},
    {"opencv_standard", DistortionModel::OpenCVStandard, 1920, 1080, -3.0, 1.0, 900.0, 0.0,
     [](KernelParams& p) { p.k = {-0.21f, 0.05f, 0.001f, -0.0007f, -0.004f, 0.01f, -0.002f, 0.0005f, 0.0003f, -0.0001f, 0.0002f, 0.0001f}; }},
    {"poly5", DistortionModel::Poly5, 1920, 1080, 7.0, -2.0, 800.0, 0.0, [](KernelParams& p) { p.k[0] = -0.06f; p.k[1] = 0.004f; }},
    {"radial limit across the rows", DistortionModel::OpenCVFisheye, 1920, 1080, 4.0, 1.0, 500.0, 0.0,
     [](KernelParams& p) { p.r_limit = 0.9f; p.k = {0.041f, -0.012f, 0.0031f, -0.0004f}; }},
    {"readout along the columns", DistortionModel::OpenCVFisheye, 1920, 1080, 30.0, 3.0, 1000.0, 0.0,
     [](KernelParams& p) { p.flags = flags::kHorizontalRollingShutter; p.k = {0.041f, -0.012f, 0.0031f, -0.0004f}; }},
    // Far stronger than a camera's lens, over a wide view: the drawn lines' error grows with
    // the coordinate's higher differences, which the margins have to take in.
    {"strong lens, wide view", DistortionModel::OpenCVStandard, 1920, 1080, -3.0, 1.0, 400.0, 0.0,
     [](KernelParams& p) { p.k = {-0.4f, 0.2f, 0.01f, -0.007f, -0.04f, 0.1f, -0.02f, 0.005f, 0.003f, -0.001f, 0.002f, 0.001f}; }},
    // Level rows bowed by a strong lens, which turn in the middle of a group (the middle
    // column, 964): a margin that fell short of the bend there would take lines that go up
    // and back down within the group.
    {"rows bowed across the lines", DistortionModel::Poly3, 1928, 1080, 0.0, 0.3, 2.0, 0.0, [](KernelParams& p) { p.k[0] = -1e-4f; }},
    {"every pixel on a half", DistortionModel::OpenCVFisheye, 1001, 300, 0.0, 0.0, 1.0, -0.5, no_change},
};

class LineFinder : public VectorStages {
protected:
    // Every pixel of the frame mapped with the lines the finder found ahead of its row and
    // with those the mapping stage finds itself: the same states and the same positions.
    // Adds the pixels with a position and those without to the counts.
    void expect_found_lines_are_own(const KernelParams& params, const std::vector<MatrixRow>& rows, DistortionModel::Id lens,
                                    const std::string& name, int& mapped, int& background) {
        const cu::FrameConstants constants = cu::frame_constants(params);
        const cu::MappingFrame frame =
            cu::MappingFrame::prepare(params, rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
        const cu::BlockMapper mapper = cu::vector_block_mapper(frame, lens, cu::kNoDigitalLens, false, GetParam().paths);
        const cu::LineFinder finder = cu::vector_line_finder(frame, lens, mapper);
        ASSERT_NE(finder, nullptr) << name;
        const int width = params.output_width;
        cu::RowLines lines;
        for (int y = 0; y < params.output_height; ++y) {
            finder(frame, y, width, lines);
            for (int x = 0; x < width; x += cu::kBlockPixels) {
                cu::MappedBlock own{}, found{};
                own.y = found.y = y;
                own.x_first = found.x_first = x;
                own.count = found.count = std::min(cu::kBlockPixels, width - x);
                found.lines = &lines;
                mapper(frame, own, nullptr);
                mapper(frame, found, nullptr);
                for (int i = 0; i < own.count; ++i) {
                    ASSERT_EQ(own.state[i], found.state[i]) << name << ", " << x + i << "," << y;
                    if (own.state[i] != cu::PixelState::Mapped) {
                        ++background;
                        continue;
                    }
                    ++mapped;
                    ASSERT_EQ(own.u[i], found.u[i]) << name << ", " << x + i << "," << y;
                    ASSERT_EQ(own.v[i], found.v[i]) << name << ", " << x + i << "," << y;
                }
            }
        }
    }
};
INSTANTIATE_TEST_SUITE_P(Isa, LineFinder, ::testing::ValuesIn(kVectorIsas),
                         [](const ::testing::TestParamInfo<VectorIsa>& info) { return std::string(info.param.name); });

KernelParams line_case_params(int width, int height) {
    KernelParams params;
    params.width = params.output_width = width;
    params.height = params.output_height = height;
    params.source_rect = params.output_rect = {0, 0, width, height};
    params.matrix_count = height;
    params.fov = 1.0f;
    params.lens_correction_amount = 1.0f;
    params.light_refraction_coefficient = 1.0f;
    return params;
}

TEST_P(LineFinder, LinesOfTheMappingStageItself) {
    for (const LineCase& c : kLineCases) {
        KernelParams params = line_case_params(c.width, c.height);
        params.f = c.f_out == 1.0 ? Vec2f{1.0f, 1.0f} : Vec2f{float(c.f_out * 1.05), float(c.f_out * 1.05)};
        params.c = c.f_out == 1.0 ? Vec2f{0.0f, 0.0f} : Vec2f{c.width / 2.0f + 0.5f, c.height / 2.0f - 1.75f};
        c.adjust(params);
        const double cx = c.f_out == 1.0 ? 0.0 : c.width / 2.0;
        const double cy = (c.f_out == 1.0 ? 0.0 : c.height / 2.0) + c.centre_y_shift;
        // Every row: the rounding allowance of the margins shows on a few pixels of a frame
        // (some of these cases' pixels take another line without it).
        int mapped = 0, background = 0;
        ASSERT_NO_FATAL_FAILURE(
            expect_found_lines_are_own(params, rolled_rows(c.height, c.roll, c.drift, c.f_out, cx, cy), c.lens, c.name, mapped, background));
        EXPECT_GT(mapped, 0) << c.name;
        if (c.name == std::string("radial limit across the rows")) {
            EXPECT_GT(background, 0) << c.name;
        }
    }
}

// A view turned about all three axes, the turn drifting from line to line, through a
// pinhole of focal length `f` centred on (cx, cy).
std::vector<MatrixRow> turned_rows(int count, const Eigen::Vector3d& degrees, const Eigen::Vector3d& drift, double f, double cx,
                                   double cy) {
    Eigen::Matrix3d inverse_k;
    inverse_k << 1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1;
    std::vector<MatrixRow> rows;
    for (int r = 0; r < count; ++r) {
        const Eigen::Vector3d a = (degrees + drift * r / count) * (EIGEN_PI / 180.0);
        const Eigen::Matrix3d m = (Eigen::AngleAxisd(a.z(), Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(a.x(), Eigen::Vector3d::UnitX()) *
                                   Eigen::AngleAxisd(a.y(), Eigen::Vector3d::UnitY()))
                                      .toRotationMatrix() *
                                  inverse_k;
        MatrixRow row{};
        for (int i = 0; i < 9; ++i) row[i] = float(m(i / 3, i % 3));
        rows.push_back(row);
    }
    return rows;
}

// The lens models of the vector mapping stages.
const DistortionModel::Id kVectorLenses[] = {DistortionModel::OpenCVFisheye, DistortionModel::OpenCVStandard, DistortionModel::Poly3,
                                             DistortionModel::Poly5};

// Random coefficients of `lens`, stronger than most cameras'; `in(low, high)` draws a number.
template <typename Draw>
std::array<float, 12> random_coefficients(DistortionModel::Id lens, Draw& in) {
    switch (lens) {
        case DistortionModel::OpenCVFisheye:
            return {float(in(-0.1, 0.2)), float(in(-0.05, 0.05)), float(in(-0.01, 0.01)), float(in(-0.002, 0.002))};
        case DistortionModel::OpenCVStandard:
            return {float(in(-0.5, 0.3)),     float(in(-0.2, 0.3)),     float(in(-0.01, 0.01)),   float(in(-0.01, 0.01)),
                    float(in(-0.1, 0.1)),     float(in(-0.05, 0.05)),   float(in(-0.05, 0.05)),   float(in(-0.01, 0.01)),
                    float(in(-0.003, 0.003)), float(in(-0.003, 0.003)), float(in(-0.003, 0.003)), float(in(-0.003, 0.003))};
        case DistortionModel::Poly3: return {float(in(-0.3, 0.1))};
        default: return {float(in(-0.2, 0.1)), float(in(-0.02, 0.02))};
    }
}

// Random lenses of each model, stronger than most cameras', seen over views down to a focal
// length of a tenth of the frame's width, on small frames (where the coordinate across the
// lines turns within a few samples), with views turned and drifting about all three axes,
// some with a radial limit or a readout along the columns: on every one the finder's lines
// are the mapping stage's own. (Among these frames are ones where the coordinate's third
// difference turns within a segment's neighbours, and ones that bend most at the rows'
// first columns.) Standard lenses whose radial factor has a pole, or comes near one, have
// no finder: a pole crossing a row between two samples moves the coordinate by a line or
// more at a pixel or two, which no drawing between the samples can know of.
TEST_P(LineFinder, LinesOfRandomLensesAndViews) {
    std::mt19937 rng(20261228);
    const auto in = [&](double low, double high) { return low + (high - low) * double(rng() >> 8) * 0x1p-24; };
    int mapped = 0, background = 0, without_finder = 0;
    for (int n = 0; n < 1200; ++n) {
        const DistortionModel::Id lens = kVectorLenses[n % 4];
        const int width = int(in(40, 400)), height = int(in(30, 300));
        KernelParams params = line_case_params(width, height);
        const double f_out = in(0.1, 1.5) * width;
        const double f_in = f_out * in(0.7, 1.5);
        params.f = {float(f_in), float(f_in * in(0.95, 1.05))};
        params.c = {float(width * in(0.4, 0.6)), float(height * in(0.4, 0.6))};
        if (in(0, 1) < 0.2) params.flags = flags::kHorizontalRollingShutter;
        if (in(0, 1) < 0.2) params.r_limit = float(in(0.5, 1.5));
        params.k = random_coefficients(lens, in);
        const Eigen::Vector3d turn(in(-25, 25), in(-25, 25), in(-45, 45)), drift(in(-6, 6), in(-6, 6), in(-15, 15));
        const std::vector<MatrixRow> rows =
            turned_rows(height, turn, drift, f_out, width * in(0.45, 0.55), height * in(0.45, 0.55));
        const std::string name = "random frame " + std::to_string(n);
        if (lens == DistortionModel::OpenCVStandard && dm::opencv_standard::least_radial_denominator(params) < 0.5) {
            const cu::FrameConstants constants = cu::frame_constants(params);
            const cu::MappingFrame frame =
                cu::MappingFrame::prepare(params, rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
            const cu::BlockMapper mapper = cu::vector_block_mapper(frame, lens, cu::kNoDigitalLens, false, GetParam().paths);
            ASSERT_NE(mapper, nullptr) << name;
            EXPECT_EQ(cu::vector_line_finder(frame, lens, mapper), nullptr) << name;
            ++without_finder;
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(expect_found_lines_are_own(params, rows, lens, name, mapped, background));
    }
    // Both kinds of pixel are there, and both kinds of standard lens.
    EXPECT_GT(mapped, 0);
    EXPECT_GT(background, 0);
    EXPECT_GT(without_finder, 50);
    EXPECT_LT(without_finder, 250);
}

// Random frames through the vector mapping stage and the scalar one, with the options
// combined as no chosen case combines them: edge rules, source and output rectangles apart
// from the frame, input rotations, stretch, translations, radial limits, readout along the
// columns, one matrix or one per line (with the line finder where the frame takes one, as the
// row loop runs them), pixels past the output area. The fisheye is a pinhole here: with
// coefficients its positions are within a thousandth of a pixel of the scalar ones (above),
// the other lenses' are the same bits. Every pixel: the same state and the same position.
TEST_P(VectorStages, RandomFramesMapAsTheScalarReference) {
    std::mt19937 rng(1228);
    const auto in = [&](double low, double high) { return low + (high - low) * double(rng() >> 8) * 0x1p-24; };
    int states[3] = {};
    for (int n = 0; n < 600; ++n) {
        const DistortionModel::Id lens = kVectorLenses[n % 4];
        const bool per_line = n % 8 >= 4;
        KernelParams params;
        params.width = int(in(20, 400));
        params.height = int(in(10, 250));
        params.output_width = int(params.width * in(0.5, 1.5)) + 1;
        params.output_height = int(params.height * in(0.5, 1.5)) + 1;
        params.source_rect = {int(in(0, 10)), int(in(0, 10)), params.width - int(in(0, 10)), params.height - int(in(0, 10))};
        params.output_rect = {int(in(-5, 10)), int(in(-5, 10)), params.output_width + int(in(-10, 10)),
                              params.output_height + int(in(-10, 10))};
        params.matrix_count = per_line ? params.height : 1;
        const double f_out = params.output_width * in(0.2, 1.5);
        params.f = {float(f_out * in(0.7, 1.5)), float(f_out * in(0.7, 1.5))};
        params.c = {float(params.width * in(0.4, 0.6)), float(params.height * in(0.4, 0.6))};
        params.fov = 1.0f;
        params.lens_correction_amount = 1.0f;
        params.light_refraction_coefficient = 1.0f;
        if (in(0, 1) < 0.2) params.flags = flags::kHorizontalRollingShutter;
        if (in(0, 1) < 0.2) params.r_limit = float(in(0.5, 1.5));
        params.background_mode = int(in(0, 4));
        params.background_margin = float(in(0, 0.2));
        params.background_margin_feather = float(in(0, 0.1));
        if (in(0, 1) < 0.3) params.input_rotation = float(int(in(0, 4)) * 90 + (in(0, 1) < 0.3 ? in(-20, 20) : 0.0));
        if (in(0, 1) < 0.3) {
            params.input_horizontal_stretch = float(in(0.7, 1.4));
            params.input_vertical_stretch = float(in(0.7, 1.4));
        }
        if (in(0, 1) < 0.3) {
            params.translation2d = {float(in(-5, 5)), float(in(-5, 5))};
            params.translation3d = {float(in(-0.05, 0.05)), float(in(-0.05, 0.05)), float(in(-0.1, 0.1)), 0.0f};
        }
        if (lens != DistortionModel::OpenCVFisheye) params.k = random_coefficients(lens, in);
        const Eigen::Vector3d turn(in(-25, 25), in(-25, 25), in(-45, 45)), drift(in(-6, 6), in(-6, 6), in(-15, 15));
        const std::vector<MatrixRow> rows = turned_rows(params.matrix_count, turn, drift, f_out, params.output_width * in(0.45, 0.55),
                                                        params.output_height * in(0.45, 0.55));
        const std::string name = "random frame " + std::to_string(n);

        const cu::FrameConstants constants = cu::frame_constants(params);
        const cu::MappingFrame frame =
            cu::MappingFrame::prepare(params, rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
        ASSERT_NO_FATAL_FAILURE(expect_maps_as_scalar(frame, lens, params.output_width + 12, params.output_height + 4, name, states));
    }
    // Every kind of pixel is there.
    for (const int count : states) EXPECT_GT(count, 0);
}

// The vector samplers on any block: positions inside, across and far outside the frame, on
// exact ties of the 1/32 steps, huge, negative and NaN ones, and every pixel state. Float
// sources also hold -0, negative values, NaN and infinities, whose order of sums shows in
// the bytes. (Bilinear RGBA8 is the integer stage.)
template <typename Pixel>
class VectorSamplersByPixelType : public ::testing::Test {};
using PixelTypes = ::testing::Types<cu::RGBA8, cu::RGBA16, cu::RGBAf16, cu::RGBAf>;
TYPED_TEST_SUITE(VectorSamplersByPixelType, PixelTypes);

template <typename Pixel, SamplingFamily Family>
void compare_blocks(const SourceImage<Pixel>& image, const KernelParams& base, std::mt19937& rng, const char* family) {
    std::uniform_real_distribution<float> across(-10.0f, float(image.width) + 10.0f), down(-10.0f, float(image.height) + 10.0f);
    std::uniform_int_distribution<int> state(0, 2), step(0, 63);
    // Ties of the 1/32 steps and the floats just inside them, which round the other way.
    const float specials[] = {0.0f, -0.0f, 1.0f / 64, std::nextafter(1.0f / 64, 0.0f), 5.0f + 3.0f / 64,
                              std::nextafter(5.0f + 3.0f / 64, 0.0f), std::nextafter(7.0f + 5.0f / 64, 8.0f), -1.0f / 64,
                              std::nextafter(-1.0f / 64, 0.0f), 1e9f, -1e9f, 3e38f, 16777215.0f, NAN};
    for (const bool fix_range : {false, true}) {
        for (const float limit : {std::numeric_limits<float>::max(), 255.0f, 99.5f}) {
            KernelParams params = base;
            params.flags = fix_range ? flags::kFixRange : 0;
            params.pixel_value_limit = limit;
            params.plane_index = fix_range ? 0 : 1;
            const cu::SampleFrame frame = cu::SampleFrame::prepare(image.span(), params);
            const cu::BlockSampler vector = cu::vector_block_sampler<Pixel, Family>(frame);
            ASSERT_NE(vector, nullptr) << family;
            for (int trial = 0; trial < 100; ++trial) {
                cu::MappedBlock block{};
                block.x_first = 2;
                block.count = 1 + trial % cu::kBlockPixels;
                for (int i = 0; i < cu::kBlockPixels; ++i) {
                    block.state[i] = static_cast<cu::PixelState>(state(rng));
                    block.u[i] = across(rng);
                    block.v[i] = down(rng);
                    if (i % 5 == 0) block.u[i] = std::floor(block.u[i]) + step(rng) / 32.0f + 1.0f / 64;
                    if (i % 11 == 0) block.v[i] = specials[std::size_t(step(rng)) % std::size(specials)];
                    if (i % 7 == 3) block.u[i] = specials[std::size_t(step(rng)) % std::size(specials)];
                }
                const std::size_t bytes = std::size_t(cu::kBlockPixels + 2) * Pixel::kBytesPerPixel;
                std::vector<std::uint8_t> a(bytes, kCanary), b(bytes, kCanary);
                cu::sample_block<Pixel, Family>(frame, block, a.data());
                vector(frame, block, b.data());
                ASSERT_EQ(a, b) << family << ", trial " << trial << (fix_range ? ", colour range" : "") << ", limit " << limit;
            }
        }
    }
}

TYPED_TEST(VectorSamplersByPixelType, SameBytesAsTheScalarSamplerForAnyBlock) {
    using Pixel = TypeParam;
    SKIP_WITHOUT_AVX2();
    if (!cu::cpu_has_f16c()) GTEST_SKIP() << "this processor has no F16C";
    SourceImage<Pixel> image(47, 29, /*padding=*/20);
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> level(0, 255);
    const float unit = max_value_of<Pixel>() / 255.0f;
    const float odd[] = {-0.0f, -3.5f, 1e30f, NAN, INFINITY, -INFINITY, 0.1f};
    const bool floats = max_value_of<Pixel>() == 1.0f;
    image.fill([&](int x, int y) {
        Float4 p{level(rng) * unit, level(rng) * unit, level(rng) * unit, level(rng) * unit};
        if (floats && (x * 7 + y * 3) % 13 == 0) p[std::size_t(x % 4)] = odd[std::size_t(y) % std::size(odd)];
        return p;
    });
    KernelParams params = identity_params(image);
    // Inside the buffer, and from its first pixel, where the fixed point's rounding near 0
    // decides whether a footprint is inside.
    for (const RectI rect : {RectI{2, 1, 43, 26}, RectI{0, 0, 47, 29}}) {
        params.source_rect = rect;
        compare_blocks<Pixel, SamplingFamily::Bilinear>(image, params, rng, "bilinear");
        compare_blocks<Pixel, SamplingFamily::Bicubic>(image, params, rng, "bicubic");
        compare_blocks<Pixel, SamplingFamily::Lanczos4>(image, params, rng, "lanczos4");
    }
}

}  // namespace
