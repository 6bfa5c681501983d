#pragma once
// The overlay drawing buffer: one byte per cell of a canvas that is `scale` times smaller
// than the output frame. A cell of 0 has nothing drawn; the engines blend the others over
// the frame when drawing is enabled in the kernel parameters.
#include <cstdint>
#include <vector>

namespace vantorix_core::gpu {

struct DrawingBuffer {
    std::vector<std::uint8_t> cells;  // width × height, row by row
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t scale = 0;  // output pixels per cell along each axis
    // Something was drawn since the overlay pass last cleared the buffer.
    bool has_content = false;

    // Writes one cell; a position outside the canvas is ignored.
    void put(std::uint64_t x, std::uint64_t y, std::uint8_t value) {
        if (x >= width || y >= height || y * width + x >= cells.size()) return;
        cells[y * width + x] = value;
        has_content = true;
    }
};

}  // namespace vantorix_core::gpu
