#pragma once
// Lens data from the lens-distortion table that Sony cameras record with every frame: the
// ray angle at ten heights on the sensor, the focal length and the height the table spans.
#include "motilog/probe.hpp"
#include "motilog/tags_impl/tags.hpp"
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorix_core::gyro_source::sony {

// Radius polynomial R(θ) = p1·θ + … + p6·θ⁶: sensor metres from the optical centre of a ray
// θ radians off the axis.
using RadiusPolynomial = std::array<double, 6>;

// For one sample with a lens-distortion table: updates the existing `lens_params` entry at
// the sample's time (focal length, focal length in pixels and, when the table fits, the eight
// coefficients [p1 … p6, kx, ky] of the "sony" lens model), and sets `lens_profile` while it
// is unset. Without the table or the imager's pixel pitch and capture area nothing changes.
// At most the first ten angles of the table are fitted. `video_width` and `video_height` are
// the video's size in pixels.
void init_lens_profile(TelemetryFileMetadata& metadata, const motilog::TelemetryInput& input,
                       const motilog::tags_impl::GroupedTags& tags, std::uint64_t video_width,
                       std::uint64_t video_height, const motilog::TelemetrySample& sample);

// One angle in radians per number of the table: value / max(coeff_scale, 1), in degrees.
std::vector<double> angles_from_coeffs(const vbase::Json& coeffs, double coeff_scale);

// The least-squares R through (0, 0) and (angles[k], (k + 1)·height / 10); at most ten angles.
// A singular value of at most 1e-18 adds nothing, so the solution has the least norm.
// Fails, with the reason, when the angles give values that are not finite.
vbase::Result<RadiusPolynomial, std::string> fit_radius_polynomial(std::span<const double> angles, double height);

// The angle whose R is `radius`: 50 Newton steps from 0.01 rad.
double angle_for_radius(double radius, const RadiusPolynomial& p);

}  // namespace vantorix_core::gyro_source::sony
