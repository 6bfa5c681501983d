#pragma once
// OpenCamera Sensors' files beside a video: header-less CSV files "<stem>gyro.csv",
// "<stem>accel.csv" and "<stem>magnetic.csv" whose rows are x, y, z and a time stamp in
// nanoseconds. They lie in a folder named after the video or beside it.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace motilog::phone_apps::opencamera_sensors {

// The sensor files that belong to `path`, a video or one of its sensor files; empty when there
// are none or anything cannot be opened, read or listed.
std::vector<std::string> find_sensor_files(std::string_view path);

// Reads the files that `find_sensor_files` gives for `path`; the probe's stream is not used.
// Times are in seconds from the first non-zero time stamp.
IoResult<std::vector<TelemetrySample>> read_samples(std::string_view path, ParseOptions options);

}  // namespace motilog::phone_apps::opencamera_sensors
