#pragma once
// The reading of a whole RED clip: every file of its list, the R3D segments atom by atom
// (the clip header's metadata items, one sample per frame atom, the custom text and the
// camera's motion records) and the sidecar's user metadata, merged into one summary sample
// that leads the frame samples.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <vector>

namespace motilog::red {

// Atoms take their declared size rounded up to a multiple of this.
inline constexpr std::uint64_t kAtomAlignment = 4096;
// Segment files are read through a buffer of this size; of a frame atom beyond it, only the
// bytes up to its item block and the block are read.
inline constexpr std::size_t kSegmentBuffer = 131072;

// Opens each file of `info.files` itself; updates `info.model` and `info.frame_rate`. Fails
// when a segment cannot be opened or an atom cannot be read whole.
IoResult<std::vector<TelemetrySample>> read_samples(RedClipInfo& info, const ProgressCallback& progress,
                                                    const CancelFlag& cancel, const ParseOptions& options);

}  // namespace motilog::red
