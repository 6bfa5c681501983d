// The field-of-view search maps frame points forward (undistort_points); the engines map
// output pixels back (the frame transform's row matrix, then the lens model). With a camera
// that holds still, no readout and full lens correction the two must meet: an input pixel
// that the search places at output pixel o is where the engines fetch o from.
#include "stabilization_test_support.hpp"

#include "vantorix_core/stabilization/distortion_models/mod.hpp"
#include "vantorix_core/stabilization/frame_transform.hpp"
#include "vantorix_core/stabilization/undistort_points.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace dm = vantorix_core::stabilization::distortion_models;
using vantorix_core::stabilization::FrameTransform;
using vantorix_core::stabilization::undistort_points;
using vantorix_core::stabilization::Vec2f;
using namespace stabilization_test;

struct ModelCase {
    const char* name;
    const char* model;
    std::vector<double> coefficients;
    double video_rotation;
    // px. The corners must lie where the model's inverse converges: the fixed-point loop of
    // "insta360" needs more than its 200 steps at the corners of a 1000 px lens.
    double focal = 1000.0;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class FovSearchRoundTrip : public ::testing::TestWithParam<ModelCase> {};

TEST_P(FovSearchRoundTrip, PointsLandWhereTheEnginesFetchThem) {
    const ModelCase& c = GetParam();
    Clip clip;
    clip.model = c.model;
    clip.coefficients = c.coefficients;
    clip.params.video_rotation = c.video_rotation;
    clip.focal = c.focal;
    const ComputeParams params = clip.make();

    std::vector<Vec2f> points;
    for (float y = 60.0f; y < 1080.0f; y += 160.0f) {
        for (float x = 75.0f; x < 1920.0f; x += 230.0f) points.push_back({x, y});
    }
    const double t = 500.0;
    const std::size_t frame = 15;
    const std::vector<Vec2f> placed = undistort_points(points, t, frame, params, 1.0);
    ASSERT_EQ(placed.size(), points.size());

    const FrameTransform ft = FrameTransform::at_timestamp(params, t, frame);
    ASSERT_EQ(ft.matrices.size(), 1u);
    const auto& m = ft.matrices[0];
    const auto& k = ft.kernel_params;
    const auto model = vantorix_core::DistortionModel::from_name(c.model);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec2f o = placed[i];
        ASSERT_NE(o.x, vantorix_core::stabilization::kUndistortFailed) << "point " << i << " failed to undistort";
        const float x = m[0] * o.x + m[1] * o.y + m[2];
        const float y = m[3] * o.x + m[4] * o.y + m[5];
        const float w = m[6] * o.x + m[7] * o.y + m[8];
        ASSERT_GT(w, 0.0f);
        const Vec2f d = dm::distort_point(model, x, y, w, k);
        const float px = d.x * k.f.x + k.c.x;
        const float py = d.y * k.f.y + k.c.y;
        EXPECT_NEAR(px, points[i].x, 0.05f) << "point " << i;
        EXPECT_NEAR(py, points[i].y, 0.05f) << "point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, FovSearchRoundTrip,
    ::testing::Values(ModelCase{"opencv_fisheye", "opencv_fisheye", {0.0421, -0.0123, 0.0068, -0.0017}, 0.0},
                      ModelCase{"opencv_fisheye_rotated", "opencv_fisheye", {0.0421, -0.0123, 0.0068, -0.0017}, 25.0},
                      ModelCase{"opencv_standard", "opencv_standard", {-0.2794, 0.0912, 0.0012, -0.0007, -0.0124}, 0.0},
                      ModelCase{"opencv_standard_portrait", "opencv_standard", {-0.2794, 0.0912, 0.0012, -0.0007, -0.0124}, 90.0},
                      ModelCase{"poly3", "poly3", {-0.052}, 0.0},
                      ModelCase{"poly5", "poly5", {-0.081, 0.0042}, 0.0},
                      ModelCase{"ptlens", "ptlens", {0.012, -0.045, 0.008}, 0.0},
                      ModelCase{"insta360", "insta360", {0.021, -0.004, 0.0007, -0.0001, 0.00015, 0.87}, 0.0, 1600.0},
                      ModelCase{"sony", "sony", {0.9862, 0.0214, -0.0633, 0.0127, -0.0011, 0.0002, 1.0, 1.0}, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
