#pragma once
// WitMotion recordings: which of the five kinds a file is, and the reading of each.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::witmotion {

// From the probe's head-and-tail buffer: a packet log by its first two packets, a text
// layout by words anywhere in the buffer.
std::optional<WitMotionInfo> detect_file(std::span<const std::uint8_t> buffer);

// The reader of `layout` over the stream at its start. The share of `cancel` is held for
// the call and given up after it; the flag is never read.
IoResult<std::vector<TelemetrySample>> read_samples(WitmotionLayout layout, SeekableStream& stream, std::uint64_t size,
                                                    CancelFlag cancel, ParseOptions options);

}  // namespace motilog::witmotion
