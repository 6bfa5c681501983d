#pragma once
// ESP logs: after the magic "EspLog0", records of block settings, range-coded gyroscope
// blocks, raw accelerometer samples, stretch durations, time offsets and the IMU
// orientation. The probe recognises them by the magic alone.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <vector>

namespace motilog::esplog {

// One sample with the gyroscope (deg/s) and accelerometer (g) readings of every timed
// stretch. Damage ends the reading with a warning and keeps what was timed; a log without
// a timed gyroscope sample fails with "Could not decode any samples in this log file".
// `size` only scales the progress reported.
IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

}  // namespace motilog::esplog
