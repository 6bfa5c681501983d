#pragma once
// One file's in-body (IBIS) and lens (OIS) stabiliser samples and imager geometry, gathered
// sample by sample while the file loads and turned into per-frame splines at the end.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantorix_core::gyro_source {

struct RawCameraStabData {
    // One entry per contributing telemetry sample (one video frame); all four equally long.
    std::vector<double> frame_timestamps;  // first row's time, microseconds
    std::vector<double> exposure_times;    // microseconds
    std::vector<std::uint64_t> sample_starts;  // index of the sample's first entry of `stab_times`
    std::vector<std::array<float, 4>> crop_areas;  // capture-area x, y, width, height

    // One entry per stabiliser sample. The times restart every frame, so neighbours are
    // compared modulo `frame_duration_us`. They are the IBIS times, or the lens times while
    // no IBIS sample has been seen.
    std::vector<std::int32_t> stab_times;  // microseconds within the frame
    std::vector<std::int32_t> ibis_x;
    std::vector<std::int32_t> ibis_y;
    std::vector<std::int32_t> ibis_z;
    std::vector<std::int32_t> ois_x;
    std::vector<std::int32_t> ois_y;

    // Values of the latest contributing sample.
    double gyro_frequency = 0.0;                                  // samples per second
    std::pair<std::uint32_t, std::uint32_t> pixel_pitch{0, 0};    // x, y
    std::pair<std::uint32_t, std::uint32_t> sensor_size{0, 0};    // width, height in pixels
    std::int32_t frame_duration_us = 0;

    friend bool operator==(const RawCameraStabData&, const RawCameraStabData&) = default;
};

}  // namespace vantorix_core::gyro_source
