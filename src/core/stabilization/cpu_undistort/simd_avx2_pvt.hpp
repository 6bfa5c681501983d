#pragma once
// What the AVX2 stages share: the lane helpers (built for AVX2 wherever they are used, the
// rest of the library being built for the baseline) and the stages behind
// `vector_block_sampler`, each null where it does not serve the frame (no AVX2, margin mode, a
// layout it does not take).
#include <immintrin.h>

#include <cstdint>
#include <span>

#include "vantorix_core/stabilization/cpu_undistort/row_loop_pvt.hpp"

// Helpers are forced inline: a call would pass the vectors through memory.
#define VANTORIX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace vantorix_core::stabilization::cpu_undistort::avx2 {

// Bilinear RGBA8 in integers (simd_avx2.cpp).
BlockSampler rgba8_bilinear_sampler(const SampleFrame& frame);

VANTORIX_AVX2_INLINE __m256 splat(float v) { return _mm256_set1_ps(v); }

// The samplers' fixed point: std::round per lane (halves away from zero) as a whole number,
// for |x| < 2^31; beyond, and for NaN, INT32_MIN. x plus the largest float below a half, with
// x's sign, truncated: the sum reaches the next whole number away from zero exactly where x's
// fraction is a half or more (so for every float below 2^31, each checked).
VANTORIX_AVX2_INLINE __m256i round_half_away_to_int(__m256 x) {
    const __m256 almost_half = _mm256_or_ps(_mm256_and_ps(x, splat(-0.0f)), splat(0.49999997f));
    return _mm256_cvttps_epi32(_mm256_add_ps(x, almost_half));
}

// Lanes with low ≤ value ≤ high.
VANTORIX_AVX2_INLINE __m256i within(__m256i value, __m256i low, __m256i high) {
    return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(low, value), _mm256_cmpgt_epi32(value, high)),
                               _mm256_set1_epi32(-1));
}

// A hint to fetch the cache line `distance` bytes past `offset` into the source, where it is
// still inside it, into the cache level `Hint` names. The samplers ask for the source row
// below a group's footprints, which a later output row reads: the slanted walk across rows
// defeats the hardware's prefetch.
// (`Hint` is an int: g++ names the hints' type, clang does not.)
template <int Hint = _MM_HINT_T0>
inline void prefetch_below(std::span<const std::uint8_t> source, std::int64_t offset, std::int64_t distance) {
    const std::int64_t at = offset + distance;
    if (at < static_cast<std::int64_t>(source.size()))
        _mm_prefetch(reinterpret_cast<const char*>(source.data() + at), static_cast<decltype(_MM_HINT_T0)>(Hint));
}

}  // namespace vantorix_core::stabilization::cpu_undistort::avx2
