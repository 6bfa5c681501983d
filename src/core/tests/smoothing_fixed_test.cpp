/*
 * Checks that the fixed camera turns roll, pitch and yaw in degrees into one orientation and gives
 * it to each timestamp of a path. The first tests pin the conversion, by a table with signs and by
 * an independent Eigen product. The next ties view_from_angles to orientation_from_angles through
 * a half turn of yaw. The last two run smooth() and take view_from_angles as the reference, so
 * they rely on the tests before them.
 */
#include "smoothing_test_support.hpp"

#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/smoothing/fixed.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <random>

namespace {

using smoothing_test::kDeg;
using vantorix_core::OrientationMap;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::smoothing::fixed::FixedCamera;
using vantorix_core::stabilization::ComputeParams;

// q and -q are the same rotation, yet the components are compared one by one here, so a result
// with all signs flipped fails.
TEST(FixedCamera, OrientationFromAnglesWithItsSign) {
    // The columns put w first, unlike vbase::Quat, which ends with it. Pitch 90 turns the zero
    // row's y = z = 0.7071 into a pure z = 1.
    const struct {
        double roll, pitch, yaw;
        double w, i, j, k;
    } cases[] = {
        {0, 0, 0, 0, 0, 0.7071067811865476, 0.7071067811865476},
        {-90, 0, 0, 0.5, -0.5, 0.5, 0.5},
        {90, 0, 0, -0.5, 0.5, 0.5, 0.5},
        // The negative w comes from the conversion's branch order.
        {10, 0, 0, -0.0616284167, 0.0616284167, 0.7044160264, 0.7044160264},
        {0, 10, 0, 0, 0, 0.6427876097, 0.7660444431},
        {0, 90, 0, 0, 0, 0, 1},
        {0, 0, 10, -0.0616284167, -0.0616284167, 0.7044160264, 0.7044160264},
        {10, 20, 30, -0.2801665, -0.0996005, 0.5648625, 0.7697511},
    };
    for (const auto& c : cases) {
        const vbase::Quat q = FixedCamera::orientation_from_angles(c.roll, c.pitch, c.yaw);
        // The last row has seven decimals, so its rounding alone can take up 5e-8.
        const double tolerance = 5e-8;
        EXPECT_NEAR(q.w, c.w, tolerance) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(q.x, c.i, tolerance) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(q.y, c.j, tolerance) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(q.z, c.k, tolerance) << c.roll << " " << c.pitch << " " << c.yaw;
    }
}

TEST(FixedCamera, OrientationIsTheProductOfTheFiveTurns) {
    // Eigen's angle-axis rotations, composed independently.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-180.0, 180.0);
    for (int n = 0; n < 200; ++n) {
        // Halving the draw keeps pitch within ±90, while roll and yaw cover the full circle.
        const double roll = u(rng), pitch = u(rng) / 2.0, yaw = u(rng);
        // The rightmost factor acts first: two constant quarter turns, then roll about Y with 90°
        // added, pitch about X and yaw about Z. With all angles 0 the product is y = z = 0.7071,
        // the table's first row.
        const Eigen::Quaterniond e = Eigen::AngleAxisd(yaw * kDeg, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(pitch * kDeg, Eigen::Vector3d::UnitX()) *
                                     Eigen::AngleAxisd((roll + 90.0) * kDeg, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(90.0 * kDeg, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(90.0 * kDeg, Eigen::Vector3d::UnitY());
        const vbase::Quat expected{.x = e.x(), .y = e.y(), .z = e.z(), .w = e.w()};
        EXPECT_TRUE(smoothing_test::same_rotation(FixedCamera::orientation_from_angles(roll, pitch, yaw), expected, 1e-14))
            << roll << " " << pitch << " " << yaw;
    }
}

// The view handed out is in the integrated orientations' frame: all angles 0 are the level
// camera looking forward, where an integrator starts (90° about X); in the angles' own
// frame that is yaw 180. Pitch and roll keep their sense against the horizon.
TEST(FixedCamera, TheViewIsInTheFrameOfTheIntegratedOrientations) {
    const vbase::Quat level = FixedCamera::view_from_angles(0, 0, 0);
    // A 90° turn about X has w = x = cos 45° = 0.7071. The sign is pinned here too.
    EXPECT_NEAR(level.w, 0.7071067811865476, 1e-15);
    EXPECT_NEAR(level.x, 0.7071067811865476, 1e-15);
    EXPECT_NEAR(level.y, 0.0, 1e-15);
    EXPECT_NEAR(level.z, 0.0, 1e-15);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-180.0, 180.0);
    for (int n = 0; n < 100; ++n) {
        const double roll = u(rng), pitch = u(rng) / 2.0, yaw = u(rng);
        // The shifted yaw runs from 0 to 360, so the conversion has to accept angles beyond 180.
        EXPECT_TRUE(smoothing_test::same_rotation(FixedCamera::view_from_angles(roll, pitch, yaw),
                                                  FixedCamera::orientation_from_angles(roll, pitch, yaw + 180.0), 1e-14))
            << roll << " " << pitch << " " << yaw;
    }
    // The camera looks along its body −Z with +Y up, world +Z up: pitch 10 looks 10° down, yaw
    // 90 turns the view a quarter turn about the vertical, to the left (toward −X).
    const auto look = [](const vbase::Quat& q) { return vbase::rotate(q, vbase::Vec3(0, 0, -1)); };
    const auto up = [](const vbase::Quat& q) { return vbase::rotate(q, vbase::Vec3(0, 1, 0)); };
    // The quarter turn about X takes −Z to +Y and +Y to +Z, so level looks along +Y with its top
    // toward the sky.
    EXPECT_TRUE(look(level).isApprox(vbase::Vec3(0, 1, 0), 1e-12));
    EXPECT_TRUE(up(level).isApprox(vbase::Vec3(0, 0, 1), 1e-12));
    // The z of a unit direction is the sine of its elevation: pitch 10 gives −0.1736, which is
    // −10°.
    EXPECT_NEAR(std::asin(look(FixedCamera::view_from_angles(0, 10, 0)).z()) / kDeg, -10.0, 1e-9);
    EXPECT_TRUE(look(FixedCamera::view_from_angles(0, 0, 90)).isApprox(vbase::Vec3(-1, 0, 0), 1e-12));
    EXPECT_TRUE(up(FixedCamera::view_from_angles(0, 0, 90)).isApprox(vbase::Vec3(0, 0, 1), 1e-12));
}

TEST(FixedCamera, EveryTimestampGetsTheSetOrientation) {
    const OrientationMap path = smoothing_test::path_about(0, 50, 20000, [](double s) { return 3.0 * s; });
    FixedCamera fixed;
    fixed.set_parameter("roll", 5.0);
    fixed.set_parameter("pitch", -20.0);
    fixed.set_parameter("yaw", 170.0);
    ComputeParams params;
    // Keyframes of other kinds change nothing.
    smoothing_test::hold(params.keyframes, KeyframeType::SmoothingParamSmoothness, 0.9);
    // The duration has to be positive, since smooth() returns its input unchanged otherwise.
    const OrientationMap out = fixed.smooth(path, 1000.0, params);
    // Equal sizes, together with the lookup of each output key in the path, prove that both maps
    // have the same timestamps.
    ASSERT_EQ(out.size(), path.size());
    const vbase::Quat expected = FixedCamera::view_from_angles(5.0, -20.0, 170.0);
    for (const auto& [ts, q] : out) {
        EXPECT_TRUE(path.count(ts));
        // Compared without a tolerance: the output must equal the direct conversion, with nothing
        // of the input path mixed in.
        EXPECT_EQ(q, expected) << ts;
    }
}

TEST(FixedCamera, KeyframedYawFollowsTheVideoTime) {
    // Yaw keyframes from 0° at 0 s to 40° at 1 s; the sensor runs 250 ms behind the video.
    const OrientationMap path = smoothing_test::path_about(1, 11, 100000, [](double s) { return s; });
    FixedCamera fixed;
    // Roll and pitch have no keyframes, so these set values must survive beside the keyframed yaw.
    fixed.set_parameter("roll", 3.0);
    fixed.set_parameter("pitch", 7.0);
    fixed.set_parameter("yaw", -50.0);  // replaced by the keyframes
    ComputeParams params;
    // Keys are microseconds of video time, while the gyro offset below is in milliseconds.
    auto& yaw = params.keyframes.keyframes[KeyframeType::SmoothingParamYaw];
    yaw[0] = Keyframe{.id = 1, .value = 0.0};
    yaw[1000000] = Keyframe{.id = 2, .value = 40.0};
    params.keyframes.gyro_offsets = {{0, 250.0}};
    const OrientationMap out = fixed.smooth(path, 1000.0, params);
    ASSERT_EQ(out.size(), path.size());
    for (const auto& [ts, q] : out) {
        // The offset is added to the sample's time before the keyframes are read: 300000 µs
        // becomes 0.55 s and yaw 22°. At 900000 µs the sum of 1.15 s lies past the last keyframe,
        // whose 40° is held.
        const double video_s = std::min(static_cast<double>(ts) / 1e6 + 0.25, 1.0);
        const vbase::Quat expected = FixedCamera::view_from_angles(3.0, 7.0, 40.0 * video_s);
        EXPECT_TRUE(smoothing_test::same_rotation(q, expected, 1e-12)) << ts;
    }
}

}  // namespace
