#pragma once
// The motion-data probe on a parsed "gyro_source" whose embedded record the caller has
// decoded already, so that the import decodes a large record once and not twice.
#include "vbase/json.hpp"

namespace vantorix_core::project::detail {

// `embedded_has_data`: whether "file_metadata" decoded to a record with samples or
// orientations.
bool gyro_source_has_data(const vbase::Json& gyro_source, bool embedded_has_data);

}  // namespace vantorix_core::project::detail
