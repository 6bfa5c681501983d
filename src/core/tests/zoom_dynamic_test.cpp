/*
 * Smooths per-frame zoom limits, one value per video frame, and checks the result of both methods:
 * the sliding window, a rolling minimum followed by Gaussian weights, and the exponential filter,
 * run in two stages. Small helpers build the settings, the frame times and a noisy series, and
 * most tests pass these through one wrapper around smooth_fovs, while others call the filters and
 * their building blocks directly. Expected values are worked by hand, computed by numpy in a
 * separate Python process, or taken from a second call that must come out equal. The property
 * behind many of the checks is that a smoothed value does not exceed the frame's own limit.
 */
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/zooming/zoom_dynamic.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::stabilization::ComputeParams;
using namespace vantorix_core::zooming::zoom_dynamic;

// Settings not named here keep their defaults, so a test that differs in one of them sets it on
// the returned copy.
ComputeParams zoom_params(double window_s, double fps = 30.0) {
    ComputeParams p;
    p.fps = fps;
    p.adaptive_zoom_window = window_s;
    return p;
}

// Milliseconds, each computed from the index rather than by adding up steps, so rounding does not
// build up: at 30 fps frame 3 is at 100 ms.
std::vector<double> timestamps(std::size_t n, double fps) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * 1000.0 / fps;
    return t;
}

// The frame times come from the rate in p, so the two cannot disagree within a test.
std::vector<double> smooth(const std::vector<double>& raw, const ComputeParams& p, Method method) {
    return smooth_fovs(raw, timestamps(raw.size(), p.fps), p, method);
}

// A zoom-like series: slow swings with sharp dips, all in (0.5, 1].
std::vector<double> random_series(std::size_t n, unsigned seed) {
    // A fixed seed repeats the series from run to run, but the standard leaves the algorithm of
    // uniform_real_distribution to the library, so tests should not depend on particular values of
    // it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Swing and noise together stay between 0.75 and 1; one swing takes about 126 frames (2π /
        // 0.05).
        x[i] = 0.85 + 0.1 * std::sin(static_cast<double>(i) * 0.05) + 0.05 * u(rng);
        // About 3 frames in 100 drop by up to 0.3. The second number is drawn only for those, so
        // changing the threshold shifts the rest of the series too.
        if (u(rng) < 0.03) x[i] -= 0.3 * u(rng);
    }
    return x;
}

TEST(ZoomDynamic, SlidingWindowAroundASingleDip) {
    // W = 1 s at 30 fps: a window of 31 frames, 15 either side of the centre.
    std::vector<double> raw(151, 1.0);
    // The minimum spreads the dip to frames 60 to 90, and the weights, 15 more either side, carry
    // it to frames 45 to 105.
    raw[75] = 0.8;
    const auto out = smooth(raw, zoom_params(1.0), Method::SlidingWindow);
    ASSERT_EQ(out.size(), raw.size());
    EXPECT_NEAR(out[75], 0.8, 1e-12);
    for (const int side : {-1, 1}) {
        // At 15 frames off, 16 of the 31 weights, the central one included, lie on minima of 0.8.
        // With σ = 31 / 6 they sum to about 0.539, and 1 − 0.2 × 0.539 gives 0.892.
        EXPECT_NEAR(out[75 + 15 * side], 0.89226, 5e-6);
        // Here only the outermost weight, about 0.0011, still touches a minimum of 0.8. One frame
        // further nothing does, which is why the loops below split at 30 and 31.
        EXPECT_NEAR(out[75 + 30 * side], 0.99977, 5e-6);
        for (int d = 1; d <= 30; ++d) EXPECT_LT(out[75 + d * side], 1.0 - 1e-4) << d * side;
        for (int d = 31; d <= 75; ++d) EXPECT_NEAR(out[75 + d * side], 1.0, 1e-12) << d * side;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_LE(out[i], raw[i] + 1e-12) << i;
}

// The sliding window as numpy computes it: rolling minimum over edge-padded values, then a
// convolution of the edge-padded minima with the normalised Gaussian of σ = len / 6.
std::vector<double> numpy_sliding_window(const std::vector<double>& x, std::size_t len) {
    // A writable array, since mkstemp replaces the X characters in place with the name it made.
    char name[] = "/tmp/zoom_dynamic_XXXXXX";
    const int fd = mkstemp(name);
    // EXPECT rather than ASSERT in this function: the ASSERT macros return without a value, which
    // a function returning a vector cannot do.
    EXPECT_GE(fd, 0);
    close(fd);
    {
        // The stream lives in its own scope so that it is flushed and closed before Python opens
        // the file. Hexadecimal floats carry each double over exactly, with no decimal rounding.
        std::ofstream out(name);
        for (const double v : x) out << fmt::format("{:a}\n", v);
    }
    // The text ends up between double quotes on a shell command line, so it must contain no double
    // quote, dollar sign or backtick. Both paddings add L // 2 values at each end, so the output
    // has as many values as the input.
    const std::string program =
        "import sys, numpy as np\n"
        "x = np.array([float.fromhex(l) for l in open(sys.argv[1])]); L = int(sys.argv[2]); h = L // 2\n"
        "m = np.lib.stride_tricks.sliding_window_view(np.pad(x, h, mode='edge'), L).min(axis=1)\n"
        "k = np.arange(-h, h + 1); g = np.exp(-(k * k) / (2 * (L / 6) ** 2)); g /= g.sum()\n"
        "print('\\n'.join(float(v).hex() for v in np.convolve(np.pad(m, h, mode='edge'), g[::-1], mode='valid')))\n";
    const std::string command = fmt::format("/usr/bin/python3 -c \"{}\" {} {}", program, name, len);
    std::vector<double> result;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_TRUE(pipe);
    if (pipe) {
        char line[128];
        while (std::fgets(line, sizeof line, pipe)) result.push_back(std::strtod(line, nullptr));
        // The exit status shows a missing interpreter or numpy as a failure with its command, not
        // just as a list of the wrong size.
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    std::remove(name);
    return result;
}

TEST(ZoomDynamic, SlidingWindowAgreesWithNumpy) {
    const std::vector<double> raw = random_series(400, 3);
    // All lengths are odd, so each window has a centre frame; length 1 is a single weight, and 241
    // reaches 120 frames past either end into the padding.
    for (const std::size_t len : {1u, 3u, 15u, 61u, 241u}) {
        const auto expected = numpy_sliding_window(raw, len);
        const auto out = sliding_window_filter(raw, len);
        ASSERT_EQ(out.size(), raw.size()) << len;
        ASSERT_EQ(expected.size(), raw.size()) << len;
        for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-12) << len << " " << i;
    }
}

TEST(ZoomDynamic, ExponentialFilterSpreadsADipBothWays) {
    const std::vector<double> raw = {1, 1, 1, 1, 1, 0.5, 1, 1, 1, 1, 1};
    const std::vector<double> expected = {0.984375, 0.96875, 0.9375, 0.875, 0.75, 0.5,
                                          0.75,     0.875,   0.9375, 0.96875, 0.984375};
    // Each frame away from the dip halves the distance to 1: 0.75 one frame off, 0.984375 five
    // off. These are exact in binary, so the lists can be compared without a tolerance.
    EXPECT_EQ(exponential_filter(raw, 0.5), expected);
    EXPECT_TRUE(exponential_filter({}, 0.5).empty());

    // 30 fps: the one-second window and the fixed 0.2 s second stage.
    EXPECT_NEAR(exponential_coefficient(30.0, 1.0), 0.0327839, 5e-8);
    // Both numbers equal 1 − exp(−1 / (fps × window)); for 0.2 s that is 1 − exp(−1 / 6).
    EXPECT_NEAR(exponential_coefficient(30.0, kSecondStageWindowS), 0.1535183, 5e-8);

    // A frame nothing was measured for leaves the others as if it were not in the list, and
    // takes the value its predecessor comes out with (its successor's at the start).
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // The start, an ordinary frame, the dip itself and the end. Without the dip at 5 the rest are
    // all 1, so the gap must come out as 1 too.
    for (const std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{5}, raw.size() - 1}) {
        std::vector<double> gap = raw;
        gap[at] = kNaN;
        std::vector<double> rest = raw;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at));
        std::vector<double> gap_expected = exponential_filter(rest, 0.5);
        gap_expected.insert(gap_expected.begin() + static_cast<std::ptrdiff_t>(at),
                            at == 0 ? gap_expected.front() : gap_expected[at - 1]);
        EXPECT_EQ(exponential_filter(gap, 0.5), gap_expected) << at;
    }

    // The method is both stages in turn.
    const std::vector<double> series = random_series(200, 5);
    const auto twice =
        exponential_filter(exponential_filter(series, exponential_coefficient(30.0, 1.0)), exponential_coefficient(30.0, 0.2));
    EXPECT_EQ(smooth(series, zoom_params(1.0), Method::Exponential), twice);
}

TEST(ZoomDynamic, WindowLengthInFrames) {
    const double inf = std::numeric_limits<double>::infinity();
    // Window times rate is cut to whole frames and an even count goes up to the next odd one: 30
    // becomes 31, 31.7 becomes 31, and 0.6 becomes 1. Negative and NaN products also give 1.
    const struct {
        double window_s, fps;
        std::size_t frames;
        std::size_t len, half;
    } cases[] = {
        {1.0, 30.0, 1000, 31, 15},     {31.7 / 30.0, 30.0, 1000, 31, 15}, {1.5, 30.0, 1000, 45, 22},
        {0.02, 30.0, 1000, 1, 0},      {-2.0, 30.0, 1000, 1, 0},          {std::nan(""), 30.0, 1000, 1, 0},
        {2.0, std::nan(""), 1000, 1, 0},
        // Windows reaching past every frame stop at 2n + 1.
        {1e300, 60.0, 40, 81, 40},     {inf, 60.0, 40, 81, 40},           {1.0, 60.0, 40, 61, 30},
        {10.0, 60.0, 1, 3, 1},
    };
    for (const auto& c : cases) {
        const WindowLength w = window_length(c.window_s, c.fps, c.frames);
        EXPECT_EQ(w.len, c.len) << c.window_s << " s at " << c.fps;
        EXPECT_EQ(w.half, c.half) << c.window_s << " s at " << c.fps;
    }
}

TEST(ZoomDynamic, ProjectWindowTooLongForMemoryIsClamped) {
    // A window from the project far beyond the clip (up to the saturated frame count) filters
    // as one that just covers it: every frame sees the whole clip, for both methods and for
    // per-frame windows (video speed 2) alike.
    const std::vector<double> raw = random_series(50, 11);
    const double lowest = *std::min_element(raw.begin(), raw.end());
    for (const double window_s : {1e300, std::numeric_limits<double>::infinity(), 1e9}) {
        for (const double speed : {1.0, 2.0}) {
            ComputeParams p = zoom_params(window_s, 60.0);
            // A speed other than 1 leads to windows kept per frame, a separate path that needs the
            // same limit on length.
            p.video_speed = speed;
            for (const Method method : {Method::SlidingWindow, Method::Exponential}) {
                const auto out = smooth(raw, p, method);
                ASSERT_EQ(out.size(), raw.size()) << window_s << " " << speed;
                // The exponential method only comes close to the lowest value: at 1e9 s and 60 fps
                // its coefficient is about 1.7e-11 a frame, which over 50 frames stays within the
                // tolerance.
                for (const double v : out) EXPECT_NEAR(v, lowest, 1e-9) << window_s << " " << speed;
            }
        }
    }
    // Just long enough to cover the clip from every frame: the same.
    const auto covering = smooth(raw, zoom_params(2.0 * 49.5 / 60.0, 60.0), Method::SlidingWindow);
    // That window is 99 frames, 49 either side, so even frame 0 reaches frame 49, the last.
    for (const double v : covering) EXPECT_NEAR(v, lowest, 1e-12);
}

TEST(ZoomDynamic, NeverAboveTheFramesOwnValue) {
    const std::vector<double> raw = random_series(600, 17);
    ComputeParams per_frame = zoom_params(0.7);
    auto& speed = per_frame.keyframes.keyframes[KeyframeType::ZoomingSpeed];
    speed[0] = Keyframe{.id = 1, .value = 0.3};
    // Taken as microseconds this is 20 s, the length of 600 frames at 30 fps, so the window
    // changes over the whole clip.
    speed[20'000'000] = Keyframe{.id = 2, .value = 3.0};
    for (const ComputeParams& p : {zoom_params(0.7), zoom_params(4.0), per_frame}) {
        const auto window = smooth(raw, p, Method::SlidingWindow);
        const auto exponential = smooth(raw, p, Method::Exponential);
        ASSERT_EQ(window.size(), raw.size());
        ASSERT_EQ(exponential.size(), raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // The weighted sum may round slightly above the limit, hence the tolerance; the
            // exponential filter has to hold it exactly.
            EXPECT_LE(window[i], raw[i] + 1e-12) << i;
            EXPECT_LE(exponential[i], raw[i]) << i;
        }
    }
}

TEST(ZoomDynamic, ConstantShortAndSingleFrameSeriesPassUnchanged) {
    const std::vector<double> constant(90, 0.9);
    for (const Method method : {Method::SlidingWindow, Method::Exponential}) {
        for (const double v : smooth(constant, zoom_params(1.0), method)) EXPECT_NEAR(v, 0.9, 1e-12);
        const auto one = smooth({0.7}, zoom_params(1.0), method);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_NEAR(one[0], 0.7, 1e-12);
        EXPECT_TRUE(smooth({}, zoom_params(1.0), method).empty());
    }
    // Under a frame's worth of window: one weight of 1.
    const std::vector<double> raw = random_series(40, 2);
    // 0.02 s at 30 fps is 0.6 of a frame, so the length is 1 and the values must come back bit for
    // bit.
    EXPECT_EQ(smooth(raw, zoom_params(0.02), Method::SlidingWindow), raw);
}

TEST(ZoomDynamic, VideoSpeedAndZoomingSpeedChangeOnlyTheExponentialWindow) {
    const std::vector<double> raw = random_series(300, 23);
    const auto with = [&](double window_s, double speed, bool affects) {
        ComputeParams p = zoom_params(window_s);
        p.video_speed = speed;
        p.video_speed_affects_zooming = affects;
        return p;
    };
    // Only the size of the speed counts, so playing backwards at 2 widens the window as much as
    // playing forwards.
    for (const double speed : {2.0, -2.0}) {
        // Twice as slow in the first stage, as a window twice as long.
        EXPECT_EQ(smooth(raw, with(1.0, speed, true), Method::Exponential),
                  smooth(raw, with(2.0, 1.0, true), Method::Exponential))
            << speed;
        EXPECT_EQ(smooth(raw, with(1.0, speed, true), Method::SlidingWindow),
                  smooth(raw, with(1.0, 1.0, true), Method::SlidingWindow))
            << speed;
    }
    EXPECT_EQ(smooth(raw, with(1.0, 2.0, false), Method::Exponential),
              smooth(raw, with(1.0, 1.0, true), Method::Exponential));
    // Shows that the speed does change this series, without which the equality above would prove
    // little.
    EXPECT_NE(smooth(raw, with(1.0, 2.0, true), Method::Exponential),
              smooth(raw, with(1.0, 1.0, true), Method::Exponential));

    // A keyframed video speed counts too, and a held zoom-speed keyframe replaces the window.
    ComputeParams keyed_speed = with(1.0, 1.0, true);
    // A single keyframe holds its value for the whole clip, so this must equal a fixed speed of
    // −2.
    keyed_speed.keyframes.keyframes[KeyframeType::VideoSpeed][0] = Keyframe{.id = 1, .value = -2.0};
    EXPECT_EQ(smooth(raw, keyed_speed, Method::Exponential), smooth(raw, with(2.0, 1.0, true), Method::Exponential));
    ComputeParams keyed_window = with(1.0, 1.0, false);
    keyed_window.keyframes.keyframes[KeyframeType::ZoomingSpeed][0] = Keyframe{.id = 1, .value = 3.0};
    EXPECT_EQ(smooth(raw, keyed_window, Method::Exponential), smooth(raw, with(3.0, 1.0, true), Method::Exponential));
    EXPECT_EQ(smooth(raw, keyed_window, Method::SlidingWindow), smooth(raw, with(1.0, 1.0, true), Method::SlidingWindow));
}

TEST(ZoomDynamic, PerFrameWindowChecksKeepEveryFrameInPlace) {
    const std::vector<double> raw = random_series(10, 29);
    // σ is length / 6, as in the fixed-length filter, so both overloads use identical weights and
    // can be compared exactly.
    const auto kernel = std::make_shared<const std::vector<double>>(gaussian_kernel(5, 5.0 / 6.0));
    std::vector<FrameZoomWindow> windows(raw.size(), {.kernel = kernel, .fps = 30.0, .window_s = 0.17, .window_len = 5, .half_len = 2});
    const auto expected = sliding_window_filter(raw, 5);
    EXPECT_EQ(sliding_window_filter(raw, windows), expected);

    // Frame 3's weights have the wrong length; frame 0's window starts before the list.
    windows[3].kernel = std::make_shared<const std::vector<double>>(gaussian_kernel(3, 0.5));
    // With 2 values of padding at each end the list has 14 entries and frame 0 sits at index 2, so
    // a half length of 4 starts its window at −2. The message comes twice, once for the minimum
    // and once for the weights.
    windows[0].half_len = 4;
    vbase::log::ScopedCapture capture;
    const auto out = sliding_window_filter(raw, windows);
    ASSERT_EQ(out.size(), raw.size());
    EXPECT_EQ(capture.find("Something went wrong window.len: 5, filter.len: 3").size(), 1u);
    EXPECT_EQ(capture.find("Something went wrong i: -2, a.len: 14, frames: 5").size(), 2u);
    EXPECT_EQ(out[0], raw[0]);
    // Frame 3's minimum, over frames 1 to 5, is still found; only the weighting is skipped, so the
    // bare minimum remains.
    EXPECT_EQ(out[3], *std::min_element(raw.begin() + 1, raw.begin() + 6));
    // Frames 1 and 2 are left out because their weights reach frame 0, whose minimum has changed.
    // Frame 4 uses the minima of frames 2 to 6, which are intact.
    for (std::size_t i = 4; i < raw.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(ZoomDynamic, WholeListMinimumMatchesTheFoldOverEachWindow) {
    // The fixed window finds its minima in one sweep; per-frame records fold each window on
    // its own. NaN is ignored unless a whole window is NaN; ties and edges included.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> raw = random_series(120, 31);
    raw[0] = nan;
    raw[40] = raw[41] = raw[42] = nan;
    // Frames 70 to 89: a window of 21 centred on frame 80 just reaches the number at frame 90,
    // while the shorter ones leave NaN in the result.
    for (std::size_t i = 70; i < 90; ++i) raw[i] = nan;
    raw[100] = raw[101] = raw[103] = 0.6;
    raw[119] = nan;
    // NaN compares unequal to itself, so a plain equality check would fail on frames where both
    // filters rightly give NaN.
    const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (const std::size_t len : {1u, 3u, 7u, 21u, 61u, 241u}) {
        const auto kernel = std::make_shared<const std::vector<double>>(
            gaussian_kernel(static_cast<std::int64_t>(len), static_cast<double>(len) / 6.0));
        const std::vector<FrameZoomWindow> windows(raw.size(),
                                                   {.kernel = kernel, .window_len = len, .half_len = len / 2});
        const auto fixed = sliding_window_filter(raw, len);
        const auto folded = sliding_window_filter(raw, windows);
        ASSERT_EQ(fixed.size(), raw.size()) << len;
        ASSERT_EQ(folded.size(), raw.size()) << len;
        for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_TRUE(same(fixed[i], folded[i])) << len << " " << i;
    }
    // A window of 21 inside the 20 NaN frames still sees a number; one of 1 does not.
    EXPECT_FALSE(std::isnan(sliding_window_filter(raw, 21)[80]));
    EXPECT_TRUE(std::isnan(sliding_window_filter(raw, 1)[80]));
}

TEST(ZoomDynamic, PaddingAndWeights) {
    const std::vector<double> values = {0.5, 0.7, 0.6};
    EXPECT_EQ(pad_edges(values, 2, 1), (std::vector<double>{0.5, 0.5, 0.5, 0.7, 0.6, 0.6}));
    // An empty list has no edge value to repeat, so the padding is zeros.
    EXPECT_EQ(pad_edges({}, 2, 1), (std::vector<double>{0.0, 0.0, 0.0}));
    const double a = std::exp(-0.5);
    const auto g = gaussian_kernel(3, 1.0);
    ASSERT_EQ(g.size(), 3u);
    // With σ = 1 the neighbours weigh exp(−0.5), about 0.607, against 1 in the centre; divided by
    // their sum the weights are about 0.274, 0.452 and 0.274.
    EXPECT_DOUBLE_EQ(g[0], a / (1.0 + 2.0 * a));
    EXPECT_DOUBLE_EQ(g[1], 1.0 / (1.0 + 2.0 * a));
    EXPECT_DOUBLE_EQ(g[2], g[0]);
    EXPECT_EQ(gaussian_kernel(1, 1.0 / 6.0), std::vector<double>{1.0});
}

}  // namespace
