#pragma once
// Sensor Logger's CSV exports: "SamplingTime" in seconds, then acceleration (m/s²), angular
// rate (rad/s) and, optionally, magnetic field (μT) along X, Y and Z.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <vector>

namespace motilog::phone_apps::sensor_logger {

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, ParseOptions options);

}  // namespace motilog::phone_apps::sensor_logger
