#pragma once
// The lens models (ids 0-6) and digital lenses (ids 7-10) in both directions, in 32-bit
// floats, reading their coefficients from the frame's parameter block. Pure functions: the
// CPU path, the field-of-view search and (as text) the GPU kernels share these formulas.
//
// Lens models: `distort_point` takes a camera-space ray and gives a normalised distorted
// point (the caller applies f and c); `undistort_point` takes ((pixel - c) / f) and gives the
// normalised undistorted point. Digital lenses take and give pixel positions; z is ignored.
// Callers skip the digital-lens step for DistortionModel::NoDigitalLens (11).
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

#include <cstdint>
#include <optional>

namespace vantorix_core::stabilization::distortion_models {

// What the inverses report besides their result. Callers sum it per frame and log once, so
// that a bad profile costs one line per frame rather than one per pixel.
struct UndistortStats {
    std::uint32_t negative_icdist = 0;  // "opencv_standard" inverses refused for icdist < 0

    UndistortStats& operator+=(const UndistortStats& other) {
        negative_icdist += other.negative_icdist;
        return *this;
    }
};

// The one warning of a frame (or of one field-of-view search) for what `stats` counted:
// "icdist < 0 ({count} points)" under the "opencv_standard" log target; nothing when
// nothing was counted.
void log_undistort_stats(const UndistortStats& stats);

Vec2f distort_point(DistortionModel::Id model, float x, float y, float z, const KernelParams& params);

// Nothing when the inverse does not exist or does not converge.
std::optional<Vec2f> undistort_point(DistortionModel::Id model, float x, float y, const KernelParams& params,
                                     UndistortStats* stats = nullptr);

// A camera-space ray that a distorted point comes from.
struct Ray {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// The ray of a distorted point for callers that can take one at or beyond a right angle to the
// optical axis: (x/z, y/z, 1) of `undistort_point` wherever that gives a point, and for the
// angle models ("opencv_fisheye", "sony") also the unit ray of a root at or beyond a right
// angle (z ≤ 0), which `undistort_point` refuses. Nothing where neither exists.
std::optional<Ray> undistort_ray(DistortionModel::Id model, float x, float y, const KernelParams& params,
                                 UndistortStats* stats = nullptr);

namespace detail {
// Ends the call with an internal failure: `model` is none of the ids 0-10.
[[noreturn]] void fail_unknown_model(DistortionModel::Id model);
}  // namespace detail

}  // namespace vantorix_core::stabilization::distortion_models
