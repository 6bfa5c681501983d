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
#include <string_view>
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
// tree, a time or an entry inside the file. A clip cut short keeps the IMU entries wholly
// inside it, with one warning. IMU readings of one track that share a time are spread up to
// the next time (the last ones to the track's end); where nothing gives them a span, a
// warning names `path`.
IoResult<std::vector<TelemetrySample>> read_samples(BlackmagicState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options, std::string_view path = {});

IoResult<std::vector<TelemetrySample>> read_for_probe(BlackmagicState& state, const ReadInput& in);

}  // namespace motilog::blackmagic
