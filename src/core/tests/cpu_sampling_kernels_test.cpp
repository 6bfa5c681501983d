#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cpu_sampling_fixture.hpp"
#include "vantorix_core/stabilization/cpu_undistort/sampling.hpp"

namespace {

using namespace cpu_sampling_test;
using cu::SamplingFamily;
using vantorix_core::stabilization::RectI;
using vantorix_core::stabilization::Vec2f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr SamplingFamily kTapFamilies[] = {SamplingFamily::Bilinear, SamplingFamily::Bicubic, SamplingFamily::Lanczos4};

const char* family_name(SamplingFamily f) {
    switch (f) {
        case SamplingFamily::Bilinear: return "bilinear";
        case SamplingFamily::Bicubic: return "bicubic";
        case SamplingFamily::Lanczos4: return "lanczos4";
        default: return "ewa";
    }
}

template <typename Pixel>
Float4 sample(SamplingFamily family, Vec2f at, const SourceImage<Pixel>& image, const KernelParams& params,
              const Float4& background) {
    switch (family) {
        case SamplingFamily::Bilinear:
            return cu::sample_input_at<Pixel, SamplingFamily::Bilinear>(at, image.span(), params, background);
        case SamplingFamily::Bicubic:
            return cu::sample_input_at<Pixel, SamplingFamily::Bicubic>(at, image.span(), params, background);
        default:
            return cu::sample_input_at<Pixel, SamplingFamily::Lanczos4>(at, image.span(), params, background);
    }
}

void expect_near4(const Float4& actual, const Float4& expected, float tolerance, const std::string& what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i;
}

template <typename Pixel>
class TapSamplerByPixelType : public ::testing::Test {};
using PixelTypes = ::testing::Types<cu::RGBA8, cu::RGBA16, cu::RGBAf16, cu::RGBAf>;
TYPED_TEST_SUITE(TapSamplerByPixelType, PixelTypes);

// On a pixel centre the weight rows are (1, 0), (0, 1, 0, 0) and (0, 0, 0, 1, 0, ...), and
// each puts its 1 on the pixel at the position itself, also where the footprint leaves the
// frame.
TYPED_TEST(TapSamplerByPixelType, PixelCentreGivesThatPixelUnchanged) {
    SourceImage<TypeParam> image(9, 7, /*padding=*/6);
    image.fill([](int x, int y) { return Float4{float(x + 9 * y), float(200 - x), float(y), 255.0f}; });
    const KernelParams params = image.params();
    const Float4 background{7, 8, 9, 10};
    for (SamplingFamily family : kTapFamilies) {
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const Float4 got = sample(family, Vec2f{float(x), float(y)}, image, params, background);
                ASSERT_EQ(got, image.get(x, y)) << family_name(family) << " at " << x << "," << y;
            }
        }
    }
}

// A non-finite position is no position: every kernel gives the background as it is, the
// same value the frame gets where the mapping finds nothing.
TYPED_TEST(TapSamplerByPixelType, NonFinitePositionGivesTheBackground) {
    SourceImage<TypeParam> image(8, 8);
    image.fill([](int x, int y) { return Float4{float(x + 1), float(y + 1), 100, 200}; });
    const KernelParams params = image.params(/*limit=*/150.0f);
    const Float4 background{11, 12, 13, 250};  // above the limit on purpose: it is not limited
    const Vec2f positions[] = {{kNaN, 2}, {2, kNaN}, {kNaN, kNaN}, {kInf, 2}, {2, -kInf}};
    for (SamplingFamily family : kTapFamilies) {
        for (Vec2f at : positions) {
            EXPECT_EQ(sample(family, at, image, params, background), background)
                << family_name(family) << " at " << at.x << "," << at.y;
        }
    }
}

// Bilinear on a ramp whose value at column c is 32c + 64 reads back the fixed-point position
// (plus 64) wherever both taps are inside, which shows how u × 32 is rounded.
TEST(BilinearSampler, FixedPointRoundingAndBackgroundWeighting) {
    SourceImage<cu::RGBAf> image(16, 24);
    image.fill([](int x, int y) { return Float4{32.0f * x + 64.0f, float(y), float(x + y), 1.0f}; });
    const KernelParams params = image.params();
    const Float4 background{320, 320, 320, 320};
    const struct {
        float u, v;
        float channel0;
        const char* what;
    } cases[] = {
        {10.5f, 20.0f, 400.0f, "columns 10 and 11 of row 20, half each"},
        {2.5f / 32, 0.0f, 67.0f, "u x 32 = 2.5 rounds away from zero to 3 (row 3)"},
        {0.5f / 32, 0.0f, 65.0f, "u x 32 = 0.5 rounds to 1"},
        {1.5f / 32, 0.0f, 66.0f, "u x 32 = 1.5 rounds to 2"},
        {3.0f + 16.49f / 32, 0.0f, 96.0f + 64.0f + 16.0f, "below a half: down"},
        {-0.5f / 32, 0.0f, 320.0f / 32 + 64.0f * 31 / 32,
         "u x 32 = -0.5 rounds to -1: column -1 (background) at 1/32, column 0 at 31/32"},
        {-0.25f, 0.0f, 0.25f * 320 + 0.75f * 64, "column -1 at 0.25, column 0 at 0.75"},
        {15.5f, 0.0f, 0.5f * (32 * 15 + 64) + 0.5f * 320, "right edge: column 16 is background"},
        {-5.0f, 3.0f, 320.0f, "wholly outside"},
    };
    for (const auto& c : cases) {
        const Float4 got = cu::sample_input_at<cu::RGBAf, SamplingFamily::Bilinear>({c.u, c.v}, image.span(), params,
                                                                                     background);
        EXPECT_FLOAT_EQ(got[0], c.channel0) << c.what;
    }
    const Float4 mid = cu::sample_input_at<cu::RGBAf, SamplingFamily::Bilinear>({10.5f, 20.0f}, image.span(),
                                                                                  params, background);
    EXPECT_EQ(mid, (Float4{400.0f, 20.0f, 30.5f, 1.0f}));
    // A row below the frame contributes the background times its weight.
    const Float4 bottom = cu::sample_input_at<cu::RGBAf, SamplingFamily::Bilinear>({0.0f, 23.25f}, image.span(),
                                                                                     params, background);
    EXPECT_FLOAT_EQ(bottom[1], 0.75f * 23 + 0.25f * 320);
}

// Pixels outside `source_rect` must read as the background even when the buffer holds
// something there: compare a frame inside a poisoned buffer with the same frame padded by
// background-coloured pixels.
TEST(TapSamplers, PixelsOutsideSourceRectReadAsBackground) {
    const Float4 background{0.25f, 0.5f, 0.75f, 1.0f};
    const RectI rect{3, 2, 6, 5};
    SourceImage<cu::RGBAf> poisoned(14, 11);
    SourceImage<cu::RGBAf> padded(14, 11);
    const auto inside = [&](int x, int y) { return x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h; };
    poisoned.fill([&](int x, int y) {
        return inside(x, y) ? Float4{float(x) / 10, float(y) / 10, 0.5f, 1.0f} : Float4{1e6f, -1e6f, kNaN, 1e6f};
    });
    padded.fill([&](int x, int y) { return inside(x, y) ? poisoned.get(x, y) : background; });
    KernelParams rect_params = poisoned.params();
    rect_params.source_rect = rect;
    const KernelParams whole_params = padded.params();

    for (SamplingFamily family : kTapFamilies) {
        for (float v = 0.0f; v < 11.0f; v += 0.37f) {
            for (float u = 0.0f; u < 14.0f; u += 0.41f) {
                const Float4 got = sample(family, {u, v}, poisoned, rect_params, background);
                const Float4 want = sample(family, {u, v}, padded, whole_params, background);
                // A row that is wholly outside is taken as one background value rather than
                // as the sum of its weighted taps: equal within the table's rounding.
                expect_near4(got, want, 1e-5f, std::string(family_name(family)) + " at " + std::to_string(u) + "," +
                                                    std::to_string(v));
            }
        }
    }
}

// A `source_rect` that promises more than the buffer holds reads the missing pixels as the
// background instead of reading past the buffer (the sanitizers watch the exact-size buffer).
TEST(TapSamplers, NeverReadOutsideTheBuffer) {
    SourceImage<cu::RGBAf16> image(4, 3);
    image.fill([](int x, int y) { return Float4{float(x), float(y), 1, 1}; });
    const Float4 background{5, 5, 5, 5};
    for (const RectI rect : {RectI{0, 0, 100, 100}, RectI{-3, -2, 10, 10}, RectI{INT32_MAX - 1, INT32_MAX - 1, 2, 2},
                             RectI{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
        KernelParams params = image.params();
        params.source_rect = rect;
        for (SamplingFamily family : kTapFamilies) {
            for (Vec2f at : {Vec2f{3.5f, 2.5f}, Vec2f{-1.5f, -0.5f}, Vec2f{0.0f, 0.0f}, Vec2f{3e9f, -3e9f}}) {
                const Float4 got = sample(family, at, image, params, background);
                for (float ch : got) EXPECT_TRUE(std::isfinite(ch));
            }
        }
    }
    // Past the end of the buffer but inside the rect behaves like outside the rect.
    KernelParams big = image.params();
    big.source_rect = {0, 0, 100, 100};
    const Float4 got = cu::sample_input_at<cu::RGBAf16, SamplingFamily::Bilinear>({3.5f, 2.0f}, image.span(), big,
                                                                                    background);
    EXPECT_FLOAT_EQ(got[0], 0.5f * 3 + 0.5f * 5);
}

// Only an upper limit applies: a Lanczos4 overshoot at a hard edge comes back as the limit,
// the undershoot below 0 comes back as it is; a NaN channel becomes the limit.
TEST(TapSamplers, UpperLimitOnlyAndNanBecomesTheLimit) {
    SourceImage<cu::RGBA8> edge(24, 12);
    edge.fill([](int x, int) { return x < 12 ? splat(0) : splat(255); });
    const KernelParams limited = edge.params(255.0f);
    const KernelParams unlimited = edge.params();
    bool saw_overshoot = false, saw_undershoot = false;
    for (SamplingFamily family : {SamplingFamily::Bicubic, SamplingFamily::Lanczos4}) {
        for (float u = 8.0f; u < 16.0f; u += 1.0f / 16) {
            const float raw = sample(family, {u, 6.0f}, edge, unlimited, splat(0))[0];
            const float got = sample(family, {u, 6.0f}, edge, limited, splat(0))[0];
            if (raw > 255.0f) {
                saw_overshoot = true;
                EXPECT_EQ(got, 255.0f) << u;
            } else {
                EXPECT_EQ(got, raw) << u;
                saw_undershoot |= raw < 0.0f;
            }
        }
    }
    EXPECT_TRUE(saw_overshoot);
    EXPECT_TRUE(saw_undershoot);

    SourceImage<cu::RGBAf> with_nan(6, 6);
    with_nan.fill([](int, int) { return splat(0.5f); });
    with_nan.set(3, 3, {kNaN, 0.5f, kInf, 0.5f});
    const Float4 got = cu::sample_input_at<cu::RGBAf, SamplingFamily::Bilinear>({3.5f, 3.0f}, with_nan.span(),
                                                                                with_nan.params(1.0f), splat(0));
    EXPECT_EQ(got, (Float4{1.0f, 0.5f, 1.0f, 0.5f}));
}

TEST(FixedPoint, RoundsHalvesAwayFromZeroAndSaturates) {
    const struct {
        float value;
        std::int32_t rounded;
    } cases[] = {
        {2.5f, 3},     {-0.5f, -1},   {0.5f, 1},  {1.5f, 2},   {-2.5f, -3},         {0.49999997f, 0},
        {-0.49999997f, 0}, {8388607.5f, 8388608}, {16777217.0f, 16777216}, {kNaN, 0},
        {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}, {kInf, INT32_MAX}, {-kInf, INT32_MIN}, {-2147483648.0f, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(cu::round_half_away_i32(c.value), c.rounded) << c.value;

    // The whole part floors (arithmetic shift), the row is what is left in 1/32 steps.
    const struct {
        float coordinate;
        int offset;
        std::int32_t whole, row;
    } points[] = {
        {-0.5f / 32, 0, -1, 31}, {2.5f / 32, 0, 0, 3}, {10.5f, 0, 10, 16}, {10.5f, 1, 9, 16}, {10.5f, 3, 7, 16},
        {0.0f, 3, -3, 0},        {kNaN, 3, 0, 0},
    };
    for (const auto& p : points) {
        const cu::FixedPoint f = cu::fixed_point(p.coordinate, p.offset);
        EXPECT_EQ(f.whole, p.whole) << p.coordinate << " offset " << p.offset;
        EXPECT_EQ(f.row, p.row) << p.coordinate << " offset " << p.offset;
    }
}

}  // namespace
