#pragma once
// Numeric conventions shared by every subsystem.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vbase {

inline constexpr double kDegToRad = 0.017453292519943295;  // π / 180
inline constexpr double kRadToDeg = 57.29577951308232;     // 180 / π

// Float to integer, toward zero, saturating at the limits of I; NaN gives 0. For an
// unsigned I this is "taken as unsigned": negative values give 0 as well.
template <typename I>
constexpr I saturating_cast(double value) {
    static_assert(std::is_integral_v<I>);
    using limits = std::numeric_limits<I>;
    if (std::isnan(value)) return 0;
    // 2^digits is exactly representable and is the first value beyond the range.
    const double above = std::ldexp(1.0, limits::digits);
    if (value >= above) return limits::max();
    if constexpr (std::is_signed_v<I>) {
        if (value <= -above) return limits::min();
    } else {
        if (value <= 0.0) return 0;
    }
    return static_cast<I>(value);
}

inline std::int64_t to_i64(double value) { return saturating_cast<std::int64_t>(value); }
inline std::int32_t to_i32(double value) { return saturating_cast<std::int32_t>(value); }
inline std::uint64_t to_u64(double value) { return saturating_cast<std::uint64_t>(value); }
inline std::uint32_t to_u32(double value) { return saturating_cast<std::uint32_t>(value); }

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double value) { return std::round(value); }

// A millisecond time as a signed microsecond key: t × 1000 truncated toward zero.
inline std::int64_t ms_to_key_truncated(double ms) { return to_i64(ms * 1000.0); }
// A millisecond time as a signed microsecond key: round(t × 1000).
inline std::int64_t ms_to_key_rounded(double ms) { return to_i64(round_half_away(ms * 1000.0)); }

// Minimum and maximum that ignore a NaN operand (NaN only when both are NaN).
inline double nan_min(double a, double b) { return std::fmin(a, b); }
inline double nan_max(double a, double b) { return std::fmax(a, b); }

}  // namespace vbase
