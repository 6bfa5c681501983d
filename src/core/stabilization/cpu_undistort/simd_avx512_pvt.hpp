#pragma once
// The AVX-512 stages (simd_avx512.cpp), which the AVX2 stages' selection offers where the
// processor has AVX-512; each null where the processor lacks it.
#include "vantorix_core/stabilization/cpu_undistort/row_loop_pvt.hpp"

namespace vantorix_core::stabilization::cpu_undistort::avx512 {

// The mapping stage for a lens model, for a frame that the AVX2 mapping stage serves.
BlockMapper block_mapper(DistortionModel::Id lens);

// The lines of a row ahead of its blocks, for the frames with a matrix per line that
// `block_mapper(lens)` maps.
LineFinder line_finder(DistortionModel::Id lens);

}  // namespace vantorix_core::stabilization::cpu_undistort::avx512
