#pragma once
// The AVX2 sampling stages behind `vector_block_sampler`, each null where it does not serve
// the frame (no AVX2, margin mode, a layout it does not take).
#include "vantorix_core/stabilization/cpu_undistort/row_loop_pvt.hpp"

namespace vantorix_core::stabilization::cpu_undistort::avx2 {

// Bilinear RGBA8 in integers (simd_avx2.cpp).
BlockSampler rgba8_bilinear_sampler(const SampleFrame& frame);

}  // namespace vantorix_core::stabilization::cpu_undistort::avx2
