// AVX2 sampling stages of the separable kernels (bilinear, bicubic, Lanczos4) for the four
// pixel types, chosen per frame where the processor has AVX2 and F16C (detected at run time;
// the rest of the library is built for the baseline). Bilinear RGBA8 has its own integer
// stage (simd_avx2.cpp).
//
// Two output pixels share one register, one in each 128-bit half, their four channels side
// by side. Each half performs the scalar sampler's operations in its order (row sums from 0
// in tap order, then the column sum from 0 in row order, the upper limit, the colour-range
// remap, the store conversion), with no fused multiply-add, so the bytes are the scalar
// ones. The positions' fixed point is found eight at a time. Footprints that are not wholly
// inside the frame and the buffer, positions beyond ±2^24 and pixels without a position go
// through the scalar stage's own code.
#include <immintrin.h>

#include <cstring>

#include "vantorix_core/stabilization/cpu_undistort/simd_avx2_pvt.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"

#define VANTORIX_AVX2 __attribute__((target("avx2,f16c")))
// Its own helpers also convert halves.
#define VANTORIX_AVX2_F16C_INLINE __attribute__((target("avx2,f16c"), always_inline)) inline

namespace vantorix_core::stabilization::cpu_undistort {

namespace {

using avx2::prefetch_below;
using avx2::round_half_away_to_int;
using avx2::splat;
using avx2::within;

constexpr int kLanes = 8;

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(v, INT32_MIN), INT32_MAX));
}

// ---------------------------------------------------------------------------------------
// Two pixels per register: `a` in the low half, `b` in the high half.

template <typename Pixel>
VANTORIX_AVX2_F16C_INLINE __m256 load_two(const std::uint8_t* a, const std::uint8_t* b) {
    if constexpr (std::is_same_v<Pixel, RGBA8>) {
        std::int32_t pa, pb;
        std::memcpy(&pa, a, 4);
        std::memcpy(&pb, b, 4);
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(pa), _mm_cvtsi32_si128(pb))));
    } else if constexpr (std::is_same_v<Pixel, RGBAf>) {
        return _mm256_set_m128(_mm_loadu_ps(reinterpret_cast<const float*>(b)), _mm_loadu_ps(reinterpret_cast<const float*>(a)));
    } else {
        const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        if constexpr (std::is_same_v<Pixel, RGBA16>) return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(both));
        else return _mm256_cvtph_ps(both);  // exact, as rgba_f16_to_f32
    }
}

// The store conversion of Pixel::from_float4 for both halves; `b` may be null.
template <typename Pixel>
VANTORIX_AVX2_F16C_INLINE void store_two(__m256 v, std::uint8_t* a, std::uint8_t* b) {
    if constexpr (std::is_same_v<Pixel, RGBA8> || std::is_same_v<Pixel, RGBA16>) {
        constexpr float kMax = std::is_same_v<Pixel, RGBA8> ? 255.0f : 65535.0f;
        // value > 0 ? value : 0 (NaN gives 0), then value < max ? value : max, then truncate.
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), splat(kMax));
        const __m256i whole = _mm256_cvttps_epi32(clamped);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
        if constexpr (std::is_same_v<Pixel, RGBA8>) {
            const __m128i bytes = _mm_packus_epi16(words, words);
            const std::int32_t pa = _mm_cvtsi128_si32(bytes), pb = _mm_extract_epi32(bytes, 1);
            std::memcpy(a, &pa, 4);
            if (b != nullptr) std::memcpy(b, &pb, 4);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(a), words);
            if (b != nullptr) _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(words, words));
        }
    } else if constexpr (std::is_same_v<Pixel, RGBAf16>) {
        // Nearest, ties to even, as rgba_f32_to_f16.
        const __m128i halves = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a), halves);
        if (b != nullptr) _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(halves, halves));
    } else {
        _mm_storeu_ps(reinterpret_cast<float*>(a), _mm256_castps256_ps128(v));
        if (b != nullptr) _mm_storeu_ps(reinterpret_cast<float*>(b), _mm256_extractf128_ps(v, 1));
    }
}

// Weight k of each half's row, spread over its four channels.
template <int Taps>
struct TwoRows {
    __m256 w[Taps];
    VANTORIX_AVX2_F16C_INLINE TwoRows(const float* a, const float* b) {
        // Rows are read four weights at a time; the table runs on past the last row's end.
        for (int chunk = 0; chunk * 4 < Taps; ++chunk) {
            const __m256 both = _mm256_set_m128(_mm_loadu_ps(b + 4 * chunk), _mm_loadu_ps(a + 4 * chunk));
            for (int k = 0; k < 4 && chunk * 4 + k < Taps; ++k) w[chunk * 4 + k] = _mm256_permutevar_ps(both, _mm256_set1_epi32(k));
        }
    }
};

// The sample_input_at sum of a footprint wholly inside the frame, for two pixels whose
// footprints start at `a` and `b`.
template <typename Pixel, int Taps>
VANTORIX_AVX2_F16C_INLINE __m256 footprint_two(const std::uint8_t* a, const std::uint8_t* b, std::int64_t stride,
                                          const TwoRows<Taps>& cx, const TwoRows<Taps>& cy) {
    __m256 sum = _mm256_setzero_ps();
    for (int j = 0; j < Taps; ++j, a += stride, b += stride) {
        __m256 row = _mm256_setzero_ps();
        for (int k = 0; k < Taps; ++k) {
            const std::int64_t at = std::int64_t{k} * Pixel::kBytesPerPixel;
            row = _mm256_add_ps(row, _mm256_mul_ps(cx.w[k], load_two<Pixel>(a + at, b + at)));
        }
        sum = _mm256_add_ps(sum, _mm256_mul_ps(cy.w[j], row));
    }
    return sum;
}

// Where each lane of a group of eight stands.
struct GroupPlan {
    int fast_count = 0;
    int fast[kLanes];         // lanes sampled here, in order
    std::int64_t first[kLanes];  // byte offset of a fast lane's first tap
    alignas(32) std::int32_t tx[kLanes];
    alignas(32) std::int32_t ty[kLanes];
    int slow_bits = 0;     // mapped lanes for the scalar sampler
    int background_bits = 0;
};

template <typename Pixel, SamplingFamily Family>
VANTORIX_AVX2 void sample_block_taps(const SampleFrame& frame, const MappedBlock& block, std::uint8_t* row) {
    using Kernel = TapKernel<Family>;
    constexpr int kTaps = Kernel::kTaps;
    const KernelParams& params = *frame.params;
    const RectI& rect = params.source_rect;
    const std::int64_t stride = params.stride;
    const std::int64_t whole_rows = static_cast<std::int64_t>(frame.source.size()) / stride;
    const std::int64_t row_pixels = stride / Pixel::kBytesPerPixel;
    // Footprints whose first tap lies here are inside `source_rect` and inside whole rows of
    // the buffer.
    const __m256i first_x = _mm256_set1_epi32(clamp32(std::max<std::int64_t>(rect.x, 0)));
    const __m256i last_x = _mm256_set1_epi32(clamp32(std::min<std::int64_t>(std::int64_t{rect.x} + rect.w, row_pixels) - kTaps));
    const __m256i first_y = _mm256_set1_epi32(clamp32(std::max<std::int64_t>(rect.y, 0)));
    const __m256i last_y = _mm256_set1_epi32(clamp32(std::min<std::int64_t>(std::int64_t{rect.y} + rect.h, whole_rows) - kTaps));
    const __m256 offset = splat(static_cast<float>(Kernel::kOffset));
    const __m256 limit = splat(params.pixel_value_limit);
    const __m256 range_factor = splat(frame.range_factor);
    const __m256 range_offset = _mm256_setr_ps(16.0f, 16.0f, 0, 0, 16.0f, 16.0f, 0, 0);
    const __m256i lane_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const float* table = kInterpolationCoefficients.data() + Kernel::kTableOffset;
    const std::uint8_t* source = frame.source.data();

    Float4 background = frame.background;
    if (frame.fix_range) background = fix_colour_range(background, frame.range_factor);

    for (int i = 0; i < block.count; i += kLanes) {
        const __m256i present = _mm256_cmpgt_epi32(_mm256_set1_epi32(block.count - i), lane_index);
        const __m256i state = _mm256_and_si256(
            present, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block.state + i))));
        const __m256i mapped = _mm256_cmpeq_epi32(state, _mm256_set1_epi32(static_cast<int>(PixelState::Mapped)));
        const __m256i without = _mm256_cmpeq_epi32(state, _mm256_set1_epi32(static_cast<int>(PixelState::Background)));
        GroupPlan plan;
        plan.background_bits = _mm256_movemask_ps(_mm256_castsi256_ps(without));
        const int mapped_bits = _mm256_movemask_ps(_mm256_castsi256_ps(mapped));
        if (mapped_bits != 0) {
            const __m256 u = _mm256_load_ps(block.u + i);
            const __m256 v = _mm256_load_ps(block.v + i);
            const __m256 small = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(splat(-0.0f), u), splat(16777216.0f), _CMP_LT_OQ),
                                               _mm256_cmp_ps(_mm256_andnot_ps(splat(-0.0f), v), splat(16777216.0f), _CMP_LT_OQ));
            const __m256 usable = _mm256_and_ps(small, _mm256_castsi256_ps(mapped));
            // round((coordinate - offset) × 32), as fixed_point(); unusable lanes give 0.
            const __m256i sx = round_half_away_to_int(_mm256_mul_ps(_mm256_sub_ps(_mm256_and_ps(u, usable), offset), splat(32.0f)));
            const __m256i sy = round_half_away_to_int(_mm256_mul_ps(_mm256_sub_ps(_mm256_and_ps(v, usable), offset), splat(32.0f)));
            const __m256i wx = _mm256_srai_epi32(sx, kInterBits), wy = _mm256_srai_epi32(sy, kInterBits);
            const __m256i mask = _mm256_set1_epi32(kInterTabSize - 1);
            const __m256i fast = _mm256_and_si256(_mm256_castps_si256(usable),
                                                  _mm256_and_si256(within(wx, first_x, last_x), within(wy, first_y, last_y)));
            const int fast_bits = _mm256_movemask_ps(_mm256_castsi256_ps(fast));
            plan.slow_bits = mapped_bits & ~fast_bits;
            if (fast_bits != 0) {
                alignas(32) std::int32_t x_whole[kLanes], y_whole[kLanes];
                _mm256_store_si256(reinterpret_cast<__m256i*>(x_whole), wx);
                _mm256_store_si256(reinterpret_cast<__m256i*>(y_whole), wy);
                _mm256_store_si256(reinterpret_cast<__m256i*>(plan.tx), _mm256_and_si256(sx, mask));
                _mm256_store_si256(reinterpret_cast<__m256i*>(plan.ty), _mm256_and_si256(sy, mask));
                for (int lane = 0; lane < kLanes; ++lane) {
                    if ((fast_bits & (1 << lane)) == 0) continue;
                    plan.first[plan.fast_count] =
                        std::int64_t{y_whole[lane]} * stride + std::int64_t{x_whole[lane]} * Pixel::kBytesPerPixel;
                    plan.fast[plan.fast_count++] = lane;
                }
                // The next output row reads one source row below the footprints: ask for it
                // now, as the hardware does not follow the slanted walk across rows.
                prefetch_below(frame.source, plan.first[0], kTaps * stride);
                prefetch_below(frame.source, plan.first[plan.fast_count - 1] + (kTaps - 1) * Pixel::kBytesPerPixel, kTaps * stride);
            }
        }

        std::uint8_t* out = row + (block.x_first + i) * Pixel::kBytesPerPixel;
        for (int n = 0; n < plan.fast_count; n += 2) {
            // An odd last lane is paired with itself and stored once.
            const int m = n + 1 < plan.fast_count ? n + 1 : n;
            const int la = plan.fast[n], lb = plan.fast[m];
            const TwoRows<kTaps> cx(table + plan.tx[la] * kTaps, table + plan.tx[lb] * kTaps);
            const TwoRows<kTaps> cy(table + plan.ty[la] * kTaps, table + plan.ty[lb] * kTaps);
            __m256 value = footprint_two<Pixel, kTaps>(source + plan.first[n], source + plan.first[m], stride, cx, cy);
            value = _mm256_min_ps(value, limit);  // value < limit ? value : limit; NaN gives the limit
            if (frame.fix_range) {
                value = _mm256_mul_ps(value, range_factor);
                value = _mm256_blend_ps(value, _mm256_add_ps(value, range_offset), 0x33);
            }
            store_two<Pixel>(value, out + la * Pixel::kBytesPerPixel, m != n ? out + lb * Pixel::kBytesPerPixel : nullptr);
        }
        for (int lane = 0; lane < kLanes; ++lane) {
            const int bit = 1 << lane;
            if ((plan.background_bits & bit) != 0) {
                store_pixel<Pixel>(out + lane * Pixel::kBytesPerPixel, background);
            } else if ((plan.slow_bits & bit) != 0) {
                Float4 value = sample_input_at<Pixel, Family>({block.u[i + lane], block.v[i + lane]}, frame.source, params,
                                                              frame.background);
                if (frame.fix_range) value = fix_colour_range(value, frame.range_factor);
                store_pixel<Pixel>(out + lane * Pixel::kBytesPerPixel, value);
            }
        }
    }
}

}  // namespace

template <typename Pixel, SamplingFamily Family>
BlockSampler vector_block_sampler(const SampleFrame& frame, RowPaths paths) {
    if (paths == RowPaths::Scalar) return nullptr;
    if constexpr (Family == SamplingFamily::Ewa) {
        return nullptr;
    } else {
        if constexpr (std::is_same_v<Pixel, RGBA8> && Family == SamplingFamily::Bilinear) {
            if (BlockSampler integers = avx2::rgba8_bilinear_sampler(frame)) return integers;
        }
        if (!cpu_has_avx2() || !cpu_has_f16c() || frame.margin) return nullptr;
        if (frame.params->stride <= 0) return nullptr;
        return &sample_block_taps<Pixel, Family>;
    }
}

#define VANTORIX_VECTOR_SAMPLER(PIXEL)                                                              \
    template BlockSampler vector_block_sampler<PIXEL, SamplingFamily::Bilinear>(const SampleFrame&, RowPaths); \
    template BlockSampler vector_block_sampler<PIXEL, SamplingFamily::Bicubic>(const SampleFrame&, RowPaths);  \
    template BlockSampler vector_block_sampler<PIXEL, SamplingFamily::Lanczos4>(const SampleFrame&, RowPaths); \
    template BlockSampler vector_block_sampler<PIXEL, SamplingFamily::Ewa>(const SampleFrame&, RowPaths);
VANTORIX_VECTOR_SAMPLER(RGBA8)
VANTORIX_VECTOR_SAMPLER(RGBA16)
VANTORIX_VECTOR_SAMPLER(RGBAf16)
VANTORIX_VECTOR_SAMPLER(RGBAf)
#undef VANTORIX_VECTOR_SAMPLER

}  // namespace vantorix_core::stabilization::cpu_undistort
