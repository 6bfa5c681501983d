#pragma once
// GF Recorder's tables: "Time", the accelerometer "Xg", "Yg", "Zg" and "Pitch", "Roll", "Yaw"
// taken as the gyroscope's X, Y, Z in rad/s, in columns separated by runs of whitespace or by
// commas. Every whitespace run is first shrunk to its first byte (a line feed always stays),
// then the text is read as CSV with a blank as the delimiter when it holds "Time Xg Yg Zg".
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace motilog::phone_apps::gf_recorder {

// Whether the seven header words all stand within the first min(200, size - 1) bytes.
bool has_header(std::span<const std::uint8_t> buffer);

// The first `size` bytes of the stream with every whitespace run shrunk; fails when the stream
// ends before `size`.
IoResult<std::vector<std::uint8_t>> collapse_whitespace(ByteSource& stream, std::uint64_t size);

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    ParseOptions options);

}  // namespace motilog::phone_apps::gf_recorder
