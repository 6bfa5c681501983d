#pragma once
// Magnetometer terms shared by the Mahony and Madgwick filters: the earth field reduced to
// its horizontal and vertical parts, the field that the current estimate expects in the
// body frame, and the warning for a reading of zero length.
#include "vantorix_core/imu_integration/walk_pvt.hpp"
#include "vbase/log.hpp"

#include <cmath>

namespace vantorix_core::imu_integration::detail {

struct EarthField {
    double bx = 0.0;  // horizontal magnitude
    double bz = 0.0;  // vertical component
};

// h = q ⊗ (0, m̂) ⊗ conj(q) in the world frame, with its heading dropped.
inline EarthField earth_field(const vbase::Quat& q, const Vec& m_unit) {
    const vbase::Quat h = q * pure(m_unit) * vbase::conj(q);
    return EarthField{.bx = std::sqrt(h.x * h.x + h.y * h.y), .bz = h.z};
}

// The reduced earth field as the estimate q sees it in the body frame.
inline Vec expected_field(const vbase::Quat& q, const EarthField& b) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return Vec{.x = 2.0 * b.bx * (0.5 - y * y - z * z) + 2.0 * b.bz * (x * z - w * y),
               .y = 2.0 * b.bx * (x * y - w * z) + 2.0 * b.bz * (w * x + y * z),
               .z = 2.0 * b.bx * (w * y + x * z) + 2.0 * b.bz * (0.5 - x * x - y * y)};
}

// Readings in body axes, the gyroscope in rad/s. The error is named bare, as an enum
// value prints.
inline void warn_magnetometer_norm_zero(const Vec& gyro, const Vec& accel, const Vec& magn) {
    VLOG_WARN(kLogTarget, "Invalid data! {} Gyro: [{}, {}, {}] Accel: [{}, {}, {}] Magn: [{}, {}, {}]",
              "MagnetometerNormZero", gyro.x, gyro.y, gyro.z, accel.x, accel.y, accel.z, magn.x, magn.y, magn.z);
}

}  // namespace vantorix_core::imu_integration::detail
