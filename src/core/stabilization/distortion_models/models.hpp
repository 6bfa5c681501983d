#pragma once
// Every lens model and digital lens with its definitions visible, and a dispatch that
// chooses the model once: per-pixel loops instantiate themselves for the one model a frame
// uses, so that the compiler can inline and vectorise its formulas.
//
//   with_model(id, [&](auto model) { run_rows<decltype(model)::value>(...); });
#include <optional>
#include <type_traits>

#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/stabilization/distortion_models/digital_stretch.hpp"
#include "vantorix_core/stabilization/distortion_models/gopro6_superview.hpp"
#include "vantorix_core/stabilization/distortion_models/gopro_hyperview.hpp"
#include "vantorix_core/stabilization/distortion_models/gopro_superview.hpp"
#include "vantorix_core/stabilization/distortion_models/insta360.hpp"
#include "vantorix_core/stabilization/distortion_models/mod.hpp"
#include "vantorix_core/stabilization/distortion_models/opencv_fisheye.hpp"
#include "vantorix_core/stabilization/distortion_models/opencv_standard.hpp"
#include "vantorix_core/stabilization/distortion_models/poly3.hpp"
#include "vantorix_core/stabilization/distortion_models/poly5.hpp"
#include "vantorix_core/stabilization/distortion_models/ptlens.hpp"
#include "vantorix_core/stabilization/distortion_models/sony.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::distortion_models {

template <DistortionModel::Id Model>
using ModelTag = std::integral_constant<DistortionModel::Id, Model>;

// `distort_point` of mod.hpp for a model fixed at compile time (ids 0-10).
template <DistortionModel::Id Model>
inline Vec2f distort_point_as(float x, float y, float z, const KernelParams& params) {
    using enum DistortionModel::Id;
    static_assert(Model <= DigitalStretch, "ids 0-10 only");
    if constexpr (Model == OpenCVFisheye) return opencv_fisheye::distort_point(x, y, z, params);
    else if constexpr (Model == OpenCVStandard) return opencv_standard::distort_point(x, y, z, params);
    else if constexpr (Model == Poly3) return poly3::distort_point(x, y, z, params);
    else if constexpr (Model == Poly5) return poly5::distort_point(x, y, z, params);
    else if constexpr (Model == PTLens) return ptlens::distort_point(x, y, z, params);
    else if constexpr (Model == Insta360) return insta360::distort_point(x, y, z, params);
    else if constexpr (Model == Sony) return sony::distort_point(x, y, z, params);
    else if constexpr (Model == GoProSuperview) return gopro_superview::digital_distort_point(x, y, params);
    else if constexpr (Model == GoPro6Superview) return gopro6_superview::digital_distort_point(x, y, params);
    else if constexpr (Model == GoProHyperview) return gopro_hyperview::digital_distort_point(x, y, params);
    else return digital_stretch::digital_distort_point(x, y, params);
}

// The distort direction of a digital lens (ids 7-10) as the CPU mapping takes it: none where
// the lens's inverse has not found a point whose warp is the target ("gopro_hyperview"; the
// other digital lenses always give one).
template <DistortionModel::Id Model>
inline std::optional<Vec2f> digital_distort_point_as(float x, float y, const KernelParams& params) {
    static_assert(DistortionModel::is_digital_lens(Model), "ids 7-10 only");
    if constexpr (Model == DistortionModel::GoProHyperview) return gopro_hyperview::digital_distort_point_checked(x, y, params);
    else return distort_point_as<Model>(x, y, 1.0f, params);
}

// `undistort_point` of mod.hpp for a model fixed at compile time (ids 0-10).
template <DistortionModel::Id Model>
inline std::optional<Vec2f> undistort_point_as(float x, float y, const KernelParams& params,
                                               UndistortStats* stats = nullptr) {
    using enum DistortionModel::Id;
    static_assert(Model <= DigitalStretch, "ids 0-10 only");
    if constexpr (Model == OpenCVFisheye) return opencv_fisheye::undistort_point(x, y, params);
    else if constexpr (Model == OpenCVStandard) return opencv_standard::undistort_point(x, y, params, stats);
    else if constexpr (Model == Poly3) return poly3::undistort_point(x, y, params);
    else if constexpr (Model == Poly5) return poly5::undistort_point(x, y, params);
    else if constexpr (Model == PTLens) return ptlens::undistort_point(x, y, params);
    else if constexpr (Model == Insta360) return insta360::undistort_point(x, y, params);
    else if constexpr (Model == Sony) return sony::undistort_point(x, y, params);
    else if constexpr (Model == GoProSuperview) return gopro_superview::digital_undistort_point(x, y, params);
    else if constexpr (Model == GoPro6Superview) return gopro6_superview::digital_undistort_point(x, y, params);
    else if constexpr (Model == GoProHyperview) return gopro_hyperview::digital_undistort_point(x, y, params);
    else return digital_stretch::digital_undistort_point(x, y, params);
}

// `undistort_ray` of mod.hpp for a model fixed at compile time (ids 0-10).
template <DistortionModel::Id Model>
inline std::optional<Ray> undistort_ray_as(float x, float y, const KernelParams& params, UndistortStats* stats = nullptr) {
    using enum DistortionModel::Id;
    if constexpr (Model == OpenCVFisheye) return opencv_fisheye::undistort_ray(x, y, params);
    else if constexpr (Model == Sony) return sony::undistort_ray(x, y, params);
    else {
        const std::optional<Vec2f> point = undistort_point_as<Model>(x, y, params, stats);
        if (!point) return std::nullopt;
        return Ray{point->x, point->y, 1.0f};
    }
}

// Calls `fn(ModelTag<id>{})` for an id 0-10 and gives its result. Any other value is a
// caller's fault (no digital lens is skipped before, ids beyond 11 do not exist) and ends
// the call with an internal failure.
template <typename Fn>
inline decltype(auto) with_model(DistortionModel::Id model, Fn&& fn) {
    using enum DistortionModel::Id;
    switch (model) {
        case OpenCVFisheye: return fn(ModelTag<OpenCVFisheye>{});
        case OpenCVStandard: return fn(ModelTag<OpenCVStandard>{});
        case Poly3: return fn(ModelTag<Poly3>{});
        case Poly5: return fn(ModelTag<Poly5>{});
        case PTLens: return fn(ModelTag<PTLens>{});
        case Insta360: return fn(ModelTag<Insta360>{});
        case Sony: return fn(ModelTag<Sony>{});
        case GoProSuperview: return fn(ModelTag<GoProSuperview>{});
        case GoPro6Superview: return fn(ModelTag<GoPro6Superview>{});
        case GoProHyperview: return fn(ModelTag<GoProHyperview>{});
        case DigitalStretch: return fn(ModelTag<DigitalStretch>{});
        default: break;
    }
    detail::fail_unknown_model(model);
}

}  // namespace vantorix_core::stabilization::distortion_models
