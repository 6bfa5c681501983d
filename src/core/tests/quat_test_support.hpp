#pragma once
// Quaternion comparisons shared by the gyro and smoothing tests.
#include "vbase/quat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quat_test {

// Equal as rotations: q and -q are the same one.
inline ::testing::AssertionResult same_rotation(const vbase::Quat& a, const vbase::Quat& b, double tolerance) {
    const double d = std::min(std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z) + std::abs(a.w - b.w),
                              std::abs(a.x + b.x) + std::abs(a.y + b.y) + std::abs(a.z + b.z) + std::abs(a.w + b.w));
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ", " << b.w << "), distance " << d;
}

}  // namespace quat_test
