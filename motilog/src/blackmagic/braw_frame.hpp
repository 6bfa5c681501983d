#pragma once
// The metadata block that leads every frame of a Blackmagic RAW clip: "bmdf" and items of
// lens and exposure values, read as one JSON object.
#include "motilog/io.hpp"
#include "vbase/json.hpp"

#include <cstdint>
#include <span>

namespace motilog::blackmagic {

// The items of the block at the start of `bytes`, by their names ("sensor_rate",
// "focal_length", …) in file order; unknown tags are passed over. A block size below 8 gives
// no items; one beyond the bytes given is cut to them. Fails with InvalidData when there is
// no "bmdf" at offset 4 or a text is not UTF-8, and with UnexpectedEof "failed to fill
// whole buffer" when a number is cut.
IoResult<vbase::Json> read_braw_frame_metadata(std::span<const std::uint8_t> bytes);

}  // namespace motilog::blackmagic
