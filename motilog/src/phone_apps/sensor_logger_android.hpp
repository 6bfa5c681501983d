#pragma once
// Sensor Logger's Android recordings: a folder of one CSV file per sensor ("time" in
// nanoseconds, "x", "y", "z"). The opened file is read first, then the folder's other sensor
// files, all on one time origin. An uncalibrated file read after its calibrated twin takes
// the twin's place; read before it, both series stay, the calibrated one after.
#include "motilog/io.hpp"
#include "motilog/phone_apps/csv_frame.hpp"
#include "motilog/probe.hpp"

#include <string_view>
#include <vector>

namespace motilog::phone_apps::sensor_logger_android {

// Adds the rows of one sensor file to `state`, the sensor chosen by the file's name.
IoResult<void> read_sensor_file(std::string_view name, ByteSource& stream, FrameState& state);

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::string_view path,
                                                    ParseOptions options);

}  // namespace motilog::phone_apps::sensor_logger_android
