#pragma once
// The ".rmd" sidecar of a RED clip: the user metadata elements the camera writes, picked out
// by their exact text, not by an XML parser.
#include <map>
#include <string>
#include <string_view>

namespace motilog::red {

// Key to value text ("lens" → "50mm T1.5", "frame_rate_override" → "23.976"); empty when
// the file cannot be read.
std::map<std::string, std::string> read_rmd_sidecar(std::string_view path);

// The same over the file's bytes.
std::map<std::string, std::string> parse_rmd_sidecar(std::string_view text);

}  // namespace motilog::red
