#pragma once
// Sampling of the input frame at a source position with the separable kernels (bilinear,
// bicubic, Lanczos4). Weights come from the shared 1/32-pixel table; taps outside
// `source_rect` take the background colour, weighted like the others.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "vantorix_core/stabilization/cpu_undistort/coefficients.hpp"
#include "vantorix_core/stabilization/cpu_undistort/pixel_types.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

// The sampling families of the CPU path; the four EWA kinds share one family and differ
// only in the filter coefficients of the kernel parameters.
enum class SamplingFamily : std::uint8_t { Bilinear, Bicubic, Lanczos4, Ewa };

constexpr SamplingFamily sampling_family(InterpolationKind kind) {
    switch (kind) {
        case InterpolationKind::Bilinear: return SamplingFamily::Bilinear;
        case InterpolationKind::Bicubic: return SamplingFamily::Bicubic;
        case InterpolationKind::Lanczos4: return SamplingFamily::Lanczos4;
        default: return SamplingFamily::Ewa;
    }
}

// A source position that is not finite is no position at all: it samples as the
// background, exactly like a pixel that the mapping cannot place.
inline bool is_source_position(Vec2f position) { return std::isfinite(position.x) && std::isfinite(position.y); }

// Nearest 32-bit integer, halves away from zero, saturating at the limits; NaN gives 0.
inline std::int32_t round_half_away_i32(float value) {
    if (!(value > -2147483648.0f)) return std::isnan(value) ? 0 : INT32_MIN;
    if (value >= 2147483648.0f) return INT32_MAX;
    auto whole = static_cast<std::int32_t>(value);  // toward zero
    // Exact: below 2^23 the fraction is representable, above it every float is whole.
    const float fraction = value - static_cast<float>(whole);
    if (fraction >= 0.5f) ++whole;
    else if (fraction <= -0.5f) --whole;
    return whole;
}

// Upper limit of a sampled channel; a NaN channel becomes the limit. There is no lower
// limit: the overshoot of the bicubic and Lanczos4 weights below 0 is kept.
inline float limit_channel(float value, float limit) { return value < limit ? value : limit; }

template <SamplingFamily Family>
struct TapKernel;
template <>
struct TapKernel<SamplingFamily::Bilinear> {
    static constexpr int kTaps = 2;
    static constexpr int kOffset = 0;  // first tap: the pixel at or before the position
    static constexpr std::size_t kTableOffset = kBilinearTableOffset;
};
template <>
struct TapKernel<SamplingFamily::Bicubic> {
    static constexpr int kTaps = 4;
    static constexpr int kOffset = 1;
    static constexpr std::size_t kTableOffset = kBicubicTableOffset;
};
template <>
struct TapKernel<SamplingFamily::Lanczos4> {
    static constexpr int kTaps = 8;
    static constexpr int kOffset = 3;
    static constexpr std::size_t kTableOffset = kLanczos4TableOffset;
};

// The whole part of a coordinate in pixels and its weight row (the fraction in 1/32 steps),
// after the kernel's offset: round((coordinate - offset) × 32), then shift and mask.
struct FixedPoint {
    std::int32_t whole = 0;
    std::int32_t row = 0;
};
inline FixedPoint fixed_point(float coordinate, int offset) {
    const std::int32_t scaled = round_half_away_i32((coordinate - static_cast<float>(offset)) * float(kInterTabSize));
    return {scaled >> kInterBits, scaled & (kInterTabSize - 1)};  // arithmetic shift: floor
}

namespace sampling_detail {

// Pixels that belong to the frame: inside `source_rect` (64-bit bounds, so no extreme rect
// overflows) and wholly inside the buffer. Anything else reads as the background.
struct SourceWindow {
    std::int64_t x0, x1, y0, y1;  // half-open rect bounds
    std::int64_t stride;
    std::int64_t size;
    std::span<const std::uint8_t> bytes;

    SourceWindow(std::span<const std::uint8_t> source, const KernelParams& params)
        : x0(params.source_rect.x),
          x1(std::int64_t{params.source_rect.x} + params.source_rect.w),
          y0(params.source_rect.y),
          y1(std::int64_t{params.source_rect.y} + params.source_rect.h),
          stride(params.stride),
          size(static_cast<std::int64_t>(source.size())),
          bytes(source) {}

    bool row_inside(std::int64_t row) const { return row >= y0 && row < y1; }
    bool column_inside(std::int64_t column) const { return column >= x0 && column < x1; }

    // Byte offset of a pixel inside the rect, or -1 when the buffer does not hold it.
    template <typename Pixel>
    std::int64_t offset(std::int64_t row, std::int64_t column) const {
        const std::int64_t at = row * stride + column * Pixel::kBytesPerPixel;
        return (at >= 0 && at <= size - static_cast<std::int64_t>(sizeof(Pixel))) ? at : -1;
    }

    template <typename Pixel>
    Float4 pixel_or(std::int64_t row, std::int64_t column, const Float4& background) const {
        if (!row_inside(row) || !column_inside(column)) return background;
        const std::int64_t at = offset<Pixel>(row, column);
        return at < 0 ? background : load_pixel<Pixel>(bytes.data() + at);
    }

    // Whether an n × n footprint lies wholly inside the rect and the buffer.
    template <typename Pixel>
    bool holds_square(std::int64_t row, std::int64_t column, int n) const {
        if (row < y0 || row + n > y1 || column < x0 || column + n > x1) return false;
        const std::int64_t first_row = row * stride;
        const std::int64_t last_row = (row + n - 1) * stride;
        const std::int64_t low = std::min(first_row, last_row) + column * Pixel::kBytesPerPixel;
        const std::int64_t high = std::max(first_row, last_row) + (column + n - 1) * Pixel::kBytesPerPixel;
        return low >= 0 && high <= size - static_cast<std::int64_t>(sizeof(Pixel));
    }
};

inline void add_weighted(Float4& sum, float weight, const Float4& value) {
    for (int i = 0; i < 4; ++i) sum[i] += weight * value[i];
}

}  // namespace sampling_detail

// Samples the input at a position in source-buffer pixels. `background` is the frame's
// background colour in the pixel type's scale. The pixel step is the type's size, which the
// frame entry has checked against `bytes_per_pixel`.
template <typename Pixel, SamplingFamily Family>
    requires(Family != SamplingFamily::Ewa)
Float4 sample_input_at(Vec2f position, std::span<const std::uint8_t> source, const KernelParams& params,
                       const Float4& background) {
    using Kernel = TapKernel<Family>;
    constexpr int kTaps = Kernel::kTaps;
    if (!is_source_position(position)) return background;

    const FixedPoint fx = fixed_point(position.x, Kernel::kOffset);
    const FixedPoint fy = fixed_point(position.y, Kernel::kOffset);
    const float* cx = &kInterpolationCoefficients[Kernel::kTableOffset + std::size_t(fx.row) * kTaps];
    const float* cy = &kInterpolationCoefficients[Kernel::kTableOffset + std::size_t(fy.row) * kTaps];

    const sampling_detail::SourceWindow window(source, params);
    Float4 sum{0.0f, 0.0f, 0.0f, 0.0f};
    if (window.holds_square<Pixel>(fy.whole, fx.whole, kTaps)) {
        const std::uint8_t* row_bytes = source.data() + std::int64_t{fy.whole} * window.stride +
                                        std::int64_t{fx.whole} * Pixel::kBytesPerPixel;
        for (int j = 0; j < kTaps; ++j, row_bytes += window.stride) {
            Float4 row_value{0.0f, 0.0f, 0.0f, 0.0f};
            for (int k = 0; k < kTaps; ++k) {
                sampling_detail::add_weighted(row_value, cx[k], load_pixel<Pixel>(row_bytes + k * Pixel::kBytesPerPixel));
            }
            sampling_detail::add_weighted(sum, cy[j], row_value);
        }
    } else {
        for (int j = 0; j < kTaps; ++j) {
            const std::int64_t row = std::int64_t{fy.whole} + j;
            Float4 row_value = background;  // a row outside the rect is the background
            if (window.row_inside(row)) {
                row_value = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int k = 0; k < kTaps; ++k) {
                    sampling_detail::add_weighted(row_value, cx[k],
                                                  window.pixel_or<Pixel>(row, std::int64_t{fx.whole} + k, background));
                }
            }
            sampling_detail::add_weighted(sum, cy[j], row_value);
        }
    }
    for (int i = 0; i < 4; ++i) sum[i] = limit_channel(sum[i], params.pixel_value_limit);
    return sum;
}

}  // namespace vantorix_core::stabilization::cpu_undistort
