#pragma once
// WitMotion text logs, layout 4: like layout 3 under "Chip Time()", with unit names that
// GB2312 headers spell in their own bytes.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <vector>

namespace motilog::witmotion::txt4 {

// `size` only sizes the text buffer.
IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::uint64_t size, const ParseOptions& options);

}  // namespace motilog::witmotion::txt4
