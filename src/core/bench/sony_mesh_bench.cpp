// The per-file costs of Sony clips: inverting one distinct mesh correction (81 Nelder-Mead
// runs on the worker pool), returning a cached one, and building the per-frame stabiliser
// splines of a ten-minute clip.
#include "motilog/tags_impl.hpp"
#include "vantorix_core/gyro_source/sony/mesh_correction.hpp"
#include "vantorix_core/gyro_source/splines.hpp"
#include "vbase/pool.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using vbase::Json;
namespace sony = vantorix_core::gyro_source::sony;
namespace splines = vantorix_core::gyro_source::splines;

// Stores a ready value as a tag. The group's table is created on first use, and a second value
// under the same key replaces the first. T becomes the stored type, so callers pass exactly the
// type the tag should hold, such as F32x2 or Json.
template <typename T>
void put(GroupedTags& tags, const TagGroup& group, const TagKey& key, T value) {
    using namespace motilog::tags_impl;
    auto lazy = LazyValue<T>::from_parsed(std::move(value), format_as_debug<T>);
    tags[group].insert_or_assign(key, TagDescription{group, key, std::nullopt, "bench", TagValue(std::move(lazy))});
}

// A 9 × 9 mesh with a smooth warp of a few pixels, as a lens-correcting camera records it.
GroupedTags warped_mesh_sample() {
    Json mesh = Json::array();
    for (int j = 0; j < 9; ++j) {
        for (int i = 0; i < 9; ++i) {
            // Eight steps of 240 and 135 span exactly the 1920 x 1080 given as the size below. The
            // points are stored row by row with x running fastest; the first one, at (0, 0),
            // becomes [0, -8].
            const double x = 240.0 * i, y = 135.0 * j;
            mesh.push_back({x + 12.0 * std::sin(y / 300.0), y - 8.0 * std::cos(x / 400.0)});
        }
    }
    GroupedTags tags;
    put(tags, TagGroup::Imager, TagKey::CaptureAreaOrigin, motilog::tags_impl::F32x2{24.0f, 328.0f});
    put(tags, TagGroup::Imager, TagKey::CaptureAreaSize, motilog::tags_impl::F32x2{6000.0f, 3376.0f});
    // The divisions must match the two loops above: 9 times 9 gives the 81 points in the mesh.
    put(tags, TagGroup::custom("MeshCorrection"), TagKey::Data,
        Json{{"raw_mesh", {{1, 0}}}, {"mesh", mesh}, {"size", {1920.0, 1080.0}}, {"divisions", {9, 9}}});
    return tags;
}

void BM_MeshInversion(benchmark::State& state) {
    const GroupedTags tags = warped_mesh_sample();
    vbase::pool::with_max_threads(int(state.range(0)), [&] {
        for (auto _ : state) {
            // A new cache for each iteration forces the full inversion. Declared outside the loop,
            // it would leave only the first iteration with real work.
            sony::MeshCorrectionCache cache;
            benchmark::DoNotOptimize(sony::read_mesh_correction(tags, cache));
        }
    });
}
// Wall time is measured because the work is spread over pool threads, whose processor time the
// calling thread's clock does not include.
BENCHMARK(BM_MeshInversion)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshCacheHit(benchmark::State& state) {
    const GroupedTags tags = warped_mesh_sample();
    sony::MeshCorrectionCache cache;
    // Fills the cache before the timing starts, so that the loop measures lookups and not the
    // first inversion.
    sony::read_mesh_correction(tags, cache);
    for (auto _ : state) benchmark::DoNotOptimize(sony::read_mesh_correction(tags, cache));
}
BENCHMARK(BM_MeshCacheHit)->Unit(benchmark::kMicrosecond);

// 36,000 frames at 60 fps, 30 stabiliser samples each.
vantorix_core::gyro_source::RawCameraStabData ten_minutes() {
    vantorix_core::gyro_source::RawCameraStabData c;
    constexpr std::int32_t kFrameUs = 16'666;
    for (std::size_t f = 0; f < 36'000; ++f) {
        c.frame_timestamps.push_back(4'000.0);
        c.exposure_times.push_back(2'000.0);
        // Must be read before the inner loop appends this frame's samples: it is the index of the
        // frame's first one, 30 times f.
        c.sample_starts.push_back(c.stab_times.size());
        c.crop_areas.push_back({24.0f, 328.0f, 6000.0f, 3376.0f});
        for (std::int32_t k = 0; k < 30; ++k) {
            // Times restart at 0 in each frame and use integer division: the last sample, k = 29,
            // falls at 16110 microseconds, inside the 16666 of the frame.
            c.stab_times.push_back(k * kFrameUs / 30);
            // A running sample number, so the series keeps changing through the clip. Its largest
            // value, 1,079,999, fits easily in 32 bits.
            const auto v = std::int32_t(f * 30 + std::size_t(k));
            c.ibis_x.push_back(v);
            c.ibis_y.push_back(-v);
            c.ibis_z.push_back(v / 2);
            c.ois_x.push_back(v / 3);
            c.ois_y.push_back(v / 4);
        }
    }
    c.frame_duration_us = kFrameUs;
    // The crop area above is centred on this sensor: 24 + 6000 + 24 = 6048 and 328 + 3376 + 328 =
    // 4032.
    c.sensor_size = {6048, 4032};
    c.pixel_pitch = {3760, 3760};
    return c;
}

void BM_StabSplines(benchmark::State& state) {
    // Collected once ahead of the loop, so only the building of the splines is timed.
    const auto collected = ten_minutes();
    vbase::pool::with_max_threads(int(state.range(0)), [&] {
        for (auto _ : state) benchmark::DoNotOptimize(splines::build_camera_stab_splines(true, 12.0, collected));
    });
}
BENCHMARK(BM_StabSplines)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
