/*
 * Reads binary black-box logs into one sample for each log whose header parses.
 */
#pragma once
#include "motilog/blackbox/mod.hpp"

namespace motilog::blackbox::binary {

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const tags_impl::ParseOptions& options,
                                                    std::string_view file);

}  // namespace motilog::blackbox::binary
