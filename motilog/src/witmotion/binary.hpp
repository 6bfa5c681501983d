#pragma once
// WitMotion packet logs: the sensor's raw stream of 11-byte packets (0x55, type, eight
// little-endian payload bytes, checksum).
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace motilog::witmotion::binary {

// The eight payload bytes after a packet's two tag bytes, once the checksum byte after them
// matches (an error is logged and an InvalidData error returned when it does not).
IoResult<std::array<std::uint8_t, 8>> read_payload(ByteSource& reader, std::uint16_t tag);

// Never fails: a cut packet, a bad checksum or an unknown type is skipped. Times in seconds,
// quaternion times in milliseconds.
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options);

}  // namespace motilog::witmotion::binary
