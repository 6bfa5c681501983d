/*
 * Converts between PNG files and tightly packed 8-bit RGBA pixels through libpng's simplified API.
 * Reading takes the header first, checks the size and only then allocates and decodes; writing
 * checks the buffer against the stated size before libpng opens the file. Failures come back as
 * text that starts with the path.
 */
#include "vantorix_tools/png_io.hpp"

#include <fmt/format.h>
#include <png.h>

#include <cstring>

namespace vantorix_tools {

namespace {

// Frees the reader's state on every path out.
struct PngImage {
    png_image image;
    PngImage() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

vbase::Result<Image, std::string> read_png(const std::string& path) {
    PngImage png;
    if (!png_image_begin_read_from_file(&png.image, path.c_str())) {
        return vbase::err(fmt::format("{}: {}", path, png.image.message));
    }
    if (png.image.width == 0 || png.image.height == 0 || png.image.width > kMaxImageSide ||
        png.image.height > kMaxImageSide) {
        return vbase::err(fmt::format("{}: image size {} x {} outside 1 to {}", path, png.image.width,
                                      png.image.height, kMaxImageSide));
    }
    png.image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = png.image.width;
    out.height = png.image.height;
    // PNG_IMAGE_SIZE depends on the format, so that must be set first: 640 x 360 in RGBA takes
    // 921600 bytes. At the side limit, 16384 x 16384 x 4 is 2^30, which still fits libpng's 32-bit
    // size arithmetic.
    out.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, out.rgba.data(), 0, nullptr)) {
        return vbase::err(fmt::format("{}: {}", path, png.image.message));
    }
    return out;
}

vbase::Result<void, std::string> write_png(const std::string& path, const Image& image) {
    // libpng gets a bare pointer and no length, so a short buffer would be read past its end.
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return vbase::err(fmt::format("{}: {} bytes for {} x {} pixels", path, image.rgba.size(), image.width, image.height));
    }
    PngImage png;
    png.image.width = image.width;
    png.image.height = image.height;
    png.image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png.image, path.c_str(), 0, image.rgba.data(), 0, nullptr)) {
        return vbase::err(fmt::format("{}: {}", path, png.image.message));
    }
    return {};
}

}  // namespace vantorix_tools
