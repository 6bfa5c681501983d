#include "vantorix_core/stabilization/undistort_points.hpp"
#include "vantorix_core/zooming/fov_iterative.hpp"
#include "zoom_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <span>
#include <vector>

namespace {

using vantorix_core::keyframes::Keyframe;
using vantorix_core::keyframes::KeyframeType;
using vantorix_core::stabilization::ComputeParams;
using vantorix_core::stabilization::ShownOutline;
using vantorix_core::stabilization::undistort_points;
using vantorix_core::zooming::fov_iterative::boundary_points;
using vantorix_core::zooming::fov_iterative::FovIterative;
using vantorix_core::zooming::fov_iterative::Frame;
using vantorix_core::zooming::fov_iterative::frame_fov;
using vantorix_core::zooming::fov_iterative::kBoundaryPoints;
using vantorix_core::zooming::fov_iterative::PointTransform;
using vantorix_core::zooming::fov_iterative::refined_points;
using vantorix_core::zooming::fov_iterative::Vec2f;
using vantorix_core::zooming::fov_iterative::ZoomInputs;
using zoom_test::kDeg;
using zoom_test::Scene;

double single_frame(const ComputeParams& params, double timestamp_ms = 0.0) {
    const FovIterative search(params);
    const Frame frame{.index = 0, .timestamp_ms = timestamp_ms};
    return search.compute(std::span(&frame, 1)).at(0);
}

TEST(ZoomSearch, TurnedFrameGivesTheLargestInscribedRectangle) {
    // The outline is the frame inset by the 2 px margin, turned about its centre by the
    // stabilising roll; the lens has no distortion, so its sides stay straight.
    const struct {
        double degrees;
        std::uint64_t output_width, output_height;
        double quoted;  // the value known for this case, to its digits
        double digits;
    } cases[] = {
        {0.0, 1920, 1080, 0.99630, 5},  {0.0, 1080, 1920, 0.31523, 5}, {5.0, 1920, 1080, 0.8655, 4},
        {-5.0, 1920, 1080, 0.8655, 4},  {10.0, 1920, 1080, 0.7705, 4}, {25.0, 1920, 1080, 0.0, 0},
        {-12.0, 1080, 1920, 0.0, 0},    {3.0, 1080, 1080, 0.0, 0},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.output_width = c.output_width;
        scene.output_height = c.output_height;
        scene.roll_deg = [&](double) { return c.degrees; };
        const double fov = single_frame(scene.make(), 1000.0);

        const double k = static_cast<double>(c.output_height) / static_cast<double>(c.output_width);
        const double expected = 2.0 * zoom_test::inscribed_half_width(958.0, 538.0, k, c.degrees * kDeg) / 1920.0;
        // The refined points lie at most 1916 / 30 / 31 px apart along a side, so the corner
        // that meets a side is found to within that step.
        const double step = 1916.0 / 30.0 / 31.0;
        EXPECT_GE(fov, expected - 1e-5) << c.degrees << "° " << c.output_width;
        EXPECT_LE(fov, expected + 2.0 * step / 1920.0) << c.degrees << "° " << c.output_width;
        if (c.digits > 0) {
            EXPECT_NEAR(fov, c.quoted, 0.5 * std::pow(10.0, -c.digits)) << c.degrees << "° " << c.output_width;
        }
    }
}

TEST(ZoomSearch, CentreOffsetMovesTheRectangle) {
    // A tenth of the width to the right: the right side limits, 1918 − 1152 px from the centre.
    Scene scene;
    scene.params.adaptive_zoom_center_offset = {0.1, 0.0};
    EXPECT_NEAR(single_frame(scene.make()), 2.0 * (1920.0 - 2.0 - 1152.0) / 1920.0, 5e-6);
    EXPECT_NEAR(single_frame(scene.make()), 0.79792, 5e-6);
    // Down by a tenth of the height: the bottom side limits.
    scene.params.adaptive_zoom_center_offset = {0.0, 0.1};
    EXPECT_NEAR(single_frame(scene.make()), (1078.0 - 648.0) / 540.0, 5e-6);
}

TEST(ZoomSearch, DistortedOutlineKeepsEveryBorderPointOutside) {
    // A fisheye lens turned and rolled: checked against a dense outline through the same
    // transform. No point of it may lie inside the rectangle by more than the refinement
    // step, and the rectangle must touch it.
    Scene scene;
    scene.coefficients = {0.05, -0.02, 0.004, -0.0005};
    scene.roll_deg = [](double) { return 4.0; };
    const ComputeParams params = scene.make();
    const double fov = single_frame(params, 500.0);
    ASSERT_GT(fov, 0.3);

    std::vector<Vec2f> dense;
    for (int i = 0; i < 4000; ++i) {
        const float t = static_cast<float>(i % 1000) / 1000.0f;
        const float x = 2.0f + 1916.0f * t, y = 2.0f + 1076.0f * t;
        switch (i / 1000) {
            case 0: dense.push_back({x, 2.0f}); break;
            case 1: dense.push_back({1918.0f, y}); break;
            case 2: dense.push_back({1920.0f - x, 1078.0f}); break;
            default: dense.push_back({2.0f, 1080.0f - y}); break;
        }
    }
    ComputeParams same_size = params;
    same_size.output_width = 1920;
    same_size.output_height = 1080;
    const auto outline = undistort_points(dense, 500.0, 0, same_size, 1.0);
    const double half_w = fov * 1920.0 / 2.0, half_h = half_w * 1080.0 / 1920.0;
    double nearest = std::numeric_limits<double>::infinity();
    for (const Vec2f& p : outline) {
        const double reach = std::max(std::abs(p.x - 960.0) / half_w, std::abs(p.y - 540.0) / half_h);
        EXPECT_GE(reach, 1.0 - 2e-3) << p.x << ", " << p.y;
        nearest = std::min(nearest, reach);
    }
    EXPECT_LT(nearest, 1.0 + 2e-3);
}

// A transform that leaves every point where it is, except the boundary points it moves;
// it records every list it is given.
struct RecordingTransform {
    std::vector<std::pair<Vec2f, Vec2f>> moves;  // (from, to)
    std::vector<std::vector<Vec2f>> calls;
    std::vector<double> amounts;
    std::mutex mutex;

    PointTransform function() {
        return [this](std::span<const Vec2f> points, double, std::size_t, const ComputeParams&, double amount) {
            std::vector<Vec2f> out(points.begin(), points.end());
            for (Vec2f& p : out) {
                for (const auto& [from, to] : moves) {
                    if (p.x == from.x && p.y == from.y) p = to;
                }
            }
            const std::lock_guard lock(mutex);
            calls.emplace_back(points.begin(), points.end());
            amounts.push_back(amount);
            return ShownOutline{std::move(out), {}};
        };
    }
};

TEST(ZoomSearch, RefinementTakesTheCyclicNeighboursOfTheLimitingPoint) {
    const ComputeParams params = Scene{}.make();
    const auto boundary = boundary_points({1920.0f, 1080.0f}, 2.0f);
    const struct {
        std::size_t limiting;
        std::size_t prev, next;
    } cases[] = {{0, 119, 1}, {119, 118, 0}, {45, 44, 46}};
    for (const auto& c : cases) {
        // Pull that one point towards the centre so that it alone limits the rectangle.
        const Vec2f from = boundary[c.limiting];
        const Vec2f to{960.0f + (from.x - 960.0f) * 0.5f, 540.0f + (from.y - 540.0f) * 0.5f};
        RecordingTransform recorder;
        recorder.moves = {{from, to}};
        const FovIterative search(params, recorder.function());
        const double fov = frame_fov(search, boundary, 0.0, 0, {960.0f, 540.0f}, ZoomInputs{});

        // The outline, then the 63 refined points; the next pass finds nothing inside.
        ASSERT_EQ(recorder.calls.size(), 2u) << c.limiting;
        const std::vector<Vec2f>& fine = recorder.calls[1];
        ASSERT_EQ(fine.size(), 63u);
        const Vec2f prev = boundary[c.prev], next = boundary[c.next];
        EXPECT_EQ(fine[0].x, prev.x) << c.limiting;
        EXPECT_EQ(fine[0].y, prev.y) << c.limiting;
        EXPECT_EQ(fine[31].x, from.x) << c.limiting;
        EXPECT_EQ(fine[31].y, from.y) << c.limiting;
        EXPECT_EQ(fine[62].x, next.x) << c.limiting;
        EXPECT_EQ(fine[62].y, next.y) << c.limiting;
        // Evenly spaced along both sides.
        EXPECT_NEAR(fine[15].x, prev.x + 15.0f / 31.0f * (from.x - prev.x), 1e-3) << c.limiting;
        EXPECT_NEAR(fine[46].y, from.y + 15.0f / 31.0f * (next.y - from.y), 1e-3) << c.limiting;

        // The moved point alone limits: it ends on the rectangle's border.
        const double half_w = fov * 1920.0 / 2.0, half_h = half_w * 1080.0 / 1920.0;
        EXPECT_NEAR(std::max(std::abs(to.x - 960.0) / half_w, std::abs(to.y - 540.0) / half_h), 1.0, 1e-6) << c.limiting;
    }
}

TEST(ZoomSearch, RefinementFindsABulgeBetweenBoundaryPoints) {
    // The outline's top side dips towards the centre in a narrow notch between boundary
    // points 7 and 8, deepest at 40 % of the way: only the refined points see it.
    const ComputeParams params = Scene{}.make();
    const auto boundary = boundary_points({1920.0f, 1080.0f}, 2.0f);
    const float x7 = boundary[7].x, x8 = boundary[8].x;
    const float deepest = x7 + 0.4f * (x8 - x7);
    const PointTransform notch = [&](std::span<const Vec2f> points, double, std::size_t, const ComputeParams&, double) {
        std::vector<Vec2f> out(points.begin(), points.end());
        for (Vec2f& p : out) {
            const float d = std::abs(p.x - deepest);
            if (p.y == 2.0f && d < 30.0f) p.y += 100.0f * (1.0f - d / 30.0f);
        }
        return ShownOutline{std::move(out), {}};
    };
    const FovIterative search(params, notch);
    const double fov = frame_fov(search, boundary, 0.0, 0, {960.0f, 540.0f}, ZoomInputs{});
    // Refined points lie (x8 − x7) / 31 apart; the notch falls by 100/30 px per px.
    const double step = (x8 - x7) / 31.0;
    const double best = 538.0 - 100.0;  // the notch's depth from the centre
    const double half_h = fov * 1920.0 / 2.0 * 1080.0 / 1920.0;
    EXPECT_GE(half_h, best - 1e-3);
    EXPECT_LE(half_h, best + 100.0 / 30.0 * step / 2.0 + 1e-3);
    // The coarse outline alone would leave the rectangle much taller.
    const double coarse = 538.0 - 100.0 * (1.0 - std::abs(x8 - deepest) / 30.0);
    EXPECT_LT(half_h, coarse - 5.0);
}

// An outline wholly outside the initial rectangle limits nothing; one without a finite point
// measured nothing, and says so with NaN.
TEST(ZoomSearch, OutlineWithNothingInsideGivesTheInitialRectangle) {
    const auto boundary = boundary_points({1920.0f, 1080.0f}, 2.0f);
    const ComputeParams params = Scene{}.make();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto fov_of = [&](Vec2f marker) {
        const PointTransform failing = [marker](std::span<const Vec2f> points, double, std::size_t, const ComputeParams&,
                                                double) { return ShownOutline{std::vector<Vec2f>(points.size(), marker), {}}; };
        const FovIterative search(params, failing);
        return frame_fov(search, boundary, 0.0, 0, {960.0f, 540.0f}, ZoomInputs{});
    };
    EXPECT_FLOAT_EQ(static_cast<float>(fov_of(Vec2f{-1000000.0f, -1000000.0f})), 2000000.0f / 1920.0f);
    for (const Vec2f marker : {Vec2f{nan, nan}, Vec2f{nan, 540.0f}, Vec2f{960.0f, inf}}) {
        EXPECT_TRUE(std::isnan(fov_of(marker))) << marker.x << ", " << marker.y;
    }
}

// Points that no view of the output camera reaches (a circular fisheye's frame border, a view
// turned far) limit no zoom: an outline of them alone, or with failed inverses, keeps the view
// of no zoom, and beside them the points a view reaches limit it as ever.
TEST(ZoomSearch, PointsBeyondEveryViewLimitNoZoom) {
    using vantorix_core::stabilization::kBeyondView;
    using vantorix_core::stabilization::kUndistortFailed;
    const auto boundary = boundary_points({1920.0f, 1080.0f}, 2.0f);
    const ComputeParams params = Scene{}.make();
    const Vec2f beyond{kBeyondView, kBeyondView};
    const Vec2f failed{kUndistortFailed, kUndistortFailed};
    // Every point beyond, but for the points at the indices given.
    const auto fov_of = [&](std::vector<std::pair<std::size_t, Vec2f>> others) {
        const PointTransform transform = [=](std::span<const Vec2f> points, double, std::size_t, const ComputeParams&,
                                             double) {
            std::vector<Vec2f> out(points.size(), beyond);
            if (points.size() == kBoundaryPoints) {
                for (const auto& [i, p] : others) out[i] = p;
            }
            return ShownOutline{std::move(out), {}};
        };
        const FovIterative search(params, transform);
        return frame_fov(search, boundary, 0.0, 0, {960.0f, 540.0f}, ZoomInputs{});
    };
    EXPECT_EQ(fov_of({}), 1.0);
    EXPECT_EQ(fov_of({{0, failed}, {61, failed}}), 1.0);
    // A point 480 px right of the centre: the rectangle is 960 px wide, half the frame.
    EXPECT_FLOAT_EQ(static_cast<float>(fov_of({{40, Vec2f{1440.0f, 540.0f}}})), 0.5f);
}

// The edge of what the render shows (past a right angle to the lens axis, the radial limit) is
// kept out of the view as a frame border is, but without a border of the frame in view it
// never widens the view past that of no zoom. Every point here lies on the edge, on the
// horizontal line `edge_above` px above the centre, but for the frame border points given.
TEST(ZoomSearch, TheEdgeOfWhatTheRenderShowsIsKeptOutButNeverWidensTheView) {
    const auto boundary = boundary_points({1920.0f, 1080.0f}, 2.0f);
    const ComputeParams params = Scene{}.make();
    const auto fov_of = [&](float edge_above, std::vector<std::pair<std::size_t, Vec2f>> borders) {
        const PointTransform transform = [=](std::span<const Vec2f> points, double, std::size_t, const ComputeParams&,
                                             double) {
            ShownOutline out;
            for (const Vec2f& p : points) out.points.push_back({p.x, 540.0f - edge_above});
            out.at_shown_edge.assign(points.size(), true);
            if (points.size() == kBoundaryPoints) {
                for (const auto& [i, p] : borders) {
                    out.points[i] = p;
                    out.at_shown_edge[i] = false;
                }
            }
            return out;
        };
        const FovIterative search(params, transform);
        return frame_fov(search, boundary, 0.0, 0, {960.0f, 540.0f}, ZoomInputs{});
    };
    // The width of the rectangle whose top the edge is, over the frame's.
    const auto under = [](double edge_above) { return 2.0 * edge_above / (1080.0 / 1920.0) / 1920.0; };
    const struct {
        const char* name;
        float edge_above;
        std::vector<std::pair<std::size_t, Vec2f>> borders;
        double fov;
    } cases[] = {
        {"the edge alone, inside the view", 300.0f, {}, under(300.0)},
        {"the edge alone, outside the view", 800.0f, {}, 1.0},
        {"the edge alone, near the horizon", 900'000.0f, {}, 1.0},
        {"a border nearer than the edge", 800.0f, {{40, {1440.0f, 540.0f}}}, 0.5},
        {"a border beyond the view, the edge farther", 800.0f, {{40, {960.0f + 1400.0f, 540.0f}}}, 1400.0 / 960.0},
        {"a border beyond the view, the edge nearer", 700.0f, {{40, {960.0f + 1400.0f, 540.0f}}}, under(700.0)},
    };
    for (const auto& c : cases) EXPECT_NEAR(fov_of(c.edge_above, c.borders), c.fov, 1e-5) << c.name;
}

TEST(ZoomSearch, KeyframedZoomInputsAreReadPerFrame) {
    // Keyframing the lens correction alone makes every frame read all three inputs; the
    // centre offsets then fall back to the static ones.
    Scene scene;
    scene.params.adaptive_zoom_center_offset = {0.1, 0.0};
    scene.params.lens_correction_amount = 0.25;
    auto& strength = scene.keyframes.keyframes[KeyframeType::LensCorrectionStrength];
    strength[0] = Keyframe{.id = 1, .value = 0.0};
    strength[1'000'000] = Keyframe{.id = 2, .value = 1.0};
    RecordingTransform recorder;
    const FovIterative search(scene.make(), recorder.function());
    const std::vector<Frame> frames = {{0, 0.0}, {1, 500.0}, {2, 1000.0}};
    const auto fovs = search.compute(frames);
    for (const double fov : fovs) EXPECT_NEAR(fov, 0.79792, 5e-6);
    std::vector<double> amounts = recorder.amounts;
    std::sort(amounts.begin(), amounts.end());
    amounts.erase(std::unique(amounts.begin(), amounts.end()), amounts.end());
    ASSERT_EQ(amounts.size(), 3u);
    EXPECT_NEAR(amounts[0], 0.0, 1e-12);
    EXPECT_NEAR(amounts[2], 1.0, 1e-12);
    EXPECT_GT(amounts[1], 0.0);
    EXPECT_LT(amounts[1], 1.0);

    // Without keyframes every frame uses the static triple.
    Scene fixed;
    fixed.params.lens_correction_amount = 0.25;
    RecordingTransform plain;
    FovIterative(fixed.make(), plain.function()).compute(frames);
    for (const double amount : plain.amounts) EXPECT_EQ(amount, 0.25);

    // A keyframed centre offset moves each frame's rectangle by its own value.
    Scene moving;
    auto& x = moving.keyframes.keyframes[KeyframeType::ZoomingCenterX];
    x[0] = Keyframe{.id = 1, .value = 0.0};
    x[1'000'000] = Keyframe{.id = 2, .value = 0.1};
    const auto moved = FovIterative(moving.make()).compute(frames);
    EXPECT_NEAR(moved[0], 0.99630, 5e-6);
    EXPECT_NEAR(moved[2], 0.79792, 5e-6);
    EXPECT_GT(moved[1], moved[2]);
    EXPECT_LT(moved[1], moved[0]);
}

TEST(ZoomSearch, FramesComeBackInOrderEachFromItsOwnTime) {
    // The roll grows with time, so every frame has its own value; the pool must not mix
    // them up, and a frame's value must not depend on the others.
    Scene scene;
    scene.roll_deg = [](double t) { return 1.0 + 1.5 * t; };
    const ComputeParams params = scene.make();
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 240; ++i) frames.push_back({i, static_cast<double>(i) * 1000.0 / 30.0});
    std::shuffle(frames.begin(), frames.end(), std::mt19937(7));
    const FovIterative search(params);
    const auto all = search.compute(frames);
    ASSERT_EQ(all.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); i += 17) {
        EXPECT_EQ(all[i], single_frame(params, frames[i].timestamp_ms)) << i;
        const double angle = (1.0 + 1.5 * frames[i].timestamp_ms / 1000.0) * kDeg;
        EXPECT_NEAR(all[i], 2.0 * zoom_test::inscribed_half_width(958.0, 538.0, 0.5625, angle) / 1920.0, 2.5e-3) << i;
    }
}

TEST(ZoomSearch, DebugOutlinesOnlyWhenAsked) {
    Scene scene;
    scene.roll_deg = [](double) { return 2.0; };
    ComputeParams params = scene.make();
    const std::vector<Frame> frames = {{0, 0.0}, {1, 1000.0 / 60.0}, {2, 2000.0 / 60.0}};
    {
        const FovIterative search(params);
        search.compute(frames);
        EXPECT_TRUE(search.debug_points_copy().empty());
    }
    params.zoom_debug = true;
    const FovIterative search(params);
    search.compute(frames);
    const auto points = search.debug_points_copy();
    ASSERT_EQ(points.size(), 3u);
    // Keys are the rounded microseconds; outlines are fractions of the frame.
    ASSERT_TRUE(points.contains(16667));
    ASSERT_TRUE(points.contains(33333));
    const auto& outline = points.at(0);
    ASSERT_EQ(outline.size(), kBoundaryPoints);
    const auto turned = undistort_points(boundary_points({1920.0f, 1080.0f}, 2.0f), 0.0, 0, search.compute_params, 1.0);
    for (std::size_t i = 0; i < kBoundaryPoints; i += 29) {
        EXPECT_DOUBLE_EQ(outline[i].first, static_cast<double>(turned[i].x) / 1920.0) << i;
        EXPECT_DOUBLE_EQ(outline[i].second, static_cast<double>(turned[i].y) / 1080.0) << i;
    }
}

TEST(ZoomSearch, ContextMeasuresAgainstTheInputFrame) {
    // A 4K output of a 1080p input: the view is measured at the input's size and scale,
    // and the lists of an earlier zoom are dropped from the copy.
    Scene scene;
    scene.output_width = 3840;
    scene.output_height = 1600;
    scene.params.fov = 1.7;
    scene.params.fovs = {0.5, 0.6};
    scene.params.minimal_fovs = {0.4};
    const FovIterative search(scene.make());
    EXPECT_EQ(search.compute_params.output_width, 1920u);
    EXPECT_EQ(search.compute_params.output_height, 1080u);
    EXPECT_EQ(search.compute_params.fov, 1.0);
    EXPECT_TRUE(search.compute_params.fovs.empty());
    EXPECT_TRUE(search.compute_params.minimal_fovs.empty());
    EXPECT_FLOAT_EQ(search.output_size.x, 1920.0f);
    EXPECT_FLOAT_EQ(search.output_size.y, 800.0f);
    EXPECT_FLOAT_EQ(search.output_aspect, 1600.0f / 3840.0f);
    // A still view of the frame: the top and bottom no longer limit a 2.4:1 rectangle.
    EXPECT_NEAR(single_frame(scene.make()), 1916.0 / 1920.0, 5e-6);
}

}  // namespace
