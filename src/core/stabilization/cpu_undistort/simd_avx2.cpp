// AVX2 stages of the row loop, eight pixels at a time, chosen per frame where the processor
// has AVX2 and FMA (detected at run time; the rest of the library is built for the baseline).
//
// Mapping: the common frame, with the lens models "opencv_fisheye", "opencv_standard",
// "poly3" and "poly5", no digital lens, no partial lens correction, no light refraction, no
// mesh or focal-plane data and rows without extra terms. Every step performs the scalar
// mapping's floating-point operations in the same order, so the positions are the same bits,
// with one stated exception: the fisheye's arctangent is a polynomial of its own, within 4
// units in the last place of the library's (3e-7 relative), which moves a position by well
// under 1e-3 pixel. The projection, the lens models and the finishing steps are written once
// for both vector widths (simd_lanes_pvt.hpp); this file gives them its eight-lane operations.
// Where the processor has AVX-512 too, the sixteen-lane mapping stage of simd_avx512.cpp
// stands in for this one on the same frames. With a matrix per line, the row loop runs the
// line finder (simd_lanes_pvt.hpp) ahead of each row, and the mapping stage takes each pixel's
// line from it instead of mapping the pixel twice.
//
// Sampling: bilinear RGBA8 outside margin mode (the other samplers: simd_avx2_samplers.cpp). Footprints wholly inside the frame and the
// buffer are sampled eight at a time: in integers, which give the very bytes of the scalar
// float sums, or, with the colour-range remap, in floats in the scalar sampler's order. Every
// other pixel goes through the scalar sampler itself. The bytes are the same.
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vantorix_core/stabilization/cpu_undistort/simd_avx2_pvt.hpp"
#include "vantorix_core/stabilization/cpu_undistort/simd_avx512_pvt.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"
#include "vantorix_core/stabilization/distortion_models/opencv_standard.hpp"

#define VANTORIX_LANES_ISA "avx2,fma"
#include "vantorix_core/stabilization/cpu_undistort/simd_lanes_pvt.hpp"

// This file's stages take FMA too, only where asked for: the build does not contract products
// and sums by itself, so that the mapping keeps the scalar one's roundings.
#define VANTORIX_AVX2 __attribute__((target("avx2,fma")))
#undef VANTORIX_AVX2_INLINE
#define VANTORIX_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace vantorix_core::stabilization::cpu_undistort {

bool cpu_has_avx2() {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
        // The AVX2 stages also take FMA, which every processor with AVX2 has.
        constexpr unsigned kFma = 1u << 12, kOsXsave = 1u << 27, kAvx = 1u << 28;
        if ((ecx & (kFma | kOsXsave | kAvx)) != (kFma | kOsXsave | kAvx)) return false;
        unsigned xcr0_low = 0, xcr0_high = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        if ((xcr0_low & 0x6u) != 0x6u) return false;  // the system saves the vector state
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        return (ebx & (1u << 5)) != 0;
    }();
    return has;
}

namespace {

using avx2::prefetch_below;
using avx2::round_half_away_to_int;
using avx2::splat;
using avx2::within;

using DM = DistortionModel;

constexpr int kLanes = 8;
static_assert(static_cast<int>(PixelState::Outside) == 0 && static_cast<int>(PixelState::Background) == 1 &&
              static_cast<int>(PixelState::Mapped) == 2);

// ---------------------------------------------------------------------------------------
// Mapping

struct Lanes {
    __m256 x, y;
};

// This stage's lane operations, for the formulas written once over the lanes' width
// (simd_lanes_pvt.hpp). A mask is a vector of all-ones or zero lanes.
struct LaneOps {
    using F = __m256;
    using I = __m256i;
    using Mask = __m256;
    using Pair = Lanes;
    static constexpr int kLanes = cpu_undistort::kLanes;
    VANTORIX_AVX2_INLINE static F iota() { return _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7); }
    VANTORIX_AVX2_INLINE static F splat(float v) { return _mm256_set1_ps(v); }
    VANTORIX_AVX2_INLINE static F zero() { return _mm256_setzero_ps(); }
    VANTORIX_AVX2_INLINE static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    VANTORIX_AVX2_INLINE static F add(F a, F b) { return _mm256_add_ps(a, b); }
    VANTORIX_AVX2_INLINE static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    VANTORIX_AVX2_INLINE static F div(F a, F b) { return _mm256_div_ps(a, b); }
    VANTORIX_AVX2_INLINE static F sqrt(F a) { return _mm256_sqrt_ps(a); }
    // a > b ? a : b and a < b ? a : b: b where either is NaN.
    VANTORIX_AVX2_INLINE static F max(F a, F b) { return _mm256_max_ps(a, b); }
    VANTORIX_AVX2_INLINE static F min(F a, F b) { return _mm256_min_ps(a, b); }
    VANTORIX_AVX2_INLINE static F truncate(F a) { return _mm256_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    VANTORIX_AVX2_INLINE static F reciprocal_estimate(F a) { return _mm256_rcp_ps(a); }
    // Ordered comparisons (NaN compares false), and its negation for `not_greater`.
    VANTORIX_AVX2_INLINE static Mask equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    VANTORIX_AVX2_INLINE static Mask greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    VANTORIX_AVX2_INLINE static Mask greater_equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    VANTORIX_AVX2_INLINE static Mask less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    VANTORIX_AVX2_INLINE static Mask less_equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    VANTORIX_AVX2_INLINE static Mask not_greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
    VANTORIX_AVX2_INLINE static Mask both(Mask a, Mask b) { return _mm256_and_ps(a, b); }
    // Lanes where a and b are both finite: a - a and b - b are 0 then, NaN otherwise.
    VANTORIX_AVX2_INLINE static Mask both_finite(F a, F b) {
        return _mm256_cmp_ps(_mm256_add_ps(_mm256_sub_ps(a, a), _mm256_sub_ps(b, b)), _mm256_setzero_ps(), _CMP_EQ_OQ);
    }
    // in_output_area per lane and axis: v ≥ 0 and trunc(v) below the limit, trunc saturating.
    VANTORIX_AVX2_INLINE static Mask below(F v, I limit) {
        const __m256 in_range = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ),
                                              _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_LT_OQ));
        return _mm256_and_ps(in_range, _mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, _mm256_cvttps_epi32(v))));
    }
    // `if_true` where `mask` holds, else `if_false`.
    VANTORIX_AVX2_INLINE static F select(Mask mask, F if_true, F if_false) { return _mm256_blendv_ps(if_false, if_true, mask); }
    // a + b (a - b) where `mask` holds, else `otherwise`.
    VANTORIX_AVX2_INLINE static F add_where(Mask mask, F otherwise, F a, F b) { return select(mask, add(a, b), otherwise); }
    VANTORIX_AVX2_INLINE static F sub_where(Mask mask, F otherwise, F a, F b) { return select(mask, sub(a, b), otherwise); }
    VANTORIX_AVX2_INLINE static I splat_int(std::int32_t v) { return _mm256_set1_epi32(v); }
    VANTORIX_AVX2_INLINE static I zero_int() { return _mm256_setzero_si256(); }
    VANTORIX_AVX2_INLINE static I truncate_to_int(F a) { return _mm256_cvttps_epi32(a); }
    VANTORIX_AVX2_INLINE static I min_int(I a, I b) { return _mm256_min_epi32(a, b); }
    VANTORIX_AVX2_INLINE static I max_int(I a, I b) { return _mm256_max_epi32(a, b); }
    VANTORIX_AVX2_INLINE static I select_int(Mask mask, I if_true, I if_false) {
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(if_false), _mm256_castsi256_ps(if_true), mask));
    }
};

using VectorMapping = vector_lanes::VectorMapping<LaneOps>;
using ProjectedLanes = vector_lanes::ProjectedLanes<LaneOps>;
using MappedLanes = vector_lanes::MappedLanes<LaneOps>;

// A matrix row whose nine entries are the same for every lane.
struct SharedRow {
    const float* m;
    VANTORIX_AVX2_INLINE __m256 at(int i) const { return _mm256_broadcast_ss(m + i); }
};

// A matrix row per lane.
struct GatheredRow {
    __m256 m[9];
    VANTORIX_AVX2_INLINE __m256 at(int i) const { return m[i]; }
};

VANTORIX_AVX2_INLINE GatheredRow gather_rows(const float* matrices, __m256i rows) {
    const __m256i base = _mm256_mullo_epi32(rows, _mm256_set1_epi32(static_cast<int>(kMatrixRowFloats)));
    GatheredRow m;
    for (int i = 0; i < 9; ++i) m.m[i] = _mm256_i32gather_ps(matrices, _mm256_add_epi32(base, _mm256_set1_epi32(i)), 4);
    return m;
}

// Lanes that read one of `Rows` neighbouring rows from `lower` on: lane l reads row `lower`
// + j where the masks up to `past[j - 1]` hold it. Neighbouring pixels read a few lines at
// most, whose entries are broadcast and blended for less than a gather costs.
template <int Rows>
struct NeighbourRows {
    const float* lower;
    __m256 past[Rows - 1];  // past[j - 1]: lanes whose row is `lower` + j or further
    VANTORIX_AVX2_INLINE __m256 at(int i) const {
        __m256 entry = _mm256_broadcast_ss(lower + i);
        for (int j = 1; j < Rows; ++j) entry = _mm256_blendv_ps(entry, _mm256_broadcast_ss(lower + j * kMatrixRowFloats + i), past[j - 1]);
        return entry;
    }
};

template <int Rows>
VANTORIX_AVX2_INLINE NeighbourRows<Rows> neighbour_rows(const float* lower, __m256i row, std::int32_t low_row) {
    NeighbourRows<Rows> rows{lower, {}};
    for (int j = 1; j < Rows; ++j) rows.past[j - 1] = _mm256_castsi256_ps(_mm256_cmpgt_epi32(row, _mm256_set1_epi32(low_row + j - 1)));
    return rows;
}

using RowLanes = vector_lanes::RowLanes<LaneOps, SharedRow>;
using LocatedLanes = vector_lanes::LocatedLanes<LaneOps>;

// The lowest and the highest of eight rows.
VANTORIX_AVX2_INLINE std::int32_t lowest_of(__m256i row) {
    __m256i low = _mm256_min_epi32(row, _mm256_shuffle_epi32(row, _MM_SHUFFLE(2, 3, 0, 1)));
    low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_cvtsi256_si32(_mm256_min_epi32(low, _mm256_permute2x128_si256(low, low, 1)));
}
VANTORIX_AVX2_INLINE std::int32_t highest_of(__m256i row) {
    __m256i high = _mm256_max_epi32(row, _mm256_shuffle_epi32(row, _MM_SHUFFLE(2, 3, 0, 1)));
    high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm256_cvtsi256_si32(_mm256_max_epi32(high, _mm256_permute2x128_si256(high, high, 1)));
}

// Rows up to which a group's rows are blended rather than gathered.
constexpr int kMostNeighbourRows = 4;

// A located group projected through its lanes' rows into `g`: one shared row broadcast (less
// work than the blend, which more than pays for the branch on whether a line edge crosses the
// group), two to four neighbouring ones blended, or a gathered row per lane.
VANTORIX_AVX2_INLINE void project_located(const RowLanes& lanes, const LocatedLanes& located, ProjectedLanes& g) {
    using vector_lanes::project;
    const VectorMapping& vm = *lanes.vm;
    const MappingFrame& frame = *vm.frame;
    const Lanes& p = located.p;
    if (frame.matrix_count <= 1) return project<LaneOps>(p, lanes.first, vm, g);
    const __m256i row = located.row;
    const bool known = located.row_span >= 0;
    const std::int32_t low_row = known ? located.lowest_row : lowest_of(row);
    const std::int32_t span = known ? located.row_span : highest_of(row) - low_row;
    const float* low_matrix = vm.matrices + static_cast<std::size_t>(low_row) * kMatrixRowFloats;
    static_assert(kMostNeighbourRows == 4);
    switch (span) {
        case 0: return project<LaneOps>(p, SharedRow{low_matrix}, vm, g);
        case 1: return project<LaneOps>(p, neighbour_rows<2>(low_matrix, row, low_row), vm, g);
        case 2: return project<LaneOps>(p, neighbour_rows<3>(low_matrix, row, low_row), vm, g);
        case 3: return project<LaneOps>(p, neighbour_rows<4>(low_matrix, row, low_row), vm, g);
        default: return project<LaneOps>(p, gather_rows(vm.matrices, row), vm, g);
    }
}

VANTORIX_AVX2_INLINE void store_lanes(const MappedLanes& m, MappedBlock& block, int i) {
    _mm256_store_ps(block.u + i, m.uv.x);
    _mm256_store_ps(block.v + i, m.uv.y);
    // Outside 0, Background 1, Mapped 2, as bytes.
    const __m256i state = _mm256_and_si256(_mm256_castps_si256(m.inside),
                                           _mm256_sub_epi32(_mm256_set1_epi32(1), _mm256_castps_si256(m.ok)));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(state), _mm256_extracti128_si256(state, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(block.state + i), _mm_packus_epi16(words, words));
}

// ---------------------------------------------------------------------------------------
// The mapping stage's block and the lines ahead of a row (simd_lanes_pvt.hpp)

// For each eight-bit mask, the lanes that are set, in order, one byte each: a compress of
// eight lanes is one permutation.
constexpr std::array<std::uint64_t, 256> kCompressLanes = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t packed = 0;
        int count = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((mask & (1u << lane)) != 0) packed |= std::uint64_t{lane} << (8 * count++);
        }
        table[mask] = packed;
    }
    return table;
}();

// The stage's own steps, for the mapping of a block and the line finder.
struct StageOps : LaneOps {
    using SharedRow = cpu_undistort::SharedRow;

    VANTORIX_AVX2_INLINE static I load_rows(const std::int32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    VANTORIX_AVX2_INLINE static void project_located(const RowLanes& lanes, const LocatedLanes& located, ProjectedLanes& g) {
        cpu_undistort::project_located(lanes, located, g);
    }
    VANTORIX_AVX2_INLINE static void store_lanes(const MappedLanes& m, MappedBlock& block, int i) { cpu_undistort::store_lanes(m, block, i); }

    // a b + c and c - a b, each rounded once.
    VANTORIX_AVX2_INLINE static F multiply_add(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    VANTORIX_AVX2_INLINE static F subtract_product(F c, F a, F b) { return _mm256_fnmadd_ps(a, b, c); }
    VANTORIX_AVX2_INLINE static F load(const float* at) { return _mm256_loadu_ps(at); }
    VANTORIX_AVX2_INLINE static void store(float* at, F v) { _mm256_storeu_ps(at, v); }
    VANTORIX_AVX2_INLINE static F magnitude(F v) { return _mm256_andnot_ps(splat(-0.0f), v); }
    // The larger of a and b, NaN where either is.
    VANTORIX_AVX2_INLINE static F widest(F a, F b) { return _mm256_blendv_ps(_mm256_max_ps(a, b), a, _mm256_cmp_ps(a, a, _CMP_UNORD_Q)); }
    VANTORIX_AVX2_INLINE static F round_to_nearest(F v) { return _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    VANTORIX_AVX2_INLINE static I column_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    VANTORIX_AVX2_INLINE static I add_int(I a, I b) { return _mm256_add_epi32(a, b); }
    VANTORIX_AVX2_INLINE static F to_float(I v) { return _mm256_cvtepi32_ps(v); }
    // The whole `nearest` kept to [0, highest] (NaN gives 0).
    VANTORIX_AVX2_INLINE static I nearest_rows(F nearest, I highest) {
        return _mm256_max_epi32(_mm256_min_epi32(_mm256_cvttps_epi32(nearest), highest), _mm256_setzero_si256());
    }
    VANTORIX_AVX2_INLINE static void store_rows(std::int32_t* at, I rows) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), rows); }
    VANTORIX_AVX2_INLINE static void store_aligned_rows(std::int32_t* at, I rows) { _mm256_store_si256(reinterpret_cast<__m256i*>(at), rows); }
    // The lowest of a group's rows and the span to the highest, side by side, from all its lanes.
    VANTORIX_AVX2_INLINE static void store_group_bounds(std::int32_t* at, I rows) {
        const std::int32_t low = lowest_of(rows);
        at[0] = low;
        at[1] = highest_of(rows) - low;
    }
    // The lowest of each group's rows and the span to the highest, side by side, from its
    // first and last lanes (a segment's two groups: the rows run monotonically across each).
    VANTORIX_AVX2_INLINE static void store_bounds(std::int32_t* at, const I (&rows)[2]) {
        // (first, last) of the first group, then of the second.
        const __m128i ends = _mm256_castsi256_si128(
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(rows[0], _mm256_setr_epi32(0, 7, 0, 0, 0, 0, 0, 0)),
                               _mm256_permutevar8x32_epi32(rows[1], _mm256_setr_epi32(0, 0, 0, 7, 0, 0, 0, 0)), 0b1100));
        const __m128i other_end = _mm_shuffle_epi32(ends, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i lowest = _mm_min_epi32(ends, other_end);
        const __m128i span = _mm_abs_epi32(_mm_sub_epi32(ends, other_end));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_blend_epi32(lowest, span, 0b1010));
    }
    // The lanes where `sure` does not hold, a bit each.
    VANTORIX_AVX2_INLINE static unsigned unsure_lanes(Mask sure) { return ~static_cast<unsigned>(_mm256_movemask_ps(sure)) & 0xFFu; }
    // The `columns` of the `lanes` (a bit each), stored from `at` on; their count.
    VANTORIX_AVX2_INLINE static int list_lanes(std::int32_t* at, unsigned lanes, I columns) {
        const __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCompressLanes[lanes])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permutevar8x32_epi32(columns, order));
        return __builtin_popcount(lanes);
    }
    // The first `count` of the columns from `at` on (`lanes`: the lanes' numbers).
    VANTORIX_AVX2_INLINE static I load_first(const std::int32_t* at, int count, I lanes) {
        return _mm256_maskload_epi32(at, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes));
    }
};

template <DM::Id Lens>
VANTORIX_AVX2 void map_block_avx2(const MappingFrame& frame, MappedBlock& block, UndistortStats*) {
    vector_lanes::map_block<Lens, LaneOps, StageOps>(frame, block);
}

template <DM::Id Lens>
VANTORIX_AVX2 void find_lines_avx2(const MappingFrame& frame, std::int64_t y, std::int64_t pixels, RowLines& out) {
    vector_lanes::find_lines<Lens, StageOps>(frame, y, pixels, out);
}

bool rows_without_extra_terms(std::span<const MatrixRow> rows) {
    for (const MatrixRow& row : rows) {
        for (std::size_t i = matrix_slot::kShiftSubtractX; i <= matrix_slot::kShiftAddY; ++i)
            if (row[i] != 0.0f) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Sampling: bilinear RGBA8

// The bilinear weights are whole multiples of 1/32, which the table holds exactly; the
// gathers compute them instead of loading them. Checked once against the table.
bool bilinear_weights_are_thirty_seconds() {
    static const bool exact = [] {
        for (int t = 0; t < kInterTabSize; ++t) {
            if (kInterpolationCoefficients[kBilinearTableOffset + 2 * std::size_t(t)] != float(32 - t) * 0.03125f ||
                kInterpolationCoefficients[kBilinearTableOffset + 2 * std::size_t(t) + 1] != float(t) * 0.03125f)
                return false;
        }
        return true;
    }();
    return exact;
}

// The fixed-point position of sample_input_at: round(u × 32) halves away from zero, then the
// whole pixel (arithmetic shift) and the weight row. Below 2^26 pixels nothing saturates.
VANTORIX_AVX2_INLINE __m256i fixed_point(__m256 u) { return round_half_away_to_int(_mm256_mul_ps(u, splat(32.0f))); }

// Channel c of packed RGBA8 lanes, as floats.
VANTORIX_AVX2_INLINE __m256 channel_of(__m256i pixels, int c, __m256i byte) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(pixels, _mm_cvtsi32_si128(8 * c)), byte));
}

// Two pixel pairs (the pixel at an offset and its right neighbour) in one register.
VANTORIX_AVX2_INLINE __m128i two_pairs(const std::uint8_t* base, std::int32_t first, std::int32_t second) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + first));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(base + second)));
}

// The pixel at each lane's offset (`left`) and its right neighbour (`right`), eight lanes.
// Eight 8-byte loads cost less than four gathers of eight.
VANTORIX_AVX2_INLINE void load_pairs(const std::uint8_t* base, const std::int32_t* offset, __m256i& left, __m256i& right) {
    // [L0 R0 L1 R1 | L2 R2 L3 R3] and [L4 R4 L5 R5 | L6 R6 L7 R7]
    const __m256 a = _mm256_castsi256_ps(_mm256_inserti128_si256(
        _mm256_castsi128_si256(two_pairs(base, offset[0], offset[1])), two_pairs(base, offset[2], offset[3]), 1));
    const __m256 b = _mm256_castsi256_ps(_mm256_inserti128_si256(
        _mm256_castsi128_si256(two_pairs(base, offset[4], offset[5])), two_pairs(base, offset[6], offset[7]), 1));
    // [L0 L1 L4 L5 | L2 L3 L6 L7], then the middle quarters swapped.
    left = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0));
    right = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0));
}

// S >> 10 of pixels K and K + 4 of `bilinear_rgba8_bytes`, from their top and bottom pairs (a
// template: the shuffles take their lane numbers as constants).
template <int K>
VANTORIX_AVX2_INLINE __m256i pixel_pair_sums(__m128i pixel, __m128i pixel_four_on, __m256i interleave, __m256i wy, __m256i wx) {
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(pixel), pixel_four_on, 1);
    const __m256i columns = _mm256_maddubs_epi16(_mm256_shuffle_epi8(both, interleave), _mm256_shuffle_epi32(wy, K * 0x55));
    return _mm256_srli_epi32(_mm256_madd_epi16(columns, _mm256_shuffle_epi32(wx, K * 0x55)), 10);
}

// Bilinear RGBA8 in integers. With weights (32 - t, t) / 32 and channels 0..255 every step of
// the float sum is exact: the sample is S / 1024 with S = (32 - tx)·L + tx·R, L and R the
// columns' (32 - ty)·top + ty·bottom. So the stored byte, min(S / 1024, limit) truncated, is
// min(S >> 10, truncated limit): the scalar bytes. L and R (at most 32 × 255) come from
// unsigned-by-signed byte multiply-adds, S from 16-bit ones. Each 128-bit half holds one
// pixel's top and bottom pair, and register k pixels k and k + 4, so that the weights are
// shuffles within the halves and the packs leave the bytes in order. The offsets are those of
// each lane's top-left pixel; `limit` is the truncated limit in every byte.
VANTORIX_AVX2_INLINE __m256i bilinear_rgba8_bytes(const std::uint8_t* source, std::size_t stride, const std::int32_t* top,
                                                  __m256i tx, __m256i ty, __m256i limit) {
    const std::uint8_t* below = source + stride;
    // (tL tR bL bR) per channel from the top pair's and the bottom pair's bytes, so that the
    // multiply-add pairs each pixel's top and bottom and leaves L and R side by side.
    const __m256i interleave = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15));
    const __m256i thirty_two = _mm256_set1_epi32(32);
    // (32 - ty, ty) as bytes, twice per lane; (32 - tx, tx) as 16-bit words.
    const __m256i wy_word = _mm256_or_si256(_mm256_sub_epi32(thirty_two, ty), _mm256_slli_epi32(ty, 8));
    const __m256i wy = _mm256_or_si256(wy_word, _mm256_slli_epi32(wy_word, 16));
    const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(thirty_two, tx), _mm256_slli_epi32(tx, 16));
    const auto pairs = [&](int p) {
        const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + top[p]));
        return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(upper), reinterpret_cast<const double*>(below + top[p])));
    };
    // Pixels k and k + 4, four 32-bit channels each.
    const __m256i sums[4] = {pixel_pair_sums<0>(pairs(0), pairs(4), interleave, wy, wx),
                             pixel_pair_sums<1>(pairs(1), pairs(5), interleave, wy, wx),
                             pixel_pair_sums<2>(pairs(2), pairs(6), interleave, wy, wx),
                             pixel_pair_sums<3>(pairs(3), pairs(7), interleave, wy, wx)};
    // S >> 10 ≤ 255, so the packs saturate nothing: [p0 p1 p2 p3 | p4 p5 p6 p7].
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(sums[0], sums[1]), _mm256_packus_epi32(sums[2], sums[3]));
    return _mm256_min_epu8(bytes, limit);
}

VANTORIX_AVX2 void sample_block_rgba8_bilinear(const SampleFrame& frame, const MappedBlock& block, std::uint8_t* row) {
    const KernelParams& params = *frame.params;
    const RectI& rect = params.source_rect;
    const auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(v, INT32_MIN), INT32_MAX));
    };
    // Footprints whose 2 × 2 pixels lie inside `source_rect` and inside whole rows of the buffer.
    const std::int64_t stride = params.stride;
    const std::int64_t whole_rows = stride > 0 ? static_cast<std::int64_t>(frame.source.size()) / stride : 0;
    const std::int64_t row_pixels = stride > 0 ? stride / RGBA8::kBytesPerPixel : 0;
    const __m256i first_x = _mm256_set1_epi32(clamp32(std::max<std::int64_t>(rect.x, 0)));
    const __m256i last_x = _mm256_set1_epi32(clamp32(std::min<std::int64_t>(std::int64_t{rect.x} + rect.w, row_pixels) - 2));
    const __m256i first_y = _mm256_set1_epi32(clamp32(std::max<std::int64_t>(rect.y, 0)));
    const __m256i last_y = _mm256_set1_epi32(clamp32(std::min<std::int64_t>(std::int64_t{rect.y} + rect.h, whole_rows) - 2));
    const __m256i stride_lanes = _mm256_set1_epi32(static_cast<std::int32_t>(stride));
    const std::uint8_t* source = frame.source.data();

    const __m256 limit = splat(params.pixel_value_limit);
    const __m256 background[4] = {splat(frame.background[0]), splat(frame.background[1]), splat(frame.background[2]),
                                  splat(frame.background[3])};
    const __m256 sixteenth = splat(0.03125f);
    const __m256i mask31 = _mm256_set1_epi32(31);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i lane_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // The integer path's constants: the background pixel and the truncated sample limit.
    std::uint32_t background_bytes = 0;
    store_pixel<RGBA8>(reinterpret_cast<std::uint8_t*>(&background_bytes), frame.background);
    const __m256i background_pixel = _mm256_set1_epi32(static_cast<int>(background_bytes));
    const __m256i limit_byte =
        _mm256_set1_epi8(static_cast<char>(pixel_detail::clamp_truncate<std::uint8_t>(params.pixel_value_limit, 255.0f)));

    // First every group's footprints, weights and lanes, then the samples. The first loop is
    // short, so the processor runs ahead through its groups' long chains from position to
    // address, and the second finds its loads' addresses ready (3% less per frame than one
    // loop doing both).
    alignas(32) std::int32_t plan_top[kBlockPixels], plan_tx[kBlockPixels], plan_ty[kBlockPixels], plan_fast[kBlockPixels];
    // Per lane 0: left untouched; -1: mapped, for the scalar sampler; 1: written here.
    alignas(32) std::int32_t plan_kind[kBlockPixels];
    for (int i = 0; i < block.count; i += kLanes) {
        // Lanes past the block's end count as outside.
        const __m256i present = _mm256_cmpgt_epi32(_mm256_set1_epi32(block.count - i), lane_index);
        const __m256i state_lanes = _mm256_and_si256(
            present, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block.state + i))));
        const __m256i written = _mm256_cmpgt_epi32(state_lanes, _mm256_setzero_si256());
        const __m256i mapped = _mm256_cmpeq_epi32(state_lanes, _mm256_set1_epi32(static_cast<int>(PixelState::Mapped)));
        // Lanes without a position, NaN and positions of 2^26 pixels or more (fixed point
        // INT32_MIN) fall outside the footprint's range and never gather.
        const __m256i sx = fixed_point(_mm256_load_ps(block.u + i));
        const __m256i sy = fixed_point(_mm256_load_ps(block.v + i));
        const __m256i wx = _mm256_srai_epi32(sx, 5), wy = _mm256_srai_epi32(sy, 5);
        const __m256i fast = _mm256_and_si256(mapped, _mm256_and_si256(within(wx, first_x, last_x), within(wy, first_y, last_y)));
        // Other lanes read the frame's first pixels, which a fast lane shows to be there.
        const __m256i offset = _mm256_and_si256(fast, _mm256_add_epi32(_mm256_mullo_epi32(wy, stride_lanes), _mm256_slli_epi32(wx, 2)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(plan_top + i), offset);
        _mm256_store_si256(reinterpret_cast<__m256i*>(plan_tx + i), _mm256_and_si256(sx, mask31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(plan_ty + i), _mm256_and_si256(sy, mask31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(plan_fast + i), fast);
        // Mapped lanes outside the fast footprint go through the scalar sampler.
        _mm256_store_si256(reinterpret_cast<__m256i*>(plan_kind + i),
                           _mm256_or_si256(_mm256_and_si256(written, _mm256_set1_epi32(1)), _mm256_andnot_si256(fast, mapped)));
        // The output row after next reads two source rows further down: ask for them now,
        // as the hardware does not follow the slanted walk across rows (one row ahead leaves
        // too little time for the fetch: 5% slower on one thread). The rows read in between
        // fill the first-level cache, so the second level is the one to fill; and the
        // group's first lane alone, as the next group's first lane asks for the line its
        // last one reads (1% less per frame than both ends). A group without a fast lane
        // asks for a line of the frame's first rows, which costs less than a branch.
        prefetch_below<_MM_HINT_T1>(frame.source, _mm256_cvtsi256_si32(offset), 3 * stride);
    }

    for (int i = 0; i < block.count; i += kLanes) {
        const __m256i kind = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan_kind + i));
        if (_mm256_testz_si256(kind, kind)) continue;
        const __m256i written = _mm256_xor_si256(_mm256_cmpeq_epi32(kind, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
        const int slow_bits = _mm256_movemask_ps(_mm256_castsi256_ps(kind));
        const __m256i fast = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan_fast + i));
        const bool any_fast = !_mm256_testz_si256(fast, fast);
        const __m256i tx = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan_tx + i));
        const __m256i ty = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan_ty + i));
        const std::int32_t* top_offsets = plan_top + i;
        std::uint8_t* out = row + (block.x_first + i) * RGBA8::kBytesPerPixel;
        const int written_bits = _mm256_movemask_ps(_mm256_castsi256_ps(written));

        if (!frame.fix_range) {
            __m256i packed = background_pixel;
            if (any_fast) {
                packed = _mm256_blendv_epi8(packed, bilinear_rgba8_bytes(source, static_cast<std::size_t>(stride), top_offsets, tx, ty, limit_byte),
                                            fast);
            }
            if (slow_bits == 0) {
                // The common group: straight from the register, without a loop over lanes.
                if (written_bits == 0xFF) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
                } else {
                    _mm256_maskstore_epi32(reinterpret_cast<int*>(out), written, packed);
                }
                continue;
            }
            alignas(32) std::uint8_t pixels[kLanes * 4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(pixels), packed);
            for (int bits = slow_bits; bits != 0; bits &= bits - 1) {
                const int lane = __builtin_ctz(static_cast<unsigned>(bits));
                store_pixel<RGBA8>(pixels + 4 * lane, sample_input_at<RGBA8, SamplingFamily::Bilinear>(
                                                          {block.u[i + lane], block.v[i + lane]}, frame.source, params,
                                                          frame.background));
            }
            if (written_bits == 0xFF) {
                std::memcpy(out, pixels, sizeof(pixels));
            } else {
                for (int lane = 0; lane < kLanes; ++lane)
                    if ((written_bits & (1 << lane)) != 0) std::memcpy(out + 4 * lane, pixels + 4 * lane, 4);
            }
            continue;
        }

        // With the colour-range remap: the float sums, as the scalar sampler forms them.
        __m256 value[4];
        if (any_fast) {
            __m256i p00, p10, p01, p11;
            load_pairs(source, top_offsets, p00, p10);
            load_pairs(source + stride, top_offsets, p01, p11);
            const __m256 cx1 = _mm256_mul_ps(_mm256_cvtepi32_ps(tx), sixteenth);
            const __m256 cx0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(32), tx)), sixteenth);
            const __m256 cy1 = _mm256_mul_ps(_mm256_cvtepi32_ps(ty), sixteenth);
            const __m256 cy0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(32), ty)), sixteenth);
            for (int c = 0; c < 4; ++c) {
                // (0 + cx0 p00) + cx1 p10, as the scalar sums start from 0; the products are ≥ +0.
                const __m256 top =
                    _mm256_add_ps(_mm256_mul_ps(cx0, channel_of(p00, c, byte)), _mm256_mul_ps(cx1, channel_of(p10, c, byte)));
                const __m256 bottom =
                    _mm256_add_ps(_mm256_mul_ps(cx0, channel_of(p01, c, byte)), _mm256_mul_ps(cx1, channel_of(p11, c, byte)));
                const __m256 sum = _mm256_add_ps(_mm256_mul_ps(cy0, top), _mm256_mul_ps(cy1, bottom));
                value[c] = _mm256_blendv_ps(background[c], _mm256_min_ps(sum, limit), _mm256_castsi256_ps(fast));
            }
        } else {
            for (int c = 0; c < 4; ++c) value[c] = background[c];
        }
        if (slow_bits != 0) {
            alignas(32) float lanes[4][kLanes];
            for (int c = 0; c < 4; ++c) _mm256_store_ps(lanes[c], value[c]);
            for (int lane = 0; lane < kLanes; ++lane) {
                if ((slow_bits & (1 << lane)) == 0) continue;
                const Float4 s = sample_input_at<RGBA8, SamplingFamily::Bilinear>(
                    {block.u[i + lane], block.v[i + lane]}, frame.source, params, frame.background);
                for (int c = 0; c < 4; ++c) lanes[c][lane] = s[c];
            }
            for (int c = 0; c < 4; ++c) value[c] = _mm256_load_ps(lanes[c]);
        }

        if (frame.fix_range) {
            const __m256 k = splat(frame.range_factor);
            for (int c = 0; c < 4; ++c) value[c] = _mm256_mul_ps(value[c], k);
            value[0] = _mm256_add_ps(value[0], splat(16.0f));
            value[1] = _mm256_add_ps(value[1], splat(16.0f));
        }
        // Store: clamp to [0, 255] (NaN gives 0), truncate, pack.
        __m256i packed = _mm256_setzero_si256();
        for (int c = 0; c < 4; ++c) {
            const __m256 clamped = _mm256_min_ps(_mm256_max_ps(value[c], _mm256_setzero_ps()), splat(255.0f));
            packed = _mm256_or_si256(packed, _mm256_slli_epi32(_mm256_cvttps_epi32(clamped), 8 * c));
        }
        if (written_bits == 0xFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
        } else {
            alignas(32) std::uint32_t pixels[kLanes];
            _mm256_store_si256(reinterpret_cast<__m256i*>(pixels), packed);
            for (int lane = 0; lane < kLanes; ++lane)
                if ((written_bits & (1 << lane)) != 0) std::memcpy(out + lane * RGBA8::kBytesPerPixel, &pixels[lane], 4);
        }
    }
}

}  // namespace

BlockMapper vector_block_mapper(const MappingFrame& frame, DistortionModel::Id lens, DistortionModel::Id digital,
                                bool with_jacobian, RowPaths paths) {
    if (paths == RowPaths::Scalar) return nullptr;
    if (!cpu_has_avx2() || with_jacobian || digital != kNoDigitalLens) return nullptr;
    if (frame.blend || frame.refraction || frame.mesh.mesh || frame.mesh.focal_plane || frame.mesh.unreadable) return nullptr;
    if (frame.matrix_count < 1 || frame.matrices.size() != static_cast<std::size_t>(frame.matrix_count)) return nullptr;
    // Gather indices are 32-bit; line limits are converted through floats.
    if (frame.matrices.size() > (std::size_t{1} << 26)) return nullptr;
    if (frame.line_limit < 1 || frame.line_limit > (1 << 24)) return nullptr;
    if (!rows_without_extra_terms(frame.matrices)) return nullptr;
    if (paths == RowPaths::Fastest) {
        if (BlockMapper wider = avx512::block_mapper(lens)) return wider;
    }
    switch (lens) {
        case DM::OpenCVFisheye: return &map_block_avx2<DM::OpenCVFisheye>;
        case DM::OpenCVStandard: return &map_block_avx2<DM::OpenCVStandard>;
        case DM::Poly3: return &map_block_avx2<DM::Poly3>;
        case DM::Poly5: return &map_block_avx2<DM::Poly5>;
        default: return nullptr;
    }
}

LineFinder vector_line_finder(const MappingFrame& frame, DistortionModel::Id lens, BlockMapper mapper) {
    if (frame.matrix_count <= 1 || mapper == nullptr) return nullptr;
    // The finder draws the coordinate across the lines between its samples, which holds only
    // where the coordinate is smooth. The standard model's radial factor has a pole where its
    // denominator vanishes, and rises steeply where it comes near that: then every pixel's
    // line is found by its own mapping. (Calibrated lenses keep the denominator near 1 or
    // growing.)
    if (lens == DM::OpenCVStandard && !(distortion_models::opencv_standard::least_radial_denominator(*frame.params) >= 0.5)) {
        return nullptr;
    }
    if (mapper == avx512::block_mapper(lens)) return avx512::line_finder(lens);
    switch (lens) {
        case DM::OpenCVFisheye: return mapper == &map_block_avx2<DM::OpenCVFisheye> ? &find_lines_avx2<DM::OpenCVFisheye> : nullptr;
        case DM::OpenCVStandard:
            return mapper == &map_block_avx2<DM::OpenCVStandard> ? &find_lines_avx2<DM::OpenCVStandard> : nullptr;
        case DM::Poly3: return mapper == &map_block_avx2<DM::Poly3> ? &find_lines_avx2<DM::Poly3> : nullptr;
        case DM::Poly5: return mapper == &map_block_avx2<DM::Poly5> ? &find_lines_avx2<DM::Poly5> : nullptr;
        default: return nullptr;
    }
}

namespace avx2 {
BlockSampler rgba8_bilinear_sampler(const SampleFrame& frame) {
    if (!cpu_has_avx2() || frame.margin || !bilinear_weights_are_thirty_seconds()) return nullptr;
    // 32-bit gather offsets.
    if (frame.source.size() >= (std::size_t{1} << 31) || frame.params->stride <= 0) return nullptr;
    return &sample_block_rgba8_bilinear;
}
}  // namespace avx2

}  // namespace vantorix_core::stabilization::cpu_undistort
