#pragma once
// WitMotion text logs, layout 1: tab-separated records under a header of at least four
// names, each row timed by its "ChipTime".
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <vector>

namespace motilog::witmotion::txt {

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options);

}  // namespace motilog::witmotion::txt
