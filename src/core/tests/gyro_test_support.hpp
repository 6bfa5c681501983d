#pragma once
// Small builders and comparisons shared by the gyro data tests.
#include "motilog/imu_data.hpp"
#include "quat_test_support.hpp"
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vbase/quat.hpp"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

namespace gyro_test {

inline motilog::IMUData gyro_sample(double t_ms, motilog::Vector3d g) {
    motilog::IMUData s;
    s.timestamp_ms = t_ms;
    s.gyro = g;
    return s;
}

using quat_test::same_rotation;

// An independent quaternion from Eigen's angle-axis, for comparisons.
inline vbase::Quat eigen_rotation(double angle, const Eigen::Vector3d& axis) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis.normalized()));
    return vbase::Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()};
}

inline vbase::Quat from_eigen(const Eigen::Quaterniond& q) { return vbase::Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()}; }

}  // namespace gyro_test
