/*
 * Picks the scalar mapping stage for a pair of lens models, and holds the instantiations that
 * compute no Jacobian.
 */
#include "vantorix_core/stabilization/cpu_undistort/block_mappers_pvt.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort_pvt.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

namespace block_mappers {
BlockMapper plain(DistortionModel::Id lens, DistortionModel::Id digital) { return select<false>(lens, digital); }
}  // namespace block_mappers

BlockMapper scalar_block_mapper(DistortionModel::Id lens, DistortionModel::Id digital, bool with_jacobian) {
    // The models and the Jacobian choice are already fixed in the returned function pointer.
    return with_jacobian ? block_mappers::with_jacobian(lens, digital) : block_mappers::plain(lens, digital);
}

}  // namespace vantorix_core::stabilization::cpu_undistort
