#pragma once
// Sensor Record's CSV files: "Milliseconds" as the time, acceleration, angular rate in the
// bare columns "X", "Y", "Z" and magnetic field. "Timestamp" is not read. The sample's
// timestamp and duration stay in milliseconds; the readings' times are in seconds.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <vector>

namespace motilog::phone_apps::sensor_record {

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, ParseOptions options);

}  // namespace motilog::phone_apps::sensor_record
