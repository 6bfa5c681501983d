#pragma once
// Sensor Logger's Android recordings: a folder of one CSV file per sensor ("time" in
// nanoseconds, "x", "y", "z"). The opened file is read first, then the folder's other sensor
// files, all on one time origin. Each sensor keeps one series: its uncalibrated file's once
// that is read, whether before or after the calibrated twin.
#include "motilog/io.hpp"
#include "motilog/phone_apps/csv_frame.hpp"
#include "motilog/probe.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace motilog::phone_apps::sensor_logger_android {

// The state of one folder's read: the shared lists, and the sensors (by `Sensor`) whose
// uncalibrated file has been read.
struct FolderState {
    FrameState frame;
    std::array<bool, 3> uncalibrated{};
};

// Adds the rows of one sensor file to `state`, the sensor chosen by the file's name. The rows
// of a calibrated file whose uncalibrated twin was read count only for the times.
IoResult<void> read_sensor_file(std::string_view name, ByteSource& stream, FolderState& state);

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::string_view path,
                                                    ParseOptions options);

}  // namespace motilog::phone_apps::sensor_logger_android
