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
// for |x| < 2^31. Rounded to nearest on the magnitude, where a half that went down to even
// goes up instead; the sign then comes back (x = ±0 gives 0).
VANTORIX_AVX2_INLINE __m256i round_half_away_to_int(__m256 x) {
    const __m256 magnitude = _mm256_andnot_ps(splat(-0.0f), x);
    const __m256 nearest = _mm256_round_ps(magnitude, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // All-ones (-1) where the magnitude lies a half above `nearest`; the difference is exact.
    const __m256i half_up = _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(magnitude, nearest), splat(0.5f), _CMP_EQ_OQ));
    return _mm256_sign_epi32(_mm256_sub_epi32(_mm256_cvttps_epi32(nearest), half_up), _mm256_castps_si256(x));
}

// Lanes with low ≤ value ≤ high.
VANTORIX_AVX2_INLINE __m256i within(__m256i value, __m256i low, __m256i high) {
    return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(low, value), _mm256_cmpgt_epi32(value, high)),
                               _mm256_set1_epi32(-1));
}

// A hint to fetch the cache line `distance` bytes past `offset` into the source, where it is
// still inside it. The samplers ask for the source row below a group's footprints, which the
// next output row reads: the slanted walk across rows defeats the hardware's prefetch.
inline void prefetch_below(std::span<const std::uint8_t> source, std::int64_t offset, std::int64_t distance) {
    const std::int64_t at = offset + distance;
    if (at < static_cast<std::int64_t>(source.size())) _mm_prefetch(reinterpret_cast<const char*>(source.data() + at), _MM_HINT_T0);
}

}  // namespace vantorix_core::stabilization::cpu_undistort::avx2
