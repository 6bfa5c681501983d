/*
 * Runs GyroSource::recompute_smoothness with a smoother that records its input, so the checks can
 * look at both ends: the path handed to the smoother and the corrections that come back. On the
 * way in, source orientations are multiplied on the right by the additional rotation or by a
 * horizon-lock turn about the viewing axis. On the way out, a correction is conj(smoothed) ⊗
 * source, and max_angles holds the largest absolute turn about X, Y and Z, in degrees, inside the
 * trim ranges. Expected values come from Eigen or are worked out by hand.
 */
#include "gyro_test_support.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/smoothing/mod.hpp"
#include "vantorix_core/smoothing/none.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <optional>
#include <random>

namespace {

using vantorix_core::OrientationMap;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::Vector3Map;
using vantorix_core::gyro_source::GyroSource;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeProvider;
using vantorix_core::keyframes::KeyframeStore;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::smoothing::HorizonLockSettings;
using vantorix_core::smoothing::SmoothingAlgorithm;
using vantorix_core::stabilization::ComputeParams;
using gyro_test::eigen_rotation;
using gyro_test::same_rotation;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// Records the path it is given and returns either a copy or a fixed path.
class RecordingSmoother final : public SmoothingAlgorithm {
public:
    // Without an output the path comes back unchanged. A given output is returned whatever the
    // input, even with timestamps the input lacks.
    explicit RecordingSmoother(std::optional<OrientationMap> output = std::nullopt) : output_(std::move(output)) {}
    // The copy shares seen_ and seen_duration_ with the original, so a run on a clone still shows
    // up in the object the test holds.
    std::unique_ptr<SmoothingAlgorithm> clone_box() const override { return std::make_unique<RecordingSmoother>(*this); }
    std::string name() const override { return "Recording"; }
    vbase::Json parameters_json() const override { return vbase::Json::array(); }
    vbase::Json status_json() const override { return vbase::Json::array(); }
    void set_parameter(std::string_view, double) override {}
    double get_parameter(std::string_view) const override { return 0.0; }
    std::uint64_t checksum() const override { return 0; }
    // Being const, smooth writes through the shared pointers rather than to the members
    // themselves. A second call overwrites the first record, which is why the tests make a new
    // smoother for each run.
    OrientationMap smooth(const OrientationMap& orientations, double duration_ms, const ComputeParams&) const override {
        *seen_ = orientations;
        *seen_duration_ = duration_ms;
        return output_ ? *output_ : orientations;
    }
    // The reference points into the shared map: a later run changes what it shows, and it must not
    // outlive the last copy of the smoother.
    const OrientationMap& seen() const { return *seen_; }
    double seen_duration() const { return *seen_duration_; }

private:
    std::optional<OrientationMap> output_;
    std::shared_ptr<OrientationMap> seen_ = std::make_shared<OrientationMap>();
    std::shared_ptr<double> seen_duration_ = std::make_shared<double>(0.0);
};

// A column of the rotation matrix is where that camera axis points in the world; column 2 is the
// viewing axis.
Eigen::Vector3d axis_of(const vbase::Quat& q, int column) { return vbase::to_matrix(q).col(column); }

OrientationMap random_path(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    OrientationMap map;
    for (int i = 0; i < count; ++i) {
        // Four normal draws scaled to unit length spread evenly over all rotations. Another
        // standard library may draw other numbers from the same seed, so tests compare properties
        // of the path, not stored values.
        map[i * 10000] = vbase::normalize(vbase::Quat{.x = n(rng), .y = n(rng), .z = n(rng), .w = n(rng)});
    }
    return map;
}

GyroSource source_with(OrientationMap quaternions, std::optional<Vector3Map> gravity = std::nullopt) {
    GyroSource gyro;
    // This duration is handed to the smoother. It is separate from ComputeParams::duration_ms,
    // which scales the trim ranges.
    gyro.duration_ms = 1000.0;
    gyro.quaternions = std::move(quaternions);
    TelemetryFileMetadata meta;
    meta.gravity_vectors = std::move(gravity);
    gyro.file_metadata = vantorix_core::new_shared_file_metadata(std::move(meta));
    return gyro;
}

// Amount runs from 0, no lock, to 100, a full lock; roll is in degrees.
HorizonLockSettings lock(double amount, double roll = 0.0) { return HorizonLockSettings{.amount = amount, .roll = roll, .enabled = true}; }

TEST(GyroSmoothing, EmptyPathGivesEmptyResult) {
    const GyroSource gyro = source_with({});
    const RecordingSmoother smoother;
    const auto result = gyro.recompute_smoothness(smoother, lock(100), ComputeParams{});
    EXPECT_TRUE(smoother.seen().empty());
    EXPECT_TRUE(result.smoothed_quaternions.empty());
    EXPECT_EQ(result.max_angles, (std::array<double, 3>{0, 0, 0}));
}

TEST(GyroSmoothing, AdditionalRotationTurnsTheCameraInItsOwnFrame) {
    // From a camera looking along +Z: X pitches about Y, Y rolls about X, Z yaws about Z.
    const struct {
        std::array<double, 3> degrees;
        // The column has to be an axis that the turn moves. A turn about Z leaves column 2 where
        // it was, so the third case watches column 0 instead.
        int column;
        Eigen::Vector3d expected;
    } cases[] = {
        {{90, 0, 0}, 2, Eigen::Vector3d(1, 0, 0)},
        {{0, 90, 0}, 2, Eigen::Vector3d(0, -1, 0)},
        {{0, 0, 90}, 0, Eigen::Vector3d(0, 1, 0)},
    };
    for (const auto& c : cases) {
        const GyroSource gyro = source_with({{0, vbase::Quat{}}, {10000, vbase::Quat{}}});
        ComputeParams params;
        params.additional_rotation = c.degrees;
        const RecordingSmoother smoother;
        gyro.recompute_smoothness(smoother, HorizonLockSettings{}, params);
        ASSERT_EQ(smoother.seen().size(), 2u);
        for (const auto& [ts, q] : smoother.seen()) EXPECT_TRUE(axis_of(q, c.column).isApprox(c.expected, 1e-12)) << ts;
    }

    // A source turned about Z: the extra rotation is applied after it, on the right.
    const vbase::Quat q = eigen_rotation(0.7, Eigen::Vector3d::UnitZ());
    const GyroSource gyro = source_with({{0, q}});
    ComputeParams params;
    params.additional_rotation = {30, 0, 0};
    const RecordingSmoother smoother;
    gyro.recompute_smoothness(smoother, HorizonLockSettings{}, params);
    // Turns about Z and Y do not commute, so multiplying the extra rotation on the left would fail
    // here.
    EXPECT_TRUE(same_rotation(smoother.seen().at(0), q * eigen_rotation(30 * kDeg, Eigen::Vector3d::UnitY()), 1e-15));
}

TEST(GyroSmoothing, NoSmoothingLeavesTheInverseOfTheAdditionalRotation) {
    const GyroSource gyro = source_with(random_path(20, 3));
    ComputeParams params;
    params.additional_rotation = {0, 0, 10};  // overridden by the keyframe below
    // A single keyframe holds for the whole path, so its 30 degrees apply to the samples from 0 to
    // 190 ms.
    params.keyframes.keyframes[KeyframeType::AdditionalRotationZ][0] = Keyframe{.id = 1, .value = 30.0};
    const vantorix_core::smoothing::none::NoSmoothing none;
    const auto result = gyro.recompute_smoothness(none, HorizonLockSettings{}, params);
    // conj(q ⊗ A) ⊗ q = conj(A) for every sample.
    const vbase::Quat expected = vbase::conj(eigen_rotation(30 * kDeg, Eigen::Vector3d::UnitZ()));
    ASSERT_EQ(result.smoothed_quaternions.size(), 20u);
    for (const auto& [ts, q] : result.smoothed_quaternions) EXPECT_TRUE(same_rotation(q, expected, 1e-14)) << ts;
    EXPECT_NEAR(result.max_angles[0], 0.0, 1e-9);
    EXPECT_NEAR(result.max_angles[1], 0.0, 1e-9);
    // The correction turns by -30 degrees about Z; max_angles reports the size without the sign.
    EXPECT_NEAR(result.max_angles[2], 30.0, 1e-9);
}

// Both variants of the horizon lock, on random orientations and several amounts.
TEST(GyroSmoothing, HorizonLockKeepsTheViewingAxis) {
    const OrientationMap path = random_path(40, 5);
    // The two vectors sit on the first and last sample (39 * 10000 = 390000), so the samples
    // between them use interpolated gravity. Neither vector has unit length.
    Vector3Map gravity{{0, {0.3, 0.9, 0.1}}, {390000, {-0.5, 0.6, 0.2}}};
    for (const bool use_gravity : {false, true}) {
        for (const double amount : {0.0, 40.0, 100.0}) {
            GyroSource gyro = source_with(path, gravity);
            gyro.use_gravity_vectors = use_gravity;
            ComputeParams params;
            // The video rotation and the roll of 20 are set for every amount, so the amount 0 case
            // also shows that neither has an effect without a lock.
            params.video_rotation = 15.0;
            const RecordingSmoother smoother;
            gyro.recompute_smoothness(smoother, lock(amount, 20.0), params);
            ASSERT_EQ(smoother.seen().size(), path.size());
            for (const auto& [ts, q] : smoother.seen()) {
                const vbase::Quat& source = path.at(ts);
                EXPECT_NEAR(vbase::norm(q), 1.0, 1e-12);
                // The lock is a turn about the camera's own Z axis, so it may change columns 0 and
                // 1 but never column 2.
                EXPECT_TRUE(axis_of(q, 2).isApprox(axis_of(source, 2), 1e-12))
                    << "gravity " << use_gravity << " amount " << amount << " at " << ts;
                if (amount == 0.0) {
                    EXPECT_TRUE(same_rotation(q, source, 1e-12));
                }
            }
        }
    }
}

TEST(GyroSmoothing, FullLockLevelsTheCameraAndRollsAboutTheView) {
    const OrientationMap path = random_path(30, 9);
    const GyroSource gyro = source_with(path);
    // Both runs start from the same path. The level run serves as the reference for the rolled
    // one, so the 10 + 25 = 35 degree turn can be checked without repeating the levelling.
    const RecordingSmoother level, rolled;
    gyro.recompute_smoothness(level, lock(100), ComputeParams{});
    ComputeParams rotated;
    rotated.video_rotation = 10.0;
    gyro.recompute_smoothness(rolled, lock(100, 25.0), rotated);
    for (const auto& [ts, q] : level.seen()) {
        // Level: the camera's X axis lies in the horizontal plane (no world-Z part).
        EXPECT_NEAR(axis_of(q, 0).z(), 0.0, 1e-12) << ts;
        // Video rotation plus roll turn the level picture about its viewing axis.
        const vbase::Quat expected = q * eigen_rotation(35.0 * kDeg, Eigen::Vector3d::UnitZ());
        EXPECT_TRUE(same_rotation(rolled.seen().at(ts), expected, 1e-12)) << ts;
    }
}

TEST(GyroSmoothing, GravityLockTurnsByTheRecordedGravity) {
    const vbase::Quat q = eigen_rotation(0.4, Eigen::Vector3d(1, -2, 0.5));
    // The orientation is the same at all three samples, so any difference between them comes from
    // gravity alone.
    const OrientationMap path{{50000, q}, {150000, q}, {250000, q}};
    const struct {
        const char* name;
        Vector3Map gravity;
        // The turn is the angle of gravity in the picture plane, atan2(x, y): (0, 1) gives 0, (1,
        // 0) gives 90 and (-1, 0) gives -90. The part along the viewing axis, 5 in the first two
        // cases, plays no role.
        std::array<double, 3> degrees;  // expected turn at the three samples
    } cases[] = {
        {"down the picture adds nothing", {{0, {0, 1, 5}}}, {0, 0, 0}},
        {"sideways adds 90°", {{0, {1, 0, 5}}}, {90, 90, 90}},
        {"one vector serves every time", {{900000, {-1, 0, 0}}}, {-90, -90, -90}},
        {"ends hold, the middle interpolates", {{100000, {0, 1, 0}}, {200000, {1, 0, 0}}}, {0, 45, 90}},
    };
    // In the last case the samples at 50 and 250 ms lie outside the gravity vectors and take the
    // nearest one. The sample at 150 ms is halfway between (0, 1) and (1, 0), which gives 45
    // degrees.
    for (const auto& c : cases) {
        GyroSource gyro = source_with(path, c.gravity);
        gyro.use_gravity_vectors = true;
        const RecordingSmoother smoother;
        gyro.recompute_smoothness(smoother, lock(100), ComputeParams{});
        int i = 0;
        for (const auto& [ts, locked] : smoother.seen()) {
            const vbase::Quat expected = q * eigen_rotation(c.degrees[i++] * kDeg, Eigen::Vector3d::UnitZ());
            EXPECT_TRUE(same_rotation(locked, expected, 1e-12)) << c.name << " at " << ts;
        }
    }
}

TEST(GyroSmoothing, GravityIsUsedOnlyWhenPresentAndSwitchedOn) {
    const OrientationMap path = random_path(10, 13);
    const RecordingSmoother simple;
    source_with(path).recompute_smoothness(simple, lock(100), ComputeParams{});
    const struct {
        std::optional<Vector3Map> gravity;
        bool use;
    } cases[] = {{std::nullopt, true}, {Vector3Map{}, true}, {Vector3Map{{0, {1, 0, 0}}}, false}};
    // Absent, empty and switched-off gravity must all fall back to the simple lock. The comparison
    // is exact because the same calculation should run each time, and the third case has a
    // sideways vector that would show up if it were used.
    for (const auto& c : cases) {
        GyroSource gyro = source_with(path, c.gravity);
        gyro.use_gravity_vectors = c.use;
        const RecordingSmoother smoother;
        gyro.recompute_smoothness(smoother, lock(100), ComputeParams{});
        EXPECT_EQ(smoother.seen(), simple.seen());
    }
}

TEST(GyroSmoothing, KeyframedAmountRunsTheLockAtTheSamplesVideoTime) {
    const OrientationMap path = random_path(10, 17);  // samples every 10 ms
    const GyroSource gyro = source_with(path);
    // The offset comes from the keyframe store, not from gyro.offsets, which stays empty here.
    ComputeParams params;
    // Video time = sensor time + 20 ms: the provider locks fully up to video 50 ms, that is
    // the samples at sensor 0, 10, 20 and 30 ms, and has no value later.
    params.keyframes.gyro_offsets = {{0, 20.0}};
    params.keyframes.keyframe_provider = std::make_shared<KeyframeProvider>(
        [](const KeyframeStore&, KeyframeType kind, double t) -> std::optional<double> {
            // Other keyframe kinds get no value, so they keep their plain settings. The limit is
            // inclusive: sensor 30 ms is video 50 ms and is still locked, while sensor 40 ms is
            // video 60 ms and is not.
            if (kind == KeyframeType::LockHorizonAmount && t <= 50.0) return 100.0;
            return std::nullopt;
        });
    const RecordingSmoother smoother;
    // The settings ask for no lock, so any levelling seen below can only come from the keyframed
    // amount.
    gyro.recompute_smoothness(smoother, HorizonLockSettings{.amount = 0.0, .roll = 0.0, .enabled = false}, params);
    for (const auto& [ts, q] : smoother.seen()) {
        if (ts <= 30000) {
            EXPECT_NEAR(axis_of(q, 0).z(), 0.0, 1e-12) << ts;
        } else {
            // Without a keyframe value the amount falls back to the 0 in the settings, which
            // leaves the sample unturned.
            EXPECT_TRUE(same_rotation(q, path.at(ts), 1e-12)) << ts;
        }
    }
    // Not keyframed and not enabled: no lock at all.
    const RecordingSmoother untouched;
    gyro.recompute_smoothness(untouched, HorizonLockSettings{.amount = 100.0, .roll = 0.0, .enabled = false}, ComputeParams{});
    // Here enabled = false outweighs the amount of 100. The match is exact, as no sample may be
    // touched.
    EXPECT_EQ(untouched.seen(), path);
}

TEST(GyroSmoothing, MaxAnglesCountOnlyTheTrimRanges) {
    // Rolls of 10, 20, 50, 30 and 5 degrees at 0, 100, ..., 400 ms; the smoother holds the
    // camera still, so each correction is the source orientation itself.
    const double rolls[] = {10, 20, 50, 30, 5};
    OrientationMap path, still;
    for (int i = 0; i < 5; ++i) {
        path[i * 100000] = eigen_rotation(rolls[i] * kDeg, Eigen::Vector3d::UnitX());
        still[i * 100000] = vbase::Quat{};
    }
    const struct {
        std::vector<std::pair<double, double>> ranges;
        // Trim ranges are fractions of ComputeParams::duration_ms. With two ranges the maximum is
        // taken over both: 0..40 ms holds the 10 degree sample and 280..400 ms those of 30 and 5,
        // giving 30. The last range, 360..380 ms, holds no sample and gives 0.
        double max_roll;
    } cases[] = {
        {{}, 50},
        {{{0.25, 0.5}}, 50},    // 100..200 ms, the end inclusive
        {{{0.25, 0.49}}, 20},   // 100..196 ms
        {{{0.0, 0.1}, {0.7, 1.0}}, 30},
        {{{0.9, 0.95}}, 0},
    };
    for (const auto& c : cases) {
        const GyroSource gyro = source_with(path);
        ComputeParams params;
        // The source itself lasts 1000 ms. Scaled by that, 0.25 to 0.5 would cover 250..500 ms and
        // give 30 instead of 50.
        params.duration_ms = 400.0;
        params.trim_ranges = c.ranges;
        const RecordingSmoother smoother(still);
        const auto result = gyro.recompute_smoothness(smoother, HorizonLockSettings{}, params);
        EXPECT_NEAR(result.max_angles[0], c.max_roll, 1e-9) << c.ranges.size();
        EXPECT_NEAR(result.max_angles[1], 0.0, 1e-9);
        EXPECT_NEAR(result.max_angles[2], 0.0, 1e-9);
        // Trimming limits only the maximum; samples outside the ranges still get their correction.
        for (const auto& [ts, q] : result.smoothed_quaternions) EXPECT_TRUE(same_rotation(q, path.at(ts), 1e-15));
    }
}

TEST(GyroSmoothing, ExtraSmoothedTimestampsKeepTheirValueAndCountAlone) {
    const OrientationMap path{{0, eigen_rotation(5 * kDeg, Eigen::Vector3d::UnitY())}, {10000, vbase::Quat{}}};
    const vbase::Quat extra = eigen_rotation(40 * kDeg, Eigen::Vector3d::UnitZ());
    // The smoother returns one timestamp that the source lacks, so there is no source orientation
    // to combine with the value at 20000.
    const OrientationMap output{{0, vbase::Quat{}}, {10000, vbase::Quat{}}, {20000, extra}};
    const GyroSource gyro = source_with(path);
    const RecordingSmoother smoother(output);
    const auto result = gyro.recompute_smoothness(smoother, HorizonLockSettings{}, ComputeParams{});
    ASSERT_EQ(result.smoothed_quaternions.size(), 3u);
    EXPECT_EQ(result.smoothed_quaternions.at(20000), extra);
    // The maxima are taken per axis, so these two come from different samples: Y from time 0 and Z
    // from the extra one.
    EXPECT_NEAR(result.max_angles[1], 5.0, 1e-9);
    EXPECT_NEAR(result.max_angles[2], 40.0, 1e-9);  // conj(extra) alone
    EXPECT_DOUBLE_EQ(smoother.seen_duration(), 1000.0);  // the gyro data's own duration
}

}  // namespace
