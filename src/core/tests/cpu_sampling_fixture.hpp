#pragma once
// A small source frame for the sampler tests: pixels of one type in a byte buffer that is
// exactly as long as the frame needs, so any read beyond it shows under the sanitizers.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "vantorix_core/stabilization/cpu_undistort/pixel_types.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace cpu_sampling_test {

namespace cu = vantorix_core::stabilization::cpu_undistort;
using cu::Float4;
using vantorix_core::stabilization::KernelParams;

template <typename Pixel>
struct SourceImage {
    int width;
    int height;
    std::int32_t stride;
    std::vector<std::uint8_t> bytes;

    // `padding` bytes of row padding, filled with 0xEE so that a read of them stands out.
    SourceImage(int w, int h, int padding = 0)
        : width(w),
          height(h),
          stride(w * Pixel::kBytesPerPixel + padding),
          bytes(std::size_t(stride) * h, 0xEE) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, {0, 0, 0, 0});
    }

    void set(int x, int y, const Float4& value) {
        cu::store_pixel<Pixel>(bytes.data() + std::size_t(y) * stride + std::size_t(x) * Pixel::kBytesPerPixel, value);
    }
    Float4 get(int x, int y) const {
        return cu::load_pixel<Pixel>(bytes.data() + std::size_t(y) * stride + std::size_t(x) * Pixel::kBytesPerPixel);
    }
    template <typename Fn>
    void fill(Fn&& fn) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) set(x, y, fn(x, y));
    }

    std::span<const std::uint8_t> span() const { return bytes; }

    // The whole buffer is the frame; no upper limit unless one is given.
    KernelParams params(float limit = std::numeric_limits<float>::max()) const {
        KernelParams p;
        p.width = width;
        p.height = height;
        p.stride = stride;
        p.bytes_per_pixel = Pixel::kBytesPerPixel;
        p.pix_element_count = 4;
        p.source_rect = {0, 0, width, height};
        p.pixel_value_limit = limit;
        return p;
    }
};

inline Float4 splat(float v) { return {v, v, v, v}; }

}  // namespace cpu_sampling_test
