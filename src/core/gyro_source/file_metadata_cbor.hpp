#pragma once
// The file metadata record as one CBOR map keyed by field names, in declaration order.
//
// Writing gives fixed bytes: every field's key is written, absent optionals as null, maps
// keyed by timestamp in ascending order, floats in their shortest exact width (32-bit fields
// widened first). Reading accepts what any careful producer may write (any float width, any
// integer head, definite or indefinite lengths, tags, byte strings in place of number arrays,
// entries in any order, unknown keys) and rejects everything else with a precise message.
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vantorix_core/util/cbor.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace vantorix_core::gyro_source {

// Appends the record's map to `out`; nothing is written before or after it.
void encode_file_metadata_cbor(const TelemetryFileMetadata& record, std::vector<std::uint8_t>& out);

// Reads one record map from the start of `bytes`; bytes after its end are not looked at.
// Keys and variant names longer than 4096 bytes are refused, as are more than 256 arrays and
// maps open at once. `memory_budget` bounds the storage of the decoded record.
vbase::Result<TelemetryFileMetadata, util::CborError> decode_file_metadata_cbor(
    std::span<const std::uint8_t> bytes, std::size_t memory_budget = std::numeric_limits<std::size_t>::max());

}  // namespace vantorix_core::gyro_source
