#pragma once
// SenseFlow logs: recognised by the brand text at their head, read by the binary reader.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::senseflow {

// At least 13 bytes with "SenseFlow" starting at byte 0, 1, 2 or 3.
std::optional<SenseFlowInfo> detect_file(std::span<const std::uint8_t> buffer);

// The binary reader over the stream at its start. The share of `cancel` is held for the
// call and given up after it; the flag is never read.
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, CancelFlag cancel, ParseOptions options);

}  // namespace motilog::senseflow
