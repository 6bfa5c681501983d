#pragma once
// The direction in which a rolling-shutter sensor reads out a frame. Its JSON form is the
// variant name as a string.
#include "vbase/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorix_core {

enum class ReadoutDirection : std::uint8_t {
    TopToBottom = 0,
    BottomToTop = 1,
    LeftToRight = 2,
    RightToLeft = 3,
};

inline constexpr std::array<ReadoutDirection, 4> kReadoutDirections = {
    ReadoutDirection::TopToBottom, ReadoutDirection::BottomToTop, ReadoutDirection::LeftToRight,
    ReadoutDirection::RightToLeft};

// LeftToRight and RightToLeft read columns rather than rows.
constexpr bool is_horizontal(ReadoutDirection direction) {
    return direction == ReadoutDirection::LeftToRight || direction == ReadoutDirection::RightToLeft;
}

constexpr std::string_view readout_direction_name(ReadoutDirection direction) {
    switch (direction) {
        case ReadoutDirection::TopToBottom: return "TopToBottom";
        case ReadoutDirection::BottomToTop: return "BottomToTop";
        case ReadoutDirection::LeftToRight: return "LeftToRight";
        case ReadoutDirection::RightToLeft: return "RightToLeft";
    }
    return {};
}

// Exact, case-sensitive match of a variant name.
constexpr std::optional<ReadoutDirection> readout_direction_from_name(std::string_view name) {
    for (const ReadoutDirection direction : kReadoutDirections) {
        if (readout_direction_name(direction) == name) return direction;
    }
    return std::nullopt;
}

// The JSON form: the variant name as a string.
inline vbase::Json to_json_value(ReadoutDirection direction) {
    return vbase::Json(std::string(readout_direction_name(direction)));
}

}  // namespace vantorix_core
