#pragma once
// The desktop application's own IMU log: a first line naming the format, key-value header
// rows, a column header row, then rows of time, gyroscope, accelerometer and magnetometer.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace motilog::vantorix {

// Recognises the log by its first line and answers the camera named in the header pairs of
// the buffer's first 500 bytes.
std::optional<DesktopImuLogInfo> detect_file(std::span<const std::uint8_t> buffer);

// One sample with the three sensor lists, their units, scales and orientation, the lens
// profile and every header pair. Fails only with "Serialize error". Rows whose readings lack a
// value that is a number are left out, with one warning that names `file`.
IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const CancelFlag& cancel,
                                                    const ParseOptions& options, std::string_view file = {});

}  // namespace motilog::vantorix
