#pragma once
// Per-frame timing and in-camera stabiliser samples of Sony real-time metadata, read one
// telemetry sample at a time while a file loads.
#include "motilog/probe.hpp"
#include "motilog/tags_impl/tags.hpp"
#include "vantorix_core/gyro_source/sony/raw_camera_stab_data.hpp"

#include <optional>

namespace vantorix_core::gyro_source::sony {

struct FrameTimeOffset {
    double frequency = 0.0;  // gyro samples per second
    double offset_ms = 0.0;  // on the gyro time line, scaled by imu_rate / frequency
};

// Where one frame lies on the gyro time line. `readout_ms` counts only when `readout_known`.
// Nothing when the Imager or Gyroscope values are missing, the gyro frequency is 0, or the
// offset would not be a finite number. A time-offset scale of 0 counts as absent (1,000,000).
std::optional<FrameTimeOffset> frame_time_offset(bool readout_known, double readout_ms,
                                                 const motilog::TelemetryInput& input,
                                                 const motilog::tags_impl::GroupedTags& tags, double imu_rate);

// Appends one sample's stabiliser entries and imager geometry to the file's collection. A
// sample without the Imager values or the gyro frequency, or with IBIS positions but no IBIS
// angles, adds nothing. IBIS positions and angles pair by index up to the shorter list.
void collect_camera_stab_data(RawCameraStabData& collected, const motilog::tags_impl::GroupedTags& tags,
                              double fps);

}  // namespace vantorix_core::gyro_source::sony
