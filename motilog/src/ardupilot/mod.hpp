#pragma once
// ArduPilot logs: DataFlash binary logs and their text dumps, recognised from the probe's
// buffer and read into one sample of gyroscope, accelerometer and orientation data.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog::ardupilot {

// ".bin" for a binary log that starts with the FMT record describing FMT, ".log" for a text
// dump holding FMT, PARM and VSTB lines; nothing else.
std::optional<std::string> detect_file(std::span<const std::uint8_t> buffer);

// By the log kind; any other kind fails with InvalidData. The text dump carries no
// quaternions.
IoResult<std::vector<TelemetrySample>> read_samples(const std::optional<std::string>& log_kind, SeekableStream& stream,
                                                    std::uint64_t size, const ProgressCallback& progress,
                                                    const CancelFlag& cancel, const ParseOptions& options);

}  // namespace motilog::ardupilot
