/*
 * Run-time entry to the lens formulas: with_model turns the id into a compile-time tag, and the
 * matching template from models.hpp handles one point per call.
 */
#include "vantorix_core/stabilization/distortion_models/mod.hpp"

#include <fmt/format.h>

#include "vantorix_core/stabilization/distortion_models/models.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

namespace vantorix_core::stabilization::distortion_models {

Vec2f distort_point(DistortionModel::Id model, float x, float y, float z, const KernelParams& params) {
    return with_model(model, [&](auto tag) { return distort_point_as<decltype(tag)::value>(x, y, z, params); });
}

// Only "opencv_standard" adds to `stats`, which may be null; counts build up across calls, as
// nothing here resets them.
std::optional<Vec2f> undistort_point(DistortionModel::Id model, float x, float y, const KernelParams& params,
                                     UndistortStats* stats) {
    // with_model deduces one result type from all its cases, so the lambda must return the same
    // type for every tag.
    return with_model(model, [&](auto tag) -> std::optional<Vec2f> {
        return undistort_point_as<decltype(tag)::value>(x, y, params, stats);
    });
}

std::optional<Ray> undistort_ray(DistortionModel::Id model, float x, float y, const KernelParams& params,
                                 UndistortStats* stats) {
    return with_model(model, [&](auto tag) -> std::optional<Ray> {
        return undistort_ray_as<decltype(tag)::value>(x, y, params, stats);
    });
}

void log_undistort_stats(const UndistortStats& stats) {
    if (stats.negative_icdist == 0) return;
    VLOG_WARN("vantorix_core::stabilization::distortion_models::opencv_standard", "icdist < 0 ({} points)",
              stats.negative_icdist);
}

namespace detail {
// Reached from with_model's default case, for instance with NoDigitalLens (11). It must not
// return, since with_model has no result to give after it.
void fail_unknown_model(DistortionModel::Id model) {
    vbase::fail(fmt::format("distortion model id {} has no formula", static_cast<int>(model)));
}
}  // namespace detail

}  // namespace vantorix_core::stabilization::distortion_models
