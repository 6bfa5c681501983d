/*
 * Holds the mapping stages that also compute the Jacobian, which scalar_block_mapper reaches
 * through this one function.
 */
#include "vantorix_core/stabilization/cpu_undistort/block_mappers_pvt.hpp"

namespace vantorix_core::stabilization::cpu_undistort::block_mappers {

BlockMapper with_jacobian(DistortionModel::Id lens, DistortionModel::Id digital) { return select<true>(lens, digital); }

}  // namespace vantorix_core::stabilization::cpu_undistort::block_mappers
