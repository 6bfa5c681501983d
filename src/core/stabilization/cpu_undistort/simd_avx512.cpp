// AVX-512 mapping stage of the row loop, sixteen pixels at a time, chosen per frame where the
// processor has AVX-512 F, BW, DQ, VL and CD (detected at run time; the rest of the library is
// built for the baseline).
//
// It serves the frames the AVX2 mapping stage serves (see simd_avx2.cpp, which decides) and
// performs the same floating-point operations in the same order, so that the positions are
// the scalar mapping's bits. That rests on the project's build forbidding contraction into
// fused multiply-adds (-ffp-contract=off), which AVX-512 brings and the scalar code does not
// use. The one stated exception is again the fisheye's arctangent, the AVX2 stage's
// polynomial, here after a 14-bit reciprocal estimate refined by one Newton step (the AVX2
// one starts from 12 bits): within 4 units in the last place of the library's arctangent.
// The formulas are the AVX2 stage's own source (simd_lanes_pvt.hpp), over sixteen lanes.
//
// With a matrix per line, the row loop runs the line finder (simd_lanes_pvt.hpp) ahead of
// each row, and the mapping stage takes each pixel's line from it instead of mapping the
// pixel twice.
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

// GCC 12 takes the intrinsics' deliberately undefined start values (`_mm512_undefined_*`)
// for uninitialised ones wherever they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "vantorix_core/stabilization/cpu_undistort/simd_avx512_pvt.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"

#define VANTORIX_LANES_ISA "avx512f,avx512bw,avx512dq,avx512vl,avx512cd"
#include "vantorix_core/stabilization/cpu_undistort/simd_lanes_pvt.hpp"

#define VANTORIX_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512cd")))
// Helpers are forced inline: a call would pass the vectors through memory.
#define VANTORIX_AVX512_INLINE __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512cd"), always_inline)) inline

namespace vantorix_core::stabilization::cpu_undistort {

bool cpu_has_avx512() {
    static const bool has = [] {
        if (!cpu_has_avx2()) return false;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        unsigned xcr0_low = 0, xcr0_high = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        // The system saves the mask registers and all 32 vector registers at full width.
        if ((xcr0_low & 0xE6u) != 0xE6u) return false;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        constexpr unsigned kF = 1u << 16, kDq = 1u << 17, kCd = 1u << 28, kBw = 1u << 30, kVl = 1u << 31;
        constexpr unsigned kAll = kF | kDq | kCd | kBw | kVl;
        return (ebx & kAll) == kAll;
    }();
    return has;
}

namespace {

using DM = DistortionModel;

constexpr int kLanes = 16;
static_assert(kBlockPixels % kLanes == 0);

// ---------------------------------------------------------------------------------------
// Mapping

struct Lanes {
    __m512 x, y;
};

// This stage's lane operations, for the formulas written once over the lanes' width
// (simd_lanes_pvt.hpp). A mask is a mask register.
struct LaneOps {
    using F = __m512;
    using I = __m512i;
    using Mask = __mmask16;
    using Pair = Lanes;
    static constexpr int kLanes = cpu_undistort::kLanes;
    VANTORIX_AVX512_INLINE static F iota() { return _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    VANTORIX_AVX512_INLINE static F splat(float v) { return _mm512_set1_ps(v); }
    VANTORIX_AVX512_INLINE static F zero() { return _mm512_setzero_ps(); }
    VANTORIX_AVX512_INLINE static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    VANTORIX_AVX512_INLINE static F add(F a, F b) { return _mm512_add_ps(a, b); }
    VANTORIX_AVX512_INLINE static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    VANTORIX_AVX512_INLINE static F div(F a, F b) { return _mm512_div_ps(a, b); }
    VANTORIX_AVX512_INLINE static F sqrt(F a) { return _mm512_sqrt_ps(a); }
    // a > b ? a : b and a < b ? a : b: b where either is NaN.
    VANTORIX_AVX512_INLINE static F max(F a, F b) { return _mm512_max_ps(a, b); }
    VANTORIX_AVX512_INLINE static F min(F a, F b) { return _mm512_min_ps(a, b); }
    VANTORIX_AVX512_INLINE static F truncate(F a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    VANTORIX_AVX512_INLINE static F reciprocal_estimate(F a) { return _mm512_rcp14_ps(a); }
    // Ordered comparisons (NaN compares false), and its negation for `not_greater`.
    VANTORIX_AVX512_INLINE static Mask equal(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
    VANTORIX_AVX512_INLINE static Mask greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    VANTORIX_AVX512_INLINE static Mask greater_equal(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    VANTORIX_AVX512_INLINE static Mask less(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    VANTORIX_AVX512_INLINE static Mask less_equal(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    VANTORIX_AVX512_INLINE static Mask not_greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NGT_UQ); }
    VANTORIX_AVX512_INLINE static Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    // Lanes where a and b are both finite (neither NaN nor an infinity).
    VANTORIX_AVX512_INLINE static Mask both_finite(F a, F b) { return static_cast<Mask>(finite(a) & finite(b)); }
    // in_output_area per lane and axis: v ≥ 0 and trunc(v) below the limit, trunc saturating.
    VANTORIX_AVX512_INLINE static Mask below(F v, I limit) {
        const __mmask16 in_range = static_cast<__mmask16>(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GE_OQ) &
                                                          _mm512_cmp_ps_mask(v, _mm512_set1_ps(2147483648.0f), _CMP_LT_OQ));
        return _mm512_mask_cmpgt_epi32_mask(in_range, limit, _mm512_cvttps_epi32(v));
    }
    // `if_true` where `mask` holds, else `if_false`.
    VANTORIX_AVX512_INLINE static F select(Mask mask, F if_true, F if_false) { return _mm512_mask_mov_ps(if_false, mask, if_true); }
    // a + b (a - b) where `mask` holds, else `otherwise`.
    VANTORIX_AVX512_INLINE static F add_where(Mask mask, F otherwise, F a, F b) { return _mm512_mask_add_ps(otherwise, mask, a, b); }
    VANTORIX_AVX512_INLINE static F sub_where(Mask mask, F otherwise, F a, F b) { return _mm512_mask_sub_ps(otherwise, mask, a, b); }
    VANTORIX_AVX512_INLINE static I splat_int(std::int32_t v) { return _mm512_set1_epi32(v); }
    VANTORIX_AVX512_INLINE static I zero_int() { return _mm512_setzero_si512(); }
    VANTORIX_AVX512_INLINE static I truncate_to_int(F a) { return _mm512_cvttps_epi32(a); }
    VANTORIX_AVX512_INLINE static I min_int(I a, I b) { return _mm512_min_epi32(a, b); }
    VANTORIX_AVX512_INLINE static I max_int(I a, I b) { return _mm512_max_epi32(a, b); }
    VANTORIX_AVX512_INLINE static I select_int(Mask mask, I if_true, I if_false) { return _mm512_mask_mov_epi32(if_false, mask, if_true); }

private:
    VANTORIX_AVX512_INLINE static Mask finite(F v) {
        constexpr int kQuietNan = 0x01, kPlusInfinity = 0x08, kMinusInfinity = 0x10, kSignallingNan = 0x80;
        return static_cast<Mask>(~_mm512_fpclass_ps_mask(v, kQuietNan | kPlusInfinity | kMinusInfinity | kSignallingNan));
    }
};

using VectorMapping = vector_lanes::VectorMapping<LaneOps>;
using ProjectedLanes = vector_lanes::ProjectedLanes<LaneOps>;
using MappedLanes = vector_lanes::MappedLanes<LaneOps>;

// A matrix row whose nine entries are the same for every lane.
struct SharedRow {
    const float* m;
    VANTORIX_AVX512_INLINE __m512 at(int i) const { return _mm512_set1_ps(m[i]); }
};

// A matrix row per lane.
struct GatheredRow {
    __m512 m[9];
    VANTORIX_AVX512_INLINE __m512 at(int i) const { return m[i]; }
};

VANTORIX_AVX512_INLINE GatheredRow gather_rows(const float* matrices, __m512i rows) {
    const __m512i base = _mm512_mullo_epi32(rows, _mm512_set1_epi32(static_cast<int>(kMatrixRowFloats)));
    GatheredRow m;
    for (int i = 0; i < 9; ++i) m.m[i] = _mm512_i32gather_ps(_mm512_add_epi32(base, _mm512_set1_epi32(i)), matrices, 4);
    return m;
}

// Lanes that read one of `Rows` neighbouring rows from `lower` on: lane l reads row `lower`
// + j where the masks up to `past[j - 1]` hold it. Neighbouring pixels read a few lines at
// most, whose entries are broadcast and blended for less than a gather costs.
template <int Rows>
struct NeighbourRows {
    const float* lower;
    __mmask16 past[Rows - 1];  // past[j - 1]: lanes whose row is `lower` + j or further
    VANTORIX_AVX512_INLINE __m512 at(int i) const {
        __m512 entry = _mm512_set1_ps(lower[i]);
        for (int j = 1; j < Rows; ++j) {
            entry = _mm512_mask_mov_ps(entry, past[j - 1], _mm512_set1_ps(lower[j * kMatrixRowFloats + i]));
        }
        return entry;
    }
};

// Rows up to which a group's rows are blended rather than gathered.
constexpr int kMostNeighbourRows = 4;

template <int Rows>
VANTORIX_AVX512_INLINE NeighbourRows<Rows> neighbour_rows(const float* lower, __m512i row, std::int32_t low_row) {
    NeighbourRows<Rows> rows{lower, {}};
    for (int j = 1; j < Rows; ++j) rows.past[j - 1] = _mm512_cmpge_epi32_mask(row, _mm512_set1_epi32(low_row + j));
    return rows;
}

using RowLanes = vector_lanes::RowLanes<LaneOps, SharedRow>;
using LocatedLanes = vector_lanes::LocatedLanes<LaneOps>;

// A located group projected through its lanes' rows into `g`: one shared row, two
// neighbouring ones blended, or a gathered row per lane.
VANTORIX_AVX512_INLINE void project_located(const RowLanes& lanes, const LocatedLanes& located, ProjectedLanes& g) {
    using vector_lanes::project;
    const VectorMapping& vm = *lanes.vm;
    const MappingFrame& frame = *vm.frame;
    const Lanes& p = located.p;
    if (frame.matrix_count <= 1) return project<LaneOps>(p, lanes.first, vm, g);
    const __m512i row = located.row;
    const bool known = located.row_span >= 0;
    const std::int32_t low_row = known ? located.lowest_row : _mm512_reduce_min_epi32(row);
    const std::int32_t span = known ? located.row_span : _mm512_reduce_max_epi32(row) - low_row;
    const float* low_matrix = vm.matrices + static_cast<std::size_t>(low_row) * kMatrixRowFloats;
    static_assert(kMostNeighbourRows == 4);
    // One row or two take the same way (no lane is past the lower row when all share it),
    // so that the branch does not turn on whether a line edge crosses the group; only the last
    // row, which has no row above it to read, is taken alone.
    switch (span) {
        case 0:
            if (low_row + 1 >= frame.matrix_count) return project<LaneOps>(p, SharedRow{low_matrix}, vm, g);
            [[fallthrough]];
        case 1: return project<LaneOps>(p, neighbour_rows<2>(low_matrix, row, low_row), vm, g);
        case 2: return project<LaneOps>(p, neighbour_rows<3>(low_matrix, row, low_row), vm, g);
        case 3: return project<LaneOps>(p, neighbour_rows<4>(low_matrix, row, low_row), vm, g);
        default: return project<LaneOps>(p, gather_rows(vm.matrices, row), vm, g);
    }
}

VANTORIX_AVX512_INLINE void store_lanes(const MappedLanes& m, MappedBlock& block, int i) {
    _mm512_store_ps(block.u + i, m.uv.x);
    _mm512_store_ps(block.v + i, m.uv.y);
    // Outside 0, Background 1, Mapped 2, as bytes.
    const __m512i state = _mm512_maskz_mov_epi32(
        m.inside, _mm512_mask_blend_epi32(m.ok, _mm512_set1_epi32(static_cast<int>(PixelState::Background)),
                                          _mm512_set1_epi32(static_cast<int>(PixelState::Mapped))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block.state + i), _mm512_cvtepi32_epi8(state));
}

// ---------------------------------------------------------------------------------------
// The mapping stage's block and the lines ahead of a row (simd_lanes_pvt.hpp)

// The stage's own steps, for the mapping of a block and the line finder.
struct StageOps : LaneOps {
    using SharedRow = cpu_undistort::SharedRow;

    VANTORIX_AVX512_INLINE static I load_rows(const std::int32_t* at) { return _mm512_loadu_si512(at); }
    VANTORIX_AVX512_INLINE static void project_located(const RowLanes& lanes, const LocatedLanes& located, ProjectedLanes& g) {
        cpu_undistort::project_located(lanes, located, g);
    }
    VANTORIX_AVX512_INLINE static void store_lanes(const MappedLanes& m, MappedBlock& block, int i) { cpu_undistort::store_lanes(m, block, i); }

    // a b + c and c - a b, each rounded once.
    VANTORIX_AVX512_INLINE static F multiply_add(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    VANTORIX_AVX512_INLINE static F subtract_product(F c, F a, F b) { return _mm512_fnmadd_ps(a, b, c); }
    VANTORIX_AVX512_INLINE static F load(const float* at) { return _mm512_loadu_ps(at); }
    VANTORIX_AVX512_INLINE static void store(float* at, F v) { _mm512_storeu_ps(at, v); }
    VANTORIX_AVX512_INLINE static F magnitude(F v) { return _mm512_and_ps(v, _mm512_castsi512_ps(_mm512_set1_epi32(0x7FFFFFFF))); }
    // The larger of a and b, NaN where either is.
    VANTORIX_AVX512_INLINE static F widest(F a, F b) {
        return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, a, _CMP_UNORD_Q), _mm512_max_ps(a, b), a);
    }
    VANTORIX_AVX512_INLINE static F round_to_nearest(F v) { return _mm512_roundscale_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    VANTORIX_AVX512_INLINE static I column_numbers() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    VANTORIX_AVX512_INLINE static I add_int(I a, I b) { return _mm512_add_epi32(a, b); }
    VANTORIX_AVX512_INLINE static F to_float(I v) { return _mm512_cvtepi32_ps(v); }
    // The whole `nearest` kept to [0, highest] (NaN gives 0).
    VANTORIX_AVX512_INLINE static I nearest_rows(F nearest, I highest) {
        return _mm512_max_epi32(_mm512_min_epi32(_mm512_cvttps_epi32(nearest), highest), _mm512_setzero_si512());
    }
    VANTORIX_AVX512_INLINE static void store_rows(std::int32_t* at, I rows) { _mm512_storeu_si512(at, rows); }
    VANTORIX_AVX512_INLINE static void store_aligned_rows(std::int32_t* at, I rows) { _mm512_store_si512(at, rows); }
    // The lowest of a group's rows and the span to the highest, side by side, from all its lanes.
    VANTORIX_AVX512_INLINE static void store_group_bounds(std::int32_t* at, I rows) {
        const std::int32_t low = _mm512_reduce_min_epi32(rows);
        at[0] = low;
        at[1] = _mm512_reduce_max_epi32(rows) - low;
    }
    // The lowest of the group's rows and the span to the highest, side by side, from its first
    // and last lanes (a segment is one group: the rows run monotonically across it).
    VANTORIX_AVX512_INLINE static void store_bounds(std::int32_t* at, const I (&rows)[1]) {
        const std::int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(rows[0]));
        const std::int32_t last = _mm_extract_epi32(_mm512_extracti32x4_epi32(rows[0], 3), 3);
        at[0] = std::min(first, last);
        at[1] = std::abs(last - first);
    }
    // The lanes where `sure` does not hold, a bit each.
    VANTORIX_AVX512_INLINE static unsigned unsure_lanes(Mask sure) { return static_cast<__mmask16>(~sure); }
    // The `columns` of the `lanes` (a bit each), stored from `at` on; their count.
    VANTORIX_AVX512_INLINE static int list_lanes(std::int32_t* at, unsigned lanes, I columns) {
        _mm512_storeu_si512(at, _mm512_maskz_compress_epi32(static_cast<__mmask16>(lanes), columns));
        return __builtin_popcount(lanes);
    }
    // The first `count` of the columns from `at` on (`lanes`: the lanes' numbers).
    VANTORIX_AVX512_INLINE static I load_first(const std::int32_t* at, int count, I) {
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << count) - 1u), at);
    }
};

template <DM::Id Lens>
VANTORIX_AVX512 void map_block_avx512(const MappingFrame& frame, MappedBlock& block, UndistortStats*) {
    vector_lanes::map_block<Lens, LaneOps, StageOps>(frame, block);
}

template <DM::Id Lens>
VANTORIX_AVX512 void find_lines_avx512(const MappingFrame& frame, std::int64_t y, std::int64_t pixels, RowLines& out) {
    vector_lanes::find_lines<Lens, StageOps>(frame, y, pixels, out);
}

}  // namespace

namespace avx512 {
BlockMapper block_mapper(DistortionModel::Id lens) {
    if (!cpu_has_avx512()) return nullptr;
    switch (lens) {
        case DM::OpenCVFisheye: return &map_block_avx512<DM::OpenCVFisheye>;
        case DM::OpenCVStandard: return &map_block_avx512<DM::OpenCVStandard>;
        case DM::Poly3: return &map_block_avx512<DM::Poly3>;
        case DM::Poly5: return &map_block_avx512<DM::Poly5>;
        default: return nullptr;
    }
}

LineFinder line_finder(DistortionModel::Id lens) {
    if (!cpu_has_avx512()) return nullptr;
    switch (lens) {
        case DM::OpenCVFisheye: return &find_lines_avx512<DM::OpenCVFisheye>;
        case DM::OpenCVStandard: return &find_lines_avx512<DM::OpenCVStandard>;
        case DM::Poly3: return &find_lines_avx512<DM::Poly3>;
        case DM::Poly5: return &find_lines_avx512<DM::Poly5>;
        default: return nullptr;
    }
}
}  // namespace avx512

}  // namespace vantorix_core::stabilization::cpu_undistort
