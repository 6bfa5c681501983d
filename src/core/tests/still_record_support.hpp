#pragma once
// A file metadata record of a camera that does not move, as a loader would have made it.
#include "vantorix_core/gyro_source/file_metadata.hpp"

#include <string>

namespace still_record_support {

// `seconds` of samples every `step_ms`: no rotation, gravity along z.
inline vantorix_core::TelemetryFileMetadata still_record(std::string source, double seconds = 1.0, int step_ms = 1) {
    vantorix_core::TelemetryFileMetadata md;
    md.detected_source = std::move(source);
    md.additional_data = vbase::Json::object();
    for (int i = 0; i <= int(seconds * 1000); i += step_ms)
        md.raw_imu.push_back({.timestamp_ms = double(i), .gyro = motilog::Vector3d{0, 0, 0},
                              .accl = motilog::Vector3d{0, 0, 9.81}, .magn = std::nullopt});
    return md;
}

}  // namespace still_record_support
