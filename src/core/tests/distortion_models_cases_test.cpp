// The lens models' special points: where the inverses give no point, where they give one
// without iterating, the digital lenses' frames, and the one warning of a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "vantorix_core/stabilization/distortion_models/mod.hpp"
#include "vantorix_core/stabilization/distortion_models/opencv_standard.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

namespace {

namespace dm = vantorix_core::stabilization::distortion_models;
using vantorix_core::DistortionModel;
using vantorix_core::stabilization::KernelParams;
using vantorix_core::stabilization::Vec2f;

KernelParams params_with(const std::array<float, 12>& k) {
    KernelParams params;
    params.k = k;
    return params;
}

struct NoPointCase {
    const char* name;
    DistortionModel::Id model;
    std::array<float, 12> k;
    float x, y;
};

void PrintTo(const NoPointCase& c, std::ostream* os) { *os << c.name; }

const NoPointCase kNoPointCases[] = {
    // The radius loops scale the point by ru / rd: the centre has no direction.
    {"poly3_centre", DistortionModel::Poly3, {-0.052f}, 0.0f, 0.0f},
    {"poly5_centre", DistortionModel::Poly5, {-0.081f, 0.0042f}, 0.0f, 0.0f},
    {"ptlens_centre", DistortionModel::PTLens, {0.012f, -0.045f, 0.008f}, 0.0f, 0.0f},
    // Solved with 1 / k1: without a coefficient nothing converges.
    {"poly3_without_coefficient", DistortionModel::Poly3, {}, 0.3f, 0.2f},
    // From ru = rd = 12 the cubic needs more than the seven evaluations allowed.
    {"poly5_slow_newton", DistortionModel::Poly5, {0.25f}, 12.0f, 0.0f},
    // ru (1 − 1.5 ru²) = 1 has only a negative root, and Newton finds it.
    {"poly5_negative_root", DistortionModel::Poly5, {-1.5f}, 1.0f, 0.0f},
    // θ (1 − 0.5 θ²) peaks at 0.544: a distorted radius beyond the fold has no root.
    {"fisheye_beyond_fold", DistortionModel::OpenCVFisheye, {-0.5f}, 0.6f, 0.0f},
    {"sony_beyond_fold", DistortionModel::Sony, {1.0f, -0.5f, 0, 0, 0, 0, 1.0f, 1.0f}, 0.0f, 0.6f},
    // Roots beyond a right angle to the axis: θ (1 − 0.1 θ²) = 1.19 at θ ≈ 1.6 and
    // θ − 0.05 θ² = 1.5555 at θ ≈ 1.7. Their tangents are negative; no ray in front of the
    // camera lands there.
    {"fisheye_root_behind_camera", DistortionModel::OpenCVFisheye, {-0.1f}, 0.0f, -1.19f},
    {"sony_root_behind_camera", DistortionModel::Sony, {1.0f, -0.05f, 0, 0, 0, 0, 1.0f, 1.0f}, 1.1f, 1.1f},
};

class UndistortNoPoint : public testing::TestWithParam<NoPointCase> {};

TEST_P(UndistortNoPoint, GivesNothing) {
    const NoPointCase& c = GetParam();
    EXPECT_FALSE(dm::undistort_point(c.model, c.x, c.y, params_with(c.k)).has_value());
    // The ray of a root behind the camera is there; of none else.
    const bool behind = std::string_view(c.name).ends_with("behind_camera");
    const std::optional<dm::Ray> ray = dm::undistort_ray(c.model, c.x, c.y, params_with(c.k));
    EXPECT_EQ(ray.has_value(), behind);
    if (ray) {
        EXPECT_LE(ray->z, 0.0f);
    }
}

// θ - 0.01 θ³ = 3.13 at θ ≈ 3.6 rad, past a half turn, where the tangent is positive again:
// the point inverse gives a point near the centre, as the kernel texts do, but that root is no
// ray.
TEST(UndistortHalfTurn, ARootPastAHalfTurnIsNoRay) {
    const KernelParams params = params_with({1.0f, 0, -0.01f, 0, 0, 0, 1.0f, 1.0f});
    const std::optional<Vec2f> point = dm::undistort_point(DistortionModel::Sony, 3.13f, 0.0f, params);
    ASSERT_TRUE(point.has_value());
    EXPECT_GT(point->x, 0.0f);
    EXPECT_LT(point->x, 1.0f);
    EXPECT_FALSE(dm::undistort_ray(DistortionModel::Sony, 3.13f, 0.0f, params).has_value());
}

INSTANTIATE_TEST_SUITE_P(Models, UndistortNoPoint, testing::ValuesIn(kNoPointCases),
                         [](const testing::TestParamInfo<NoPointCase>& info) { return std::string(info.param.name); });

// Just inside the two behind-the-camera cases above the roots lie in front of the camera, and
// the point comes back on the same side of the centre.
TEST(UndistortRightAngle, RootsJustInFrontOfTheCameraStillGivePoints) {
    const std::optional<Vec2f> fisheye =
        dm::undistort_point(DistortionModel::OpenCVFisheye, 0.0f, -1.10f, params_with({-0.1f}));
    ASSERT_TRUE(fisheye.has_value());
    EXPECT_LT(fisheye->y, -3.0f);
    const std::optional<Vec2f> sony =
        dm::undistort_point(DistortionModel::Sony, 1.0f, 1.0f, params_with({1.0f, -0.05f, 0, 0, 0, 0, 1.0f, 1.0f}));
    ASSERT_TRUE(sony.has_value());
    EXPECT_GT(sony->x, 3.0f);
    EXPECT_FLOAT_EQ(sony->x, sony->y);
}

TEST(UndistortStandard, NegativeRadialFactorGivesNothingAndCountsOnce) {
    // 1 − r² turns negative beyond the unit circle.
    const KernelParams params = params_with({-1.0f});
    dm::UndistortStats stats;
    EXPECT_FALSE(dm::undistort_point(DistortionModel::OpenCVStandard, 1.2f, 0.0f, params, &stats).has_value());
    EXPECT_EQ(stats.negative_icdist, 1u);
    // Starting inside, the steps walk out past r = 1 and stop there, counted once more.
    EXPECT_FALSE(dm::undistort_point(DistortionModel::OpenCVStandard, 0.5f, 0.0f, params, &stats).has_value());
    EXPECT_EQ(stats.negative_icdist, 2u);
    // Without stats the refusal is the same.
    EXPECT_FALSE(dm::undistort_point(DistortionModel::OpenCVStandard, 1.2f, 0.0f, params).has_value());
    // A point whose steps stay inside is not counted.
    ASSERT_TRUE(dm::undistort_point(DistortionModel::OpenCVStandard, 0.2f, 0.1f, params, &stats).has_value());
    EXPECT_EQ(stats.negative_icdist, 2u);
}

// The refusals of a frame make one warning with their count; a frame without any, none.
TEST(UndistortStandard, OneWarningCarriesTheCount) {
    vbase::log::ScopedCapture capture;
    dm::UndistortStats frame;
    dm::UndistortStats row;
    row.negative_icdist = 3;
    frame += row;
    frame += row;
    dm::log_undistort_stats(dm::UndistortStats{});
    dm::log_undistort_stats(frame);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, vbase::log::Level::Warn);
    EXPECT_EQ(entries[0].target, "vantorix_core::stabilization::distortion_models::opencv_standard");
    EXPECT_EQ(entries[0].message, "icdist < 0 (6 points)");
}

const DistortionModel::Id kLensModels[] = {
    DistortionModel::OpenCVFisheye, DistortionModel::OpenCVStandard, DistortionModel::Poly3,
    DistortionModel::Poly5,         DistortionModel::PTLens,         DistortionModel::Insta360,
    DistortionModel::Sony,
};

// Coefficients of every role, so that each model's own terms are non-zero.
const std::array<float, 12> kBusyCoefficients = {0.9f, 0.05f, 0.01f, -0.02f, 0.003f, 0.8f,
                                                 0.02f, 0.01f, 0.001f, 0.002f, 1.02f, 0.98f};

TEST(DistortAxis, RayOnTheOpticalAxisLandsOnTheCentre) {
    // "insta360" reads k[5] as ξ and "sony" k[6], k[7] as post-scales; both are set above.
    KernelParams params = params_with(kBusyCoefficients);
    params.k[2] = 0.0f, params.k[3] = 0.0f;  // no tangential terms, which shift even the centre
    params.k[8] = params.k[9] = 0.0f;        // nor thin-prism terms
    for (DistortionModel::Id model : kLensModels) {
        const Vec2f p = dm::distort_point(model, 0.0f, 0.0f, 2.0f, params);
        EXPECT_EQ(p.x, 0.0f) << DistortionModel::name(model);
        EXPECT_EQ(p.y, 0.0f) << DistortionModel::name(model);
    }
}

// Without θ coefficients the angle models are the plain projection in both directions, and
// the "sony" inverse leaves its post-scale out as well.
TEST(UndistortedAngleModels, AreThePlainProjection) {
    for (DistortionModel::Id model : {DistortionModel::OpenCVFisheye, DistortionModel::Sony}) {
        const KernelParams params = params_with({0, 0, 0, 0, 0.2f, 0.1f, 2.0f, 3.0f});
        const Vec2f d = dm::distort_point(model, 0.6f, -0.9f, 3.0f, params);
        EXPECT_FLOAT_EQ(d.x, 0.2f) << DistortionModel::name(model);
        EXPECT_FLOAT_EQ(d.y, -0.3f) << DistortionModel::name(model);
        const std::optional<Vec2f> u = dm::undistort_point(model, 0.7f, -0.4f, params);
        ASSERT_TRUE(u.has_value());
        EXPECT_EQ(u->x, 0.7f) << DistortionModel::name(model);
        EXPECT_EQ(u->y, -0.4f) << DistortionModel::name(model);
    }
}

TEST(UndistortFisheye, PointAtTheCentreIsTheCentre) {
    const KernelParams params = params_with({0.0421f, -0.0123f, 0.0068f, -0.0017f});
    const std::optional<Vec2f> p = dm::undistort_point(DistortionModel::OpenCVFisheye, 5e-7f, -6e-7f, params);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->x, 0.0f);
    EXPECT_EQ(p->y, 0.0f);
}

// The fixed-point inverse gives its last step even when it has run away: a radial term this
// strong makes every step overshoot.
TEST(UndistortInsta360, GivesTheLastIterateWhenItDoesNotSettle) {
    const KernelParams params = params_with({3.0f});
    const std::optional<Vec2f> p = dm::undistort_point(DistortionModel::Insta360, 0.8f, 0.0f, params);
    ASSERT_TRUE(p.has_value());
    const Vec2f again = dm::distort_point(DistortionModel::Insta360, p->x, p->y, 1.0f, params);
    EXPECT_FALSE(std::fabs(again.x - 0.8f) < 1e-3f);
}

// The warps turn the recorded 16:9 frame into the sensor's picture at the same height: the
// middle of a side edge lands on the side of a 4:3 picture (Superview, 0.375 of the width
// from the centre) or of an 8:7 one (Hyperview, 0.3214); the top edge stays where it is.
// "gopro6_superview" has no width factor and lands at 0.38.
TEST(DigitalLenses, SideEdgesLandOnTheSensorPicture) {
    struct Case {
        DistortionModel::Id lens;
        float side;
    };
    const Case cases[] = {
        {DistortionModel::GoProSuperview, 0.375f},
        {DistortionModel::GoPro6Superview, 0.38f},
        {DistortionModel::GoProHyperview, 0.3214f},
    };
    KernelParams params;
    params.output_width = 1920;
    params.output_height = 1080;
    for (const Case& c : cases) {
        const std::optional<Vec2f> side = dm::undistort_point(c.lens, 1920.0f, 540.0f, params);
        ASSERT_TRUE(side.has_value());
        EXPECT_NEAR(side->x / 1920.0f - 0.5f, c.side, 0.002f) << DistortionModel::name(c.lens);
        EXPECT_FLOAT_EQ(side->y, 540.0f) << DistortionModel::name(c.lens);
        const std::optional<Vec2f> top = dm::undistort_point(c.lens, 960.0f, 0.0f, params);
        ASSERT_TRUE(top.has_value());
        EXPECT_NEAR(top->y / 1080.0f - 0.5f, -0.5f, 0.002f) << DistortionModel::name(c.lens);
    }
}

// The undistort direction works in the output frame and the distort direction in the
// input frame; each reads only its own size.
TEST(DigitalLenses, EachDirectionNormalisesByItsOwnFrame) {
    KernelParams a;
    a.width = 4000, a.height = 3000;
    a.output_width = 1920, a.output_height = 1080;
    KernelParams b = a;
    b.width = 640, b.height = 480;  // other input size, same output size
    KernelParams c = a;
    c.output_width = 640, c.output_height = 480;  // other output size, same input size
    for (DistortionModel::Id lens :
         {DistortionModel::GoProSuperview, DistortionModel::GoPro6Superview, DistortionModel::GoProHyperview}) {
        const std::optional<Vec2f> ua = dm::undistort_point(lens, 1500.0f, 200.0f, a);
        const std::optional<Vec2f> ub = dm::undistort_point(lens, 1500.0f, 200.0f, b);
        ASSERT_TRUE(ua && ub);
        EXPECT_EQ(ua->x, ub->x) << DistortionModel::name(lens);
        EXPECT_EQ(ua->y, ub->y) << DistortionModel::name(lens);
        const Vec2f da = dm::distort_point(lens, 3100.0f, 700.0f, 0.0f, a);
        const Vec2f dc = dm::distort_point(lens, 3100.0f, 700.0f, 0.0f, c);
        EXPECT_EQ(da.x, dc.x) << DistortionModel::name(lens);
        EXPECT_EQ(da.y, dc.y) << DistortionModel::name(lens);
        // The centre of each frame is fixed.
        const std::optional<Vec2f> centre_out = dm::undistort_point(lens, 960.0f, 540.0f, a);
        const Vec2f centre_in = dm::distort_point(lens, 2000.0f, 1500.0f, 0.0f, a);
        EXPECT_FLOAT_EQ(centre_out->x, 960.0f);
        EXPECT_FLOAT_EQ(centre_out->y, 540.0f);
        EXPECT_FLOAT_EQ(centre_in.x, 2000.0f);
        EXPECT_FLOAT_EQ(centre_in.y, 1500.0f);
    }
}

TEST(DigitalLenses, StretchByZeroIsNoFinitePosition) {
    KernelParams params;
    params.digital_lens_params.x = 0.0f;
    params.digital_lens_params.y = 1.5f;
    const std::optional<Vec2f> p = dm::undistort_point(DistortionModel::DigitalStretch, 30.0f, 60.0f, params);
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(std::isfinite(p->x));
    EXPECT_FLOAT_EQ(p->y, 40.0f);
}

TEST(Dispatch, NoDigitalLensIsRefused) {
    const KernelParams params;
    EXPECT_THROW(dm::distort_point(DistortionModel::NoDigitalLens, 1.0f, 2.0f, 1.0f, params), vbase::InternalFailure);
    EXPECT_THROW(dm::undistort_point(static_cast<DistortionModel::Id>(200), 1.0f, 2.0f, params), vbase::InternalFailure);
}

}  // namespace

// The least value of the standard model's radial denominator 1 + k4 r² + k5 r⁴ + k6 r⁶ over
// all radii, against a scan of r² from 0 to 10^4 in steps of 10^-4 (up to 100) and of 1 beyond.
TEST(StandardRadialDenominator, LeastValueOverAllRadii) {
    struct Case {
        const char* name;
        float k4, k5, k6;
        bool falls;  // without bound
    };
    const Case cases[] = {
        {"none", 0.0f, 0.0f, 0.0f, false},
        {"growing", 0.3f, 0.01f, 0.05f, false},
        {"falling linearly", -0.2f, 0.0f, 0.0f, true},
        {"falling quadratically", 0.1f, -0.01f, 0.0f, true},
        {"falling as a cubic", 0.0f, 0.04f, -0.008f, true},
        {"a dip of a parabola", -0.4f, 0.05f, 0.0f, false},
        {"a dip below zero", -1.0f, 0.2f, 0.0f, false},
        {"a cubic's dip and rise", -0.3f, 0.02f, 0.0004f, false},
        {"a cubic rising at once", 0.05f, -0.02f, 0.003f, false},
    };
    for (const Case& c : cases) {
        KernelParams params;
        params.k[5] = c.k4;
        params.k[6] = c.k5;
        params.k[7] = c.k6;
        const double least = dm::opencv_standard::least_radial_denominator(params);
        if (c.falls) {
            EXPECT_EQ(least, -INFINITY) << c.name;
            continue;
        }
        double scanned = 1.0;
        for (double s = 0.0; s <= 1e4; s += s < 100.0 ? 1e-4 : 1.0)
            scanned = std::min(scanned, 1.0 + c.k4 * s + double(c.k5) * s * s + double(c.k6) * s * s * s);
        EXPECT_NEAR(least, scanned, 1e-6) << c.name;
        EXPECT_LE(least, scanned) << c.name;
    }
    // A coefficient that is not finite has no least value: an infinite k6 would leave the
    // denominator infinite, and the distorted point 0, everywhere but at the centre.
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        for (const std::size_t i : {5u, 6u, 7u}) {
            KernelParams params;
            params.k[i] = bad;
            EXPECT_TRUE(std::isnan(dm::opencv_standard::least_radial_denominator(params))) << bad << " as k[" << i << "]";
        }
    }
}
