#pragma once
// Kandao motion-sensor files (".bin"): keyed records found in consecutive 17-byte windows,
// each a key ending in "=" and a little-endian payload whose length follows from its own
// fields. A device-id record opens a sample; gyroscope, accelerometer, magnetometer and
// exposure entries accumulate into it.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::kandao {

// A match (no model) when the buffer holds both "KANDAO_IMU_DATA" and "GYROACC", anywhere.
std::optional<KandaoInfo> detect_file(std::span<const std::uint8_t> buffer);

// One sample per device-id record, each with ten tags (device id, the three sensor lists in
// g, deg/s and raw counts, their units and axis orientation); an empty list when the stream
// has no device-id record that reads as a number. Fails with the first read or move that the
// stream cannot serve, a record cut short by its end included; nothing gathered is returned.
IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

}  // namespace motilog::kandao
