#pragma once
// Cooke /i lens data in its binary form: lens headers, temporal lens states, raw inertial
// samples and Zeiss extended data, each record a JSON object named by "RecordType".
#include "vbase/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::cooke::bin {

// The records in their order, or none when the input is shorter than 3 bytes, holds no
// record, or holds a record this decoder refuses (that refusal is logged with a dump).
std::optional<std::vector<vbase::Json>> parse_cooke_records(std::span<const std::uint8_t> bytes);

// One "rt.temporal.lens.general" record at the start of `cursor`, which is advanced past what
// it used and a following end marker; none when fewer than 36 bytes remain.
std::optional<vbase::Json> parse_temporal_lens_general(std::span<const std::uint8_t>& cursor);

}  // namespace motilog::cooke::bin
