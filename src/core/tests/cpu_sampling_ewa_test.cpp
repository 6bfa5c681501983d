/*
 * Checks the EWA sampler in two layers. The footprint tests look at the ellipse and pixel box that
 * `ewa_footprint` derives from a position and a Jacobian; the sampler tests then run whole samples
 * through `ewa` on small synthetic frames and compare them with an independent cubic, a padded
 * twin frame or a known mean. A sampler test builds a `SourceImage`, takes its parameters, adds a
 * filter through `with_filter` and samples with them, so the image must outlive the calls but no
 * state passes between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "cpu_sampling_fixture.hpp"
#include "vantorix_core/stabilization/cpu_undistort/ewa.hpp"

namespace {

using namespace cpu_sampling_test;
using cu::Jacobian;
using cu::SamplingFamily;
using vantorix_core::stabilization::InterpolationKind;
using vantorix_core::stabilization::RectI;
using vantorix_core::stabilization::Vec2f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr InterpolationKind kEwaKinds[] = {InterpolationKind::RobidouxSharp, InterpolationKind::Robidoux,
                                           InterpolationKind::Mitchell, InterpolationKind::CatmullRom};

// Works on its own copy of `params`, so one image can serve several filters. The kind and its p
// and q coefficients are set together because they must describe the same filter.
KernelParams with_filter(KernelParams params, InterpolationKind kind) {
    const auto coefficients = vantorix_core::stabilization::ewa_coefficients(kind);
    params.interpolation = static_cast<int>(kind);
    params.ewa_coeffs_p = coefficients.p;
    params.ewa_coeffs_q = coefficients.q;
    return params;
}

// Fixes the sampling family to EWA and lets `Pixel` follow from the image, so the buffer can't be
// read as another pixel format.
template <typename Pixel>
Float4 ewa(Vec2f at, const Jacobian& j, const SourceImage<Pixel>& image, const KernelParams& params,
           const Float4& background) {
    return cu::sample_input_at<Pixel, SamplingFamily::Ewa>(at, j, image.span(), params, background);
}

TEST(EwaFootprint, EllipseAndBoxFollowTheJacobian) {
    const float c30 = std::cos(std::numbers::pi_v<float> / 6), s30 = std::sin(std::numbers::pi_v<float> / 6);
    const struct {
        Jacobian j;
        // The coefficients shrink with the square of the reduction: a factor of 2 gives 1/2² =
        // 0.25, while enlargement stays at 1 so that the filter never gets narrower than its unit
        // circle.
        cu::Ellipse ellipse;
        // For the rotated reduction the box is 2 × (2 × 0.866 + 2 × 0.5) ≈ 5.46 to each side,
        // although the ellipse is still the circle of radius 4 from the unrotated case.
        float half_width, half_height;
        const char* what;
    } cases[] = {
        {{1, 0, 0, 1}, {1, 0, 1}, 2, 2, "identity: the unit circle, support radius 2"},
        {{0.5f, 0, 0, 0.5f}, {1, 0, 1}, 2, 2, "enlargement: determinant floored, then clamped to the unit circle"},
        {{2, 0, 0, 2}, {0.25f, 0, 0.25f}, 4, 4, "reduction by 2: support radius 4"},
        {{2, 0, 0, 0.5f}, {0.25f, 0, 1}, 4, 2, "reduction in x, enlargement in y"},
        {{2 * c30, -2 * s30, 2 * s30, 2 * c30}, {0.25f, 0, 0.25f}, 2 * (2 * c30 + 2 * s30), 2 * (2 * c30 + 2 * s30),
         "rotation does not change the ellipse, only the box"},
        {{kNaN, 0, 0, 1}, {1, 0, 1}, 2, 2, "a NaN entry: taken as the identity"},
        {{1, kInf, 0, 1}, {1, 0, 1}, 2, 2, "an infinite entry: taken as the identity"},
        {{3, 0, 0, -kInf}, {1, 0, 1}, 2, 2, "one bad entry discards the whole Jacobian"},
    };
    const RectI rect{0, 0, 64, 64};
    for (const auto& c : cases) {
        const cu::EwaFootprint f = cu::ewa_footprint({30.0f, 30.0f}, c.j, rect);
        EXPECT_NEAR(f.ellipse.a, c.ellipse.a, 2e-6f) << c.what;
        EXPECT_NEAR(f.ellipse.b, c.ellipse.b, 2e-6f) << c.what;
        EXPECT_NEAR(f.ellipse.c, c.ellipse.c, 2e-6f) << c.what;
        EXPECT_NEAR(f.half_width, c.half_width, 1e-5f) << c.what;
        EXPECT_NEAR(f.half_height, c.half_height, 1e-5f) << c.what;
    }
}

TEST(EwaFootprint, BoxEndsAndTheClampToTheFrame) {
    const RectI rect{0, 0, 16, 12};
    const struct {
        Vec2f at;
        Jacobian j;
        // Both ends are inclusive and rounded outwards: 10.5 ± 2 spans 8.5 to 12.5 and gives
        // columns 8 to 13. The clamp keeps 64 pixels beside the frame, so 16 columns end at 15 +
        // 64 = 79 and 12 rows at 11 + 64 = 75.
        std::int64_t x_first, x_last, y_first, y_last;
        const char* what;
    } cases[] = {
        {{10.5f, 5.0f}, {}, 8, 13, 3, 7, "identity at u = 10.5: columns 8 to 13"},
        {{10.0f, 5.5f}, {}, 8, 12, 3, 8, "identity at u = 10: columns 8 to 12"},
        {{-2.5f, 5.0f}, {}, -5, 0, 3, 7, "just outside the frame: nothing is cut"},
        {{-3.0f, 5.0f}, {2, 0, 0, 2}, -7, 1, 1, 9, "a reduction just outside: nothing is cut"},
        {{5.0f, 5.0f}, {1e6f, 0, 0, 1e6f}, -64, 79, -64, 75, "huge reduction: the frame plus 64 pixels"},
        // Next to an unmappable area a difference against (0, 0) gives about 1e5 per pixel;
        // the box must stay frame-sized.
        {{1000.0f, 800.0f}, {-1e5f, 0, -8e4f, 1}, -64, 79, -64, 75, "finite-difference blow-up"},
        {{1.0f, 1.0f}, {3e38f, 3e38f, -3e38f, 3e38f}, -64, 79, -64, 75, "the largest finite entries"},
    };
    for (const auto& c : cases) {
        const cu::EwaFootprint f = cu::ewa_footprint(c.at, c.j, rect);
        EXPECT_EQ(f.x_first, c.x_first) << c.what;
        EXPECT_EQ(f.x_last, c.x_last) << c.what;
        EXPECT_EQ(f.y_first, c.y_first) << c.what;
        EXPECT_EQ(f.y_last, c.y_last) << c.what;
    }
    // A box that misses the frame must come out empty, written as first > last on at least one
    // axis. At u = 40 it would cover columns 38 to 42: past column 15, yet still within the
    // 64-pixel margin, so the margin alone would not empty it.
    for (Vec2f far : {Vec2f{40.0f, 5.0f}, Vec2f{5.0f, -30.0f}, Vec2f{3e38f, 3e38f}, Vec2f{-3e38f, 0.0f}}) {
        const cu::EwaFootprint f = cu::ewa_footprint(far, {}, rect);
        EXPECT_TRUE(f.x_first > f.x_last || f.y_first > f.y_last) << far.x << "," << far.y;
    }
}

// The textbook Mitchell–Netravali cubic, as an independent statement of the filter.
double bc_cubic(double x, double b, double c) {
    x = std::fabs(x);
    // The two pieces meet at x = 1, where both reduce to b / 6, so it doesn't matter which branch
    // takes the boundary.
    if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    // This piece falls to 0 at x = 2, which is why the filter needs no pixel further away than
    // that.
    if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
    return 0;
}

// With the identity Jacobian a unit impulse comes back as its filter weight divided by the
// weight sum over the 5 × 5 box; one pixel away, the distance-1 weight (1/18 for Mitchell).
TEST(EwaSampler, ImpulseResponseIsTheNormalisedCylindricalFilter) {
    SourceImage<cu::RGBAf> impulse(17, 17);
    impulse.set(8, 8, {1, 1, 1, 1});
    for (InterpolationKind kind : kEwaKinds) {
        // The filter table starts at the kind whose enum value is 10, hence the shift.
        const auto bc = vantorix_core::stabilization::kEwaFilterBC[static_cast<int>(kind) - 10];
        double weight_sum = 0;
        // Distance is radial, not per axis: (2, 1) lies at 2.24 and (2, 2) at 2.83, so those
        // pixels add nothing although they are inside the box.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) weight_sum += bc_cubic(std::hypot(dx, dy), bc.b, bc.c);
        const KernelParams params = with_filter(impulse.params(), kind);
        const struct {
            Vec2f at;
            double distance;
        } probes[] = {{{8, 8}, 0.0}, {{9, 8}, 1.0}, {{8, 7}, 1.0}, {{9, 9}, std::sqrt(2.0)}, {{10, 8}, 2.0}};
        for (const auto& probe : probes) {
            // Black surroundings and a zero background leave the impulse as the sole contribution,
            // so the result is one weight over the sum. At distance 2 that is 0.
            const Float4 got = ewa(probe.at, Jacobian::identity(), impulse, params, splat(0));
            EXPECT_NEAR(got[0], bc_cubic(probe.distance, bc.b, bc.c) / weight_sum, 2e-6)
                << static_cast<int>(kind) << " at distance " << probe.distance;
        }
    }
    // Ties the helper itself to a known value, since the expectations above rest on it: for b = c
    // = 1/3 the outer piece gives (1/3) / 6.
    EXPECT_NEAR(bc_cubic(1.0, 1.0 / 3, 1.0 / 3), 1.0 / 18, 1e-12);
}

TEST(EwaSampler, FlatAreasKeepTheirValueForAnyJacobian) {
    SourceImage<cu::RGBA16> flat(40, 30);
    flat.fill([](int, int) { return Float4{1000, 2000, 3000, 65535}; });
    // The tallest footprint, from the entry 3, reaches 6 rows from v = 15 and stays within the 30
    // rows. If it left the frame, the zero background would pull the result down.
    const Jacobian jacobians[] = {{1, 0, 0, 1}, {2, 0.3f, -0.5f, 1.7f}, {0.3f, 0, 0, 0.3f}, {-1, 0, 0, 3}};
    for (InterpolationKind kind : kEwaKinds) {
        const KernelParams params = with_filter(flat.params(), kind);
        for (const Jacobian& j : jacobians) {
            for (Vec2f at : {Vec2f{20, 15}, Vec2f{20.37f, 14.81f}}) {
                const Float4 got = ewa(at, j, flat, params, splat(0));
                // Dividing by the stored value makes the tolerance relative, so 1000 and 65535 are
                // held to the same precision.
                for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i] / flat.get(0, 0)[i], 1.0f, 1e-5f) << j.j0 << "," << j.j3;
            }
        }
    }
}

// Outside the frame the weights cancel and the background comes back, limited like any
// sample, also where the box is empty; a position that is not finite is no position and
// gives the background as it is (not the limit); a Jacobian that is not finite samples
// like the identity.
TEST(EwaSampler, BackgroundAndNonFiniteInputs) {
    SourceImage<cu::RGBAf> image(12, 10);
    image.fill([](int x, int y) { return Float4{float(x) / 12, float(y) / 10, 0.5f, 1}; });
    const KernelParams params = with_filter(image.params(1.0f), InterpolationKind::Robidoux);
    // The last channel lies above the limit of 1.0 on purpose: 1.0 coming back means the limit was
    // applied, 1.5 means the background was returned untouched.
    const Float4 background{0.2f, 0.4f, 0.6f, 1.5f};

    const Float4 beside = ewa({-5.0f, 4.0f}, {2, 0, 0, 2}, image, params, background);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(beside[i], background[i], 1e-6f) << i;
    EXPECT_EQ(beside[3], 1.0f);  // the background's 1.5 is limited like any sample
    EXPECT_EQ(ewa({500.0f, 4.0f}, {}, image, params, background), (Float4{0.2f, 0.4f, 0.6f, 1.0f}));

    for (Vec2f at : {Vec2f{kNaN, 3}, Vec2f{3, kNaN}, Vec2f{kInf, kInf}}) {
        EXPECT_EQ(ewa(at, {}, image, params, background), background) << at.x << "," << at.y;
    }
    const Float4 identity = ewa({5.3f, 4.6f}, Jacobian::identity(), image, params, background);
    // One bad entry has to be enough, so two of these keep three finite values. Equality is exact
    // because the identity must replace the whole Jacobian, not just the bad entry.
    for (const Jacobian& bad : {Jacobian{kNaN, kNaN, kNaN, kNaN}, Jacobian{kInf, 0, 0, 1}, Jacobian{1, 0, -kInf, 1}}) {
        EXPECT_EQ(ewa({5.3f, 4.6f}, bad, image, params, background), identity);
    }
}

// Pixels outside `source_rect` read as the background even where the buffer holds
// something else, and keeping the box near the frame changes nothing: a frame padded with
// background pixels gives the same for enlargement, identity and reduction.
TEST(EwaSampler, PixelsOutsideSourceRectReadAsBackground) {
    const Float4 background{0.25f, 0.5f, 0.75f, 1.0f};
    const RectI rect{3, 2, 6, 5};
    SourceImage<cu::RGBAf> poisoned(14, 11);
    SourceImage<cu::RGBAf> padded(14, 11);
    const auto inside = [&](int x, int y) { return x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h; };
    poisoned.fill([&](int x, int y) {
        // NaN survives multiplication by a zero weight, so even a poisoned pixel that should count
        // for nothing would spoil the sum and fail the comparison.
        return inside(x, y) ? Float4{float(x) / 10, float(y) / 10, 0.5f, 1.0f} : Float4{1e6f, -1e6f, kNaN, 1e6f};
    });
    // Copies the inner pixels out of `poisoned`, which therefore has to be filled first.
    padded.fill([&](int x, int y) { return inside(x, y) ? poisoned.get(x, y) : background; });
    KernelParams rect_params = with_filter(poisoned.params(), InterpolationKind::Mitchell);
    // Narrows the frame to columns 3 to 8 and rows 2 to 6 of the same buffer; `whole_params` keeps
    // the full 14 × 11.
    rect_params.source_rect = rect;
    const KernelParams whole_params = with_filter(padded.params(), InterpolationKind::Mitchell);
    for (const Jacobian& j : {Jacobian{1, 0, 0, 1}, Jacobian{0.7f, 0.2f, -0.1f, 0.9f}, Jacobian{2, 0, 0, 2},
                              Jacobian{1.5f, -0.8f, 0.8f, 1.5f}}) {
        // Steps of 0.37 and 0.41 land on many different fractions of a pixel, and the range
        // crosses all four edges of the rectangle.
        for (float v = 0.0f; v < 11.0f; v += 0.37f) {
            for (float u = 0.0f; u < 14.0f; u += 0.41f) {
                const Float4 got = ewa({u, v}, j, poisoned, rect_params, background);
                const Float4 want = ewa({u, v}, j, padded, whole_params, background);
                for (int i = 0; i < 4; ++i) ASSERT_NEAR(got[i], want[i], 1e-6f) << u << "," << v << " channel " << i;
            }
        }
    }
}

// Catmull-Rom's negative lobes ring at a hard edge: below 0 stays, above the limit is cut.
TEST(EwaSampler, CatmullRomRingsAndOnlyTheUpperLimitApplies) {
    SourceImage<cu::RGBAf> edge(24, 9);
    edge.fill([](int x, int) { return x < 12 ? splat(0) : splat(1); });
    const KernelParams limited = with_filter(edge.params(1.0f), InterpolationKind::CatmullRom);
    const KernelParams unlimited = with_filter(edge.params(), InterpolationKind::CatmullRom);
    bool below = false, above = false;
    // The edge lies between columns 11 and 12 and the filter reaches 2 pixels, so the sweep runs
    // from all black (columns 7 to 11 at u = 9) to all white. A step of 0.125 is exact in binary
    // and doesn't drift.
    for (float u = 9.0f; u < 15.0f; u += 0.125f) {
        const float raw = ewa({u, 4.0f}, {}, edge, unlimited, splat(0))[0];
        const float got = ewa({u, 4.0f}, {}, edge, limited, splat(0))[0];
        if (raw > 1.0f) {
            above = true;
            EXPECT_EQ(got, 1.0f);
        } else {
            below |= raw < 0.0f;
            // Below the limit the two results must be identical, negative values included, so a
            // clamp at 0 would fail here.
            EXPECT_EQ(got, raw);
        }
    }
    // Without these two checks the test would also pass for a filter that never rings, as neither
    // special case would have come up.
    EXPECT_TRUE(below);
    EXPECT_TRUE(above);
}

// What EWA is for: reducing a one-pixel checkerboard by 2 gives its mean, where a fixed
// 2 × 2 footprint would alias to black and white.
TEST(EwaSampler, ReductionAveragesAwayAliasing) {
    SourceImage<cu::RGBA8> checker(48, 48);
    checker.fill([](int x, int y) { return splat((x + y) % 2 ? 255.0f : 0.0f); });
    for (InterpolationKind kind : kEwaKinds) {
        const KernelParams params = with_filter(checker.params(255.0f), kind);
        float lowest = 255, highest = 0;
        // Half-pixel steps visit pixel centres as well as the points between them, where aliasing
        // would differ most. The box reaches 4 pixels, so it stays well inside the 48 × 48 frame
        // and the background plays no part.
        for (float v = 20.0f; v < 28.0f; v += 0.5f) {
            for (float u = 20.0f; u < 28.0f; u += 0.5f) {
                const float got = ewa({u, v}, {2, 0, 0, 2}, checker, params, splat(0))[0];
                lowest = std::min(lowest, got);
                highest = std::max(highest, got);
            }
        }
        // The mean is 127.5, and a ripple of 20 around it is accepted: results must stay between
        // 107.5 and 147.5, far from the 0 and 255 of the single pixels.
        EXPECT_GT(lowest, 127.5f - 20.0f) << static_cast<int>(kind);
        EXPECT_LT(highest, 127.5f + 20.0f) << static_cast<int>(kind);
    }
}

}  // namespace
