#pragma once
// The clip-wide values of a Blackmagic clip: the QuickTime "meta" box with its "keys" and
// "ilst" children, read as one JSON object from key name to value. The box is found by a
// byte search in the file's first and last 4 MiB, so no box tree is needed.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "vbase/json.hpp"

#include <cstdint>
#include <span>

namespace motilog::blackmagic {

// Bytes read at each end of the file to find the box.
inline constexpr std::uint64_t kQuickTimeMetaWindow = 4ULL << 20;

// The items of the first "meta" that has "hdlr" 8 bytes after it, in file order (a repeated
// name keeps its first place and takes the later value). Sets `state.frame_readout_time`
// (milliseconds) from "sensor_area_captured"[1] × "sensor_line_time" ÷ 1000 when both are
// numbers; leaves the model alone. Fails with InvalidData when there is no such box, and
// with UnexpectedEof "failed to fill whole buffer" when a value is shorter than its type.
// The stream is left at its start.
IoResult<vbase::Json> read_quicktime_meta(BlackmagicState& state, SeekableStream& stream, std::uint64_t size);

// The same over bytes already read (the head and tail of a file, or any buffer).
IoResult<vbase::Json> parse_quicktime_meta(BlackmagicState& state, std::span<const std::uint8_t> buffer);

}  // namespace motilog::blackmagic
