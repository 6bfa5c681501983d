#pragma once
// The MPEG-4 descriptor chain of an esds box and the AudioSpecificConfig inside it.
#include "isoboxer/records.hpp"

#include <span>

namespace isoboxer {

// Descriptors nest as deep as the file says; deeper than this fails with
// InvalidData(EsdsBadDescriptor) instead of exhausting the stack.
inline constexpr int kMaxDescriptorDepth = 16;

// Walks `data` (an esds payload after its version and flags) into `esds`; fields set before a
// failure stay set. codec_esds is left alone.
Result<void> read_descriptors(std::span<const std::uint8_t> data, ES_Descriptor& esds);

}  // namespace isoboxer
