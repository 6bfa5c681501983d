/*
 * Reads a CSV black-box export into a single sample, ending the row loop once `cancel` is set.
 */
#pragma once
#include "motilog/blackbox/mod.hpp"

namespace motilog::blackbox::csv {

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const std::atomic<bool>& cancel,
                                                    const tags_impl::ParseOptions& options, std::string_view file);

}  // namespace motilog::blackbox::csv
