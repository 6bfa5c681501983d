#pragma once
// 8-bit RGBA images in PNG files.
#include "vbase/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vantorix_tools {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel, no padding
};

// Images larger than this on either side are refused rather than allocated.
inline constexpr std::uint32_t kMaxImageSide = 16384;

// Any PNG, converted to 8-bit RGBA. The error names the file and what went wrong.
vbase::Result<Image, std::string> read_png(const std::string& path);
vbase::Result<void, std::string> write_png(const std::string& path, const Image& image);

}  // namespace vantorix_tools
