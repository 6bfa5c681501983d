#pragma once
// Blackmagic RAW clips: detection by the maker's clip metadata, and the reading of one clip
// sample (the clip metadata, the sensor crop, the frame rate and every IMU reading of the
// clip's metadata tracks) followed by one sample per video frame (the frame's metadata block
// and its focal length).
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog {
struct ReadInput;
}

namespace motilog::blackmagic {

// A fresh state when the buffer holds both "Blackmagic Design" and "braw_codec_bitrate".
std::optional<BlackmagicState> detect_file(std::span<const std::uint8_t> buffer);

// The clip sample first, then the frames. Sets the state's model (the camera type without
// its "Blackmagic " prefix) and frame readout time. An unreadable clip metadata box or frame
// pass only leaves their tags out; the reading fails when the IMU pass cannot read the box
// tree, a time or an entry.
IoResult<std::vector<TelemetrySample>> read_samples(BlackmagicState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

IoResult<std::vector<TelemetrySample>> read_for_probe(BlackmagicState& state, const ReadInput& in);

}  // namespace motilog::blackmagic
