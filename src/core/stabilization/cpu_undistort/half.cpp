#include "vantorix_core/stabilization/cpu_undistort/half.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <bit>

namespace vantorix_core::stabilization::cpu_undistort {

float f16_to_f32(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    const std::uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) {
        // Zero or subnormal: mantissa × 2^-24, exact in single precision.
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return sign != 0 ? -magnitude : magnitude;
    }
    if (exponent == 0x1F) {
        if (mantissa == 0) return std::bit_cast<float>(sign | 0x7F800000u);
        // NaN: the payload moves to the top of the wider mantissa and the result is quiet,
        // as the hardware conversion does it.
        return std::bit_cast<float>(sign | 0x7FC00000u | (mantissa << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + (127 - 15)) << 23) | (mantissa << 13));
}

std::uint16_t f32_to_f16(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

    if (magnitude >= 0x7F800000u) {
        if (magnitude == 0x7F800000u) return sign | 0x7C00u;
        // NaN: quiet, with the top payload bits kept.
        return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x3FFu));
    }
    // From 65520 on (halfway between the largest half and 2^16) the result is infinity.
    if (magnitude >= 0x477FF000u) return sign | 0x7C00u;

    const std::uint32_t exponent = magnitude >> 23;
    if (exponent >= 113) {
        // Normal half: drop 13 mantissa bits with round to nearest even. A carry out of the
        // mantissa correctly steps the exponent up.
        std::uint32_t half = ((exponent - (127 - 15)) << 10) | ((magnitude >> 13) & 0x3FFu);
        const std::uint32_t rest = magnitude & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    // Subnormal half (or zero): round(value × 2^24). With the implicit bit the value is
    // mantissa × 2^(exponent - 150), so the shift is 126 - exponent.
    if (exponent < 102) return sign;  // below 2^-25: rounds to zero
    const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
    const std::uint32_t shift = 126 - exponent;  // 14 .. 24
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;  // may reach 2^-14, still right
    return static_cast<std::uint16_t>(sign | half);
}

namespace half_impl {

Float4 rgba_f16_to_f32_software(const Half4& halves) {
    return {f16_to_f32(halves[0]), f16_to_f32(halves[1]), f16_to_f32(halves[2]), f16_to_f32(halves[3])};
}

Half4 rgba_f32_to_f16_software(const Float4& values) {
    return {f32_to_f16(values[0]), f32_to_f16(values[1]), f32_to_f16(values[2]), f32_to_f16(values[3])};
}

__attribute__((target("f16c"))) Float4 rgba_f16_to_f32_f16c(const Half4& halves) {
    const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(halves.data()));
    Float4 out;
    _mm_storeu_ps(out.data(), _mm_cvtph_ps(packed));
    return out;
}

__attribute__((target("f16c"))) Half4 rgba_f32_to_f16_f16c(const Float4& values) {
    // The rounding mode comes from the immediate (nearest even), not from MXCSR.
    const __m128i packed = _mm_cvtps_ph(_mm_loadu_ps(values.data()), _MM_FROUND_TO_NEAREST_INT);
    Half4 out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data()), packed);
    return out;
}

}  // namespace half_impl

bool cpu_has_f16c() {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
        constexpr unsigned kOsXsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29;
        if ((ecx & (kOsXsave | kAvx | kF16c)) != (kOsXsave | kAvx | kF16c)) return false;
        // The instructions are VEX-encoded: the system must also save the vector state.
        unsigned xcr0_low = 0, xcr0_high = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        return (xcr0_low & 0x6u) == 0x6u;
    }();
    return has;
}

namespace {

using WidenFn = Float4 (*)(const Half4&);
using NarrowFn = Half4 (*)(const Float4&);

WidenFn widen_fn() {
    static const WidenFn fn = cpu_has_f16c() ? half_impl::rgba_f16_to_f32_f16c : half_impl::rgba_f16_to_f32_software;
    return fn;
}

NarrowFn narrow_fn() {
    static const NarrowFn fn = cpu_has_f16c() ? half_impl::rgba_f32_to_f16_f16c : half_impl::rgba_f32_to_f16_software;
    return fn;
}

}  // namespace

Float4 rgba_f16_to_f32(const Half4& halves) { return widen_fn()(halves); }

Half4 rgba_f32_to_f16(const Float4& values) { return narrow_fn()(values); }

}  // namespace vantorix_core::stabilization::cpu_undistort
