// The derived profiles of one lens profile with many interpolation members or compatible
// settings, as the lens database makes them for every profile it loads. Both should grow
// linearly with the number of entries.
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/lens_profile_database.hpp"
#include "vbase/json.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using vantorix_core::LensProfile;
using vantorix_core::LensProfileDatabase;
using vbase::Json;

LensProfile calibrated() {
    LensProfile p;
    p.name = "Acme Z5 wide";
    p.calib_dimension = p.orig_dimension = {3840, 2160};
    p.fisheye_params.camera_matrix = {{1800.0, 0.0, 1920.0}, {0.0, 1800.0, 1080.0}, {0.0, 0.0, 1.0}};
    p.fisheye_params.distortion_coeffs = {0.1, 0.02, 0.003, 0.0004};
    return p;
}

void BM_ResolveInterpolations(benchmark::State& state) {
    LensProfile p = calibrated();
    Json members = Json::object();
    // Names count from 1 and focal lengths from 0, so member "1" holds 0.0 and no two members are
    // alike.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        members[std::to_string(i + 1)] = Json{{"focal_length", static_cast<double>(i)}, {"distortion_coeffs", {0.2}}};
    }
    p.interpolations = members;
    const LensProfileDatabase database;
    for (auto _ : state) {
        // Resolving fills parsed_interpolations in the profile itself, so each pass starts from an
        // unresolved copy. The copy is timed too, and it also grows with the number of members.
        LensProfile resolving = p;
        resolving.resolve_interpolations(database);
        benchmark::DoNotOptimize(resolving.parsed_interpolations.size());
    }
    state.SetComplexityN(state.range(0));
}
// Runs at 64, 256, 1024 and 4096 entries; the linear fit uses the N set above and reports its
// error, but a poor fit does not fail the run.
BENCHMARK(BM_ResolveInterpolations)->RangeMultiplier(4)->Range(64, 4096)->Complexity(benchmark::oN);

void BM_ExpandCompatibleSettings(benchmark::State& state) {
    LensProfile p = calibrated();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        // The frame rate differs in each entry, so no two settings are equal.
        p.compatible_settings.push_back(Json{{"width", 1920}, {"height", 1080}, {"fps", static_cast<double>(i)}});
    }
    // Only the returned list is measured; the same profile serves every pass, with no copy in the
    // time.
    for (auto _ : state) benchmark::DoNotOptimize(p.expand_compatible_settings().size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExpandCompatibleSettings)->RangeMultiplier(4)->Range(64, 4096)->Complexity(benchmark::oN);

}  // namespace
