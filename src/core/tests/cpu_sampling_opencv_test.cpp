// The separable samplers against OpenCV's remap, an independent implementation of the same
// fixed-point design (1/32-pixel weight tables, Keys cubic a = -0.75, normalised Lanczos4).
// Two known differences bound the tolerances: OpenCV's tables are not rounded to six decimal
// places (at most 5e-7 per weight), and it rounds ties of u × 32 to even, so positions near
// such ties are left out.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpu_sampling_fixture.hpp"
#include "vantorix_core/stabilization/cpu_undistort/sampling.hpp"

namespace {

using namespace cpu_sampling_test;
using cu::SamplingFamily;
using vantorix_core::stabilization::RectI;
using vantorix_core::stabilization::Vec2f;

struct Family {
    SamplingFamily family;
    int opencv_interpolation;
    const char* name;
    std::size_t table_offset;
    int taps;
    int offset;
};

const Family kFamilies[] = {
    {SamplingFamily::Bilinear, cv::INTER_LINEAR, "bilinear", cu::kBilinearTableOffset, 2, 0},
    {SamplingFamily::Bicubic, cv::INTER_CUBIC, "bicubic", cu::kBicubicTableOffset, 4, 1},
    {SamplingFamily::Lanczos4, cv::INTER_LANCZOS4, "lanczos4", cu::kLanczos4TableOffset, 8, 3},
};

template <typename Pixel>
Float4 sample(SamplingFamily family, Vec2f at, std::span<const std::uint8_t> bytes, const KernelParams& params,
              const Float4& background) {
    switch (family) {
        case SamplingFamily::Bilinear:
            return cu::sample_input_at<Pixel, SamplingFamily::Bilinear>(at, bytes, params, background);
        case SamplingFamily::Bicubic:
            return cu::sample_input_at<Pixel, SamplingFamily::Bicubic>(at, bytes, params, background);
        default:
            return cu::sample_input_at<Pixel, SamplingFamily::Lanczos4>(at, bytes, params, background);
    }
}

// OpenCV's weights read back through remap: an impulse sampled at fraction t/32 with the
// impulse under tap k returns that tap's weight.
TEST(SamplersVersusOpenCv, WeightTablesMatchWithinTheSixPlaceRounding) {
    cv::Mat impulse = cv::Mat::zeros(9, 24, CV_32FC1);
    impulse.at<float>(4, 12) = 1.0f;
    for (const Family& f : kFamilies) {
        cv::Mat map_x(1, 32 * f.taps, CV_32FC1), map_y(1, 32 * f.taps, CV_32FC1, cv::Scalar(4.0f));
        for (int t = 0; t < 32; ++t)
            for (int k = 0; k < f.taps; ++k) map_x.at<float>(0, t * f.taps + k) = float(12 + f.offset - k) + t / 32.0f;
        cv::Mat weights;
        cv::remap(impulse, weights, map_x, map_y, f.opencv_interpolation, cv::BORDER_CONSTANT, cv::Scalar(0));
        for (int t = 0; t < 32; ++t) {
            for (int k = 0; k < f.taps; ++k) {
                const float ours = cu::kInterpolationCoefficients[f.table_offset + std::size_t(t) * f.taps + k];
                EXPECT_NEAR(ours, weights.at<float>(0, t * f.taps + k), 6e-7f) << f.name << " row " << t << " tap " << k;
            }
        }
    }
}

bool near_tie(float coordinate) {
    const float scaled = coordinate * 32.0f;
    return std::fabs(scaled - std::floor(scaled) - 0.5f) < 0.01f;
}

// Random positions over the frame and up to four pixels beyond it, so that footprints cross
// the border, where both take the background for the missing taps.
std::vector<Vec2f> positions(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ux(-4.0f, width + 3.0f), uy(-4.0f, height + 3.0f);
    std::vector<Vec2f> out;
    while (out.size() < 600) {
        const Vec2f p{ux(rng), uy(rng)};
        if (!near_tie(p.x) && !near_tie(p.y)) out.push_back(p);
    }
    return out;
}

template <typename Pixel>
void compare_with_remap(const SourceImage<Pixel>& image, const RectI& rect, float scale, float tolerance) {
    // OpenCV sees only the frame (the rect), as floats; our sampler sees the whole buffer.
    cv::Mat frame(rect.h, rect.w, CV_32FC4);
    for (int y = 0; y < rect.h; ++y)
        for (int x = 0; x < rect.w; ++x) {
            const Float4 v = image.get(rect.x + x, rect.y + y);
            frame.at<cv::Vec4f>(y, x) = cv::Vec4f(v[0], v[1], v[2], v[3]);
        }
    KernelParams params = image.params();
    params.source_rect = rect;
    const Float4 background{0.3f * scale, 0.6f * scale, 0.1f * scale, scale};
    const std::vector<Vec2f> at = positions(rect.w, rect.h, 12345);
    cv::Mat map_x(1, int(at.size()), CV_32FC1), map_y(1, int(at.size()), CV_32FC1);
    for (std::size_t i = 0; i < at.size(); ++i) {
        map_x.at<float>(0, int(i)) = at[i].x;
        map_y.at<float>(0, int(i)) = at[i].y;
    }
    for (const Family& f : kFamilies) {
        cv::Mat reference;
        cv::remap(frame, reference, map_x, map_y, f.opencv_interpolation, cv::BORDER_CONSTANT,
                  cv::Scalar(background[0], background[1], background[2], background[3]));
        float worst = 0.0f;
        for (std::size_t i = 0; i < at.size(); ++i) {
            const Vec2f in_buffer{at[i].x + rect.x, at[i].y + rect.y};
            const Float4 ours = sample<Pixel>(f.family, in_buffer, image.span(), params, background);
            const cv::Vec4f theirs = reference.at<cv::Vec4f>(0, int(i));
            for (int c = 0; c < 4; ++c) {
                worst = std::max(worst, std::fabs(ours[c] - theirs[c]));
                ASSERT_NEAR(ours[c], theirs[c], tolerance) << f.name << " at " << at[i].x << "," << at[i].y << " channel " << c;
            }
        }
        ::testing::Test::RecordProperty(std::string(f.name) + "_worst", std::to_string(worst));
    }
}

// Tolerance per unit of the type's scale; the largest difference seen is about 4e-6.
constexpr float kRelativeTolerance = 2e-5f;

TEST(SamplersVersusOpenCv, RgbaFloat) {
    SourceImage<cu::RGBAf> image(13, 11, /*padding=*/16);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    image.fill([&](int, int) { return Float4{value(rng), value(rng), value(rng), value(rng)}; });
    compare_with_remap(image, {0, 0, 13, 11}, 1.0f, kRelativeTolerance);
}

TEST(SamplersVersusOpenCv, IntegerAndHalfPixelTypesWithinASourceRect) {
    std::mt19937 rng(2);
    // The frame sits inside a larger buffer whose other pixels must never show.
    const RectI rect{2, 3, 12, 9};
    SourceImage<cu::RGBA8> rgba8(17, 15, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    rgba8.fill([&](int, int) { return Float4{float(byte(rng)), float(byte(rng)), float(byte(rng)), float(byte(rng))}; });
    compare_with_remap(rgba8, rect, 255.0f, 255.0f * kRelativeTolerance);

    SourceImage<cu::RGBA16> rgba16(17, 15, 2);
    std::uniform_int_distribution<int> word(0, 65535);
    rgba16.fill([&](int, int) { return Float4{float(word(rng)), float(word(rng)), float(word(rng)), float(word(rng))}; });
    compare_with_remap(rgba16, rect, 65535.0f, 65535.0f * kRelativeTolerance);

    SourceImage<cu::RGBAf16> half(17, 15);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    half.fill([&](int, int) { return Float4{value(rng), value(rng), value(rng), value(rng)}; });
    compare_with_remap(half, rect, 2.0f, 2.0f * kRelativeTolerance);
}

}  // namespace
