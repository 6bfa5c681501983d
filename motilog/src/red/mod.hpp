#pragma once
// RED clips: the R3D segment files of one clip and its ".rmd" sidecar, found from any file
// of the clip (or a movie file of the same stem beside it), in reading order.
#include "motilog/probe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motilog {
struct DetectInput;
struct ReadInput;
}  // namespace motilog

namespace motilog::red {

// An ".r3d" file (any file, with `no_sidecar_files`) by its own "RED2" at bytes 4 to 7; any
// other by an R3D file of its stem beside it. The answer holds the clip's files.
std::optional<RedClipInfo> detect_file(std::span<const std::uint8_t> buffer, std::string_view path,
                                       bool no_sidecar_files);

// The segments sharing the file name up to its last "_" (letter case counting), and the
// sidecar of that stem (in any letter case), in natural order; the file itself when its
// name ends in "r3d" and no such file is found.
std::vector<std::string> read_clip_segments(std::string_view path);

std::optional<RedClipInfo> detect_for_probe(const DetectInput& in);
IoResult<std::vector<TelemetrySample>> read_for_probe(RedClipInfo& info, const ReadInput& in);

}  // namespace motilog::red
