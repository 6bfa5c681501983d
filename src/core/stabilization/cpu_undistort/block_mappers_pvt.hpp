#pragma once
// The scalar mapping stages, one per lens model and digital lens, in two translation units
// (with and without the Jacobian) so that the instantiations build in parallel.
#include "vantorix_core/stabilization/cpu_undistort/row_loop_pvt.hpp"

namespace vantorix_core::stabilization::cpu_undistort::block_mappers {

BlockMapper plain(DistortionModel::Id lens, DistortionModel::Id digital);
BlockMapper with_jacobian(DistortionModel::Id lens, DistortionModel::Id digital);

template <bool WithJacobian>
BlockMapper select(DistortionModel::Id lens, DistortionModel::Id digital) {
    return with_models(lens, digital, [](auto lens_tag, auto digital_tag) -> BlockMapper {
        return &map_block<decltype(lens_tag)::value, decltype(digital_tag)::value, WithJacobian>;
    });
}

}  // namespace vantorix_core::stabilization::cpu_undistort::block_mappers
