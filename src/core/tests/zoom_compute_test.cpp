#include "vantorix_core/zooming/fov_iterative.hpp"
#include "vantorix_core/zooming/mod.hpp"
#include "vantorix_core/zooming/zoom_dynamic.hpp"
#include "vbase/log.hpp"
#include "zoom_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using vantorix_core::StabilizationParams;
using vantorix_core::zooming::compute_zoom;
using vantorix_core::zooming::ZoomResult;
using vantorix_core::zooming::fov_iterative::FovIterative;
using vantorix_core::zooming::fov_iterative::Frame;
namespace zoom_dynamic = vantorix_core::zooming::zoom_dynamic;
using zoom_test::Scene;

// A view that rolls back and forth between 1° and 9°, so that every frame has its own limit.
Scene rolling_scene(std::uint64_t frames) {
    Scene scene;
    scene.frames = frames;
    scene.roll_deg = [](double t) { return 5.0 + 4.0 * std::sin(2.0 * t); };
    return scene;
}

ZoomResult run(const Scene& scene) {
    const vbase::RwLock<StabilizationParams> params(scene.stabilization());
    return compute_zoom(scene.make(), params);
}

TEST(ComputeZoom, EmptyClipSearchesNothingButStillChecksTheMethod) {
    Scene scene;
    scene.params.adaptive_zoom_method = 7;
    const auto snapshot = scene.make();
    const vbase::RwLock<StabilizationParams> params(scene.stabilization());
    // A search would wait for the gyro source forever.
    auto held = snapshot.gyro->write();
    vbase::log::ScopedCapture capture;
    auto result = std::async(std::launch::async, [&] { return compute_zoom(snapshot, params); });
    const bool finished = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    { auto release = std::move(held); }
    ASSERT_TRUE(finished);
    const ZoomResult zoom = result.get();
    EXPECT_TRUE(zoom.fovs.empty());
    EXPECT_TRUE(zoom.minimal_fovs.empty());
    EXPECT_TRUE(zoom.debug_points.empty());
    const auto errors = capture.find("Invalid zooming method: 7");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "vantorix_core::zooming");
    EXPECT_EQ(errors[0].level, vbase::log::Level::Error);
}

TEST(ComputeZoom, WindowChoosesStaticDynamicOrNoZoom) {
    Scene scene = rolling_scene(60);
    scene.params.adaptive_zoom_method = 0;
    scene.params.adaptive_zoom_window = 0.0;
    const std::vector<double> raw = run(scene).minimal_fovs;
    ASSERT_EQ(raw.size(), 60u);
    const double lowest = *std::min_element(raw.begin(), raw.end());
    ASSERT_LT(lowest, *std::max_element(raw.begin(), raw.end()) - 0.05);

    const std::vector<double> none(60, 1.0);
    const std::vector<double> fixed(60, lowest);
    const auto window = zoom_dynamic::sliding_window_filter(raw, 45);  // 1.5 s at 30 fps
    const auto exponential = zoom_dynamic::exponential_filter(
        zoom_dynamic::exponential_filter(raw, zoom_dynamic::exponential_coefficient(30.0, 1.5)),
        zoom_dynamic::exponential_coefficient(30.0, 0.2));
    const struct {
        double window_s;
        std::int32_t method;
        const std::vector<double>& expected;
    } cases[] = {
        {-1.0, 0, fixed},  {-5.0, 1, fixed},   {-0.9, 0, none}, {0.0, 1, none},         {0.0001, 0, none},
        {std::nan(""), 0, none}, {1.5, 0, window}, {1.5, 1, exponential}, {1.5, 7, window},
    };
    for (const auto& c : cases) {
        scene.params.adaptive_zoom_window = c.window_s;
        scene.params.adaptive_zoom_method = c.method;
        vbase::log::ScopedCapture capture;
        const ZoomResult zoom = run(scene);
        EXPECT_EQ(zoom.minimal_fovs, raw) << c.window_s << " " << c.method;
        EXPECT_EQ(zoom.fovs, c.expected) << c.window_s << " " << c.method;
        EXPECT_EQ(capture.find("Invalid zooming method").size(), c.method == 7 ? 1u : 0u);
    }
}

TEST(ComputeZoom, FramesOutsideTheTrimRangesTakeTheLoosestValue) {
    Scene scene = rolling_scene(101);
    scene.params.adaptive_zoom_window = 0.0;
    const std::vector<double> raw = run(scene).minimal_fovs;
    ASSERT_EQ(raw.size(), 101u);
    const double loosest = *std::max_element(raw.begin(), raw.end());

    const struct {
        std::vector<std::pair<double, double>> ranges;
        std::vector<std::pair<std::size_t, std::size_t>> kept;  // frame ranges, inclusive
    } cases[] = {
        {{}, {{0, 100}}},
        {{{0.25, 0.5}}, {{25, 50}}},
        {{{0.101, 0.199}, {0.8, 1.0}}, {{10, 20}, {80, 100}}},
        {{{-0.5, 0.0}, {0.999, 2.0}}, {{0, 0}, {99, 100}}},
    };
    for (const auto& c : cases) {
        scene.params.trim_ranges = c.ranges;
        const std::vector<double> fixed = run(scene).minimal_fovs;
        ASSERT_EQ(fixed.size(), raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const bool kept = std::any_of(c.kept.begin(), c.kept.end(),
                                          [i](const auto& r) { return r.first <= i && i <= r.second; });
            EXPECT_EQ(fixed[i], kept ? raw[i] : loosest) << "frame " << i << " of case " << c.ranges.size();
        }
    }
}

TEST(ComputeZoom, FrameTimesFollowTheScaledFrameRate) {
    // 30 fps played at twice the rate: frame i at i × 1000 / 60 ms.
    Scene scene = rolling_scene(40);
    scene.params.fps_scale = 2.0;
    scene.params.adaptive_zoom_window = 0.0;
    auto snapshot = scene.make();
    snapshot.zoom_debug = true;
    const vbase::RwLock<StabilizationParams> params(scene.stabilization());
    const ZoomResult zoom = compute_zoom(snapshot, params);
    ASSERT_EQ(zoom.debug_points.size(), 40u);
    EXPECT_TRUE(zoom.debug_points.contains(500'000));  // frame 30
    EXPECT_EQ(zoom.debug_points.rbegin()->first, 650'000);

    const FovIterative search(snapshot);
    const Frame frame30{.index = 30, .timestamp_ms = 500.0};
    EXPECT_EQ(zoom.minimal_fovs[30], search.compute(std::span(&frame30, 1)).at(0));
}

TEST(ComputeZoom, BrokenFrameRateStillGivesOneValuePerFrame) {
    // A frame rate of 0 puts the frames at 0/0 and infinite times; both lists keep a value
    // per frame for either method.
    for (const std::int32_t method : {0, 1}) {
        Scene scene = rolling_scene(12);
        scene.fps = 0.0;
        scene.params.adaptive_zoom_method = method;
        const ZoomResult zoom = run(scene);
        ASSERT_EQ(zoom.minimal_fovs.size(), 12u);
        ASSERT_EQ(zoom.fovs.size(), 12u);
        for (std::size_t i = 0; i < 12; ++i) {
            EXPECT_GT(zoom.minimal_fovs[i], 0.5) << i;
            EXPECT_LE(zoom.fovs[i], zoom.minimal_fovs[i] + 1e-12) << i;
        }
    }
}

// A lens of focal length 0 leaves none of the frame in view: the fisheye gives the search's
// value for a rectangle that nothing limited, the standard model NaN, as no point is finite.
// Every kind of zoom hands such frames on as frames without a view (the sliding window's
// filter gives the value back one unit in the last place off), so that the frame entry
// refuses them. A sound lens's frames all have a view, and so do those of a circular fisheye
// whose frame border lies beyond every view.
TEST(ComputeZoom, FramesWithNoneOfTheInputInViewStaySoThroughEveryZoom) {
    namespace fi = vantorix_core::zooming::fov_iterative;
    const std::vector<double> sample = {0.05, -0.02, 0.003, -0.0005};
    // 200° inside a circle of 500 px radius.
    const std::vector<double> circular = {0.01, -0.002, 0.0003, 0.0};
    const struct {
        const char* name;
        std::optional<std::string> model;
        std::vector<double> coefficients;
        double focal_length;
        bool in_view;
    } lenses[] = {{"fisheye f 0", std::nullopt, sample, 0.0, false},
                  {"standard f 0", "opencv_standard", sample, 0.0, false},
                  {"fisheye f 1000", std::nullopt, sample, 1000.0, true},
                  {"circular fisheye f 280.7", std::nullopt, circular, 280.7, true}};
    const struct {
        double window_s;
        std::int32_t method;
    } zooms[] = {{-1.0, 0}, {1.5, 0}, {1.5, 1}};
    for (const auto& lens : lenses) {
        for (const auto& z : zooms) {
            SCOPED_TRACE(::testing::Message() << lens.name << ", window " << z.window_s << " s, method " << z.method);
            Scene scene = rolling_scene(60);
            scene.model = lens.model;
            scene.coefficients = lens.coefficients;
            scene.params.adaptive_zoom_window = z.window_s;
            scene.params.adaptive_zoom_method = z.method;
            auto snapshot = scene.make();
            snapshot.lens.fisheye_params.camera_matrix[0][0] = lens.focal_length;
            snapshot.lens.fisheye_params.camera_matrix[1][1] = lens.focal_length;
            const vbase::RwLock<StabilizationParams> params(scene.stabilization());
            snapshot.fovs = compute_zoom(snapshot, params).fovs;
            ASSERT_EQ(snapshot.fovs.size(), 60u);
            for (std::uint64_t i = 0; i < 60; ++i) {
                EXPECT_EQ(fi::finds_no_view(snapshot, i), !lens.in_view) << "frame " << i << ": " << snapshot.fovs[i];
            }
        }
    }
}

}  // namespace
