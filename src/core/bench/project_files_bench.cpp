// The project files of a 10-minute clip at 60 fps with a 1 kHz sensor: the project export
// (600 000 raw samples in the compact file metadata), its import into a fresh manager with the
// recomputation that follows, and the camera-path script of its 36 000 frames. The effect
// writes the export into every saved host project.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gyro_export.hpp"
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/project/import.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace {

using vantorix_core::CoreManager;

// One sample per millisecond, so this count and kDurationMs describe the same ten minutes.
// Changing one without the other leaves the orientations shorter or longer than the stated
// duration.
constexpr std::int64_t kSamples = 600'000;  // 10 min at 1 kHz
constexpr double kDurationMs = 600'000.0;
constexpr double kPi = 3.141592653589793;

// A hand-held walk: a slow pan with an 8 Hz shake, as rates and as orientations, with the
// sensor's noise (without it the samples repeat and the compressor's work is untypical).
void populate(CoreManager& m) {
    // The fixed seed repeats the same noise in every run, which keeps the size of the export and
    // the compressor's work comparable from run to run with the same standard library.
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 0.003);
    vantorix_core::TelemetryFileMetadata record;
    record.imu_orientation = "XYZ";
    record.raw_imu.reserve(kSamples);
    vantorix_core::OrientationMap orientations;
    for (std::int64_t i = 0; i < kSamples; ++i) {
        const double s = static_cast<double>(i) / 1000.0;
        // At 1 kHz the 8 Hz shake repeats after 125 samples, which is why the noise is added on
        // top of it.
        const double shake = 0.02 * std::sin(2 * kPi * 8.0 * s);
        motilog::IMUData sample;
        sample.timestamp_ms = static_cast<double>(i);
        // The initializers inside braces are evaluated from left to right, so the noise values go
        // to x, y and z in a fixed order. The shake's 0.02 times 50 gives a peak rate of about
        // 1.0.
        sample.gyro = motilog::Vector3d{shake * 50.0 + noise(random), 0.04 * std::cos(0.4 * s) + noise(random),
                                        0.2 + noise(random)};
        sample.accl = motilog::Vector3d{0.1 * shake + noise(random), 9.81 + noise(random), 0.2 + noise(random)};
        record.raw_imu.push_back(sample);
        // Orientation keys are in microseconds while the raw samples carry milliseconds: sample
        // 1500 has timestamp 1500.0 and key 1,500,000. The keys only rise, so end() is the right
        // hint at every step and the map fills without a search.
        orientations.emplace_hint(orientations.end(), i * 1000,
                                  vbase::rot_z(0.2 * s) * vbase::from_euler(shake, shake, shake));
    }
    record.frame_readout_time = 8.0;
    record.lens_params[0].pixel_focal_length = 1400.0f;
    record.lens_params[300'000].pixel_focal_length = 1500.0f;
    {
        // Each block keeps its write access only up to its closing brace, so the lens, the
        // parameters and the gyro data are never held together.
        auto lens = m.lens->write();
        lens->name = "Bench lens";
        lens->calib_dimension = {3840, 2160};
        // The principal point (1920, 1080) is the middle of the 3840 x 2160 calibration size.
        lens->fisheye_params.camera_matrix = {{1800.0, 0.0, 1920.0}, {0.0, 1800.0, 1080.0}, {0.0, 0.0, 1.0}};
        lens->fisheye_params.distortion_coeffs = {0.01, -0.002, 0.0003, -0.00004};
    }
    {
        auto p = m.params->write();
        p->video_width = 3840;
        p->video_height = 2160;
        p->fps = 60.0;
        // 60 fps over 600 s. The value has to follow fps and duration_ms if either is changed.
        p->num_frames = 36'000;
        p->duration_ms = kDurationMs;
        p->frame_readout_time = 8.0;
    }
    {
        auto g = m.gyro->write();
        // The record is moved from here, so all of its fields must be filled before this line.
        g->file_metadata = vantorix_core::new_shared_file_metadata(std::move(record));
        g->filepath = "file:///clips/walk.mp4";
        g->duration_ms = kDurationMs;
        // Copy first, move second: in the reverse order the copy would be taken from a map already
        // moved from.
        g->quaternions = orientations;
        g->smoothed_quaternions = std::move(orientations);
        // Two offsets at the ends of the clip, keyed in microseconds like the orientations. The
        // second key, 600,000,000, lies one sample period after the last orientation at
        // 599,999,000.
        g->offsets = {{0, 12.0}, {kSamples * 1000, 15.0}};
        // Comes last in the block so that it works on the final orientations and offsets.
        g->recompute_offsets();
    }
    m.input->write()->video_url = "file:///clips/walk.mp4";
}

const CoreManager& clip() {
    // Built once, on the first call, and then shared by the benchmarks here. It is handed out as
    // const because a change made by one of them would alter the input of the next.
    static const std::unique_ptr<CoreManager> manager = [] {
        auto m = std::make_unique<CoreManager>();
        populate(*m);
        return m;
    }();
    return *manager;
}

void BM_ProjectExport(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = vantorix_core::project::export_project_data(clip());
        // A failed export shows up as a byte count of 0. The counter keeps the size from the last
        // iteration and is not summed.
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProjectExport)->Unit(benchmark::kMillisecond);

void BM_ProjectImport(benchmark::State& state) {
    const std::string text = vantorix_core::project::export_project_data(clip()).value();
    for (auto _ : state) {
        // Every iteration imports into a new manager, so nothing left from the previous import can
        // shorten the work. Its construction stays outside the measured time.
        state.PauseTiming();
        auto manager = std::make_unique<CoreManager>();
        state.ResumeTiming();
        bool is_preset = false;
        auto document = vantorix_core::project::import_project_file(
            *manager, text, std::nullopt, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
        benchmark::DoNotOptimize(document);
        state.PauseTiming();
        // The manager is destroyed while the clock is stopped, so freeing the imported clip is not
        // counted as import time.
        manager.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProjectImport)->Unit(benchmark::kMillisecond);

void BM_CameraScript(benchmark::State& state) {
    std::size_t bytes = 0;
    constexpr const char* kStabilized = R"({"original":{},"stabilized":{"euler_angles":true},"zooming":{}})";
    for (auto _ : state) {
        const std::string script = vantorix_core::gyro_export::export_camera_data("camera.jsx", kStabilized, clip());
        bytes = script.size();
        benchmark::DoNotOptimize(script);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CameraScript)->Unit(benchmark::kMillisecond);

}  // namespace
