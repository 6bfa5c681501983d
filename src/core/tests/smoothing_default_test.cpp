/*
 * Runs the default smoothing over synthetic camera paths, maps from microsecond timestamps to
 * quaternions, and judges the path that comes back. Most tests take an algorithm from configured,
 * which switches trimming off, and compare its result with a fitted pan, a plain filter on angles,
 * a second run with other settings or the output of a Python script. Paths about one axis help
 * here, because their rotations can be read back as plain angles. Runs that should do the same
 * arithmetic are compared for equality, others within a tolerance. The script comparison needs
 * python3 and the source tree at run time.
 */
#include "smoothing_test_support.hpp"

#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/smoothing/default_algo.hpp"
#include "vantorix_core/smoothing/mod.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using smoothing_test::kDeg;
using smoothing_test::kPi;
using vantorix_core::OrientationMap;
using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::smoothing::default_algo::DefaultAlgo;
using vantorix_core::stabilization::ComputeParams;

// A new DefaultAlgo has trim_range_only on, so it is switched off before the given values are
// applied; a value for the same name in the list would win.
DefaultAlgo configured(std::initializer_list<std::pair<const char*, double>> values) {
    DefaultAlgo d;
    d.set_parameter("trim_range_only", 0.0);
    for (const auto& [name, value] : values) d.set_parameter(name, value);
    return d;
}

// Least-squares line through (t, y).
std::pair<double, double> fit_line(const std::vector<double>& t, const std::vector<double>& y) {
    // Normal equations from the four sums. For (0, 1) and (1, 3): n = 2, st = 1, sy = 4, stt = 1,
    // sty = 3, so the slope is (6 - 4) / (2 - 1) = 2 and the offset (4 - 2) / 2 = 1. At least two
    // different t are needed, or the divisor is 0.
    const double n = static_cast<double>(t.size());
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        st += t[i];
        sy += y[i];
        stt += t[i] * t[i];
        sty += t[i] * y[i];
    }
    const double slope = (n * sty - st * sy) / (n * stt - st * st);
    return {(sy - slope * st) / n, slope};
}

// What a straight-line fit says about a path: slope is the speed of the fitted pan, rms the
// typical angle between a sample and that pan.
struct PanResidual {
    double slope;  // rad/s
    double rms;    // rad
};

// Fits a pan about z to the middle of a path (first and last second left out) and measures
// how far the path strays from it.
PanResidual pan_residual(const OrientationMap& path) {
    std::vector<double> t, yaw;
    std::vector<vbase::Quat> q;
    const std::int64_t end = path.rbegin()->first;
    for (const auto& [ts, value] : path) {
        if (ts < 1000000 || ts > end - 1000000) continue;
        t.push_back(static_cast<double>(ts) / 1e6);
        // The yaw jumps by a whole turn at 180°, which would ruin the line fit, so turns are added
        // or taken until each value lies within half a turn of the one before. On a 20°/s pan,
        // 180.02° comes back as -179.98° and becomes 180.02° again.
        double y = vbase::euler(value).yaw;
        if (!yaw.empty()) {
            while (y - yaw.back() > kPi) y -= 2 * kPi;
            while (y - yaw.back() < -kPi) y += 2 * kPi;
        }
        yaw.push_back(y);
        q.push_back(value);
    }
    const auto [offset, slope] = fit_line(t, yaw);
    double sum = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Undoing the fitted pan leaves the sample's stray rotation, tilts about x and y included,
        // which a comparison of yaw alone would miss.
        const vbase::Quat d = vbase::conj(vbase::rot_z(offset + slope * t[i])) * q[i];
        // Rotation angle from the vector and scalar parts. The absolute value of w treats q and -q
        // as the same rotation, and atan2 stays accurate near 0, where an arccosine of w loses
        // digits.
        const double angle = 2.0 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::abs(d.w));
        sum += angle * angle;
    }
    return {slope, std::sqrt(sum / static_cast<double>(t.size()))};
}

TEST(DefaultSmoothing, RemovesJitterAndKeepsThePan) {
    // 12 s at 1 kHz: a 20°/s pan about z with an 8 Hz shake of 1° about every axis.
    const double pan = 20.0 * kDeg;
    OrientationMap path;
    for (std::int64_t i = 0; i < 12000; ++i) {
        const double s = static_cast<double>(i) / 1000.0;
        const double j = 1.0 * kDeg;
        const double w = 2 * kPi * 8.0 * s;
        path.emplace_hint(path.end(), i * 1000,
                          vbase::rot_z(pan * s) * vbase::from_euler(j * std::sin(w), j * std::sin(w + 1.0), j * std::sin(w + 2.0)));
    }
    // The fit is tried on the shaken input first: it has to find the pan within 0.1 %, or the
    // figures after smoothing would mean little.
    const PanResidual before = pan_residual(path);
    EXPECT_NEAR(before.slope, pan, 1e-3 * pan);
    for (const bool per_axis : {false, true}) {
        const OrientationMap out = configured({{"per_axis", per_axis ? 1.0 : 0.0}}).smooth(path, 12000.0, ComputeParams{});
        ASSERT_EQ(out.size(), path.size());
        const PanResidual after = pan_residual(out);
        // The speed may differ by 0.5 %, 0.1°/s here, while the straying has to shrink to less
        // than a fifth.
        EXPECT_NEAR(after.slope, pan, 5e-3 * pan) << "per axis " << per_axis;
        EXPECT_LT(after.rms * 5.0, before.rms) << "per axis " << per_axis << ": " << after.rms / kDeg << "° vs "
                                               << before.rms / kDeg << "°";
    }
}

TEST(DefaultSmoothing, ConstantPathComesBackUnchanged) {
    // The squares add up to 0.99, so normalizing is needed to get a quaternion of unit length.
    const vbase::Quat q = vbase::normalize(vbase::Quat{.x = 0.3, .y = -0.5, .z = 0.1, .w = 0.8});
    OrientationMap path;
    for (std::int64_t i = 0; i < 500; ++i) path.emplace_hint(path.end(), i * 2000, q);
    ComputeParams trimmed;
    trimmed.duration_ms = 1000.0;
    trimmed.trim_ranges = {{0.2, 0.5}};
    for (const bool per_axis : {false, true}) {
        for (const ComputeParams& params : {trimmed, ComputeParams{}}) {
            // Made without configured, so trim_range_only stays on and the trimmed parameters send
            // the path through the bridging too.
            DefaultAlgo d;
            d.set_parameter("per_axis", per_axis ? 1.0 : 0.0);
            const OrientationMap out = d.smooth(path, 1000.0, params);
            ASSERT_EQ(out.size(), path.size());
            for (const auto& [ts, r] : out) {
                // Compared component by component, so a result of -q, though the same rotation,
                // would fail.
                EXPECT_NEAR(r.x, q.x, 1e-15) << ts;
                EXPECT_NEAR(r.y, q.y, 1e-15) << ts;
                EXPECT_NEAR(r.z, q.z, 1e-15) << ts;
                EXPECT_NEAR(r.w, q.w, 1e-15) << ts;
            }
        }
    }
}

// 5 s at 1 kHz about one axis: a pan that speeds up and slows down, and a shake.
OrientationMap shaking_path(int axis, double scale = 1.0) {
    // scale multiplies pan and shake alike, so a scale of 2 doubles the velocity everywhere. The
    // angle stays within 0.4 rad + 0.9° ≈ 0.416 rad, or 0.832 rad when doubled, far from the half
    // turn where angles read back would wrap.
    return smoothing_test::path_about(axis, 5000, 1000, [scale](double s) {
        return scale * (0.4 * std::sin(2 * kPi * 0.3 * s) + 0.6 * kDeg * std::sin(2 * kPi * 8.0 * s) +
                        0.3 * kDeg * std::sin(2 * kPi * 23.0 * s));
    });
}

TEST(DefaultSmoothing, PerAxisKeepsMotionOnItsAxisAndReadsItsOwnSmoothness) {
    // Rotation about x is the camera's pitch, about y its yaw, about z its roll.
    const struct {
        int axis;
        const char* own;
        std::vector<const char*> others;
    } cases[] = {
        {0, "smoothness_pitch", {"smoothness_yaw", "smoothness_roll", "smoothness"}},
        {1, "smoothness_yaw", {"smoothness_pitch", "smoothness_roll", "smoothness"}},
        {2, "smoothness_roll", {"smoothness_pitch", "smoothness_yaw", "smoothness"}},
    };
    for (const auto& c : cases) {
        const OrientationMap path = shaking_path(c.axis);
        const OrientationMap out = configured({{"per_axis", 1.0}}).smooth(path, 5000.0, ComputeParams{});
        ASSERT_EQ(out.size(), path.size());
        for (const auto& [ts, q] : out) {
            const vbase::Euler e = vbase::euler(q);
            // In index order x, y, z. The Euler names are not the camera's: motion about x is read
            // from roll here but governed by smoothness_pitch.
            const double angles[3] = {e.roll, e.pitch, e.yaw};
            for (int k = 0; k < 3; ++k) {
                if (k != c.axis) {
                    ASSERT_EQ(angles[k], 0.0) << "axis " << c.axis << " at " << ts;
                }
            }
        }
        // Without this, an algorithm that returned its input would pass the comparisons with the
        // other settings.
        EXPECT_NE(out, path);
        for (const char* other : c.others) {
            EXPECT_EQ(configured({{"per_axis", 1.0}, {other, 0.05}}).smooth(path, 5000.0, ComputeParams{}), out)
                << other << " changed motion about axis " << c.axis;
        }
        // The same 0.05 in the axis's own setting has to change the result, which shows the value
        // to be a large enough step for the equalities above to mean something.
        EXPECT_NE(configured({{"per_axis", 1.0}, {c.own, 0.05}}).smooth(path, 5000.0, ComputeParams{}), out)
            << c.own << " left motion about axis " << c.axis << " alone";
    }
}

// The whole-rotation step interpolates with the divisor √(1 − c²), c the cosine of half the
// step: for the tiny steps of a smooth path that divisor keeps only a few digits, so the
// result drifts from the exact filter by a few 1e-7 rad (and from unit length by
// about 1e-8). The per-axis step has no such divisor.
constexpr double kWholeRotationTolerance = 1e-6;

// Forwards then backwards, twice, on plain angles: what the filter must do about one axis
// when both time constants are equal, since the coefficient then no longer depends on the
// velocity and slerp about one axis moves the angle linearly.
std::vector<double> angle_filter_twice(std::vector<double> y, double a) {
    // Each pass moves a running value by the share a towards the samples, first forwards, then
    // backwards so that the delays cancel. With a = 0.5, {0, 1} becomes {0, 0.5} forwards and
    // {0.25, 0.5} backwards. The running value starts at the end sample, so y must not be empty.
    for (int pass = 0; pass < 2; ++pass) {
        double x = y.front();
        for (double& v : y) v = x = x + a * (v - x);
        x = y.back();
        for (auto it = y.rbegin(); it != y.rend(); ++it) *it = x = x + a * (*it - x);
    }
    return y;
}

TEST(DefaultSmoothing, EqualTimeConstantsAreThePlainFilterRunTwice) {
    const OrientationMap path = shaking_path(0);
    const double rate = 1000.0;  // 5000 samples over 5 s
    // The share for one sample: the interval of 0.001 s over the time constant of 0.2 s is 0.005,
    // and 1 - exp(-0.005) ≈ 0.0049875.
    const double a = 1.0 - std::exp(-1.0 / rate / 0.2);
    const std::vector<double> expected = angle_filter_twice(smoothing_test::angles_of(0, path), a);
    for (const bool per_axis : {false, true}) {
        // max_smoothness and alpha_0_1s are the two time constants; the same 0.2 in both takes the
        // velocity out of the coefficient.
        const OrientationMap out =
            configured({{"per_axis", per_axis ? 1.0 : 0.0}, {"max_smoothness", 0.2}, {"alpha_0_1s", 0.2}})
                .smooth(path, 5000.0, ComputeParams{});
        const std::vector<double> got = smoothing_test::angles_of(0, out);
        ASSERT_EQ(got.size(), expected.size());
        const double tolerance = per_axis ? 1e-12 : kWholeRotationTolerance;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], tolerance) << "sample " << i;
    }
}

// About one axis, the coefficients depend only on the velocity over its limit: doubling
// the path and the limit together doubles the result's angles.
TEST(DefaultSmoothing, VelocityLimitScalesWithFovSmoothnessAndFrameFactors) {
    const int axis = 2;
    const std::size_t frames = 151;  // 5 s at 30 fps, frame 150 included
    const OrientationMap path = shaking_path(axis);
    const OrientationMap doubled_path = shaking_path(axis, 2.0);
    const auto params = [&](std::vector<double> fovs, std::vector<double> factors) {
        ComputeParams p;
        p.fps = 30.0;
        p.camera_fovs = std::move(fovs);
        p.frame_smoothing_factors = std::move(factors);
        return p;
    };
    ComputeParams keyframed = params({}, {});
    smoothing_test::hold(keyframed.keyframes, KeyframeType::SmoothingParamSmoothness, 1.0);
    ComputeParams keyframed_roll = params({}, {});
    smoothing_test::hold(keyframed_roll.keyframes, KeyframeType::SmoothingParamRoll, 1.0);
    // Each row has to double the velocity limit. Fields of view count relative to 120°, so 240°
    // gives 2, and 60° gives 0.5, which a factor of 4 turns into 2. The smoothness starts at 0.5,
    // so 1 doubles it as well.
    const struct {
        const char* name;
        bool per_axis;
        std::vector<std::pair<const char*, double>> values;
        ComputeParams params;
    } cases[] = {
        {"one field of view of 240°", false, {}, params({240.0}, {})},
        {"240° for every frame", false, {}, params(std::vector<double>(frames, 240.0), {})},
        {"half the fov, four times the factor", false, {}, params({60.0}, std::vector<double>(frames, 4.0))},
        {"smoothness 1", false, {{"smoothness", 1.0}}, params({}, {})},
        {"smoothness keyframed at 1", false, {}, keyframed},
        {"roll smoothness 1", true, {{"smoothness_roll", 1.0}}, params({}, {})},
        {"roll smoothness keyframed at 1", true, {}, keyframed_roll},
        {"per axis with 240°", true, {}, params({240.0}, {})},
    };
    for (const auto& c : cases) {
        const OrientationMap base = configured({{"per_axis", c.per_axis ? 1.0 : 0.0}}).smooth(path, 5000.0, params({}, {}));
        DefaultAlgo d = configured({{"per_axis", c.per_axis ? 1.0 : 0.0}});
        for (const auto& [name, value] : c.values) d.set_parameter(name, value);
        const std::vector<double> expected = smoothing_test::angles_of(axis, base);
        const std::vector<double> got = smoothing_test::angles_of(axis, d.smooth(doubled_path, 5000.0, c.params));
        // The control: the doubled path under the initial limit.
        const std::vector<double> unscaled =
            smoothing_test::angles_of(axis, configured({{"per_axis", c.per_axis ? 1.0 : 0.0}}).smooth(doubled_path, 5000.0, {}));
        double largest_gap = 0.0;
        const double tolerance = c.per_axis ? 1e-12 : kWholeRotationTolerance;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], 2.0 * expected[i], tolerance) << c.name << " sample " << i;
            // The widest gap between the control and the doubled reference. It has to exceed 1e-4,
            // a hundred times the wider tolerance, so that ignoring a row's setting could not
            // pass.
            largest_gap = std::max(largest_gap, std::abs(unscaled[i] - 2.0 * expected[i]));
        }
        // Without the larger limit the doubled path is smoothed differently.
        EXPECT_GT(largest_gap, 1e-4) << c.name;
    }
}

// Pairs of settings that must give bit-identical results, or must not.
TEST(DefaultSmoothing, PerFrameListsKeyframesAndSpeed) {
    const OrientationMap path = shaking_path(1);
    const std::size_t frames = 151;
    // The frame rate decides which frame, and so which list entry, a sample falls on: 60 entries
    // last 2 s at 30 fps but 1 s at 60 fps.
    const auto with = [](std::vector<double> fovs, std::vector<double> factors, double fps = 30.0) {
        ComputeParams p;
        p.fps = fps;
        p.camera_fovs = std::move(fovs);
        p.frame_smoothing_factors = std::move(factors);
        return p;
    };
    const auto concat = [](std::vector<double> a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto keyframed = [](std::initializer_list<std::pair<KeyframeType, double>> values) {
        ComputeParams p;
        for (const auto& [kind, value] : values) smoothing_test::hold(p.keyframes, kind, value);
        return p;
    };
    const auto speed = [](double s, bool affects) {
        ComputeParams p;
        p.video_speed = s;
        p.video_speed_affects_smoothing = affects;
        return p;
    };
    // The field says speed 1 and the keyframe 2; the result has to follow the keyframe.
    ComputeParams speed_keyframed = speed(1.0, true);
    smoothing_test::hold(speed_keyframed.keyframes, KeyframeType::VideoSpeed, 2.0);
    // A smoothness ramp read 500 ms later through the sync offsets equals the ramp moved.
    ComputeParams offset, moved;
    // With the offset of 500 ms, a sample at 2 s reads this ramp at 2.5 s, its middle; the moved
    // ramp has its middle at 2 s. Keyframe times are in microseconds, the offset in milliseconds.
    offset.keyframes.keyframes[KeyframeType::SmoothingParamSmoothness] = {{0, Keyframe{.id = 1, .value = 0.1}},
                                                                          {5000000, Keyframe{.id = 2, .value = 1.0}}};
    offset.keyframes.gyro_offsets = {{0, 500.0}};
    moved.keyframes.keyframes[KeyframeType::SmoothingParamSmoothness] = {{-500000, Keyframe{.id = 1, .value = 0.1}},
                                                                         {4500000, Keyframe{.id = 2, .value = 1.0}}};
    ComputeParams unshifted = offset;
    unshifted.keyframes.gyro_offsets.clear();

    // Each row runs settings a and b over the same path. Rows with equal false are counterparts to
    // the others: a short list of fields of view must not act like a full one, for instance, or
    // the rows about lists could pass with the lists ignored.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, double>> values_a;
        ComputeParams a;
        std::vector<std::pair<const char*, double>> values_b;
        ComputeParams b;
        bool equal;
    } cases[] = {
        {"120° per frame, ending early, is no fov", {}, with(std::vector<double>(40, 120.0), {}), {}, with({}, {}), true},
        {"one fov serves every frame", {}, with({200.0}, {}), {}, with(std::vector<double>(frames, 200.0), {}), true},
        {"after a short fov list g is 1", {}, with(std::vector<double>(60, 200.0), {}), {},
         with(concat(std::vector<double>(60, 200.0), std::vector<double>(frames, 120.0)), {}), true},
        {"a short fov list is not a full one", {}, with(std::vector<double>(60, 200.0), {}), {},
         with(std::vector<double>(frames, 200.0), {}), false},
        {"after a short factor list the factor is 1", {}, with({}, std::vector<double>(60, 0.4)), {},
         with({}, concat(std::vector<double>(60, 0.4), std::vector<double>(frames, 1.0))), true},
        {"frames follow the frame rate", {}, with({}, std::vector<double>(60, 0.4), 30.0), {},
         with({}, std::vector<double>(60, 0.4), 60.0), false},
        {"keyframed smoothness is the field", {}, keyframed({{KeyframeType::SmoothingParamSmoothness, 0.8}}),
         {{"smoothness", 0.8}}, {}, true},
        {"keyframed time constant is the field", {}, keyframed({{KeyframeType::SmoothingParamTimeConstant, 2.0}}),
         {{"max_smoothness", 2.0}}, {}, true},
        // The velocity filter keeps the field's coefficient; the blend takes the keyframes'.
        {"keyframed high-velocity constant is not the field", {},
         keyframed({{KeyframeType::SmoothingParamTimeConstant2, 0.3}}), {{"alpha_0_1s", 0.3}}, {}, false},
        {"keyframed high-velocity constant counts", {}, keyframed({{KeyframeType::SmoothingParamTimeConstant2, 0.3}}),
         {}, {}, false},
        {"keyframed pitch smoothness is the field", {{"per_axis", 1.0}},
         keyframed({{KeyframeType::SmoothingParamPitch, 0.2}, {KeyframeType::SmoothingParamYaw, 0.3},
                    {KeyframeType::SmoothingParamRoll, 0.9}}),
         {{"per_axis", 1.0}, {"smoothness_pitch", 0.2}, {"smoothness_yaw", 0.3}, {"smoothness_roll", 0.9}}, {}, true},
        // Speed 2 doubles the smoothness and makes the time constants 1.5 times as long.
        {"speed 2", {}, speed(2.0, true), {},
         keyframed({{KeyframeType::SmoothingParamSmoothness, 1.0},
                    {KeyframeType::SmoothingParamTimeConstant, 1.5},
                    {KeyframeType::SmoothingParamTimeConstant2, 0.1 * 1.5}}),
         true},
        {"speed -2 acts as 2", {}, speed(-2.0, true), {}, speed(2.0, true), true},
        {"keyframed speed 2", {}, speed_keyframed, {}, speed(2.0, true), true},
        {"speed without its switch", {}, speed(2.0, false), {}, {}, true},
        {"keyframes at the video time", {}, offset, {}, moved, true},
        {"the offset moves the keyframes", {}, offset, {}, unshifted, false},
    };
    for (const auto& c : cases) {
        // Two new algorithms per row, both with trimming off, so nothing set for one side or an
        // earlier row reaches the other.
        DefaultAlgo a = configured({});
        for (const auto& [name, value] : c.values_a) a.set_parameter(name, value);
        DefaultAlgo b = configured({});
        for (const auto& [name, value] : c.values_b) b.set_parameter(name, value);
        const OrientationMap ra = a.smooth(path, 5000.0, c.a);
        const OrientationMap rb = b.smooth(path, 5000.0, c.b);
        EXPECT_EQ(ra == rb, c.equal) << c.name;
    }
}

TEST(DefaultSmoothing, TrimRangesAreBridgedBeforeSmoothing) {
    const OrientationMap path = shaking_path(0);
    ComputeParams params;
    params.duration_ms = 5000.0;
    params.trim_ranges = {{0.1, 0.3}, {0.5, 0.8}};
    DefaultAlgo trimming;  // trim_range_only is set initially
    const OrientationMap out = trimming.smooth(path, 5000.0, params);
    // The bridging done separately: smoothing with trimming on has to match bridging first and
    // then smoothing with trimming off.
    const auto bridged = vantorix_core::smoothing::trimmed_orientations(path, 5000.0, true, params.trim_ranges);
    ASSERT_TRUE(bridged.owned());
    ASSERT_EQ(out.size(), path.size());
    EXPECT_EQ(out, configured({}).smooth(bridged.get(), 5000.0, params));
    EXPECT_NE(out, configured({}).smooth(path, 5000.0, params));
}

// The smoothing as the Python reference beside this file computes it.
OrientationMap python_reference(const OrientationMap& path, double duration_ms, const std::string& settings) {
    // A writable array, because mkstemp replaces the six X with the name it chose and creates the
    // file.
    char name[] = "/tmp/smoothing_reference_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        // The block closes the stream, so the lines are written out before the script starts.
        std::ofstream out(name);
        // Hexadecimal floats carry the doubles exactly, so no rounding gets into the comparison.
        for (const auto& [ts, q] : path) out << fmt::format("{} {:a} {:a} {:a} {:a}\n", ts, q.x, q.y, q.z, q.w);
    }
    // Doubled braces are literal ones to fmt and become the JSON object. The single quotes keep
    // the shell from touching it, so settings must not contain one.
    const std::string command =
        fmt::format("python3 {}/src/core/tests/smoothing_default_reference.py {} '{{\"duration_ms\": {}, {}}}'",
                    VANTORIX_SOURCE_DIR, name, duration_ms, settings);
    OrientationMap result;
    FILE* pipe = popen(command.c_str(), "r");
    // EXPECT and not ASSERT: a function that returns a value cannot use the macros that leave it.
    // Without a pipe the map comes back empty and the caller's size check fails.
    EXPECT_TRUE(pipe);
    if (pipe) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            char* p = line;
            // strtoll and strtod leave p behind the number they read, so the five fields of a line
            // are taken in order.
            const std::int64_t ts = std::strtoll(p, &p, 10);
            vbase::Quat q;
            q.x = std::strtod(p, &p);
            q.y = std::strtod(p, &p);
            q.z = std::strtod(p, &p);
            q.w = std::strtod(p, &p);
            result.emplace_hint(result.end(), ts, q);
        }
        // pclose waits for the script and returns its exit status, so a crash is reported and not
        // taken for a short path.
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    std::remove(name);
    return result;
}

TEST(DefaultSmoothing, AgreesWithAnIndependentImplementation) {
    // 2 s at 1 kHz of hand-held motion about all three axes.
    OrientationMap path;
    for (std::int64_t i = 0; i < 2000; ++i) {
        const double s = static_cast<double>(i) / 1000.0;
        path.emplace_hint(path.end(), i * 1000,
                          vbase::rot_z(0.5 * s) * vbase::from_euler(0.05 * std::sin(2 * kPi * 7.0 * s),
                                                                    0.2 * std::sin(2 * kPi * 0.8 * s) + 0.01 * std::sin(2 * kPi * 13.0 * s),
                                                                    0.03 * std::sin(2 * kPi * 3.0 * s + 1.0)));
    }
    // At 30 fps the 30 fields of view last 1 s and the 45 factors 1.5 s of the 2 s path, so what
    // happens past a list's end is compared too. Factor 0.6 holds for frames 20 to 29, about 0.67
    // s to 1 s.
    std::vector<double> short_fovs(30, 150.0), factors(45, 1.0);
    for (std::size_t f = 20; f < 30; ++f) factors[f] = 0.6;
    const struct {
        const char* name;
        std::vector<std::pair<const char*, double>> values;
        std::vector<double> fovs, factors;
    } cases[] = {
        {"initial values", {}, {}, {}},
        {"per axis", {{"per_axis", 1.0}}, {}, {}},
        {"other values", {{"smoothness", 0.3}, {"max_smoothness", 0.7}, {"alpha_0_1s", 0.05}}, {90.0}, {}},
        {"per axis, other values",
         {{"per_axis", 1.0}, {"smoothness_pitch", 0.2}, {"smoothness_yaw", 0.9}, {"smoothness_roll", 0.4}, {"max_smoothness", 2.0}},
         short_fovs, factors},
        {"per-frame lists", {}, short_fovs, factors},
    };
    for (const auto& c : cases) {
        DefaultAlgo d = configured({});
        std::string settings;
        // Spells out these six settings for the script, so it needs no initial values of its own
        // for them: the row's value if it names the setting, else what the algorithm reports.
        for (const char* name : {"smoothness", "smoothness_pitch", "smoothness_yaw", "smoothness_roll", "max_smoothness",
                                 "alpha_0_1s"}) {
            double value = d.get_parameter(name);
            for (const auto& [n, v] : c.values) {
                if (std::string(n) == name) value = v;
            }
            // 17 significant digits bring a double back unchanged. The trailing comma is valid
            // because per_axis follows below.
            settings += fmt::format("\"{}\": {:.17g}, ", name, value);
        }
        for (const auto& [name, value] : c.values) d.set_parameter(name, value);
        const bool per_axis = d.get_parameter("per_axis") == 1.0;
        settings += fmt::format("\"per_axis\": {}, \"fps\": 30.0, \"camera_fovs\": [{}], \"frame_smoothing_factors\": [{}]",
                                per_axis ? "true" : "false", fmt::join(c.fovs, ", "), fmt::join(c.factors, ", "));
        ComputeParams params;
        params.fps = 30.0;
        params.camera_fovs = c.fovs;
        params.frame_smoothing_factors = c.factors;
        const OrientationMap got = d.smooth(path, 2000.0, params);
        const OrientationMap expected = python_reference(path, 2000.0, settings);
        ASSERT_EQ(expected.size(), got.size()) << c.name;
        const double tolerance = per_axis ? 1e-12 : kWholeRotationTolerance;
        double worst = 0.0;
        for (const auto& [ts, q] : got) {
            // Checked before at, which would throw on a missing timestamp and end the test without
            // the case's name.
            ASSERT_TRUE(expected.count(ts)) << c.name;
            const vbase::Quat& e = expected.at(ts);
            worst = std::max({worst, std::abs(q.x - e.x), std::abs(q.y - e.y), std::abs(q.z - e.z), std::abs(q.w - e.w)});
        }
        EXPECT_LE(worst, tolerance) << c.name;
    }
}

}  // namespace
