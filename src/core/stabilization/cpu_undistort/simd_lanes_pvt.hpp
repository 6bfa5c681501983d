#pragma once
// The vector mapping stages written once over the width of their lanes: the row constants,
// the projection, the lens models, the finishing steps, the mapping of a block and the line
// finder. `L` is a stage's set of lane operations (simd_avx2.cpp: eight lanes,
// simd_avx512.cpp: sixteen), each an instruction or a few, with its vector `F`, its pair of
// vectors `Pair`, its whole-number lanes `I` and its lane masks `Mask` (a vector of all-ones
// lanes with AVX2, a mask register with AVX-512). The
// formulas perform the scalar mapping's floating-point operations in its order, so that
// either width gives the scalar positions' bits (the fisheye's arctangent aside, see
// atan_argument).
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

// Forced inline: a call would pass the vectors through memory.
#define VANTORIX_LANES_INLINE __attribute__((always_inline)) inline

namespace vantorix_core::stabilization::cpu_undistort::vector_lanes {

// std::round per lane: halves away from zero.
template <typename L>
VANTORIX_LANES_INLINE typename L::F round_half_away(typename L::F x) {
    using F = typename L::F;
    const F whole = L::truncate(x);
    const F fraction = L::sub(x, whole);
    const F one = L::splat(1.0f);
    const F r = L::add_where(L::greater_equal(fraction, L::splat(0.5f)), whole, whole, one);
    return L::sub_where(L::less_equal(fraction, L::splat(-0.5f)), r, whole, one);
}

// mapping_detail::line_of: round, saturating, then kept to [0, limit]. Clamping to
// [-1, limit + 1] first keeps the conversion in range and changes no result; the max turns
// NaN into -1 and so into line 0.
template <typename L>
VANTORIX_LANES_INLINE typename L::I line_of(typename L::F coordinate, std::int32_t limit) {
    typename L::F c = L::max(coordinate, L::splat(-1.0f));
    c = L::min(c, L::splat(static_cast<float>(limit) + 1.0f));
    const typename L::I line = L::truncate_to_int(round_half_away<L>(c));
    return L::max_int(L::min_int(line, L::splat_int(limit)), L::zero_int());
}

// atan per lane of a radius (≥ 0, or NaN): reduction to x ≤ tan(π/8) and an odd polynomial,
// within 3e-7 relative. Above tan(3π/8) the reduced argument is -1/x, between tan(π/8) and
// tan(3π/8) it is (x - 1)/(x + 1), below it x itself (x / 1), so one reciprocal serves all
// three: the stage's estimate (12 bits with AVX2, 14 with AVX-512) refined by one Newton
// step, within a unit or two in the last place, as close as the polynomial itself. This is
// the vector stages' own arctangent, within 4 units in the last place of the library's.
// In two steps, the reduced argument and then the polynomial on it, which a block's groups
// take one after the other, so that more groups' chains of steps overlap.
template <typename L>
VANTORIX_LANES_INLINE typename L::F atan_argument(typename L::F x) {
    using F = typename L::F;
    const F one = L::splat(1.0f);
    const typename L::Mask big = L::greater(x, L::splat(2.414213562373095f));
    // Also set where `big` is, which takes precedence.
    const typename L::Mask above_eighth = L::greater(x, L::splat(0.4142135623730950f));
    const F numerator = L::select(big, L::splat(-1.0f), L::sub_where(above_eighth, x, x, one));
    const F denominator = L::select(big, x, L::add_where(above_eighth, one, x, one));
    const F estimate = L::reciprocal_estimate(denominator);
    const F reciprocal = L::mul(estimate, L::sub(L::splat(2.0f), L::mul(denominator, estimate)));
    return L::mul(numerator, reciprocal);
}

// atan(x) from t = atan_argument(x).
template <typename L>
VANTORIX_LANES_INLINE typename L::F atan_from_argument(typename L::F x, typename L::F t) {
    using F = typename L::F;
    const typename L::Mask big = L::greater(x, L::splat(2.414213562373095f));
    const typename L::Mask above_eighth = L::greater(x, L::splat(0.4142135623730950f));
    const F base = L::select(big, L::splat(1.57079632679489661923f),
                             L::select(above_eighth, L::splat(0.78539816339744830962f), L::zero()));
    const F z = L::mul(t, t);
    F p = L::splat(8.05374449538e-2f);
    p = L::sub(L::mul(p, z), L::splat(1.38776856032e-1f));
    p = L::add(L::mul(p, z), L::splat(1.99777106478e-1f));
    p = L::sub(L::mul(p, z), L::splat(3.33329491539e-1f));
    return L::add(L::add(L::mul(L::mul(p, z), t), t), base);
}

// ---------------------------------------------------------------------------------------
// Projection

// What the lanes share: the frame and its parameter block (read through broadcasts). The
// functions below take it as `VM`, so that a stage's finder, whose `L` adds its own steps to
// the stage's, reads the same one.
template <typename L>
struct VectorMapping {
    const MappingFrame* frame;
    const KernelParams* params;
    const float* matrices;  // row r at r × 14
    bool no_fisheye_distortion;
    typename L::F k[12];  // the lens coefficients
};

template <typename L>
VANTORIX_LANES_INLINE VectorMapping<L> vector_mapping(const MappingFrame& frame) {
    const KernelParams& params = *frame.params;
    VectorMapping<L> vm;
    vm.frame = &frame;
    vm.params = &params;
    vm.matrices = frame.matrices.data()->data();
    vm.no_fisheye_distortion = distortion_models::opencv_fisheye::has_no_distortion(params);
    for (std::size_t k = 0; k < 12; ++k) vm.k[k] = L::splat(params.k[k]);
    return vm;
}

// A matrix row that every lane shares, with the products of its y entries and the output
// position's y, which all the groups of a row share too and so are formed once.
template <typename L, typename Row>
struct RowOnLine {
    Row row;
    typename L::F y_terms[3];  // m1 y, m4 y, m7 y
    VANTORIX_LANES_INLINE typename L::F at(int i) const { return row.at(i); }
};

template <typename L, typename Row>
VANTORIX_LANES_INLINE RowOnLine<L, Row> on_line(const Row& row, typename L::F y) {
    return {row, {L::mul(row.at(1), y), L::mul(row.at(4), y), L::mul(row.at(7), y)}};
}

// The frame's constants for one block's groups. `SharedRow`: the stage's matrix row that
// every lane shares.
template <typename L, typename SharedRow>
struct RowLanes {
    const VectorMapping<L>* vm;
    // Matrix rows 0 and the middle one, on the block's row.
    RowOnLine<L, SharedRow> first, middle;
    typename L::F ry;
    bool plain_columns;
};

// The constants of output row `y` for columns below `x_end`.
template <typename L, typename SharedRow>
VANTORIX_LANES_INLINE RowLanes<L, SharedRow> row_lanes(const VectorMapping<L>& vm, std::int64_t y, std::int64_t x_end) {
    const MappingFrame& frame = *vm.frame;
    // The row's output-rect position is the same for every pixel of it, and so is the
    // output position's y (locate_columns).
    const typename L::F ry = L::splat(output_rect_position({0.0f, static_cast<float>(y)}, frame).y);
    const typename L::F py = L::add(ry, L::splat(vm.params->translation2d.y));
    return {&vm, on_line<L>(SharedRow{vm.matrices}, py),
            on_line<L>(SharedRow{vm.matrices + static_cast<std::size_t>(frame.matrix_count / 2) * kMatrixRowFloats}, py), ry,
            // With the rect spanning the output width, (x - 0) × w / w is x itself as long as
            // x × w is a whole number below 2^24, which a float holds exactly (so that either
            // form gives the same columns wherever this holds).
            frame.rect_x0 == 0.0f && frame.rect_dx == frame.out_w &&
                (static_cast<double>(x_end) + L::kLanes) * frame.out_w < 16777216.0};
}

// A group's output positions, and with several matrices the row each lane's line takes.
template <typename L>
struct LocatedLanes {
    typename L::Pair p;
    typename L::Mask inside;  // in the output area
    typename L::I row;
    // The lowest of the rows and the span to the highest, where known ahead (-1: not known).
    std::int32_t lowest_row, row_span;
};

// Output columns `x` (whole numbers) located on the block's row.
template <typename L, typename RowLanes>
VANTORIX_LANES_INLINE LocatedLanes<L> locate_columns(const RowLanes& lanes, typename L::F x) {
    const MappingFrame& frame = *lanes.vm->frame;
    const KernelParams& params = *lanes.vm->params;
    const typename L::F rx =
        lanes.plain_columns
            ? x
            : L::add(L::div(L::mul(L::sub(x, L::splat(frame.rect_x0)), L::splat(frame.out_w)), L::splat(frame.rect_dx)), L::zero());
    LocatedLanes<L> located;
    located.inside = L::both(L::below(rx, L::splat_int(params.output_width)), L::below(lanes.ry, L::splat_int(params.output_height)));
    located.p = {L::add(rx, L::splat(params.translation2d.x)), L::add(lanes.ry, L::splat(params.translation2d.y))};
    located.row = L::zero_int();
    located.lowest_row = 0;
    located.row_span = -1;
    return located;
}

// A group between the stages of its rotation and projection: the point divided by its
// depth, for the fisheye also its radius and angle, and the lanes that still have a position.
// A block's groups go through each stage before any enters the next: one group's chain of
// dependent steps (divisions, square root, arctangent) is longer than the processor looks
// ahead, and so the groups' chains overlap.
template <typename L>
struct ProjectedLanes {
    typename L::Pair pd;  // x / w, y / w
    typename L::F r;      // fisheye: |pd|
    typename L::F theta;  // fisheye: atan(r), distorted (angles)
    typename L::Mask ok;
};

// The matrix row `m` (the stage's: `m.at(i)` is entry i for each lane) applied to the output
// position, the depth and radial-limit tests and the division by the depth, into `g` (the
// block's own array: a group returned by value was copied there through the stack, eight
// bytes at a time). The fisheye's radius is left to angles().
template <typename L, typename Row, typename VM>
VANTORIX_LANES_INLINE void project(typename L::Pair p, const Row& m, const VM& vm, ProjectedLanes<L>& g) {
    using F = typename L::F;
    const MappingFrame& frame = *vm.frame;
    const KernelParams& params = *vm.params;
    // m[i] × p.y, formed ahead for a row on the output row (whose p.y is the row's).
    const auto times_y = [&](int i) {
        if constexpr (requires { m.y_terms; }) return m.y_terms[i / 3];
        else return L::mul(m.at(i), p.y);
    };
    const F x = L::add(L::add(L::add(L::mul(m.at(0), p.x), times_y(1)), m.at(2)), L::splat(params.translation3d.x));
    const F y = L::add(L::add(L::add(L::mul(m.at(3), p.x), times_y(4)), m.at(5)), L::splat(params.translation3d.y));
    const F w = L::add(L::add(L::add(L::mul(m.at(6), p.x), times_y(7)), m.at(8)), L::splat(params.translation3d.z));
    g.ok = L::greater(w, L::zero());
    if (frame.r_limit_sq > 0.0f) {
        const F radius = L::add(L::mul(x, x), L::mul(y, y));
        const F limit = L::mul(L::splat(frame.r_limit_sq), L::mul(w, w));
        g.ok = L::both(g.ok, L::not_greater(radius, limit));
    }
    g.pd = {L::div(x, w), L::div(y, w)};
}

// The fisheye's distorted angle θ (1 + k0 θ² + k1 θ⁴ + k2 θ⁶ + k3 θ⁸).
template <typename L>
VANTORIX_LANES_INLINE typename L::F distorted_angle(typename L::F theta, const typename L::F* k) {
    const typename L::F t2 = L::mul(theta, theta);
    const typename L::F t4 = L::mul(t2, t2);
    const typename L::F t6 = L::mul(t4, t2);
    const typename L::F t8 = L::mul(t4, t4);
    return L::mul(theta, L::add(L::add(L::add(L::add(L::splat(1.0f), L::mul(k[0], t2)), L::mul(k[1], t4)), L::mul(k[2], t6)),
                                L::mul(k[3], t8)));
}

// The fisheye's distorted angles of the first `count` groups of `g`: each of the arctangent's
// two steps and the distortion for all of them before the next.
template <DistortionModel::Id Lens, typename L, typename VM>
VANTORIX_LANES_INLINE void angles(ProjectedLanes<L>* g, int count, const VM& vm) {
    if constexpr (Lens == DistortionModel::OpenCVFisheye) {
        if (vm.no_fisheye_distortion) return;
        for (int i = 0; i < count; ++i) g[i].r = L::sqrt(L::add(L::mul(g[i].pd.x, g[i].pd.x), L::mul(g[i].pd.y, g[i].pd.y)));
        for (int i = 0; i < count; ++i) g[i].theta = atan_argument<L>(g[i].r);
        for (int i = 0; i < count; ++i) g[i].theta = atan_from_argument<L>(g[i].r, g[i].theta);
        for (int i = 0; i < count; ++i) g[i].theta = distorted_angle<L>(g[i].theta, vm.k);
    }
}

// The lens model on a projected group `g`: its point divided by its depth, `g.pd`, and for
// the fisheye its radius `g.r` = |g.pd| and distorted angle `g.theta` (angles). `k`: the lens
// coefficients, one vector each.
template <DistortionModel::Id Lens, typename L, typename Projected>
VANTORIX_LANES_INLINE typename L::Pair distort(const Projected& g, const typename L::F* k, bool no_fisheye_distortion) {
    using DM = DistortionModel;
    using F = typename L::F;
    const F px = g.pd.x;
    const F py = g.pd.y;
    const F one = L::splat(1.0f);
    if constexpr (Lens == DM::OpenCVFisheye) {
        if (no_fisheye_distortion) return {px, py};
        const F r = g.r;
        const auto centre = L::equal(r, L::zero());
        const F scale = L::select(centre, one, L::div(g.theta, r));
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

// The lens model, focal length, centre and stretch of a projected group; `ok` lanes have a
// position. Without `test_finite` the test that the position is finite is left to a later
// step that keeps a non-finite position non-finite.
template <DistortionModel::Id Lens, typename L, typename VM>
VANTORIX_LANES_INLINE typename L::Pair finish_projection(const ProjectedLanes<L>& g, const VM& vm, typename L::Mask& ok,
                                                         bool test_finite = true) {
    const MappingFrame& frame = *vm.frame;
    const KernelParams& params = *vm.params;
    const typename L::Pair d = distort<Lens, L>(g, vm.k, vm.no_fisheye_distortion);
    typename L::Pair uv{L::add(L::mul(L::splat(params.f.x), d.x), L::splat(params.c.x)),
                        L::add(L::mul(L::splat(params.f.y), d.y), L::splat(params.c.y))};
    if (frame.stretch_x) uv.x = L::div(uv.x, L::splat(params.input_horizontal_stretch));
    if (frame.stretch_y) uv.y = L::div(uv.y, L::splat(params.input_vertical_stretch));
    ok = test_finite ? L::both(g.ok, L::both_finite(uv.x, uv.y)) : g.ok;
    return uv;
}

// What a group maps to.
template <typename L>
struct MappedLanes {
    typename L::Pair uv;
    typename L::Mask inside;  // in the output area
    typename L::Mask ok;      // with a position
};

// The rest of the mapping of a group after finish_projection, which gives its position `uv`
// and `ok`: the input rotation, the background mode's edge rule and the source rectangle.
// These steps keep a non-finite position non-finite (a product or sum with an infinity or NaN
// is one, and the mirror's comparisons leave NaN as it is), save the edge repeat's clamps:
// only there must the projection have tested the position before them (`test_finite`).
template <typename L, typename VM>
VANTORIX_LANES_INLINE MappedLanes<L> finish_position(const VM& vm, typename L::Mask inside, typename L::Pair uv, typename L::Mask ok) {
    using F = typename L::F;
    const MappingFrame& frame = *vm.frame;
    const KernelParams& params = *vm.params;
    if (frame.rotate) {
        const F dx = L::sub(uv.x, L::splat(frame.width / 2.0f));
        const F dy = L::sub(uv.y, L::splat(frame.height / 2.0f));
        const F c = L::splat(frame.cos_t), s = L::splat(frame.sin_t);
        uv = {L::add(L::sub(L::mul(c, dx), L::mul(s, dy)), L::splat(frame.frame_w / 2.0f)),
              L::add(L::add(L::mul(s, dx), L::mul(c, dy)), L::splat(frame.frame_h / 2.0f))};
    }
    bool source_rect = true;
    switch (params.background_mode) {
        case 1:
            uv.x = L::min(L::max(uv.x, L::splat(3.0f)), L::splat(frame.width - 3.0f));
            uv.y = L::min(L::max(uv.y, L::splat(3.0f)), L::splat(frame.height - 3.0f));
            break;
        case 2: {
            const F rxr = round_half_away<L>(uv.x), ryr = round_half_away<L>(uv.y);
            const F w3 = L::splat(frame.width - 3.0f), h3 = L::splat(frame.height - 3.0f), three = L::splat(3.0f);
            uv.x = L::select(L::greater(rxr, w3), L::sub(w3, L::sub(rxr, w3)), uv.x);
            uv.x = L::select(L::less(rxr, three), L::sub(L::add(three, L::splat(frame.width)), L::add(w3, rxr)), uv.x);
            uv.y = L::select(L::greater(ryr, h3), L::sub(h3, L::sub(ryr, h3)), uv.y);
            uv.y = L::select(L::less(ryr, three), L::sub(L::add(three, L::splat(frame.height)), L::add(h3, ryr)), uv.y);
            break;
        }
        case 3: source_rect = false; break;
        default: break;
    }
    if (source_rect) {
        uv.x = L::add(L::div(L::mul(uv.x, L::splat(frame.src_dx)), L::splat(frame.frame_w)), L::splat(frame.src_x0));
        uv.y = L::add(L::div(L::mul(uv.y, L::splat(frame.src_dy)), L::splat(frame.frame_h)), L::splat(frame.src_y0));
    }
    return {uv, inside, L::both(ok, L::both_finite(uv.x, uv.y))};
}

// The coordinate across the lines of a group projected through the middle row; `ok` lanes
// have one. `lanes`: the stage's constants of the block's row.
template <DistortionModel::Id Lens, typename L, typename RowLanes>
VANTORIX_LANES_INLINE typename L::F line_coordinate(const RowLanes& lanes, const ProjectedLanes<L>& mid, typename L::Mask& ok) {
    const typename L::Pair uv = finish_projection<Lens, L>(mid, *lanes.vm, ok);
    return lanes.vm->frame->horizontal ? uv.x : uv.y;
}

// With several matrices, the row of each lane's line: that of its position through the
// middle row (`mid`, the group projected through it), or of its output position where that
// has none.
template <DistortionModel::Id Lens, typename L, typename RowLanes, typename LocatedLanes>
VANTORIX_LANES_INLINE void take_lines(const RowLanes& lanes, LocatedLanes& located, const ProjectedLanes<L>& mid) {
    const MappingFrame& frame = *lanes.vm->frame;
    typename L::Mask ok;
    const typename L::F coordinate = line_coordinate<Lens, L>(lanes, mid, ok);
    const typename L::I own = line_of<L>(frame.horizontal ? located.p.x : located.p.y, frame.line_limit);
    const typename L::I line = L::select_int(ok, line_of<L>(coordinate, frame.line_limit), own);
    located.row = L::min_int(line, L::splat_int(frame.matrix_count - 1));
}

// The mapping stage: every group of a block through each step before the next (see
// ProjectedLanes). `Stage` adds the stage's own steps to its lane operations `L`: its
// `SharedRow`, load_rows (the lines a finder found), project_located (through the groups'
// matrix rows) and store_lanes.
template <DistortionModel::Id Lens, typename L, typename Stage>
VANTORIX_LANES_INLINE void map_block(const MappingFrame& frame, MappedBlock& block) {
    constexpr int kLanes = L::kLanes;
    const VectorMapping<L> vm = vector_mapping<L>(frame);
    const RowLanes<L, typename Stage::SharedRow> lanes = row_lanes<L, typename Stage::SharedRow>(vm, block.y, block.x_first + block.count);
    constexpr int kGroups = kBlockPixels / kLanes;
    static_assert(kBlockPixels % kLanes == 0);
    const int groups = (block.count + kLanes - 1) / kLanes;
    LocatedLanes<L> located[kGroups];
    ProjectedLanes<L> projected[kGroups];
    for (int g = 0; g < groups; ++g) {
        located[g] = locate_columns<L>(lanes, L::add(L::splat(static_cast<float>(block.x_first + g * kLanes)), L::iota()));
    }
    if (frame.matrix_count > 1 && block.lines != nullptr) {
        const RowLines& found = *block.lines;
        for (int g = 0; g < groups; ++g) {
            const auto x = static_cast<std::size_t>(block.x_first + g * kLanes);
            located[g].row = Stage::load_rows(found.line.data() + x);
            located[g].lowest_row = found.bounds[2 * (x / kLanes)];
            located[g].row_span = found.bounds[2 * (x / kLanes) + 1];
        }
    } else if (frame.matrix_count > 1) {
        for (int g = 0; g < groups; ++g) project<L>(located[g].p, lanes.middle, vm, projected[g]);
        angles<Lens, L>(projected, groups, vm);
        for (int g = 0; g < groups; ++g) take_lines<Lens, L>(lanes, located[g], projected[g]);
    }
    for (int g = 0; g < groups; ++g) Stage::project_located(lanes, located[g], projected[g]);
    angles<Lens, L>(projected, groups, vm);
    // The lens model and the rest of the steps one after the other: each holds a chain of
    // divisions, which overlap across the groups only when the steps are apart (a seventh off
    // the mapping of a frame).
    typename L::Pair position[kGroups];
    typename L::Mask ok[kGroups];
    const bool test_finite = vm.params->background_mode == 1;
    for (int g = 0; g < groups; ++g) position[g] = finish_projection<Lens, L>(projected[g], vm, ok[g], test_finite);
    for (int g = 0; g < groups; ++g) Stage::store_lanes(finish_position<L>(vm, located[g].inside, position[g], ok[g]), block, g * kLanes);
}

// ---------------------------------------------------------------------------------------
// Lines ahead of a row
//
// With a matrix per line, a pixel's line is that of its position through the middle row:
// found pixel by pixel, that is a second mapping of the frame. Along an output row the
// position moves smoothly, so the finder maps every sixteenth column through the middle row
// and draws the coordinate across the lines between those samples: the straight line between
// a segment's two samples, bent by the mean of the second differences at them, a parabola
// through both. Where the drawn coordinate lies farther from a half-integer than its
// segment's margin, it rounds to the line the pixel's own mapping would give. The other
// pixels, and those of segments next to a sample without a position, are mapped through the
// middle row as the mapping stage does, a row's few together.
//
// The margin covers the parabola's error and the mapping's rounding. With h the step between
// samples, t the fraction of it and f the coordinate, the straight line misses f by
// t (1 - t) / 2 h² f''(ξ) for some ξ in the segment, and the bend takes t (1 - t) / 2 D off
// it, D the mean of the second differences D0 and D1 at the two samples: the parabola misses
// f by at most an eighth of how far h² f''(ξ) lies from D. Each second difference is h² f''
// at a point within a step of its sample, so both lie in the range that h² f'' takes over
// the three steps from the sample before the segment to the one after it. Where f''' changes
// slowly that range is about 3 |D1 - D0| wide, within 3/8 of the third difference D1 - D0;
// f''' may also turn within those steps, which leaves D1 - D0 small while f'' sweeps on
// either side (a strong lens seen over a wide view does so), and so the margin takes the
// largest of the segment's third difference and those of the segments on either side of it
// (the samples reach two steps beyond the row at either end, so that the first and the last
// segments have neighbours too). And f'' may swell between two samples and fall back (D0 and
// D1 alike, the third differences small: on small frames seen through a short focal length
// h² f'' strays from D by half its size). The margin takes both: that third difference whole
// plus a quarter of the mean size of the second differences, (|D0| + |D1|) / 8, which covers
// h² f'' straying from D by twice its size, four times the most on the test frames (with a
// quarter of that share they all still pass, without either term some of their pixels take
// another line; with the segment's own third difference alone, one of the frames of random
// lenses and views in the tests does too). On top comes the rounding: 2^-20 of the two
// samples' magnitudes, plus 2^-10 pixel, several times the largest difference seen on
// frames of 4K. (The straight line needs the second differences' whole mean size in its
// margin, four times this one's share, and leaves more than twice as many columns of 4K
// frames unsure.)
//
// The samples, margins and drawn coordinates are the same at either width, so a column is
// sure at one exactly where it is at the other. `L` adds to the lane operations the stage's
// `SharedRow` and a few steps of whole lanes.

// A segment's width: a power of two, so that the fractions between samples are exact, and a
// whole number of groups of either width, so that a group lies in one segment.
inline constexpr int kSampleStep = 16;

// The groups that the finder's own mappings (its samples, its unsure columns) take through
// each step together: one group's chain of steps is longer than the processor looks ahead.
inline constexpr int kBatchGroups = 8;

// c[i - 1] - 2 c[i] + c[i + 1] for the samples from `at` on.
template <typename L>
VANTORIX_LANES_INLINE typename L::F second_difference(const float* at) {
    const typename L::F here = L::load(at);
    return L::add(L::sub(L::load(at - 1), L::add(here, here)), L::load(at + 1));
}

// The lowest row and the span of the first `count` of the groups that hold unsure columns,
// from all their columns. Not inlined: the finder's loops keep their registers.
template <typename L>
__attribute__((noinline)) void group_bounds(RowLines& lines, std::int64_t count) {
    constexpr int kLanes = L::kLanes;
    const std::int32_t* const line_of_column = lines.line.data();
    std::int32_t* const bounds = lines.bounds.data();
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t group = lines.unsure_groups[static_cast<std::size_t>(i)].group;
        L::store_group_bounds(bounds + 2 * group, L::load_rows(line_of_column + group * kLanes));
    }
}

template <DistortionModel::Id Lens, typename L>
VANTORIX_LANES_INLINE void find_lines(const MappingFrame& frame, std::int64_t y, std::int64_t pixels, RowLines& out) {
    using F = typename L::F;
    constexpr int kLanes = L::kLanes;
    static_assert(kSampleStep % kLanes == 0);
    constexpr int kGroupsPerSegment = kSampleStep / kLanes;
    const VectorMapping<L> vm = vector_mapping<L>(frame);
    const std::int64_t covered = (pixels + kLanes - 1) / kLanes * kLanes;  // the columns the blocks' groups read
    // Samples -2 to segments + 2: each segment's two, and two on either side, which every
    // segment's margin reads (those before the row lie left of its first column). The
    // columns are drawn a whole segment at a time, up to `drawn_columns`.
    const std::int64_t segments = (covered + kSampleStep - 1) / kSampleStep;
    const std::int64_t drawn_columns = segments * kSampleStep;
    constexpr std::int64_t kBefore = 2;
    const std::int64_t samples = kBefore + segments + 3;
    const std::int64_t sample_groups = (samples + kLanes - 1) / kLanes;
    const auto by_sample = static_cast<std::size_t>(sample_groups * kLanes + 2 * kLanes);
    out.line.resize(static_cast<std::size_t>(drawn_columns));
    out.bounds.resize(static_cast<std::size_t>(2 * drawn_columns / kLanes));
    out.coordinate.resize(by_sample);
    out.within.resize(by_sample);
    out.rise.resize(by_sample);
    out.bend.resize(by_sample);
    out.unsure.resize(static_cast<std::size_t>(drawn_columns + kLanes));
    out.unsure_groups.resize(static_cast<std::size_t>(drawn_columns / kLanes + 1));
    float* coordinate = out.coordinate.data() + kBefore;  // by sample, from sample -2
    float* within = out.within.data();
    float* rise = out.rise.data();
    float* bend = out.bend.data();
    const RowLanes<L, typename L::SharedRow> lanes = row_lanes<L, typename L::SharedRow>(vm, y, sample_groups * kLanes * kSampleStep);

    // The samples; NaN where the middle row gives no position, which makes every segment
    // that reads it unsure. A batch of groups goes through each step before the next, as a
    // block's groups do in the mapping stage.
    const F iota = L::iota();
    const F nan = L::splat(std::numeric_limits<float>::quiet_NaN());
    for (std::int64_t first = 0; first < sample_groups; first += kBatchGroups) {
        const int batch = static_cast<int>(std::min<std::int64_t>(kBatchGroups, sample_groups - first));
        ProjectedLanes<L> mid[kBatchGroups];
        for (int b = 0; b < batch; ++b) {
            const F column = L::add(L::splat(static_cast<float>((first + b) * kLanes - kBefore)), iota);
            const LocatedLanes<L> located = locate_columns<L>(lanes, L::mul(column, L::splat(static_cast<float>(kSampleStep))));
            project<L>(located.p, lanes.middle, vm, mid[b]);
        }
        angles<Lens, L>(mid, batch, vm);
        for (int b = 0; b < batch; ++b) {
            typename L::Mask ok;
            const F c = line_coordinate<Lens, L>(lanes, mid[b], ok);
            L::store(coordinate - kBefore + (first + b) * kLanes, L::select(ok, c, nan));
        }
    }

    // Segment j's bend, the mean of the second differences at samples j and j + 1, and its
    // margin, from them and the third differences of the segment and of its neighbours on
    // either side (NaN where any sample they read is), kept as how near to a half-integer a
    // drawn column may come and still be sure; beside them the segment's rise, so that the
    // drawing below only reads them.
    for (std::int64_t j = 0; j < segments; j += kLanes) {
        const F d_before = second_difference<L>(coordinate + j - 1);
        const F d_here = second_difference<L>(coordinate + j);
        const F d_next = second_difference<L>(coordinate + j + 1);
        const F d_after = second_difference<L>(coordinate + j + 2);
        const F third = L::widest(L::widest(L::magnitude(L::sub(d_here, d_before)), L::magnitude(L::sub(d_after, d_next))),
                                  L::magnitude(L::sub(d_next, d_here)));
        const F samples_size = L::add(L::magnitude(L::load(coordinate + j)), L::magnitude(L::load(coordinate + j + 1)));
        const F rounding = L::mul(samples_size, L::splat(0x1p-20f));
        const F bent = L::mul(L::add(d_here, d_next), L::splat(0.5f));
        const F curvature = L::mul(L::add(L::magnitude(d_here), L::magnitude(d_next)), L::splat(0.5f));
        const F reach = L::add(third, L::mul(curvature, L::splat(0.25f)));
        L::store(bend + j, bent);
        L::store(within + j, L::sub(L::splat(0.5f), L::add(L::add(reach, rounding), L::splat(0x1p-10f))));
        L::store(rise + j, L::sub(L::load(coordinate + j + 1), L::load(coordinate + j)));
    }

    // Every column from its segment; unsure columns are listed. The fractions t of a
    // segment's columns past its first, in sixteenths, and their bows t (1 - t) / 2, in
    // 512ths, are exact.
    F fraction[kGroupsPerSegment], bow[kGroupsPerSegment];
#pragma GCC unroll 2
    for (int k = 0; k < kGroupsPerSegment; ++k) {
        fraction[k] = L::mul(L::add(L::splat(static_cast<float>(k * kLanes)), iota), L::splat(1.0f / kSampleStep));
        bow[k] = L::mul(L::mul(fraction[k], L::sub(L::splat(1.0f), fraction[k])), L::splat(0.5f));
    }
    const typename L::I columns = L::column_numbers();
    // The rows are kept to [0, min(line limit, last row)]: line_of's range, then the list's.
    const typename L::I highest_row = L::splat_int(std::min(frame.line_limit, frame.matrix_count - 1));
    // Pointers held here: the vector stores below may alias anything, which would otherwise
    // reload them at every group.
    std::int32_t* const line_of_column = out.line.data();
    std::int32_t* const bounds = out.bounds.data();
    std::int32_t* const unsure = out.unsure.data();
    RowLines::UnsureGroup* const unsure_groups = out.unsure_groups.data();
    std::int64_t unsure_group_count = 0;
    for (std::int64_t j = 0; j < segments; ++j) {
        const F c0 = L::splat(coordinate[j]);
        const F segment_rise = L::splat(rise[j]);
        const F bent = L::splat(bend[j]);
        // Sure: farther than the margin from a half-integer.
        const F sure_within = L::splat(within[j]);
        typename L::I rows[kGroupsPerSegment];
#pragma GCC unroll 2
        for (int k = 0; k < kGroupsPerSegment; ++k) {
            const std::int64_t x = j * kSampleStep + k * kLanes;
            const F drawn = L::subtract_product(L::multiply_add(fraction[k], segment_rise, c0), bow[k], bent);
            const F nearest = L::round_to_nearest(drawn);
            // NaN compares false: unsure.
            const typename L::Mask sure = L::less(L::magnitude(L::sub(drawn, nearest)), sure_within);
            // The unsure lanes' rows are found again below, whatever they hold here.
            rows[k] = L::nearest_rows(nearest, highest_row);
            L::store_rows(line_of_column + x, rows[k]);
            // Listed without a branch: which groups hold unsure columns is not predictable.
            // Only the group and its lanes: their columns are listed below, off this loop's
            // chain of steps.
            const unsigned unsure_lanes = L::unsure_lanes(sure);
            unsure_groups[unsure_group_count] = {static_cast<std::int32_t>(x / kLanes), unsure_lanes};
            unsure_group_count += unsure_lanes != 0 ? 1 : 0;
        }
        // Within a group the parabola strays from its ends' values by at most a ninth of the
        // bend (half of it times the square of half the group's width, 15/32 of a step at
        // most), less than twice the margin, which holds a quarter of it: the drawn coordinate,
        // within a few units in the last place of it, cannot cross a half-integer by the
        // margin and come back inside a group. So a group's sure rows run monotonically, and
        // its lowest and highest are at its ends (a group with an unsure column takes them
        // from all its columns below).
        L::store_bounds(bounds + 2 * j * kGroupsPerSegment, rows);
    }

    // The unsure groups' columns.
    std::int64_t unsure_count = 0;
    for (std::int64_t i = 0; i < unsure_group_count; ++i) {
        const RowLines::UnsureGroup listed = unsure_groups[i];
        unsure_count += L::list_lanes(unsure + unsure_count, listed.lanes,
                                      L::add_int(columns, L::splat_int(listed.group * kLanes)));
    }

    // The unsure columns, mapped through the middle row, in batches as the samples are.
    for (std::int64_t first = 0; first < unsure_count; first += kBatchGroups * kLanes) {
        const std::int64_t listed_count = std::min<std::int64_t>(kBatchGroups * kLanes, unsure_count - first);
        const int batch = static_cast<int>((listed_count + kLanes - 1) / kLanes);
        LocatedLanes<L> located[kBatchGroups];
        ProjectedLanes<L> mid[kBatchGroups];
        int count[kBatchGroups];  // the listed columns in each group
        for (int b = 0; b < batch; ++b) {
            count[b] = static_cast<int>(std::min<std::int64_t>(kLanes, listed_count - b * kLanes));
            const typename L::I listed = L::load_first(unsure + first + b * kLanes, count[b], columns);
            located[b] = locate_columns<L>(lanes, L::to_float(listed));
            project<L>(located[b].p, lanes.middle, vm, mid[b]);
        }
        angles<Lens, L>(mid, batch, vm);
        for (int b = 0; b < batch; ++b) take_lines<Lens, L>(lanes, located[b], mid[b]);
        for (int b = 0; b < batch; ++b) {
            alignas(4 * kLanes) std::int32_t rows[kLanes];
            L::store_aligned_rows(rows, located[b].row);
            const std::int64_t at = first + b * kLanes;
            for (int l = 0; l < count[b]; ++l) line_of_column[unsure[at + l]] = rows[l];
        }
    }
    // The groups that hold unsure columns, whose rows need not run monotonically: their lowest
    // and highest from all their columns, so that the mapping stage knows every group's ahead.
    group_bounds<L>(out, unsure_group_count);
}

}  // namespace vantorix_core::stabilization::cpu_undistort::vector_lanes

#undef VANTORIX_LANES_INLINE

VANTORIX_LANES_TARGET_POP()
