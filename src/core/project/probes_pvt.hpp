#pragma once
// The motion-data probe on a parsed "gyro_source" whose embedded record the caller has
// decoded already, so that the import decodes a large record once and not twice.
#include "motilog/imu_data.hpp"
#include "vbase/json.hpp"

#include <vector>

namespace vantorix_core::project::detail {

// `embedded_has_data`: whether "file_metadata" decoded to a record with samples or
// orientations. `compact_samples`: the compact "raw_imu" decoded already, or null to
// decode it here.
bool gyro_source_has_data(const vbase::Json& gyro_source, bool embedded_has_data,
                          const std::vector<motilog::IMUData>* compact_samples = nullptr);

}  // namespace vantorix_core::project::detail
