#pragma once
// Frames for the tests of the CPU undistortion: a source image (cpu_sampling_fixture.hpp),
// an output buffer pre-filled with canary bytes, and kernel parameters for a pinhole camera
// whose single matrix row maps output pixels straight onto input pixels.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "cpu_sampling_fixture.hpp"
#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"

namespace cpu_undistort_test {

using namespace cpu_sampling_test;
namespace gpu = vantorix_core::gpu;
using vantorix_core::DistortionModel;
using vantorix_core::stabilization::MatrixRow;
using vantorix_core::stabilization::RectI;
using vantorix_core::stabilization::Vec2f;
using cu::SamplingFamily;

inline constexpr std::uint8_t kCanary = 0xCD;

// The vector stages held to the scalar ones, each where the processor runs it: the AVX2
// stages alone, and the fastest (AVX-512 where the processor has it; machines without it
// skip those cases).
struct VectorIsa {
    const char* name;
    cu::RowPaths paths;
    bool (*available)();
};
inline const VectorIsa kVectorIsas[] = {
    {"AVX2", cu::RowPaths::Avx2, &cu::cpu_has_avx2},
    {"AVX512", cu::RowPaths::Fastest, &cu::cpu_has_avx512},
};
inline void PrintTo(const VectorIsa& isa, std::ostream* out) { *out << isa.name; }

// The full-scale value and the upper sample limit of each type, as the core sets them.
template <typename Pixel>
constexpr float max_value_of() {
    if constexpr (std::is_same_v<Pixel, cu::RGBA8>) return 255.0f;
    else if constexpr (std::is_same_v<Pixel, cu::RGBA16>) return 65535.0f;
    else return 1.0f;
}
template <typename Pixel>
constexpr float limit_of() {
    if constexpr (std::is_same_v<Pixel, cu::RGBA8> || std::is_same_v<Pixel, cu::RGBA16>) return max_value_of<Pixel>();
    else return std::numeric_limits<float>::max();
}

// Rows of `stride` bytes, every byte the canary until written. `cut` bytes come off the end,
// which leaves a last row shorter than the stride.
struct OutputBuffer {
    int width;
    int height;
    std::size_t pixel_size;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    OutputBuffer(int w, int h, std::size_t pixel, std::size_t padding = 0, std::size_t cut = 0)
        : width(w), height(h), pixel_size(pixel), stride(w * pixel + padding), bytes(stride * h - cut, kCanary) {}

    std::size_t offset(int x, int y) const { return std::size_t(y) * stride + std::size_t(x) * pixel_size; }
    template <typename Pixel>
    Float4 get(int x, int y) const {
        return cu::load_pixel<Pixel>(bytes.data() + offset(x, y));
    }
    // Whether the pixel's bytes all still hold the canary.
    bool untouched(int x, int y) const {
        for (std::size_t i = 0; i < pixel_size; ++i)
            if (bytes[offset(x, y) + i] != kCanary) return false;
        return true;
    }
};

inline MatrixRow identity_row() { return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}; }

// `count` rows of a camera with focal length f and centre (cx, cy), rolled by `roll` degrees
// in the first row and by `drift` degrees more over the rows: output pixel to ray.
inline std::vector<MatrixRow> rolled_rows(int count, double roll, double drift, double f, double cx, double cy) {
    std::vector<MatrixRow> rows;
    for (int r = 0; r < count; ++r) {
        const double angle = (roll + drift * r / count) * 3.14159265358979323846 / 180.0;
        const double c = std::cos(angle), s = std::sin(angle);
        rows.push_back({float(c / f), float(-s / f), float((-c * cx + s * cy) / f), float(s / f), float(c / f),
                        float((-s * cx - c * cy) / f), 0, 0, 1, 0, 0, 0, 0, 0});
    }
    return rows;
}

// Output = input size; pinhole (fisheye without coefficients) with f = 1 and c = 0, so the
// identity row maps pixel (x, y) onto source position (x, y).
template <typename Pixel>
KernelParams identity_params(const SourceImage<Pixel>& image) {
    KernelParams p = image.params(limit_of<Pixel>());
    p.output_width = image.width;
    p.output_height = image.height;
    p.output_stride = image.width * Pixel::kBytesPerPixel;
    p.output_rect = {0, 0, image.width, image.height};
    p.matrix_count = 1;
    p.f = {1.0f, 1.0f};
    p.c = {0.0f, 0.0f};
    p.fov = 1.0f;
    p.lens_correction_amount = 1.0f;
    p.light_refraction_coefficient = 1.0f;
    p.max_pixel_value = max_value_of<Pixel>();
    p.background = {0.25f, 0.5f, 0.75f, 1.0f};
    return p;
}

struct Extras {
    DistortionModel::Id lens = DistortionModel::OpenCVFisheye;
    std::optional<DistortionModel::Id> digital_lens;
    std::vector<float> mesh;
    cu::RowPaths paths = cu::RowPaths::Fastest;
};

template <typename Pixel, SamplingFamily Family>
bool render(const SourceImage<Pixel>& image, OutputBuffer& out, const KernelParams& params,
            std::span<const MatrixRow> rows, const Extras& extras = {}) {
    gpu::FrameBuffers buffers;
    // The record carries writable spans; the input is only read.
    auto& input = const_cast<std::vector<std::uint8_t>&>(image.bytes);
    buffers.input.size = {std::uint64_t(image.width), std::uint64_t(image.height), std::uint64_t(image.stride)};
    buffers.input.data = gpu::FrameBufferKind::Cpu{std::span<std::uint8_t>(input)};
    buffers.output.size = {std::uint64_t(out.width), std::uint64_t(out.height), std::uint64_t(out.stride)};
    buffers.output.data = gpu::FrameBufferKind::Cpu{std::span<std::uint8_t>(out.bytes)};
    if (extras.paths == cu::RowPaths::Fastest) {
        return cu::undistort_frame<Pixel, Family>(buffers, params, extras.lens, extras.digital_lens, rows, {},
                                                  extras.mesh);
    }
    return cu::undistort_frame_with<Pixel, Family>(extras.paths, buffers, params, extras.lens, extras.digital_lens,
                                                   rows, extras.mesh);
}

}  // namespace cpu_undistort_test
