// Every lens model and digital lens: the inverse undoes the forward map over the field the
// model is valid in (where the forward map is one-to-one), within the tolerance that its
// loop's stopping rule and 32-bit arithmetic allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vantorix_core/stabilization/distortion_models/mod.hpp"

namespace {

namespace dm = vantorix_core::stabilization::distortion_models;
using vantorix_core::DistortionModel;
using vantorix_core::stabilization::KernelParams;
using vantorix_core::stabilization::Vec2f;

struct LensCase {
    const char* name;
    DistortionModel::Id model;
    std::array<double, 12> k;
    double field;      // largest radius of the undistorted rays (x/z, y/z) tried
    double tolerance;  // on the undistorted point, relative to max(1, its radius)
};

void PrintTo(const LensCase& c, std::ostream* os) { *os << c.name; }

// Typical calibrations of each model, with fields that reach the corners of their frames.
// Tolerances: the θ Newton loops stop on a 1e-6 step and "opencv_standard" runs 20 steps;
// the radius loops of "poly5" and "ptlens" stop once |g| < 1e-5, which leaves up to about
// 1e-5 / g′ in the radius; "insta360" stops on a 1e-6 change of a point that, far from the
// centre, moves more slowly than its iterate.
const LensCase kLensCases[] = {
    {"fisheye_action_wide", DistortionModel::OpenCVFisheye, {0.0421, -0.0123, 0.0068, -0.0017}, 3.7, 3e-6},
    {"fisheye_rising", DistortionModel::OpenCVFisheye, {0.118, -0.031, 0.0042}, 2.5, 3e-6},
    {"fisheye_undistorted", DistortionModel::OpenCVFisheye, {}, 3.0, 0.0},
    {"standard_phone_main", DistortionModel::OpenCVStandard, {-0.2794, 0.0912, 0.0012, -0.0007, -0.0124}, 0.8, 2e-6},
    {"standard_rational_prism",
     DistortionModel::OpenCVStandard,
     {3.271, 1.893, 0.0005, -0.0003, 0.0812, 3.618, 2.794, 0.3817, 0.0011, -0.0004, -0.0009, 0.0002},
     1.2,
     2e-6},
    {"poly3_barrel", DistortionModel::Poly3, {-0.052}, 1.5, 3e-6},
    {"poly3_pincushion", DistortionModel::Poly3, {0.083}, 1.2, 3e-6},
    {"poly5", DistortionModel::Poly5, {-0.081, 0.0042}, 1.5, 5e-5},
    {"ptlens", DistortionModel::PTLens, {0.012, -0.045, 0.008}, 1.2, 5e-5},
    {"insta360_dual_fisheye", DistortionModel::Insta360, {-0.0512, 0.0113, 0.0, 0.00031, -0.00022, 1.62}, 2.0, 3e-5},
    {"insta360_mild", DistortionModel::Insta360, {0.021, -0.004, 0.0007, -0.0001, 0.00015, 0.87}, 2.0, 3e-5},
    {"sony", DistortionModel::Sony, {0.9862, 0.0214, -0.0633, 0.0127, -0.0011, 0.0002, 1.0, 1.0}, 2.5, 3e-6},
    {"sony_post_scaled", DistortionModel::Sony, {0.9862, 0.0214, -0.0633, 0.0127, 0.0, 0.0, 1.018, 0.991}, 2.5, 3e-6},
};

KernelParams params_with(const std::array<double, 12>& k) {
    KernelParams params;
    for (std::size_t i = 0; i < k.size(); ++i) params.k[i] = static_cast<float>(k[i]);
    return params;
}

class LensRoundTrip : public testing::TestWithParam<LensCase> {};

TEST_P(LensRoundTrip, UndistortInvertsDistortOverTheField) {
    const LensCase& c = GetParam();
    const KernelParams params = params_with(c.k);
    double worst = 0.0;
    double worst_forward = 0.0;
    std::array<double, 24> previous_radius{};
    for (int ring = 0; ring <= 24; ++ring) {
        for (int spoke = 0; spoke < 24; ++spoke) {
            const double radius = c.field * ring / 24.0;
            const double angle = 2.0 * M_PI * (spoke + 0.5) / 24.0;
            const float x = static_cast<float>(radius * std::cos(angle));
            const float y = static_cast<float>(radius * std::sin(angle));
            const Vec2f distorted = dm::distort_point(c.model, x, y, 1.0f, params);
            // Inside the valid field the distorted radius grows along every spoke.
            const double distorted_radius = std::hypot(distorted.x, distorted.y);
            if (ring > 0) {
                ASSERT_GT(distorted_radius, previous_radius[spoke]) << c.name << " ring " << ring;
            }
            previous_radius[spoke] = distorted_radius;
            const std::optional<Vec2f> back = dm::undistort_point(c.model, distorted.x, distorted.y, params);
            if (ring == 0 && (c.model == DistortionModel::Poly3 || c.model == DistortionModel::Poly5 ||
                              c.model == DistortionModel::PTLens)) {
                EXPECT_FALSE(back.has_value()) << "the centre has no direction to scale";
                continue;
            }
            ASSERT_TRUE(back.has_value()) << c.name << " at (" << x << ", " << y << ")";
            const double scale = std::max(1.0, radius);
            worst = std::max(worst, std::hypot(back->x - x, back->y - y) / scale);
            // And the forward map of the result lands on the distorted point again.
            const Vec2f again = dm::distort_point(c.model, back->x, back->y, 1.0f, params);
            worst_forward = std::max(worst_forward, std::hypot(again.x - distorted.x, again.y - distorted.y) /
                                                        std::max(1.0, double(std::hypot(distorted.x, distorted.y))));
        }
    }
    EXPECT_LE(worst, c.tolerance) << c.name;
    EXPECT_LE(worst_forward, c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Models, LensRoundTrip, testing::ValuesIn(kLensCases),
                         [](const testing::TestParamInfo<LensCase>& info) { return std::string(info.param.name); });

struct DigitalCase {
    const char* name;
    DistortionModel::Id lens;
    float stretch_x, stretch_y;
};

void PrintTo(const DigitalCase& c, std::ostream* os) { *os << c.name; }

const DigitalCase kDigitalCases[] = {
    {"gopro_superview", DistortionModel::GoProSuperview, 0, 0},
    {"gopro6_superview", DistortionModel::GoPro6Superview, 0, 0},
    {"gopro_hyperview", DistortionModel::GoProHyperview, 0, 0},
    {"digital_stretch", DistortionModel::DigitalStretch, 1.25f, 0.8f},
};

class DigitalLensRoundTrip : public testing::TestWithParam<DigitalCase> {};

// With equal input and output sizes both directions normalise by the same frame. The
// recorded frame is the warp's valid field: every recorded pixel is unwarped, and the
// warp's inverse, at most 12 fixed-point steps, brings it back. Those steps stop on a
// 1e-6 change of the normalised position or at the bound; where the warp is flattest
// (the sides of the frame) the bound leaves a few hundredths of a pixel on a 4K frame.
TEST_P(DigitalLensRoundTrip, DistortUndoesUndistortOnEqualSizes) {
    const DigitalCase& c = GetParam();
    KernelParams params;
    params.width = params.output_width = 3840;
    params.height = params.output_height = 2160;
    params.digital_lens_params.x = c.stretch_x;
    params.digital_lens_params.y = c.stretch_y;
    constexpr double kTolerancePixels = 0.05;
    for (int j = 0; j <= 16; ++j) {
        for (int i = 0; i <= 16; ++i) {
            const float px = 3840.0f * i / 16.0f;
            const float py = 2160.0f * j / 16.0f;
            const std::optional<Vec2f> unwarped = dm::undistort_point(c.lens, px, py, params);
            ASSERT_TRUE(unwarped.has_value());
            const Vec2f back = dm::distort_point(c.lens, unwarped->x, unwarped->y, 0.0f, params);
            EXPECT_LE(std::hypot(back.x - px, back.y - py), kTolerancePixels)
                << c.name << " at (" << px << ", " << py << ")";
            // The unwarped pixel, warped and unwarped again, stays where it was.
            const std::optional<Vec2f> again = dm::undistort_point(c.lens, back.x, back.y, params);
            ASSERT_TRUE(again.has_value());
            EXPECT_LE(std::hypot(again->x - unwarped->x, again->y - unwarped->y), kTolerancePixels)
                << c.name << " at (" << px << ", " << py << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lenses, DigitalLensRoundTrip, testing::ValuesIn(kDigitalCases),
                         [](const testing::TestParamInfo<DigitalCase>& info) { return std::string(info.param.name); });

// The angle models ("opencv_fisheye", "sony") as a circular fisheye has them, with images that
// reach past a right angle to the axis: the point of a ray at θ and azimuth φ, written from the
// model's polynomial in double precision, gives that ray back, at or beyond a right angle too
// (where the undistorted point (x/z, y/z) does not exist, and the point inverse gives none).
// In front of the image plane the ray is the undistorted point with z = 1, to the bit.
TEST(AngleModelRay, EveryAngleUpToFarBeyondARightAngleGivesItsRay) {
    const struct {
        const char* name;
        DistortionModel::Id model;
        std::array<double, 12> k;
        double widest_deg;
    } lenses[] = {
        // θ (1 + 0.01 θ² - 0.002 θ⁴ + 0.0003 θ⁶), 196° inside a 108 px circle at f = 61.9 px
        {"fisheye", DistortionModel::OpenCVFisheye, {0.01, -0.002, 0.0003, 0.0}, 150.0},
        // θ - 0.02 θ³, scaled by 1.02 across and 0.98 down
        {"sony", DistortionModel::Sony, {1.0, 0.0, -0.02, 0.0, 0.0, 0.0, 1.02, 0.98}, 170.0},
    };
    for (const auto& lens : lenses) {
        const KernelParams params = params_with(lens.k);
        const auto& k = lens.k;
        const auto radius = [&](double t) {
            if (lens.model == DistortionModel::Sony) return k[0] * t + k[1] * t * t + k[2] * t * t * t;
            const double t2 = t * t;
            return t * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2);
        };
        const double scale_x = lens.model == DistortionModel::Sony ? k[6] : 1.0;
        const double scale_y = lens.model == DistortionModel::Sony ? k[7] : 1.0;
        double worst = 0.0;
        // Off the right angle itself, where the root may fall on either side of it.
        for (double degrees = 2.5; degrees <= lens.widest_deg; degrees += 5.0) {
            for (int spoke = 0; spoke < 12; ++spoke) {
                const double theta = degrees * M_PI / 180.0;
                const double phi = 2.0 * M_PI * (spoke + 0.25) / 12.0;
                const auto x = static_cast<float>(radius(theta) * std::cos(phi) * scale_x);
                const auto y = static_cast<float>(radius(theta) * std::sin(phi) * scale_y);
                const std::optional<dm::Ray> ray = dm::undistort_ray(lens.model, x, y, params);
                ASSERT_TRUE(ray.has_value()) << lens.name << " at " << degrees << "°";
                const double length = std::sqrt(double(ray->x) * ray->x + double(ray->y) * ray->y + double(ray->z) * ray->z);
                const double dot = (ray->x * std::sin(theta) * std::cos(phi) + ray->y * std::sin(theta) * std::sin(phi) +
                                    ray->z * std::cos(theta)) / length;
                worst = std::max(worst, std::acos(std::min(1.0, dot)));
                const std::optional<Vec2f> point = dm::undistort_point(lens.model, x, y, params);
                if (degrees < 90.0) {
                    ASSERT_TRUE(point.has_value()) << lens.name << " at " << degrees << "°";
                    EXPECT_EQ(ray->x, point->x);
                    EXPECT_EQ(ray->y, point->y);
                    EXPECT_EQ(ray->z, 1.0f);
                } else {
                    EXPECT_FALSE(point.has_value()) << lens.name << " at " << degrees << "°";
                    EXPECT_LE(ray->z, 0.0f) << lens.name << " at " << degrees << "°";
                }
            }
        }
        EXPECT_LT(worst, 1e-5) << lens.name << ": radians off the ray";
    }
}

}  // namespace
