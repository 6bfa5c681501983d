#pragma once
// What the four streaming filters share: their body axes, the zero-accelerometer rule,
// small vector maths with a fixed order of operations, and the walk over the samples.
#include "motilog/imu_data.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string_view>

namespace vantorix_core::imu_integration::detail {

inline constexpr std::string_view kLogTarget = "vantorix_core::imu_integration";

// Start orientation of the simple, Mahony and Madgwick filters: 90° about X. x and w differ
// by one ulp, as the stored value has always had them.
inline constexpr vbase::Quat kInitialOrientation{.x = 0.7071067811865475, .y = 0.0, .z = 0.0, .w = 0.7071067811865476};

// Added to the sensor x component of an all-zero (or absent) accelerometer reading, m/s².
inline constexpr double kZeroAccelSubstitute = 1e-7;

struct Vec {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline Vec operator+(const Vec& a, const Vec& b) { return Vec{.x = a.x + b.x, .y = a.y + b.y, .z = a.z + b.z}; }
inline Vec operator-(const Vec& a, const Vec& b) { return Vec{.x = a.x - b.x, .y = a.y - b.y, .z = a.z - b.z}; }
inline Vec operator*(double s, const Vec& v) { return Vec{.x = s * v.x, .y = s * v.y, .z = s * v.z}; }
inline double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(const Vec& v) { return std::sqrt(dot(v, v)); }
inline Vec cross(const Vec& a, const Vec& b) {
    return Vec{.x = a.y * b.z - a.z * b.y, .y = a.z * b.x - a.x * b.z, .z = a.x * b.y - a.y * b.x};
}
// The pure quaternion (0, v).
inline vbase::Quat pure(const Vec& v) { return vbase::Quat{.x = v.x, .y = v.y, .z = v.z, .w = 0.0}; }

// Sensor axes to body axes: (−s_y, s_x, s_z), a turn by +90° about Z.
inline Vec to_body(const motilog::Vector3d& s) { return Vec{.x = -s[1], .y = s[0], .z = s[2]}; }
// The gyroscope in body axes and radians per second.
inline Vec gyro_to_body(const motilog::Vector3d& g) {
    return Vec{.x = -g[1] * vbase::kDegToRad, .y = g[0] * vbase::kDegToRad, .z = g[2] * vbase::kDegToRad};
}
// An absent reading counts as (0, 0, 0); an all-zero one gets the substitute on sensor x, so
// it points along body +Y and never has zero length.
inline Vec accel_to_body_substituted(const std::optional<motilog::Vector3d>& accl) {
    motilog::Vector3d s = accl.value_or(motilog::Vector3d{0.0, 0.0, 0.0});
    if (s[0] == 0.0 && s[1] == 0.0 && s[2] == 0.0) s[0] += kZeroAccelSubstitute;
    return to_body(s);
}

inline bool is_finite(const motilog::Vector3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Which optional readings a filter reads, and so must be finite for the sample to be used.
struct ReadsOptional {
    bool accl = false;
    bool magn = false;
};

// A sample the walk hands to a filter: it has a finite time and gyroscope reading, and every
// optional reading the filter reads is finite. Anything else would turn the running state
// into NaN for the rest of the clip, so such a sample is passed over like one without a
// gyroscope reading.
inline bool usable(const motilog::IMUData& s, ReadsOptional reads) {
    if (!s.gyro || !std::isfinite(s.timestamp_ms) || !is_finite(*s.gyro)) return false;
    if (reads.accl && s.accl && !is_finite(*s.accl)) return false;
    if (reads.magn && s.magn && !is_finite(*s.magn)) return false;
    return true;
}

// Walks the samples in order from the first previous time `t_prev_ms`. `step(sample, dt)`
// (dt in seconds since the previous used sample) returns the orientation to emit, or
// nothing to emit none; either way the sample becomes the previous one. Samples that are not
// usable change nothing. A repeated key keeps the later orientation.
template <typename Step>
OrientationMap walk(std::span<const motilog::IMUData> samples, double t_prev_ms, ReadsOptional reads, Step&& step) {
    OrientationMap out;
    for (const motilog::IMUData& s : samples) {
        if (!usable(s, reads)) continue;
        const double t = s.timestamp_ms;
        const double dt = (t - t_prev_ms) / 1000.0;
        const std::optional<vbase::Quat> q = step(s, dt);
        t_prev_ms = t;
        if (q) out.insert_or_assign(out.end(), vbase::ms_to_key_truncated(t), *q);
    }
    return out;
}

}  // namespace vantorix_core::imu_integration::detail
