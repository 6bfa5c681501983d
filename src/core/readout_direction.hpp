#pragma once
// The direction in which a rolling-shutter sensor reads out a frame.
#include <cstdint>

namespace vantorix_core {

enum class ReadoutDirection : std::uint8_t {
    TopToBottom = 0,
    BottomToTop = 1,
    LeftToRight = 2,
    RightToLeft = 3,
};

// LeftToRight and RightToLeft read columns rather than rows.
constexpr bool is_horizontal(ReadoutDirection direction) {
    return direction == ReadoutDirection::LeftToRight || direction == ReadoutDirection::RightToLeft;
}

}  // namespace vantorix_core
