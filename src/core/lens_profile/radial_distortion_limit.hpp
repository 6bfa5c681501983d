#pragma once
// The radius beyond which a lens model's radial mapping stops growing: the CPU and GPU
// mappings give no position past it.
#include "vantorix_core/lens_profile/distortion_model_id.hpp"

#include <array>
#include <optional>

namespace vantorix_core::lens_profile {

// The first twelve distortion coefficients of a profile, zero past the end of its list.
using DistortionCoefficients = std::array<double, 12>;

// The undistorted radius (the pinhole radius x/z that the mapping compares with it) at which
// the model's radial mapping first stops growing: past it the picture would fold back on
// itself. Found as the tangent of a ray angle in [0, π/2], by bisection on the sign of the
// mapping's slope (a NaN counts as not growing), with a walk below the result for an earlier
// fold. None when the mapping grows up to within 0.001 rad of π/2, and always none for
// "insta360" and the digital lenses. `model` must be one of ids 0 to 10.
std::optional<double> radial_distortion_limit(DistortionModel::Id model, const DistortionCoefficients& c);

// The first twelve entries of `coefficients`, zero-filled.
template <typename List>
DistortionCoefficients first_twelve(const List& coefficients) {
    DistortionCoefficients out{};
    std::size_t i = 0;
    for (double value : coefficients) {
        if (i == out.size()) break;
        out[i++] = value;
    }
    return out;
}

}  // namespace vantorix_core::lens_profile
