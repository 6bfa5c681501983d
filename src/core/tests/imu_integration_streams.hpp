#pragma once
// Synthetic motion streams and orientation measures for the integrator tests.
#include "motilog/imu_data.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

namespace imu_test {

using motilog::IMUData;
using motilog::Vector3d;
using vantorix_core::OrientationMap;
using vbase::Quat;
using vbase::Vec3;

using Integrator = OrientationMap (*)(std::span<const IMUData>, double);

// The integrators map sensor axes to body axes as (−s_y, s_x, s_z); this is the inverse,
// so a test can state what the body feels.
inline Vector3d sensor_from_body(const Vec3& b) { return Vector3d{b.y(), -b.x(), b.z()}; }
inline Vec3 body_from_sensor(const Vector3d& s) { return Vec3(-s[1], s[0], s[2]); }

inline IMUData sample(double t_ms, std::optional<Vector3d> gyro, std::optional<Vector3d> accl,
                      std::optional<Vector3d> magn = std::nullopt) {
    IMUData s;
    s.timestamp_ms = t_ms;
    s.gyro = gyro;
    s.accl = accl;
    s.magn = magn;
    return s;
}

struct Stream {
    std::vector<IMUData> samples;
    double duration_ms = 0.0;
};

// Evenly spaced samples at `rate_hz` for `seconds`, with constant sensor readings.
inline Stream constant_stream(double rate_hz, double seconds, std::optional<Vector3d> gyro_dps,
                              std::optional<Vector3d> accl) {
    Stream s;
    const auto n = static_cast<std::size_t>(std::llround(rate_hz * seconds));
    s.samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        s.samples.push_back(sample(static_cast<double>(i) * 1000.0 / rate_hz, gyro_dps, accl));
    }
    s.duration_ms = static_cast<double>(n) * 1000.0 / rate_hz;
    return s;
}

// Angle in degrees between where an orientation takes the body vector `body_up` and world +Z.
inline double tilt_deg(const Quat& q, const Vec3& body_up) {
    const Vec3 up = vbase::rotate(q, body_up.normalized());
    return std::acos(std::clamp(up.z(), -1.0, 1.0)) * vbase::kRadToDeg;
}

// The body-frame turn from a to b (b = a ⊗ d): its angle in degrees and unit axis.
struct Turn {
    double angle_deg = 0.0;
    Vec3 axis = Vec3::Zero();
};
inline Turn body_turn(const Quat& a, const Quat& b) {
    Quat d = vbase::conj(a) * b;
    if (d.w < 0.0) d = -d;
    const Vec3 v(d.x, d.y, d.z);
    const double s = v.norm();
    Turn t;
    t.angle_deg = 2.0 * std::atan2(s, d.w) * vbase::kRadToDeg;
    if (s > 0.0) t.axis = v / s;
    return t;
}

// The orientation emitted for the sample nearest to `t_ms`.
inline Quat at_ms(const OrientationMap& m, double t_ms) {
    auto it = m.lower_bound(vbase::ms_to_key_truncated(t_ms));
    if (it == m.end()) --it;
    return it->second;
}

inline bool all_finite(const OrientationMap& m) {
    for (const auto& [k, q] : m) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) return false;
    }
    return true;
}

}  // namespace imu_test
