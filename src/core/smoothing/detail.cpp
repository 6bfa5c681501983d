/*
 * Implements the out-of-line helpers behind the smoothing parameters and their timing. Samples are
 * keyed in microseconds, keyframes are read in milliseconds and per-frame lists by index, so two
 * of the functions convert one sample time into each form.
 */
#include "vantorix_core/smoothing/detail.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <cmath>

namespace vantorix_core::smoothing::detail {

vbase::Json slider_value(double value) { return std::isfinite(value) ? vbase::Json(value) : vbase::Json(nullptr); }

void log_invalid_parameter(std::string_view target, std::string_view name) {
    VLOG_ERROR(target, "Invalid parameter name: {}", name);
}

double keyframe_time_ms(const keyframes::KeyframeStore& store, std::int64_t timestamp_us) {
    const double t = static_cast<double>(timestamp_us) / 1000.0;
    // The offset is looked up at the unshifted time `t`, then added to it.
    return t + gyro_source::GyroSource::offset_at_timestamp(store.gyro_offsets, t);
}

std::int32_t frame_index(std::int64_t timestamp_us, double fps) {
    // Example: 1,000,000 µs at 30 fps is 1000 ms × 0.03, so frame 30.
    return vbase::to_i32(vbase::round_half_away(static_cast<double>(timestamp_us) / 1000.0 * (fps / 1000.0)));
}

bool video_speed_applies(const stabilization::ComputeParams& params) {
    // NaN counts as a speed other than 1.
    return params.video_speed_affects_smoothing &&
           (!(params.video_speed == 1.0) || params.keyframes.is_keyframed(keyframes::KeyframeType::VideoSpeed));
}

}  // namespace vantorix_core::smoothing::detail
