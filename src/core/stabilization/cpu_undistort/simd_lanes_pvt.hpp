#pragma once
// The lens models and the line finder of the vector mapping stages, written once over the
// width of their lanes. `L` is a stage's set of lane operations (simd_avx2.cpp: eight lanes,
// simd_avx512.cpp: sixteen), each one instruction, with its vector `F` and its pair of
// vectors `Pair`. The formulas perform the scalar mapping's floating-point operations in its
// order, so that either width gives the scalar positions' bits.
//
// A stage names its instruction set in VANTORIX_LANES_ISA before it includes this file; the
// templates here compile for it, so that they inline into the stage. Everything defined in
// between takes that instruction set, so the includer has included what this needs
// (`DistortionModel`, `MappingFrame`, `RowLines`: row_loop_pvt.hpp) before: an inline
// function of another header compiled here for AVX2 could stand in for the baseline one
// elsewhere.
#if !defined(VANTORIX_LANES_ISA)
#error "VANTORIX_LANES_ISA names the including stage's instruction set"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#define VANTORIX_LANES_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define VANTORIX_LANES_TARGET_PUSH(isa) VANTORIX_LANES_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define VANTORIX_LANES_TARGET_POP() VANTORIX_LANES_PRAGMA(clang attribute pop)
#else
#define VANTORIX_LANES_TARGET_PUSH(isa) VANTORIX_LANES_PRAGMA(GCC push_options) VANTORIX_LANES_PRAGMA(GCC target(isa))
#define VANTORIX_LANES_TARGET_POP() VANTORIX_LANES_PRAGMA(GCC pop_options)
#endif

VANTORIX_LANES_TARGET_PUSH(VANTORIX_LANES_ISA)

namespace vantorix_core::stabilization::cpu_undistort::vector_lanes {

// The lens model on a projected group `g`: its point divided by its depth, `g.pd`, and for
// the fisheye its radius `g.r` = |g.pd| and angle `g.theta` = atan(g.r). `k`: the lens
// coefficients, one vector each.
template <DistortionModel::Id Lens, typename L, typename Projected>
__attribute__((always_inline)) inline typename L::Pair distort(const Projected& g, const typename L::F* k,
                                                               bool no_fisheye_distortion) {
    using DM = DistortionModel;
    using F = typename L::F;
    const F px = g.pd.x;
    const F py = g.pd.y;
    const F one = L::splat(1.0f);
    if constexpr (Lens == DM::OpenCVFisheye) {
        if (no_fisheye_distortion) return {px, py};
        const F r = g.r;
        const F theta = g.theta;
        const F t2 = L::mul(theta, theta);
        const F t4 = L::mul(t2, t2);
        const F t6 = L::mul(t4, t2);
        const F t8 = L::mul(t4, t4);
        const F td = L::mul(theta, L::add(L::add(L::add(L::add(one, L::mul(k[0], t2)), L::mul(k[1], t4)), L::mul(k[2], t6)),
                                          L::mul(k[3], t8)));
        const auto centre = L::equal(r, L::zero());
        const F scale = L::select(centre, one, L::div(td, r));
        return {L::mul(px, scale), L::mul(py, scale)};
    } else if constexpr (Lens == DM::OpenCVStandard) {
        const F two = L::splat(2.0f);
        const F r2 = L::add(L::mul(px, px), L::mul(py, py));
        const F r4 = L::mul(r2, r2);
        const F r6 = L::mul(r4, r2);
        const F a1 = L::mul(L::mul(two, px), py);
        const F a2 = L::add(r2, L::mul(L::mul(two, px), px));
        const F a3 = L::add(r2, L::mul(L::mul(two, py), py));
        const F cdist = L::add(L::add(L::add(one, L::mul(k[0], r2)), L::mul(k[1], r4)), L::mul(k[4], r6));
        const F icdist2 = L::div(one, L::add(L::add(L::add(one, L::mul(k[5], r2)), L::mul(k[6], r4)), L::mul(k[7], r6)));
        return {L::add(L::add(L::add(L::add(L::mul(L::mul(px, cdist), icdist2), L::mul(k[2], a1)), L::mul(k[3], a2)),
                              L::mul(k[8], r2)),
                       L::mul(k[9], r4)),
                L::add(L::add(L::add(L::add(L::mul(L::mul(py, cdist), icdist2), L::mul(k[2], a3)), L::mul(k[3], a1)),
                              L::mul(k[10], r2)),
                       L::mul(k[11], r4))};
    } else if constexpr (Lens == DM::Poly3) {
        const F r2 = L::add(L::mul(px, px), L::mul(py, py));
        const F scale = L::add(L::mul(k[0], r2), one);
        return {L::mul(px, scale), L::mul(py, scale)};
    } else {
        static_assert(Lens == DM::Poly5);
        const F r2 = L::add(L::mul(px, px), L::mul(py, py));
        const F scale = L::add(L::add(one, L::mul(k[0], r2)), L::mul(L::mul(k[1], r2), r2));
        return {L::mul(px, scale), L::mul(py, scale)};
    }
}

// ---------------------------------------------------------------------------------------
// Lines ahead of a row
//
// With a matrix per line, a pixel's line is that of its position through the middle row:
// found pixel by pixel, that is a second mapping of the frame. Along an output row the
// position moves smoothly, so the finder maps every sixteenth column through the middle row
// and draws the coordinate across the lines straight between those samples. Where the drawn
// coordinate lies farther from a half-integer than its segment's margin, it rounds to the
// line the pixel's own mapping would give. The margin covers the straight line's error
// (half the sum of the second differences at the segment's two samples, plus the third
// difference between them: four times the Taylor bound of that error) and the mapping's
// rounding (2^-20 of the two samples' magnitudes, plus 2^-10 pixel: several times the largest
// difference seen on frames of 4K). The other pixels, and those of segments next to a sample
// without a position, are mapped through the middle row as the mapping stage does, a row's
// few together.
//
// The samples, margins and drawn coordinates are the same at either width, so a column is
// sure at one exactly where it is at the other. `L` adds to the lane operations the stage's
// own steps (vector_mapping, row_lanes, locate_columns, middle: a located group projected
// through the middle row, line_coordinate, take_lines) and a few of whole lanes.

// A segment's width: a power of two, so that the fractions between samples are exact, and a
// whole number of groups of either width, so that a group lies in one segment.
inline constexpr int kSampleStep = 16;

// c[i - 1] - 2 c[i] + c[i + 1] for the samples from `at` on.
template <typename L>
__attribute__((always_inline)) inline typename L::F second_difference(const float* at) {
    const typename L::F here = L::load(at);
    return L::add(L::sub(L::load(at - 1), L::add(here, here)), L::load(at + 1));
}

template <DistortionModel::Id Lens, typename L>
__attribute__((always_inline)) inline void find_lines(const MappingFrame& frame, std::int64_t y, std::int64_t pixels,
                                                      RowLines& out) {
    using F = typename L::F;
    constexpr int kLanes = L::kLanes;
    static_assert(kSampleStep % kLanes == 0);
    const typename L::VectorMapping vm = L::vector_mapping(frame);
    const std::int64_t covered = (pixels + kLanes - 1) / kLanes * kLanes;  // the columns the blocks' groups read
    // Samples 0 to segments + 1: each segment's two, and one past the last for its curvature.
    const std::int64_t segments =
        kLanes == kSampleStep ? covered / kSampleStep : (covered + kSampleStep - 1) / kSampleStep;
    const std::int64_t samples = segments + 2;
    const std::int64_t sample_groups = (samples + kLanes - 1) / kLanes;
    out.line.resize(static_cast<std::size_t>(covered));
    out.lowest.resize(static_cast<std::size_t>(covered / kLanes));
    out.span.resize(static_cast<std::size_t>(covered / kLanes));
    out.coordinate.resize(static_cast<std::size_t>(sample_groups * kLanes + kLanes));
    out.margin.resize(static_cast<std::size_t>(sample_groups * kLanes + kLanes));
    out.unsure.resize(static_cast<std::size_t>(covered + kLanes));
    float* coordinate = out.coordinate.data();
    float* margin = out.margin.data();
    const typename L::RowLanes lanes = L::row_lanes(vm, y, sample_groups * kLanes * kSampleStep);

    // The samples; NaN where the middle row gives no position, which makes every segment
    // that reads it unsure.
    const F iota = L::iota();
    const F nan = L::splat(std::numeric_limits<float>::quiet_NaN());
    for (std::int64_t g = 0; g < sample_groups; ++g) {
        const F x = L::mul(L::add(L::splat(static_cast<float>(g * kLanes)), iota), L::splat(static_cast<float>(kSampleStep)));
        const typename L::LocatedLanes located = L::locate_columns(lanes, x);
        const typename L::ProjectedLanes mid = L::template middle<Lens>(located, lanes, vm);
        typename L::Mask ok;
        const F c = L::template line_coordinate<Lens>(lanes, mid, ok);
        L::store(coordinate + g * kLanes, L::select(ok, c, nan));
    }

    // Segment j's margin, from the second differences at samples j and j + 1 and the third
    // difference between them (segment 0, whose first sample has none before it, takes
    // segment 1's).
    for (std::int64_t j = 0; j < segments; j += kLanes) {
        const F d_next = second_difference<L>(coordinate + j + 1);
        F d_here, third;
        if (j == 0) {
            d_here = L::shift_up(d_next);
            third = L::magnitude(L::sub(d_next, d_here));
            third = L::first_from_second(third);
        } else {
            d_here = second_difference<L>(coordinate + j);
            third = L::magnitude(L::sub(d_next, d_here));
        }
        const F curvature = L::add(L::mul(L::add(L::magnitude(d_here), L::magnitude(d_next)), L::splat(0.5f)), third);
        const F samples_size = L::add(L::magnitude(L::load(coordinate + j)), L::magnitude(L::load(coordinate + j + 1)));
        const F rounding = L::mul(samples_size, L::splat(0x1p-20f));
        L::store(margin + j, L::add(L::add(curvature, rounding), L::splat(0x1p-10f)));
    }

    // Every column from its segment; unsure columns are listed. A group's columns past its
    // segment's first, in sixteenths, are exact.
    const F first_fraction = L::mul(iota, L::splat(1.0f / kSampleStep));
    const typename L::I columns = L::column_numbers();
    // The rows are kept to [0, min(line limit, last row)]: line_of's range, then the list's.
    const typename L::I highest_row = L::splat_int(std::min(frame.line_limit, frame.matrix_count - 1));
    // Pointers held here: the vector stores below may alias anything, which would otherwise
    // reload them at every group.
    std::int32_t* const line_of_column = out.line.data();
    std::int32_t* const lowest = out.lowest.data();
    std::int32_t* const span = out.span.data();
    std::int32_t* const unsure = out.unsure.data();
    std::int64_t unsure_count = 0;
    for (std::int64_t x = 0; x < covered; x += kLanes) {
        const std::int64_t j = x / kSampleStep;
        const F c0 = L::splat(coordinate[j]);
        const F c1 = L::splat(coordinate[j + 1]);
        const F room = L::splat(margin[j]);
        const F fraction = kLanes == kSampleStep
                               ? first_fraction
                               : L::mul(L::add(L::splat(static_cast<float>(x % kSampleStep)), iota), L::splat(1.0f / kSampleStep));
        const F drawn = L::add(c0, L::mul(fraction, L::sub(c1, c0)));
        const F nearest = L::round_to_nearest(drawn);
        const F to_edge = L::sub(L::splat(0.5f), L::magnitude(L::sub(drawn, nearest)));
        // NaN compares false: unsure.
        const typename L::Mask sure = L::greater(to_edge, room);
        const typename L::I rows = L::sure_rows(sure, nearest, highest_row);
        L::store_rows(line_of_column + x, rows);
        // The drawn coordinate runs monotonically across the group, and so do its rows: the
        // lowest and the highest are at its ends. Where a column is unsure the mapping stage
        // finds them itself.
        const std::int32_t first = L::first_lane(rows);
        const std::int32_t last = L::last_lane(rows);
        lowest[x / kLanes] = std::min(first, last);
        span[x / kLanes] = L::all(sure) ? std::abs(last - first) : -1;
        // Listed without a branch: which groups hold unsure columns is not predictable.
        unsure_count += L::list_unsure(unsure + unsure_count, sure, L::add_int(L::splat_int(static_cast<std::int32_t>(x)), columns));
    }

    // The unsure columns, mapped through the middle row.
    for (std::int64_t i = 0; i < unsure_count; i += kLanes) {
        const auto count = static_cast<int>(std::min<std::int64_t>(kLanes, unsure_count - i));
        const typename L::I listed = L::load_first(unsure + i, count, columns);
        typename L::LocatedLanes located = L::locate_columns(lanes, L::to_float(listed));
        const typename L::ProjectedLanes mid = L::template middle<Lens>(located, lanes, vm);
        L::template take_lines<Lens>(lanes, located, mid);
        alignas(4 * kLanes) std::int32_t rows[kLanes];
        L::store_aligned_rows(rows, located.row);
        for (int l = 0; l < count; ++l) line_of_column[unsure[i + l]] = rows[l];
    }
}

}  // namespace vantorix_core::stabilization::cpu_undistort::vector_lanes

VANTORIX_LANES_TARGET_POP()
