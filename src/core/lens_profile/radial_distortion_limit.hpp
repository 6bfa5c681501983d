#pragma once
// The radius (as the tangent of an angle) beyond which a lens model's radial mapping stops
// growing: the zoom search and the distortion models stay inside it.
#include "vantorix_core/lens_profile/distortion_model_id.hpp"

#include <array>
#include <optional>

namespace vantorix_core::lens_profile {

// The first twelve distortion coefficients of a profile, zero past the end of its list.
using DistortionCoefficients = std::array<double, 12>;

// Bisects [0, π/2] for the point where the model's test function turns non-positive and
// returns the tangent of it; none when that point lies within 0.001 of π/2, and always none
// for "insta360" and the digital lenses. Only the sign of the test function steers the
// walk; a NaN counts as non-positive. `model` must be one of ids 0 to 10.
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
