#pragma once
// WitMotion text logs, layout 3: fields split at single tabs, rows timed by "time" with
// the milliseconds after a colon.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <vector>

namespace motilog::witmotion::txt3 {

// `size` only sizes the text buffer.
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::uint64_t size, const ParseOptions& options);

}  // namespace motilog::witmotion::txt3
