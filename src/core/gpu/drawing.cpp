#include "vantorix_core/gpu/drawing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorix_core::gpu {

namespace {

constexpr std::uint64_t kRowsPerScale = 720;
constexpr std::uint64_t kLengthMultiple = 16;
constexpr std::size_t kMaxRows = 4;

// Rounded half away from zero to 32 bits, saturating; a value that is not finite gives 0.
std::int64_t cell_index(float value) {
    if (!std::isfinite(value)) return 0;
    const float rounded = std::round(value);
    if (rounded >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (rounded < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace

DrawingBuffer DrawingBuffer::for_sizes(std::uint64_t width, std::uint64_t height, std::uint64_t output_width,
                                       std::uint64_t output_height) {
    DrawingBuffer buffer;
    buffer.width = width;
    buffer.height = height;
    buffer.output_width = output_width;
    buffer.output_height = output_height;
    buffer.scale = std::max<std::uint64_t>(height / kRowsPerScale, 1);
    const std::uint64_t cells = std::max(width, output_width) * std::max(height, output_height) / buffer.scale;
    buffer.data.assign((cells + kLengthMultiple - 1) / kLengthMultiple * kLengthMultiple, 0);
    return buffer;
}

void DrawingBuffer::put_pixel(std::int32_t x, std::int32_t y, std::uint8_t colour, std::uint8_t alpha, bool stage,
                              bool flip, std::size_t size) {
    if (scale == 0) return;
    const std::uint64_t s = scale;
    const std::uint64_t wc = std::max(width, output_width) / s;
    const std::uint64_t hc = std::max(height, output_height) / s;
    std::int64_t yy = y;
    if (flip) yy = static_cast<std::int64_t>(stage ? output_height : height) - yy;
    if (x < 0 || yy < 0) return;
    if (static_cast<std::uint64_t>(x) > wc * s || static_cast<std::uint64_t>(yy) > hc * s) return;

    const auto byte = static_cast<std::uint8_t>((colour << 3) | (alpha << 1) | (stage ? 1 : 0));
    const float offset = size >= 3 ? -static_cast<float>(size) / 2.0f : 0.0f;
    const float sf = static_cast<float>(s);
    const float wcf = static_cast<float>(wc);
    const std::size_t rows = std::min(size, kMaxRows);
    for (std::size_t i = 0; i < size; ++i) {
        const float column = std::floor(static_cast<float>(x) / sf + offset + static_cast<float>(i));
        for (std::size_t j = 0; j < rows; ++j) {
            const float row_start = std::floor(static_cast<float>(yy) / sf + offset + static_cast<float>(j)) * wcf;
            const std::int64_t index = cell_index(column + row_start);
            if (index >= 0 && static_cast<std::uint64_t>(index) < data.size()) {
                data[static_cast<std::size_t>(index)] = byte;
                dirty = true;
            }
        }
    }
}

}  // namespace vantorix_core::gpu
