#pragma once
// The instance as the host keeps it with its project: the 16-bit header 1, the instance id,
// the fourteen `InstanceParams` fields and the persisted part of the base state, all
// little-endian, lengths and counts as u64, parameter ids as u32.
#include "vantorix_adobe/lib/instance.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_adobe {

inline constexpr std::uint16_t kSequenceDataHeader = 1;

// The serialised instance, without the header.
std::vector<std::uint8_t> encode_instance(std::uint64_t id, const InstanceParams& params,
                                          const std::optional<BaseInstance>& base);
std::size_t encoded_size(const InstanceParams& params, bool with_base);

struct DecodedInstance {
    std::uint64_t id = 0;
    InstanceParams params;
    std::optional<BaseInstance> base;
};
// Bytes that do not hold a whole instance fail with the field they break off in; bytes after
// it are ignored. Restored values are brought within their parameters' ranges.
vbase::Result<DecodedInstance, std::string> decode_instance(std::span<const std::uint8_t> bytes);

// The one warning for saved bytes that could not be read (`why`) and whose instance is replaced
// by the new instance `fresh`: a user's saved settings are never dropped without a word.
void log_unreadable_instance(std::span<const std::uint8_t> bytes, std::string_view why, std::uint64_t fresh);

struct Flattened {
    std::uint16_t header;
    std::vector<std::uint8_t> bytes;
};
// The live instance of `id`; a dead id is an internal failure ("Instance not found in static
// map").
Flattened flatten_instance(std::uint64_t id);

// The id of the instance the bytes (after the header) restore: the live one of their id, the
// stored one registered again, or a fresh one when they cannot be decoded (logged).
std::uint64_t unflatten_instance(std::span<const std::uint8_t> bytes);

}  // namespace vantorix_adobe
