#pragma once
// The gyroscope app's CSV files: "Time" in seconds and "Rotation Rate (X)", "(Y)", "(Z)" in
// rad/s; only gyroscope tags.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <vector>

namespace motilog::phone_apps::gyro {

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, ParseOptions options);

}  // namespace motilog::phone_apps::gyro
