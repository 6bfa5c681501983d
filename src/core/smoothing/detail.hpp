#pragma once
// Helpers shared by the smoothing algorithms; not part of the interface.
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantorix_core::smoothing::detail {

// A check-box parameter is set by any value above 0.1; NaN clears it.
inline bool flag_from_value(double value) { return value > 0.1; }
inline double value_from_flag(bool flag) { return flag ? 1.0 : 0.0; }

// A slider's "value": the number when finite, otherwise null.
vbase::Json slider_value(double value);

void log_invalid_parameter(std::string_view target, std::string_view name);

// The video time (ms) at which a sample's keyframes are read: its own time plus the sync
// offset there.
double keyframe_time_ms(const keyframes::KeyframeStore& store, std::int64_t timestamp_us);

// The video frame of a sample, for the per-frame lists: round(ms × frames per ms) of the
// sample's own time (no sync offset), as a saturating 32-bit index.
std::int32_t frame_index(std::int64_t timestamp_us, double fps);

// The entry of a per-frame list at `frame`, when the list has one there.
inline const double* frame_entry(const std::vector<double>& list, std::int32_t frame) {
    return frame >= 0 && static_cast<std::size_t>(frame) < list.size() ? &list[static_cast<std::size_t>(frame)] : nullptr;
}

// Whether the video speed changes a smoothing parameter at all.
bool video_speed_applies(const stabilization::ComputeParams& params);

}  // namespace vantorix_core::smoothing::detail
