#pragma once
// The four pixel types of a CPU frame. Each has four channels in the buffer's own order.
// Inside the undistortion a pixel is four 32-bit floats in its type's native scale (0..255,
// 0..65535, or the float value itself); only loading a source pixel and storing an output
// pixel convert.
#include <array>
#include <cstdint>
#include <cstring>

#include "vantorix_core/stabilization/cpu_undistort/half.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorix_core::stabilization::cpu_undistort {

namespace pixel_detail {

// Clamp to [0, max], then truncate toward zero; NaN gives 0. The integer stores truncate,
// they do not round (127.9 stores as 127).
template <typename Channel>
Channel clamp_truncate(float value, float max) {
    value = value > 0.0f ? value : 0.0f;  // NaN fails the test and becomes 0
    value = value < max ? value : max;
    return static_cast<Channel>(value);
}

}  // namespace pixel_detail

struct RGBA8 {
    using Channel = std::uint8_t;
    static constexpr std::int32_t kBytesPerPixel = 4;
    std::array<Channel, 4> channels{};

    Float4 to_float4() const {
#if defined(__SSE2__)
        // The four channels widened and converted together; the same values as one by one.
        std::int32_t packed;
        std::memcpy(&packed, channels.data(), sizeof(packed));
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero);
        Float4 out;
        _mm_storeu_ps(out.data(), _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
        return out;
#else
        return {float(channels[0]), float(channels[1]), float(channels[2]), float(channels[3])};
#endif
    }
    static RGBA8 from_float4(const Float4& v) {
        RGBA8 p;
        for (int i = 0; i < 4; ++i) p.channels[i] = pixel_detail::clamp_truncate<Channel>(v[i], 255.0f);
        return p;
    }
};

struct RGBA16 {
    using Channel = std::uint16_t;
    static constexpr std::int32_t kBytesPerPixel = 8;
    std::array<Channel, 4> channels{};

    Float4 to_float4() const {
#if defined(__SSE2__)
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(channels.data()));
        Float4 out;
        _mm_storeu_ps(out.data(), _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128())));
        return out;
#else
        return {float(channels[0]), float(channels[1]), float(channels[2]), float(channels[3])};
#endif
    }
    static RGBA16 from_float4(const Float4& v) {
        RGBA16 p;
        for (int i = 0; i < 4; ++i) p.channels[i] = pixel_detail::clamp_truncate<Channel>(v[i], 65535.0f);
        return p;
    }
};

// Channels are binary16 bit patterns.
struct RGBAf16 {
    using Channel = std::uint16_t;
    static constexpr std::int32_t kBytesPerPixel = 8;
    Half4 channels{};

    Float4 to_float4() const { return rgba_f16_to_f32(channels); }
    static RGBAf16 from_float4(const Float4& v) { return RGBAf16{rgba_f32_to_f16(v)}; }
};

struct RGBAf {
    using Channel = float;
    static constexpr std::int32_t kBytesPerPixel = 16;
    Float4 channels{};

    Float4 to_float4() const { return channels; }
    static RGBAf from_float4(const Float4& v) { return RGBAf{v}; }
};

static_assert(sizeof(RGBA8) == 4 && alignof(RGBA8) == 1);
static_assert(sizeof(RGBA16) == 8 && alignof(RGBA16) == 2);
static_assert(sizeof(RGBAf16) == 8 && alignof(RGBAf16) == 2);
static_assert(sizeof(RGBAf) == 16 && alignof(RGBAf) == 4);

// Buffer access through memcpy, so a misaligned host buffer is no undefined behaviour.
template <typename Pixel>
Float4 load_pixel(const std::uint8_t* bytes) {
    Pixel p;
    std::memcpy(&p, bytes, sizeof(Pixel));
    return p.to_float4();
}

template <typename Pixel>
void store_pixel(std::uint8_t* bytes, const Float4& value) {
    const Pixel p = Pixel::from_float4(value);
    std::memcpy(bytes, &p, sizeof(Pixel));
}

}  // namespace vantorix_core::stabilization::cpu_undistort
