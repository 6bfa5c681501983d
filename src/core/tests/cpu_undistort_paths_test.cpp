// Whole small frames through the vector stages (AVX2, and AVX-512 where the processor has
// it) against the scalar reference, for every pixel type × interpolation × lens model, with
// one matrix and with a matrix per line. The same bytes wherever the vector stages perform the scalar operations;
// for the fisheye, whose vector arctangent is a polynomial of its own, within one 8-bit level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_undistort_fixture.hpp"

namespace {

using namespace cpu_undistort_test;
namespace flags = vantorix_core::stabilization::kernel_flags;

struct Lens {
    const char* name;
    DistortionModel::Id model;
    std::array<float, 12> k;
    std::optional<DistortionModel::Id> digital = std::nullopt;
    // Positions may differ by well under 1e-3 pixel; the picture is then smooth.
    bool approximate = false;
};

const Lens kLenses[] = {
    {"pinhole", DistortionModel::OpenCVFisheye, {}},
    {"opencv_fisheye", DistortionModel::OpenCVFisheye, {0.041f, -0.012f, 0.0031f, -0.0004f}, std::nullopt, true},
    {"opencv_standard", DistortionModel::OpenCVStandard,
     {-0.21f, 0.05f, 0.001f, -0.0007f, -0.004f, 0.01f, -0.002f, 0.0005f, 0.0003f, -0.0001f, 0.0002f, 0.0001f}},
    {"poly3", DistortionModel::Poly3, {-0.05f}},
    {"poly5", DistortionModel::Poly5, {-0.06f, 0.004f}},
    {"ptlens", DistortionModel::PTLens, {0.002f, -0.03f, 0.01f}},
    {"insta360", DistortionModel::Insta360, {-0.05f, 0.01f, 0.0f, 0.0005f, -0.0003f, 0.2f}},
    {"sony", DistortionModel::Sony, {1.0f, 0.01f, -0.05f, 0.002f, 0, 0, 1.0f, 1.02f}},
    {"pinhole with hyperview", DistortionModel::OpenCVFisheye, {}, DistortionModel::GoProHyperview},
};

// A frame inside a larger buffer seen by a rolled, zoomed-out camera, so that the output
// shows the frame, its edges and the background beyond them. With a matrix per line the
// roll changes down the frame, so that neighbouring pixels read different rows.
template <typename Pixel>
struct Scene {
    SourceImage<Pixel> image{61, 41, /*padding=*/12};
    KernelParams params;
    std::vector<MatrixRow> rows;

    Scene(bool per_line, bool smooth) {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> level(0, 255);
        // 8-bit levels in the type's scale, which every type holds exactly.
        const float unit = max_value_of<Pixel>() / 255.0f;
        image.fill([&](int x, int y) {
            if (smooth) {
                const float base = 120.0f + 40.0f * std::sin(x / 7.0f) + 40.0f * std::cos(y / 5.0f);
                return Float4{std::round(base) * unit, std::round(base * 0.5f) * unit, 77.0f * unit, 255.0f * unit};
            }
            return Float4{level(rng) * unit, level(rng) * unit, level(rng) * unit, level(rng) * unit};
        });
        params = identity_params(image);
        params.width = 57;
        params.height = 38;
        params.source_rect = {3, 2, 57, 38};
        params.output_width = 56;
        params.output_height = 36;
        params.output_rect = {2, 1, 56, 36};
        params.f = {30.0f, 31.0f};
        params.c = {28.7f, 19.2f};
        params.background = {0.25f, 0.5f, 0.75f, 1.0f};
        const int count = per_line ? params.height : 1;
        rows = rolled_rows(count, 6.0, per_line ? 5.0 : 0.0, 24.0, 28.0, 18.0);
        params.matrix_count = count;
    }
};

// The largest difference between two renders, per channel, in the type's scale.
template <typename Pixel>
float largest_difference(const OutputBuffer& a, const OutputBuffer& b) {
    float worst = 0.0f;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.untouched(x, y) || b.untouched(x, y)) {
                if (a.untouched(x, y) != b.untouched(x, y)) return INFINITY;
                continue;
            }
            const Float4 p = a.get<Pixel>(x, y), q = b.get<Pixel>(x, y);
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(p[c] - q[c]));
        }
    }
    return worst;
}

// Which stages differ from the scalar ones for a frame, to show that the comparison is not
// between two scalar runs.
struct Stages {
    bool vector_mapper = false;
    bool vector_sampler = false;
};

template <typename Pixel, SamplingFamily Family>
Stages stages_of(const Scene<Pixel>& scene, const KernelParams& params, const Lens& lens, cu::RowPaths paths) {
    const cu::FrameConstants constants = cu::frame_constants(params);
    const cu::MappingFrame frame =
        cu::MappingFrame::prepare(params, scene.rows, constants.r_limit_sq, {}, constants.out_c, constants.out_f);
    const cu::SampleFrame sample_frame = cu::SampleFrame::prepare(scene.image.span(), params);
    return {cu::vector_block_mapper(frame, lens.model, cu::effective_digital_lens(params, lens.digital),
                                    Family == SamplingFamily::Ewa, paths) != nullptr,
            cu::vector_block_sampler<Pixel, Family>(sample_frame, paths) != nullptr};
}

template <typename Pixel, SamplingFamily Family>
void compare_paths(const char* family, int& vector_frames) {
    for (const VectorIsa& isa : kVectorIsas) {
        if (!isa.available()) continue;
        for (const bool per_line : {false, true}) {
            for (const Lens& lens : kLenses) {
                const Scene<Pixel> scene(per_line, lens.approximate);
                KernelParams params = scene.params;
                params.k = lens.k;
                if (lens.digital) params.flags |= flags::kHasDigitalLens;
                const std::string what = std::string(isa.name) + ", " + family + ", " + lens.name +
                                         (per_line ? ", a matrix per line" : ", one matrix");
                const Stages stages = stages_of<Pixel, Family>(scene, params, lens, isa.paths);
                vector_frames += stages.vector_mapper || stages.vector_sampler;

                OutputBuffer scalar(63, 40, Pixel::kBytesPerPixel, /*padding=*/8, /*cut=*/5);
                OutputBuffer fastest = scalar;
                Extras extras;
                extras.lens = lens.model;
                extras.digital_lens = lens.digital;
                extras.paths = cu::RowPaths::Scalar;
                ASSERT_TRUE((render<Pixel, Family>(scene.image, scalar, params, scene.rows, extras))) << what;
                extras.paths = isa.paths;
                ASSERT_TRUE((render<Pixel, Family>(scene.image, fastest, params, scene.rows, extras))) << what;
                if (!lens.approximate || !stages.vector_mapper) {
                    ASSERT_TRUE(scalar.bytes == fastest.bytes)
                        << what << ": differs by up to " << largest_difference<Pixel>(scalar, fastest);
                } else {
                    // Positions within 1e-3 pixel can fall on either side of a 1/32 step of the
                    // weight table: one step moves a sample by 1/32 of the difference of
                    // neighbours, at most 8 levels here, times the kernel's gain (under 1.3).
                    // That stays below one 8-bit level; an integer store may round either way.
                    EXPECT_LE(largest_difference<Pixel>(scalar, fastest), max_value_of<Pixel>() / 255.0f * 1.001f) << what;
                }
            }
        }
    }
}

template <typename Pixel>
class PathsByPixelType : public ::testing::Test {};
using PixelTypes = ::testing::Types<cu::RGBA8, cu::RGBA16, cu::RGBAf16, cu::RGBAf>;
TYPED_TEST_SUITE(PathsByPixelType, PixelTypes);

TYPED_TEST(PathsByPixelType, FastestStagesGiveTheScalarFramesForEveryInterpolationAndLens) {
    using Pixel = TypeParam;
    int vector_frames = 0;
    compare_paths<Pixel, SamplingFamily::Bilinear>("bilinear", vector_frames);
    compare_paths<Pixel, SamplingFamily::Bicubic>("bicubic", vector_frames);
    compare_paths<Pixel, SamplingFamily::Lanczos4>("lanczos4", vector_frames);
    compare_paths<Pixel, SamplingFamily::Ewa>("ewa", vector_frames);
    if (cu::cpu_has_avx2()) {
        EXPECT_GT(vector_frames, 0);
    }
    this->RecordProperty("frames_with_a_vector_stage", vector_frames);
}

}  // namespace
