// The lens models that OpenCV also implements, against OpenCV in 64-bit floats with an
// identity camera matrix, so that both work in focal lengths. Ours run in 32-bit floats;
// the tolerances below are stated per comparison and bound that difference.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "vantorix_core/stabilization/distortion_models/mod.hpp"

namespace {

namespace dm = vantorix_core::stabilization::distortion_models;
using vantorix_core::DistortionModel;
using vantorix_core::stabilization::KernelParams;
using vantorix_core::stabilization::Vec2f;

struct CoefficientSet {
    const char* name;
    std::array<double, 12> k;
    double field;  // half-width of the square grid of undistorted points, in focal lengths
};

KernelParams params_with(const std::array<double, 12>& k) {
    KernelParams params;
    for (std::size_t i = 0; i < k.size(); ++i) params.k[i] = static_cast<float>(k[i]);
    return params;
}

// The coefficients as our model sees them: rounded to 32-bit floats first, so that the
// comparison measures the arithmetic and not the rounding of the inputs.
std::vector<double> as_float_coefficients(const std::array<double, 12>& k, std::size_t count) {
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<double>(static_cast<float>(k[i])));
    return out;
}

std::vector<cv::Point2d> grid(double half_width, int n = 21) {
    std::vector<cv::Point2d> points;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            points.emplace_back(half_width * (2.0 * i / (n - 1) - 1.0), half_width * (2.0 * j / (n - 1) - 1.0));
    return points;
}

const cv::Matx33d kIdentity = cv::Matx33d::eye();

// Calibrations typical of an action camera's wide lens, a stronger fisheye and a lens whose
// θ polynomial bends upwards.
const CoefficientSet kFisheyeSets[] = {
    {"action_wide", {0.0421, -0.0123, 0.0068, -0.0017}, 1.8},
    {"strong", {-0.0326, 0.0112, -0.0065, 0.0011}, 2.5},
    {"rising", {0.118, -0.031, 0.0042, 0.0}, 1.5},
};

// Distorted radius agrees to a few units in the last place of a 32-bit float.
constexpr double kDistortTolerance = 5e-7;

TEST(FisheyeVersusOpenCv, DistortMatchesDistortPoints) {
    for (const CoefficientSet& set : kFisheyeSets) {
        const KernelParams params = params_with(set.k);
        const std::vector<cv::Point2d> rays = grid(set.field);
        std::vector<cv::Point2d> expected;
        cv::fisheye::distortPoints(rays, expected, kIdentity, as_float_coefficients(set.k, 4));
        for (std::size_t i = 0; i < rays.size(); ++i) {
            // A ray of any length along the same direction: (x, y, 1) scaled by 2.5.
            const Vec2f ours = dm::distort_point(DistortionModel::OpenCVFisheye, float(rays[i].x * 2.5),
                                                 float(rays[i].y * 2.5), 2.5f, params);
            const double scale = std::max(1.0, std::hypot(expected[i].x, expected[i].y));
            EXPECT_NEAR(ours.x, expected[i].x, kDistortTolerance * scale) << set.name << " at " << rays[i];
            EXPECT_NEAR(ours.y, expected[i].y, kDistortTolerance * scale) << set.name << " at " << rays[i];
        }
    }
}

// OpenCV clamps the distorted radius to π/2 and marks non-converged points far outside;
// the comparison covers the grid inside that radius where both give a point. Our Newton
// stops once the step is below 1e-6 in θ, which the tangent magnifies by 1 + tan² θ.
TEST(FisheyeVersusOpenCv, UndistortMatchesUndistortPointsWhereBothConverge) {
    for (const CoefficientSet& set : kFisheyeSets) {
        const KernelParams params = params_with(set.k);
        const std::vector<cv::Point2d> distorted = grid(1.5);
        std::vector<cv::Point2d> expected;
        cv::fisheye::undistortPoints(distorted, expected, kIdentity, as_float_coefficients(set.k, 4), cv::noArray(),
                                     cv::noArray(), cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
        int compared = 0;
        for (std::size_t i = 0; i < distorted.size(); ++i) {
            const double theta_d = std::hypot(distorted[i].x, distorted[i].y);
            const std::optional<Vec2f> ours =
                dm::undistort_point(DistortionModel::OpenCVFisheye, float(distorted[i].x), float(distorted[i].y), params);
            const bool opencv_failed = std::fabs(expected[i].x) > 1e5;
            if (theta_d >= 1.5 || opencv_failed) continue;
            if (!ours) {
                // Ours refuses a root beyond a right angle, where the tangent turns negative and
                // OpenCV's point lands on the far side of the centre.
                EXPECT_LT(expected[i].dot(distorted[i]), 0.0) << set.name << " at " << distorted[i];
                continue;
            }
            const double radius = std::hypot(expected[i].x, expected[i].y);
            const double tolerance = 1e-6 * (1.0 + radius * radius) * std::max(1.0, radius);
            EXPECT_NEAR(ours->x, expected[i].x, tolerance) << set.name << " at " << distorted[i];
            EXPECT_NEAR(ours->y, expected[i].y, tolerance) << set.name << " at " << distorted[i];
            ++compared;
        }
        EXPECT_GT(compared, 250) << set.name;
    }
}

// A phone's main camera (five terms), a wide lens calibrated with the rational model, and
// the same with thin-prism terms.
const CoefficientSet kStandardSets[] = {
    {"phone_main", {-0.2794, 0.0912, 0.0012, -0.0007, -0.0124}, 0.8},
    {"rational_wide", {3.271, 1.893, 0.0005, -0.0003, 0.0812, 3.618, 2.794, 0.3817}, 1.2},
    {"rational_prism",
     {3.271, 1.893, 0.0005, -0.0003, 0.0812, 3.618, 2.794, 0.3817, 0.0011, -0.0004, -0.0009, 0.0002},
     1.2},
};

TEST(StandardVersusOpenCv, DistortMatchesProjectPoints) {
    for (const CoefficientSet& set : kStandardSets) {
        const KernelParams params = params_with(set.k);
        std::vector<cv::Point3d> rays;
        for (const cv::Point2d& p : grid(set.field)) rays.emplace_back(p.x * 0.4, p.y * 0.4, 0.4);
        std::vector<cv::Point2d> expected;
        cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kIdentity, as_float_coefficients(set.k, 12),
                          expected);
        for (std::size_t i = 0; i < rays.size(); ++i) {
            const Vec2f ours = dm::distort_point(DistortionModel::OpenCVStandard, float(rays[i].x), float(rays[i].y),
                                                 float(rays[i].z), params);
            const double scale = std::max(1.0, std::hypot(expected[i].x, expected[i].y));
            EXPECT_NEAR(ours.x, expected[i].x, kDistortTolerance * scale) << set.name << " at " << rays[i];
            EXPECT_NEAR(ours.y, expected[i].y, kDistortTolerance * scale) << set.name << " at " << rays[i];
        }
    }
}

// Both run the same 20 fixed-point steps without an early exit, so they agree even where
// the steps have not settled; the difference is the 32-bit rounding carried through them.
TEST(StandardVersusOpenCv, UndistortMatchesTwentyStepsOfUndistortPoints) {
    for (const CoefficientSet& set : kStandardSets) {
        const KernelParams params = params_with(set.k);
        std::vector<cv::Point3d> rays;
        for (const cv::Point2d& p : grid(set.field)) rays.emplace_back(p.x, p.y, 1.0);
        std::vector<cv::Point2d> distorted;
        const std::vector<double> k = as_float_coefficients(set.k, 12);
        cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kIdentity, k, distorted);
        for (cv::Point2d& p : distorted) p = cv::Point2d(float(p.x), float(p.y));
        std::vector<cv::Point2d> expected;
        cv::undistortPoints(distorted, expected, kIdentity, k, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0));
        for (std::size_t i = 0; i < distorted.size(); ++i) {
            dm::UndistortStats stats;
            const std::optional<Vec2f> ours = dm::undistort_point(
                DistortionModel::OpenCVStandard, float(distorted[i].x), float(distorted[i].y), params, &stats);
            ASSERT_TRUE(ours.has_value()) << set.name << " at " << distorted[i];
            EXPECT_EQ(stats.negative_icdist, 0u);
            const double scale = std::max(1.0, std::hypot(expected[i].x, expected[i].y));
            EXPECT_NEAR(ours->x, expected[i].x, 5e-6 * scale) << set.name << " at " << distorted[i];
            EXPECT_NEAR(ours->y, expected[i].y, 5e-6 * scale) << set.name << " at " << distorted[i];
        }
    }
}

// The unified omnidirectional model, against OpenCV's, which has two radial terms (k3 = 0
// here). Rays reach beyond a right angle to the axis, which the model allows for ξ > 1.
TEST(OmnidirectionalVersusOpenCv, DistortMatchesOmnidirProjectPoints) {
    struct Set {
        const char* name;
        double k1, k2, p1, p2, xi;
        double max_angle;  // radians from the optical axis
    };
    const Set sets[] = {
        {"dual_fisheye_half", -0.0512, 0.0113, 0.00031, -0.00022, 1.62, 1.75},
        {"mild", 0.021, -0.004, -0.0001, 0.00015, 0.87, 1.2},
    };
    for (const Set& set : sets) {
        std::array<double, 12> k{};
        k[0] = set.k1, k[1] = set.k2, k[3] = set.p1, k[4] = set.p2, k[5] = set.xi;
        const KernelParams params = params_with(k);
        std::vector<cv::Point3d> rays;
        for (int a = 0; a <= 12; ++a) {
            for (int b = 0; b < 16; ++b) {
                const double polar = set.max_angle * a / 12.0;
                const double azimuth = 2.0 * M_PI * b / 16.0;
                rays.emplace_back(3.0 * std::sin(polar) * std::cos(azimuth), 3.0 * std::sin(polar) * std::sin(azimuth),
                                  3.0 * std::cos(polar));
            }
        }
        std::vector<cv::Point2d> expected;
        const std::vector<double> f = as_float_coefficients(k, 6);
        cv::omnidir::projectPoints(rays, expected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kIdentity, f[5],
                                   cv::Vec4d(f[0], f[1], f[3], f[4]));
        for (std::size_t i = 0; i < rays.size(); ++i) {
            const Vec2f ours = dm::distort_point(DistortionModel::Insta360, float(rays[i].x), float(rays[i].y),
                                                 float(rays[i].z), params);
            const double scale = std::max(1.0, std::hypot(expected[i].x, expected[i].y));
            EXPECT_NEAR(ours.x, expected[i].x, kDistortTolerance * scale) << set.name << " at " << rays[i];
            EXPECT_NEAR(ours.y, expected[i].y, kDistortTolerance * scale) << set.name << " at " << rays[i];
        }
    }
}

}  // namespace
