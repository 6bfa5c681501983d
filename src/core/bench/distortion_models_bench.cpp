// Points per second of every lens model and digital lens, both directions, on a row of
// points across a typical frame, through the per-model entry points that the per-pixel
// loops inline. Two more rows hit the iteration bounds: an "insta360" inverse that never
// settles (200 steps) and Superview's inverse at the frame's sides (12 steps).
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "vantorix_core/stabilization/distortion_models/models.hpp"

namespace {

namespace dm = vantorix_core::stabilization::distortion_models;
using vantorix_core::DistortionModel;
using vantorix_core::stabilization::KernelParams;
using vantorix_core::stabilization::Vec2f;

constexpr int kPoints = 1024;

struct BenchCase {
    const char* name;
    DistortionModel::Id model;
    std::array<float, 12> k;
    float field;  // lens models: radius in focal lengths; digital lenses: unused (whole frame)
};

const BenchCase kCases[] = {
    {"opencv_fisheye", DistortionModel::OpenCVFisheye, {0.0421f, -0.0123f, 0.0068f, -0.0017f}, 2.5f},
    {"opencv_standard", DistortionModel::OpenCVStandard, {-0.2794f, 0.0912f, 0.0012f, -0.0007f, -0.0124f}, 0.8f},
    {"poly3", DistortionModel::Poly3, {-0.052f}, 1.5f},
    {"poly5", DistortionModel::Poly5, {-0.081f, 0.0042f}, 1.5f},
    {"ptlens", DistortionModel::PTLens, {0.012f, -0.045f, 0.008f}, 1.2f},
    {"insta360", DistortionModel::Insta360, {-0.0512f, 0.0113f, 0.0f, 0.00031f, -0.00022f, 1.62f}, 2.0f},
    {"sony", DistortionModel::Sony, {0.9862f, 0.0214f, -0.0633f, 0.0127f, -0.0011f, 0.0002f, 1.0f, 1.0f}, 2.5f},
    {"gopro_superview", DistortionModel::GoProSuperview, {}, 0.0f},
    {"gopro6_superview", DistortionModel::GoPro6Superview, {}, 0.0f},
    {"gopro_hyperview", DistortionModel::GoProHyperview, {}, 0.0f},
    {"digital_stretch", DistortionModel::DigitalStretch, {}, 0.0f},
};

KernelParams params_for(const BenchCase& c) {
    KernelParams params;
    params.k = c.k;
    params.width = params.output_width = 3840;
    params.height = params.output_height = 2160;
    params.digital_lens_params = {1.25f, 0.8f, 0.0f, 0.0f};
    return params;
}

// Undistorted points along a diagonal of the field (lens models) or of the frame (digital
// lenses), which is also where the distort direction is fed.
std::vector<Vec2f> row_of_points(const BenchCase& c) {
    std::vector<Vec2f> points;
    for (int i = 0; i < kPoints; ++i) {
        const float t = (i + 0.5f) / kPoints;
        if (DistortionModel::is_digital_lens(c.model)) points.push_back({3840.0f * t, 2160.0f * (1.0f - t)});
        else points.push_back({c.field * (2.0f * t - 1.0f) * 0.8f, c.field * (2.0f * t - 1.0f) * 0.6f});
    }
    return points;
}

void distort(benchmark::State& state, const BenchCase& c) {
    const KernelParams params = params_for(c);
    const std::vector<Vec2f> points = row_of_points(c);
    dm::with_model(c.model, [&](auto tag) {
        for (auto _ : state) {
            for (const Vec2f& p : points) benchmark::DoNotOptimize(dm::distort_point_as<decltype(tag)::value>(p.x, p.y, 1.0f, params));
        }
    });
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// The inverse of points that the forward map produced, so that every one lies in the field.
void undistort(benchmark::State& state, const BenchCase& c, const std::vector<Vec2f>& inputs) {
    const KernelParams params = params_for(c);
    dm::with_model(c.model, [&](auto tag) {
        dm::UndistortStats stats;
        for (auto _ : state) {
            for (const Vec2f& p : inputs) benchmark::DoNotOptimize(dm::undistort_point_as<decltype(tag)::value>(p.x, p.y, params, &stats));
        }
    });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

std::vector<Vec2f> distorted_row(const BenchCase& c) {
    const KernelParams params = params_for(c);
    std::vector<Vec2f> out;
    for (const Vec2f& p : row_of_points(c)) out.push_back(dm::distort_point(c.model, p.x, p.y, 1.0f, params));
    return out;
}

[[maybe_unused]] const int kRegistered = [] {
    for (const BenchCase& c : kCases) {
        benchmark::RegisterBenchmark((std::string("distortion_models/distort/") + c.name).c_str(),
                                     [&c](benchmark::State& state) { distort(state, c); });
        // Digital lenses undistort frame positions directly; lens models their own distorted row.
        std::vector<Vec2f> inputs = DistortionModel::is_digital_lens(c.model) ? row_of_points(c) : distorted_row(c);
        benchmark::RegisterBenchmark((std::string("distortion_models/undistort/") + c.name).c_str(),
                                     [&c, inputs](benchmark::State& state) { undistort(state, c, inputs); });
    }
    // Iteration bounds: a radial term that makes every "insta360" step overshoot, and the
    // sides of a Superview frame, where its inverse is slowest to settle.
    static const BenchCase runaway{"insta360_runaway", DistortionModel::Insta360, {3.0f}, 0.0f};
    benchmark::RegisterBenchmark("distortion_models/undistort/insta360_runaway",
                                 [](benchmark::State& state) { undistort(state, runaway, std::vector<Vec2f>(kPoints, {0.8f, 0.0f})); });
    static const BenchCase sides{"gopro_superview_sides", DistortionModel::GoProSuperview, {}, 0.0f};
    benchmark::RegisterBenchmark("distortion_models/distort/gopro_superview_sides", [](benchmark::State& state) {
        const KernelParams params = params_for(sides);
        const std::vector<Vec2f> points(kPoints, {3780.0f, 1080.0f});
        for (auto _ : state) {
            for (const Vec2f& p : points)
                benchmark::DoNotOptimize(dm::gopro_superview::digital_distort_point(p.x, p.y, params));
        }
        state.SetItemsProcessed(state.iterations() * kPoints);
    });
    return 0;
}();

}  // namespace
