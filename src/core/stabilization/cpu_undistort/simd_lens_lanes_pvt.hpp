#pragma once
// The lens models of the vector mapping stages, written once over the width of their lanes.
// `L` is a stage's set of lane operations (simd_avx2.cpp: eight lanes, simd_avx512.cpp:
// sixteen), each one instruction, with its vector `F` and its pair of vectors `Pair`; the formulas perform the scalar mapping's floating-point
// operations in its order, so that either width gives the scalar positions' bits.
//
// A stage names its instruction set in VANTORIX_LANES_ISA before it includes this file; the
// templates here compile for it, so that they inline into the stage. Everything defined in
// between takes that instruction set, so the includer has included what this needs
// (`DistortionModel`) before: an inline function of another header compiled here for AVX2
// could stand in for the baseline one elsewhere.
#if !defined(VANTORIX_LANES_ISA)
#error "VANTORIX_LANES_ISA names the including stage's instruction set"
#endif

#define VANTORIX_LANES_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define VANTORIX_LANES_TARGET_PUSH(isa) VANTORIX_LANES_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define VANTORIX_LANES_TARGET_POP() VANTORIX_LANES_PRAGMA(clang attribute pop)
#else
#define VANTORIX_LANES_TARGET_PUSH(isa) VANTORIX_LANES_PRAGMA(GCC push_options) VANTORIX_LANES_PRAGMA(GCC target(isa))
#define VANTORIX_LANES_TARGET_POP() VANTORIX_LANES_PRAGMA(GCC pop_options)
#endif

VANTORIX_LANES_TARGET_PUSH(VANTORIX_LANES_ISA)

namespace vantorix_core::stabilization::cpu_undistort::lens_lanes {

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

}  // namespace vantorix_core::stabilization::cpu_undistort::lens_lanes

VANTORIX_LANES_TARGET_POP()
