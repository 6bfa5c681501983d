#pragma once
// WitMotion text logs, layout 2: fields split at runs of blanks and tabs, rows timed by
// their "Date" and "Time" columns.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <vector>

namespace motilog::witmotion::txt2 {

// `size` only sizes the text buffer.
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::uint64_t size, const ParseOptions& options);

}  // namespace motilog::witmotion::txt2
