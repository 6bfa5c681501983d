#pragma once
// Builders and comparisons shared by the smoothing tests.
#include "quat_test_support.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vbase/quat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace smoothing_test {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

using quat_test::same_rotation;

// A rotation by `angle` radians about coordinate axis 0 (x), 1 (y) or 2 (z).
inline vbase::Quat about(int axis, double angle) {
    return axis == 0 ? vbase::rot_x(angle) : axis == 1 ? vbase::rot_y(angle) : vbase::rot_z(angle);
}

// The signed angle of a rotation about one coordinate axis.
inline double angle_about(int axis, const vbase::Quat& q) {
    const double s = axis == 0 ? q.x : axis == 1 ? q.y : q.z;
    return 2.0 * std::atan2(s, q.w);
}

// `count` samples `step_us` apart from 0, turned about one axis by angle(seconds).
inline vantorix_core::OrientationMap path_about(int axis, std::int64_t count, std::int64_t step_us,
                                                const std::function<double(double)>& angle) {
    vantorix_core::OrientationMap map;
    for (std::int64_t i = 0; i < count; ++i) {
        map.emplace_hint(map.end(), i * step_us, about(axis, angle(static_cast<double>(i * step_us) / 1e6)));
    }
    return map;
}

// Angles (about one axis, unwrapped) of a path in timestamp order.
inline std::vector<double> angles_of(int axis, const vantorix_core::OrientationMap& map) {
    std::vector<double> angles;
    for (const auto& [ts, q] : map) {
        double a = angle_about(axis, q);
        if (!angles.empty()) {
            while (a - angles.back() > kPi) a -= 2.0 * kPi;
            while (a - angles.back() < -kPi) a += 2.0 * kPi;
        }
        angles.push_back(a);
    }
    return angles;
}

// One keyframe: the kind holds that value at every time.
inline void hold(vantorix_core::keyframes::KeyframeStore& store, vantorix_core::keyframes::KeyframeType kind,
                 double value) {
    store.keyframes[kind][0] = vantorix_core::keyframes::Keyframe{.id = 1, .value = value};
}

}  // namespace smoothing_test
