/*
 * Checks the two steps that lead from a video time to an orientation: finding the time offset,
 * then interpolating the orientations at the shifted time. Map keys are whole microseconds, while
 * offsets and lookup times are milliseconds. recompute_offsets turns points keyed by sensor time
 * into points keyed by video time, so a test that sets offsets calls it before looking up an
 * orientation. Offsets extrapolate past their end points; orientations hold their end values
 * instead.
 */
#include "gyro_test_support.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace {

using vantorix_core::OffsetMap;
using vantorix_core::OrientationMap;
using vantorix_core::gyro_source::GyroSource;
using gyro_test::same_rotation;

TEST(GyroOffsets, RekeyedByVideoTime) {
    // A video key is the sensor key plus its offset in microseconds: 1000000 with 20 ms becomes
    // 1020000. The sum saturates, so the last case ends at the largest int64 instead of wrapping
    // to a negative time.
    const struct {
        OffsetMap offsets;
        OffsetMap by_video_time;
    } cases[] = {
        {{}, {}},
        {{{0, 10.0}}, {{10000, 10.0}}},
        {{{0, 10.0}, {1000000, 20.0}}, {{10000, 10.0}, {1020000, 20.0}}},
        // The video key rounds the offset to the nearest microsecond.
        {{{0, 0.0004}, {100, -0.0006}}, {{0, 0.0004}, {99, -0.0006}}},
        // Two points on one video time: the later sensor time wins.
        {{{0, 10.0}, {5000, 5.0}}, {{10000, 5.0}}},
        // Offsets can reorder points.
        {{{0, 10.0}, {2000, -5.0}}, {{-3000, -5.0}, {10000, 10.0}}},
        {{{std::numeric_limits<std::int64_t>::max() - 5, 1.0}}, {{std::numeric_limits<std::int64_t>::max(), 1.0}}},
    };
    for (const auto& c : cases) {
        GyroSource gyro;
        gyro.offsets = c.offsets;
        // The rebuild must replace the old map, not merge into it: with no offsets the result is
        // empty.
        gyro.offsets_by_video_time = {{123, 4.0}};  // stale
        gyro.recompute_offsets();
        EXPECT_EQ(gyro.offsets_by_video_time, c.by_video_time);
    }
}

TEST(GyroOffsets, OffsetIsLinearAndExtrapolated) {
    const OffsetMap two{{0, 10.0}, {1000000, 20.0}};
    // Outside the points the nearest segment is continued. Here the last one falls 5 per ms, so 4
    // ms gives 0 - 5 = -5, and the first rises 10 per ms, so -1 ms gives -10.
    const OffsetMap three{{0, 0.0}, {1000, 10.0}, {3000, 0.0}};
    const OffsetMap adjacent{{0, 3.0}, {1, 7.0}};
    const struct {
        const OffsetMap* map;
        double t_ms;
        double expected;
    } cases[] = {
        {&two, 500.0, 15.0},   {&two, 2000.0, 30.0}, {&two, -1000.0, 0.0},  {&two, 0.0, 10.0},
        {&two, 1000.0, 20.0},  {&three, 0.5, 5.0},   {&three, 2.0, 5.0},    {&three, 4.0, -5.0},
        {&three, -1.0, -10.0}, {&three, 1.0, 10.0},
        // Keys one microsecond apart: the search key is always the second one.
        {&adjacent, -50.0, 7.0}, {&adjacent, 0.0, 7.0}, {&adjacent, 50.0, 7.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GyroSource::offset_at_timestamp(*c.map, c.t_ms), c.expected) << c.t_ms;

    // No points means no shift. A single point is a constant, returned even for a NaN time.
    EXPECT_EQ(GyroSource::offset_at_timestamp({}, 5.0), 0.0);
    for (const double t : {-1e9, 0.0, 1e9, std::nan("")}) EXPECT_EQ(GyroSource::offset_at_timestamp({{777, 4.5}}, t), 4.5);
    // Far-off times saturate their key and stay finite.
    EXPECT_TRUE(std::isfinite(GyroSource::offset_at_timestamp(two, 1e300)));
    EXPECT_TRUE(std::isfinite(GyroSource::offset_at_timestamp(two, -std::numeric_limits<double>::infinity())));
}

class QuatLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // A zero or NaN duration makes every lookup return the identity, so the fixture needs a
        // real one.
        gyro.duration_ms = 100.0;
        map = {{0, qa}, {1000, qb}};
    }
    const vbase::Quat qa = gyro_test::eigen_rotation(0.3, Eigen::Vector3d(1, 2, 3));
    const vbase::Quat qb = gyro_test::eigen_rotation(-0.8, Eigen::Vector3d(-2, 0.5, 1));
    GyroSource gyro;
    OrientationMap map;
};

TEST_F(QuatLookup, InterpolatesWithoutExtrapolating) {
    const Eigen::Quaterniond ea(qa.w, qa.x, qa.y, qa.z), eb(qb.w, qb.x, qb.y, qb.z);
    EXPECT_TRUE(same_rotation(gyro.quat_at_timestamp(map, 0.5), gyro_test::from_eigen(ea.slerp(0.5, eb)), 1e-14));
    EXPECT_TRUE(same_rotation(gyro.quat_at_timestamp(map, 0.25), gyro_test::from_eigen(ea.slerp(0.25, eb)), 1e-14));
    // Past either end the stored quaternion comes back unchanged, hence the exact comparison.
    EXPECT_EQ(gyro.quat_at_timestamp(map, 5.0), qb);
    EXPECT_EQ(gyro.quat_at_timestamp(map, -5.0), qa);
    EXPECT_EQ(gyro.quat_at_timestamp(map, 1.0), qb);
    EXPECT_EQ(gyro.quat_at_timestamp(map, 0.0), qa);
}

TEST_F(QuatLookup, AppliesTheOffsetByVideoTime) {
    gyro.offsets = {{0, 10.0}};
    // This builds the video-time map {10000: 10.0}; with one point the shift is 10 ms at every
    // time.
    gyro.recompute_offsets();
    const Eigen::Quaterniond ea(qa.w, qa.x, qa.y, qa.z), eb(qb.w, qb.x, qb.y, qb.z);
    // Video 10.5 ms is sensor 0.5 ms.
    EXPECT_TRUE(same_rotation(gyro.quat_at_timestamp(map, 10.5), gyro_test::from_eigen(ea.slerp(0.5, eb)), 1e-14));
    EXPECT_EQ(gyro.quat_at_timestamp(map, 10.0), qa);
}

TEST_F(QuatLookup, DegenerateInputsGiveTheIdentity) {
    GyroSource no_duration = gyro;
    no_duration.duration_ms = 0.0;
    EXPECT_EQ(no_duration.quat_at_timestamp(map, 0.5), vbase::Quat::identity());
    no_duration.duration_ms = std::nan("");
    EXPECT_EQ(no_duration.quat_at_timestamp(map, 0.5), vbase::Quat::identity());
    // One sample is not enough for a lookup, even at exactly its own time.
    EXPECT_EQ(gyro.quat_at_timestamp({{0, qa}}, 0.0), vbase::Quat::identity());
    EXPECT_EQ(gyro.quat_at_timestamp({}, 0.0), vbase::Quat::identity());
}

TEST_F(QuatLookup, OppositeSignsAreTheSameRotation) {
    // q and -q are one rotation but opposite 4D points, so interpolation has to align their signs
    // before blending.
    const OrientationMap flipped{{0, qa}, {1000, -qa}};
    for (const double t : {0.1, 0.5, 0.9}) EXPECT_TRUE(same_rotation(gyro.quat_at_timestamp(flipped, t), qa, 1e-7)) << t;
}

}  // namespace
