// A stabilised frame against OpenCV: a 5° roll of the camera through a fisheye lens. The
// mapping is checked against OpenCV's own fisheye projection of the rotated rays, and the
// rendered frame against cv::remap of the same mapping, for every pixel type.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "cpu_undistort_fixture.hpp"

namespace {

using namespace cpu_undistort_test;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr double kRoll = 5.0 * std::numbers::pi / 180.0;
// The input camera (f, c and four fisheye coefficients) and the steady output camera.
constexpr double kFx = 118.0, kFy = 121.0, kCx = 81.3, kCy = 59.1;
constexpr double kD[4] = {0.041, -0.012, 0.0031, -0.0004};
constexpr double kOutF = 100.0, kOutCx = 80.0, kOutCy = 60.0;

// The roll after the output camera's inverse: output pixel to ray.
cv::Matx33d output_to_ray() {
    const cv::Matx33d roll(std::cos(kRoll), -std::sin(kRoll), 0, std::sin(kRoll), std::cos(kRoll), 0, 0, 0, 1);
    const cv::Matx33d inverse_k(1 / kOutF, 0, -kOutCx / kOutF, 0, 1 / kOutF, -kOutCy / kOutF, 0, 0, 1);
    return roll * inverse_k;
}

MatrixRow roll_row() {
    const cv::Matx33d m = output_to_ray();
    MatrixRow row{};
    for (int i = 0; i < 9; ++i) row[i] = float(m.val[i]);
    return row;
}

template <typename Pixel>
KernelParams roll_params(const SourceImage<Pixel>& image) {
    KernelParams p = identity_params(image);
    p.f = {float(kFx), float(kFy)};
    p.c = {float(kCx), float(kCy)};
    for (int i = 0; i < 4; ++i) p.k[i] = float(kD[i]);
    p.background = {0.2f, 0.4f, 0.6f, 1.0f};
    return p;
}

// Our mapping of every output pixel, as OpenCV maps; a pixel without a position maps far
// outside, where both take the background.
struct Maps {
    cv::Mat x, y;
};
template <typename Pixel>
Maps our_maps(const KernelParams& params) {
    const MatrixRow row = roll_row();
    Maps maps{cv::Mat(kHeight, kWidth, CV_32FC1), cv::Mat(kHeight, kWidth, CV_32FC1)};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto uv = cu::undistort_coord({float(x), float(y)}, params, {&row, 1}, DistortionModel::OpenCVFisheye,
                                                std::nullopt, 0.0f, {}, cu::output_centre(params),
                                                cu::output_focal_length(params));
            maps.x.at<float>(y, x) = uv ? uv->x : -1000.0f;
            maps.y.at<float>(y, x) = uv ? uv->y : -1000.0f;
        }
    return maps;
}

TEST(RollVersusOpenCv, MappingMatchesTheFisheyeProjectionOfTheRotatedRays) {
    SourceImage<cu::RGBA8> image(kWidth, kHeight);
    const KernelParams params = roll_params(image);
    const Maps maps = our_maps<cu::RGBA8>(params);

    cv::Mat normalised(1, kWidth * kHeight, CV_64FC2);
    const cv::Matx33d m = output_to_ray();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const cv::Vec3d ray = m * cv::Vec3d(x, y, 1);
            normalised.at<cv::Vec2d>(0, y * kWidth + x) = {ray[0] / ray[2], ray[1] / ray[2]};
        }
    cv::Mat distorted;
    const cv::Matx33d k(kFx, 0, kCx, 0, kFy, kCy, 0, 0, 1);
    cv::fisheye::distortPoints(normalised, distorted, k, cv::Vec4d(kD[0], kD[1], kD[2], kD[3]));

    double worst = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const cv::Vec2d theirs = distorted.at<cv::Vec2d>(0, y * kWidth + x);
            worst = std::max({worst, std::fabs(maps.x.at<float>(y, x) - theirs[0]),
                              std::fabs(maps.y.at<float>(y, x) - theirs[1])});
        }
    EXPECT_LT(worst, 2e-3) << "largest difference in pixels";
    RecordProperty("worst_pixels", std::to_string(worst));
}

// Positions whose u × 32 lies next to a half: OpenCV rounds those to even, we away from zero.
bool near_tie(float coordinate) {
    const float scaled = coordinate * 32.0f;
    return std::fabs(scaled - std::floor(scaled) - 0.5f) < 0.01f;
}

template <typename Pixel>
void compare_frame(SamplingFamily family, int interpolation, float tolerance, float relative) {
    SourceImage<Pixel> image(kWidth, kHeight, /*padding=*/8);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> level(0, 255);
    const float unit = max_value_of<Pixel>() / 255.0f;
    image.fill([&](int, int) { return Float4{level(rng) * unit, level(rng) * unit, level(rng) * unit, 255 * unit}; });
    const KernelParams params = roll_params(image);
    const Maps maps = our_maps<Pixel>(params);

    OutputBuffer out(kWidth, kHeight, Pixel::kBytesPerPixel, /*padding=*/4);
    const MatrixRow row = roll_row();
    bool rendered = false;
    switch (family) {
        case SamplingFamily::Bilinear: rendered = render<Pixel, SamplingFamily::Bilinear>(image, out, params, {&row, 1}); break;
        case SamplingFamily::Bicubic: rendered = render<Pixel, SamplingFamily::Bicubic>(image, out, params, {&row, 1}); break;
        default: rendered = render<Pixel, SamplingFamily::Lanczos4>(image, out, params, {&row, 1}); break;
    }
    ASSERT_TRUE(rendered);

    // OpenCV reads the integer types as they are and the half type widened to floats.
    const float scale = max_value_of<Pixel>();
    const cv::Scalar background(0.2 * scale, 0.4 * scale, 0.6 * scale, scale);
    cv::Mat source;
    if constexpr (std::is_same_v<Pixel, cu::RGBA8> || std::is_same_v<Pixel, cu::RGBA16>) {
        const int type = std::is_same_v<Pixel, cu::RGBA8> ? CV_8UC4 : CV_16UC4;
        source = cv::Mat(kHeight, kWidth, type, image.bytes.data(), std::size_t(image.stride));
    } else {
        source = cv::Mat(kHeight, kWidth, CV_32FC4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Float4 v = image.get(x, y);
                source.at<cv::Vec4f>(y, x) = {v[0], v[1], v[2], v[3]};
            }
    }
    cv::Mat reference;
    cv::remap(source, reference, maps.x, maps.y, interpolation, cv::BORDER_CONSTANT, background);
    reference.convertTo(reference, CV_32FC4);

    int compared = 0;
    float worst = 0.0f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (near_tie(maps.x.at<float>(y, x)) || near_tie(maps.y.at<float>(y, x))) continue;
            ++compared;
            const Float4 ours = out.get<Pixel>(x, y);
            const cv::Vec4f theirs = reference.at<cv::Vec4f>(y, x);
            for (int c = 0; c < 4; ++c) {
                const float allowed = tolerance + relative * std::fabs(theirs[c]);
                worst = std::max(worst, std::fabs(ours[c] - theirs[c]));
                ASSERT_LE(std::fabs(ours[c] - theirs[c]), allowed) << "pixel " << x << "," << y << " channel " << c;
            }
        }
    EXPECT_GT(compared, kWidth * kHeight * 9 / 10);
    // Row padding and the canary bytes after each row stay untouched.
    for (int y = 0; y < kHeight; ++y)
        for (std::size_t b = std::size_t(kWidth) * Pixel::kBytesPerPixel; b < out.stride; ++b)
            ASSERT_EQ(out.bytes[std::size_t(y) * out.stride + b], kCanary);
    ::testing::Test::RecordProperty("worst", std::to_string(worst));
}

// The integer stores truncate where OpenCV rounds: at most one level apart.
TEST(RollVersusOpenCv, Rgba8WithinOneLevel) { compare_frame<cu::RGBA8>(SamplingFamily::Bilinear, cv::INTER_LINEAR, 1.0f, 0.0f); }
TEST(RollVersusOpenCv, Rgba16WithinOneLevel) {
    compare_frame<cu::RGBA16>(SamplingFamily::Bilinear, cv::INTER_LINEAR, 1.0f, 0.0f);
}
// The half store rounds to 11 significant bits.
TEST(RollVersusOpenCv, RgbaHalfWithinItsRounding) {
    compare_frame<cu::RGBAf16>(SamplingFamily::Bilinear, cv::INTER_LINEAR, 1e-6f, 1.0f / 2048);
}
// OpenCV's weights are not rounded to six places: about 5e-7 per weight.
TEST(RollVersusOpenCv, RgbaFloatEveryTapKernel) {
    compare_frame<cu::RGBAf>(SamplingFamily::Bilinear, cv::INTER_LINEAR, 4e-6f, 0.0f);
    compare_frame<cu::RGBAf>(SamplingFamily::Bicubic, cv::INTER_CUBIC, 1e-5f, 0.0f);
    compare_frame<cu::RGBAf>(SamplingFamily::Lanczos4, cv::INTER_LANCZOS4, 2e-5f, 0.0f);
}

}  // namespace
