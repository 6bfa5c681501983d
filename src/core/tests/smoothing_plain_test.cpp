/*
 * Compares an exponential filter over orientation paths with a scalar reference and with its own
 * output under other settings. Most paths turn about the y axis, where a quaternion result reduces
 * to one angle per sample. The first test establishes the filter against the reference; later ones
 * run it twice, for instance with a keyframed and a plain time constant, and demand equal maps.
 * Checks for inequality stand beside these, so that an ignored setting cannot pass.
 */
#include "smoothing_test_support.hpp"

#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/smoothing/mod.hpp"
#include "vantorix_core/smoothing/plain.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using smoothing_test::kPi;
using vantorix_core::OrientationMap;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::smoothing::plain::Plain3D;
using vantorix_core::stabilization::ComputeParams;

// Parameters are set as doubles, so the flag travels as 1.0 or 0.0.
Plain3D with_time_constant(double tc, bool trim_range_only = false) {
    Plain3D p;
    p.set_parameter("time_constant", tc);
    p.set_parameter("trim_range_only", trim_range_only ? 1.0 : 0.0);
    return p;
}

// 1000 samples over 10 s about y: a slow sway, a fast shake and a drift.
OrientationMap swaying_path() {
    return smoothing_test::path_about(1, 1000, 10000, [](double s) {
        return 0.3 * std::sin(2 * kPi * 1.3 * s) + 0.05 * std::sin(2 * kPi * 9.0 * s) + 0.2 * s;
    });
}

// The same filter on plain angles: for turns about one axis slerp moves the angle linearly,
// so the quaternion filter must give exactly this.
std::vector<double> reference(const OrientationMap& path, double weight, const std::vector<double>& frame_factors,
                              double fps) {
    const std::vector<double> angles = smoothing_test::angles_of(1, path);
    const std::size_t n = angles.size();
    // Samples whose frame has no entry keep factor 1, so an empty list means the plain filter.
    std::vector<double> factor(n, 1.0);
    std::size_t i = 0;
    for (const auto& [ts, q] : path) {
        // Microseconds to the nearest frame: at 30 fps the sample at 40000 gives 1.2, so frame 1,
        // while 50000 gives 1.5 and rounds up to frame 2.
        const long frame = std::lround(static_cast<double>(ts) / 1000.0 * fps / 1000.0);
        if (frame >= 0 && static_cast<std::size_t>(frame) < frame_factors.size()) factor[i] = frame_factors[frame];
        ++i;
    }
    double x = factor[0];
    // The factors run through the same filter, forward and then back, so a single weak frame fades
    // in and out instead of making a jump in the weight.
    for (std::size_t k = 0; k < n; ++k) factor[k] = x = weight * factor[k] + (1 - weight) * x;
    for (std::size_t k = n; k-- > 0;) factor[k] = x = weight * factor[k] + (1 - weight) * x;
    std::vector<double> out(n);
    double y = angles[0];
    // Dividing by a factor below 1 raises the weight, so the output follows the input more
    // closely: 0.0392 / 0.5 is about 0.078.
    for (std::size_t k = 0; k < n; ++k) out[k] = y = y + weight / factor[k] * (angles[k] - y);
    // The return pass filters the forward result and starts from its last value. It cancels the
    // lag that the forward pass leaves.
    for (std::size_t k = n; k-- > 0;) out[k] = y = y + weight / factor[k] * (out[k] - y);
    return out;
}

TEST(Plain3D, MatchesTheAngleFilterAboutOneAxis) {
    const OrientationMap path = swaying_path();
    const double rate = 100.0;  // 1000 samples over 10 s
    // The weight for 0.25 s at 100 samples a second: 1 - exp(-0.04), about 0.0392.
    const double a = 1.0 - std::exp(-1.0 / rate / 0.25);
    EXPECT_NEAR(a, 0.0392, 1e-4);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.3, 1.0);
    // At 30 fps the last sample, 9.99 s, falls on frame 300, so 301 factors cover the whole path.
    // At 60 fps they end near 5 s and later samples use factor 1.
    std::vector<double> every_frame(301);
    for (double& f : every_frame) f = u(rng);

    const struct {
        const char* name;
        double time_constant;
        // What the reference uses for this time constant. In the last case it is 1, and dividing
        // by the factor 0.8 gives steps of 1.25.
        double weight;
        std::vector<double> factors;
        double fps;
    } cases[] = {
        {"plain", 0.25, a, {}, 30.0},
        {"one weakened frame", 0.25, a, {1.0, 0.5, 1.0}, 30.0},
        {"a factor per frame", 0.25, a, every_frame, 30.0},
        {"a factor per frame at 60 fps", 0.25, a, every_frame, 60.0},
        // A time constant of 0 or below is no smoothing; factors below 1 then push the
        // weight above 1, which extrapolates.
        {"weights above 1", -1.0, 1.0, std::vector<double>(301, 0.8), 30.0},
    };
    for (const auto& c : cases) {
        ComputeParams params;
        params.frame_smoothing_factors = c.factors;
        params.fps = c.fps;
        const OrientationMap out = with_time_constant(c.time_constant).smooth(path, 10000.0, params);
        ASSERT_EQ(out.size(), path.size()) << c.name;
        const std::vector<double> expected = reference(path, c.weight, c.factors, c.fps);
        const std::vector<double> got = smoothing_test::angles_of(1, out);
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], 1e-12) << c.name << " sample " << i;
        }
    }
    // The one weakened frame really changes the result near it.
    ComputeParams weakened;
    weakened.frame_smoothing_factors = {1.0, 0.5, 1.0};
    weakened.fps = 30.0;
    EXPECT_NE(with_time_constant(0.25).smooth(path, 10000.0, weakened), with_time_constant(0.25).smooth(path, 10000.0, {}));
}

OrientationMap random_path(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    OrientationMap map;
    for (int i = 0; i < count; ++i) {
        // Neighbouring samples are unrelated orientations, so any smoothing left over would show
        // at once.
        map[i * 10000] = vbase::normalize(vbase::Quat{.x = n(rng), .y = n(rng), .z = n(rng), .w = n(rng)});
    }
    return map;
}

TEST(Plain3D, NoTimeConstantKeepsThePathAndSignsDoNotMatter) {
    const OrientationMap path = random_path(200, 4);
    // With a time constant of 0 the weight is 1, and each step lands exactly on its own sample.
    const OrientationMap out = with_time_constant(0.0).smooth(path, 2000.0, {});
    ASSERT_EQ(out.size(), path.size());
    for (const auto& [ts, q] : out) EXPECT_TRUE(smoothing_test::same_rotation(q, path.at(ts), 1e-15)) << ts;

    // q and -q are one orientation: flipping every other sample changes nothing.
    const OrientationMap smooth_path = swaying_path();
    OrientationMap flipped = smooth_path;
    bool flip = false;
    for (auto& [ts, q] : flipped) {
        // Toggles first and then tests, so the very first sample, which seeds the filter, is
        // negated too.
        if ((flip = !flip)) q = -q;
    }
    const OrientationMap a = with_time_constant(0.25).smooth(smooth_path, 10000.0, {});
    const OrientationMap b = with_time_constant(0.25).smooth(flipped, 10000.0, {});
    for (const auto& [ts, q] : a) EXPECT_TRUE(smoothing_test::same_rotation(q, b.at(ts), 1e-15)) << ts;
}

TEST(Plain3D, KeyframesAndVideoSpeedScaleTheTimeConstant) {
    const OrientationMap path = swaying_path();
    const OrientationMap half_second = with_time_constant(0.5).smooth(path, 10000.0, {});
    const OrientationMap quarter = with_time_constant(0.25).smooth(path, 10000.0, {});
    // Guards the table below: if both results were equal, no case could show which time constant
    // was used.
    ASSERT_NE(half_second, quarter);

    // With the switch on, speed multiplies the time constant: 0.25 s at speed 2 must act as 0.5 s.
    const auto speed = [](double s, bool affects) {
        ComputeParams p;
        p.video_speed = s;
        p.video_speed_affects_smoothing = affects;
        return p;
    };
    ComputeParams keyframed;
    smoothing_test::hold(keyframed.keyframes, KeyframeType::SmoothingParamTimeConstant, 0.5);
    // The fixed speed of 1 would leave 0.25 s as it is, so only the keyframed 2.0 can produce the
    // half-second result.
    ComputeParams keyframed_speed = speed(1.0, true);
    smoothing_test::hold(keyframed_speed.keyframes, KeyframeType::VideoSpeed, 2.0);
    const struct {
        const char* name;
        ComputeParams params;
        const OrientationMap& expected;
    } cases[] = {
        {"keyframed 0.5 s", keyframed, half_second},
        {"speed 2", speed(2.0, true), half_second},
        {"speed -2 acts as 2", speed(-2.0, true), half_second},
        {"keyframed speed 2", keyframed_speed, half_second},
        {"speed without its switch", speed(2.0, false), quarter},
    };
    for (const auto& c : cases) EXPECT_EQ(with_time_constant(0.25).smooth(path, 10000.0, c.params), c.expected) << c.name;
}

TEST(Plain3D, KeyframesAreReadAtTheVideoTime) {
    // A time constant ramp read with a 500 ms sync offset equals the ramp moved 500 ms earlier.
    const OrientationMap path = swaying_path();
    ComputeParams offset, moved;
    auto& a = offset.keyframes.keyframes[KeyframeType::SmoothingParamTimeConstant];
    a[0] = Keyframe{.id = 1, .value = 0.05};
    a[10000000] = Keyframe{.id = 2, .value = 1.0};
    // Offsets are in milliseconds, keyframe times in microseconds. The sample at 0 reads this ramp
    // at 500000, a twentieth of the way along, which is where the moved ramp stands at 0.
    offset.keyframes.gyro_offsets = {{0, 500.0}};
    auto& b = moved.keyframes.keyframes[KeyframeType::SmoothingParamTimeConstant];
    b[-500000] = Keyframe{.id = 1, .value = 0.05};
    b[9500000] = Keyframe{.id = 2, .value = 1.0};
    const Plain3D plain = with_time_constant(0.25);
    EXPECT_EQ(plain.smooth(path, 10000.0, offset), plain.smooth(path, 10000.0, moved));
    ComputeParams unshifted = offset;
    // Shows that the offset matters at all; the equality above would also hold for a filter that
    // ignored both ramps.
    unshifted.keyframes.gyro_offsets.clear();
    EXPECT_NE(plain.smooth(path, 10000.0, offset), plain.smooth(path, 10000.0, unshifted));
}

TEST(Plain3D, TrimRangesAreBridgedBeforeSmoothing) {
    const OrientationMap path = swaying_path();
    ComputeParams params;
    params.duration_ms = 10000.0;
    params.trim_ranges = {{0.25, 0.75}};
    const OrientationMap out = with_time_constant(0.25, true).smooth(path, 10000.0, params);
    const auto bridged = vantorix_core::smoothing::trimmed_orientations(path, 10000.0, true, params.trim_ranges);
    ASSERT_TRUE(bridged.owned());
    // The expected map is made in two steps: bridge the path first, then filter it with the flag
    // off, so that the ranges still present in params have no effect.
    EXPECT_EQ(out, with_time_constant(0.25).smooth(bridged.get(), 10000.0, params));
    EXPECT_NE(out, with_time_constant(0.25).smooth(path, 10000.0, params));
    ASSERT_EQ(out.size(), path.size());
}

}  // namespace
