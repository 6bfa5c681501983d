#pragma once
// The lens profile of a DJI clip, made from its clip metadata, in the JSON form of the
// profile reader; and the compact text of the DJI JSON tags.
#include "vbase/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace motilog::dji {

// `width` and `height` in pixels, `focal_length` in pixels of that frame; the coefficients
// in stored order. A non-finite number is written as null. It does not fail.
vbase::Json build_lens_profile(std::optional<double> frame_readout_time, const std::optional<std::string>& model,
                               std::uint32_t width, std::uint32_t height, double focal_length,
                               std::span<const float> coefficients);

// The height that "output_dimension" gives a frame: a 4:3 frame (width / height × 100
// truncated to 133) gets the height of a 16:9 frame of its width; any other keeps its own.
std::uint32_t output_height(std::uint32_t width, std::uint32_t height);

// Compact JSON: no white space, keys in stored order, floats in the shortest round-trip
// form with at least one fractional digit, non-finite numbers as null.
std::string format_json_value(const vbase::Json& value);

}  // namespace motilog::dji
