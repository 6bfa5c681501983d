#pragma once
// Time-keyed maps of the motion data. Keys are signed microseconds, walked in key order.
#include "vbase/quat.hpp"

#include <cstdint>
#include <map>

namespace vantorix_core {

// Timestamp (µs) -> unit quaternion: recorded, integrated and smoothed orientations.
using OrientationMap = std::map<std::int64_t, vbase::Quat>;
// Sensor timestamp (µs) -> sync offset in milliseconds; video time = sensor time + offset.
using OffsetMap = std::map<std::int64_t, double>;

}  // namespace vantorix_core
