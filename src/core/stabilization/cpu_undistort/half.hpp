#pragma once
// IEEE 754 binary16 conversions of four channels at a time. The processor's F16C
// instructions are used where it has them (detected once, at run time); elsewhere a
// software conversion that gives the same bits, NaN payloads included.
#include <array>
#include <cstdint>

namespace vantorix_core::stabilization::cpu_undistort {

using Half4 = std::array<std::uint16_t, 4>;  // binary16 bit patterns
using Float4 = std::array<float, 4>;

// Exact widening.
Float4 rgba_f16_to_f32(const Half4& halves);
// Round to nearest, ties to even. No clamp: magnitudes beyond the half range become
// infinity of the same sign; NaN stays NaN.
Half4 rgba_f32_to_f16(const Float4& values);

// Single values, software only.
float f16_to_f32(std::uint16_t half);
std::uint16_t f32_to_f16(float value);

bool cpu_has_f16c();

// The two implementations behind the dispatching functions, for the tests that hold them
// to the same bits. The F16C ones may only be called when cpu_has_f16c() is true.
namespace half_impl {
Float4 rgba_f16_to_f32_software(const Half4& halves);
Half4 rgba_f32_to_f16_software(const Float4& values);
Float4 rgba_f16_to_f32_f16c(const Half4& halves);
Half4 rgba_f32_to_f16_f16c(const Float4& values);
}  // namespace half_impl

}  // namespace vantorix_core::stabilization::cpu_undistort
