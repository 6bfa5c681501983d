#pragma once
// The overlay drawing buffer: one byte per cell of a canvas `scale` times coarser than the
// larger of the input and output frames, row after row. A cell byte holds a colour index
// (bits 7-3), an alpha index (bits 2-1) and a stage (bit 0: 0 drawn over the input while it
// is sampled, 1 over the output); 0 means nothing drawn. The engines blend the cells in when
// drawing is enabled in the kernel parameters.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorix_core::gpu {

struct DrawingBuffer {
    std::vector<std::uint8_t> data;
    std::uint64_t width = 0;  // input frame
    std::uint64_t height = 0;
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::uint64_t scale = 0;  // cell edge in pixels, at least 1 once made
    // A marker byte was written; kept until the overlay pass clears it.
    bool dirty = false;

    // The buffer for these frame sizes: scale = max(height / 720, 1), whole; length =
    // max widths × max heights / scale, rounded up to a multiple of 16; all cells 0.
    static DrawingBuffer for_sizes(std::uint64_t width, std::uint64_t height, std::uint64_t output_width,
                                   std::uint64_t output_height);

    // One square marker of `size` cells across (at most 4 rows) around pixel (x, y); with
    // `flip`, y counts from the bottom of the frame of its stage. Positions outside the
    // frame, and cells past the buffer, are skipped.
    void put_pixel(std::int32_t x, std::int32_t y, std::uint8_t colour, std::uint8_t alpha, bool stage, bool flip,
                   std::size_t size);
};

}  // namespace vantorix_core::gpu
