// The file loader on an hour-long GoPro clip (3600 one-second GPMF payloads, gyroscope and
// accelerometer at 200 Hz, both orientation streams at 30 Hz; made by the GPMF fixture
// writer): a load that parses the file and builds the record, against one served by the cache
// (a copy of the record, whose 720,000 samples it shares, with its 108,000 quaternions), and
// the video loading of a manager that takes its record from the cache.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace gs = vantorix_core::gyro_source;

const std::string& hour_clip_path() {
    static const std::string path = [] {
        const std::string file = std::string(VANTORIX_BINARY_DIR) + "/gpmf-hour-clip.mp4";
        const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/gpmf.py";
        if (!std::filesystem::exists(file) && std::system(("python3 '" + script + "' --hour '" + file + "'").c_str()) != 0)
            std::abort();
        return file;
    }();
    return path;
}

// The writer's clip: 64 x 48 at 30 frames a second.
constexpr std::pair<std::uint64_t, std::uint64_t> kSize{64, 48};
constexpr double kFps = 30.0;

void BM_LoadFileMetadataMiss(benchmark::State& state) {
    const vantorix_core::CoreManager first;  // the core's file access for the readers
    std::size_t samples = 0;
    for (auto _ : state) {
        gs::FileMetadataCache cache;
        auto md = gs::load_file_metadata(hour_clip_path(), {}, kSize, kFps, nullptr, gs::new_cancel_flag(),
                                         {.cache = &cache, .open = {}});
        if (!md) {
            state.SkipWithError("the clip does not load");
            return;
        }
        samples = md->raw_imu.size();
        benchmark::DoNotOptimize(md);
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_LoadFileMetadataMiss)->Unit(benchmark::kMillisecond);

void BM_LoadFileMetadataHit(benchmark::State& state) {
    const vantorix_core::CoreManager first;
    gs::FileMetadataCache cache;
    const gs::FileLoadEnvironment environment{.cache = &cache, .open = {}};
    if (!gs::load_file_metadata(hour_clip_path(), {}, kSize, kFps, nullptr, gs::new_cancel_flag(), environment)) {
        state.SkipWithError("the clip does not load");
        return;
    }
    for (auto _ : state) {
        auto md = gs::load_file_metadata(hour_clip_path(), {}, kSize, kFps, nullptr, gs::new_cancel_flag(), environment);
        benchmark::DoNotOptimize(md);
    }
}
BENCHMARK(BM_LoadFileMetadataHit)->Unit(benchmark::kMillisecond);

// The whole video loading: facts, reset, the record from the process's cache (filled before
// the timing), the gyro source's filtering and integration of an hour at 200 Hz, sizes.
void BM_LoadVideoFile(benchmark::State& state) {
    {
        vantorix_core::CoreManager warm;
        std::optional<vantorix_core::VideoMetadata> slot;
        if (auto loaded = warm.load_video_file(hour_clip_path(), slot); !loaded) {
            state.SkipWithError("the clip does not load");
            return;
        }
    }
    for (auto _ : state) {
        vantorix_core::CoreManager manager;
        auto loaded = manager.load_video_file(hour_clip_path(), std::nullopt);
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadVideoFile)->Unit(benchmark::kMillisecond);

}  // namespace
