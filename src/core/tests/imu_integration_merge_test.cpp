// The merge of a camera's recorded orientations with an integrator's result.
#include "imu_integration_streams.hpp"

#include "vantorix_core/imu_integration/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace imu_test;
namespace ii = vantorix_core::imu_integration;

// The first output takes the full correction: it is the integrated orientation at or after
// the recorded time, times the image orientation at or after it. The sub-method picks the
// integrator; every unknown number picks the offline filter.
TEST(ImuIntegrationMerge, FirstOutputIsTheIntegratedTimesTheImageOrientation) {
    const Stream s = constant_stream(100.0, 3.0, Vector3d{20, -10, 15}, Vector3d{0.5, 0.3, 9.7});
    struct Case {
        int sub_method;
        Integrator expected;
    };
    const Case cases[] = {{0, ii::complementary}, {1, ii::vqf}, {2, ii::simple_gyro_accel}, {3, ii::mahony},
                          {4, ii::madgwick},      {5, ii::vqf}, {-1, ii::vqf},              {99, ii::vqf}};
    const OrientationMap images{{1000000, vbase::rot_x(0.1)}, {1300000, vbase::rot_y(0.2)}};
    const Quat recorded = vbase::from_euler(0.3, -0.2, 1.0);
    // Between the samples at 1230 and 1240 ms, so "at or after" matters.
    const std::int64_t ts = 1234500;
    const OrientationMap file{{ts, recorded}, {1500000, recorded}};

    for (const Case& c : cases) {
        const Quat integrated = c.expected(s.samples, s.duration_ms).at(1240000);
        const OrientationMap with_image = ii::merge_file_quaternions(c.sub_method, file, images, s.samples, s.duration_ms);
        const OrientationMap without = ii::merge_file_quaternions(c.sub_method, file, {}, s.samples, s.duration_ms);
        ASSERT_EQ(with_image.size(), 2u) << c.sub_method;
        EXPECT_EQ(with_image.begin()->first, ts);
        EXPECT_LT(body_turn(integrated * vbase::rot_y(0.2), with_image.at(ts)).angle_deg, 1e-9) << c.sub_method;
        EXPECT_LT(body_turn(integrated, without.at(ts)).angle_deg, 1e-9) << c.sub_method;
    }

    // A recorded time after the last integrated one has the identity as its target.
    const OrientationMap late{{9000000, recorded}};
    EXPECT_LT(body_turn(Quat::identity(), ii::merge_file_quaternions(0, late, {}, s.samples, s.duration_ms).at(9000000))
                  .angle_deg,
              1e-9);
    EXPECT_TRUE(ii::merge_file_quaternions(1, {}, images, s.samples, s.duration_ms).empty());
}

// Later outputs keep the recorded motion, while the correction closes 0.5 % of the remaining
// gap to the target per recorded orientation: a recorded 10° step away from a fixed target
// decays as 10° · 0.995^k.
TEST(ImuIntegrationMerge, CorrectionClosesAFixedFractionPerRecordedOrientation) {
    OrientationMap recorded{{0, Quat::identity()}};
    for (std::int64_t k = 1; k <= 300; ++k) recorded.emplace(k * 1000, vbase::rot_z(10.0 * vbase::kDegToRad));
    // No samples: the target is the identity throughout.
    const OrientationMap out = ii::merge_file_quaternions(2, recorded, {}, {}, 1000.0);
    ASSERT_EQ(out.size(), recorded.size());
    EXPECT_EQ(out.at(0), Quat::identity());
    for (std::int64_t k = 1; k <= 300; ++k) {
        const Quat expected = vbase::rot_z(10.0 * std::pow(0.995, static_cast<double>(k)) * vbase::kDegToRad);
        EXPECT_LT(body_turn(expected, out.at(k * 1000)).angle_deg, 1e-9) << k;
    }
}

}  // namespace
