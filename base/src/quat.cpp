/*
 * Converts rotations between quaternions, matrices, axis-angle and Euler angles, and interpolates
 * between them. Matrices are the common ground: rotating a vector and reading Euler angles both go
 * through to_matrix. Nothing here normalizes its input on the caller's behalf, so the conversions
 * and slerp expect unit quaternions. The functions keep no state.
 */
#include "vbase/quat.hpp"

#include <cmath>

namespace vbase {

double norm(const Quat& q) { return std::sqrt(dot(q, q)); }

Quat normalize(const Quat& q) {
    // A zero quaternion has no direction: the divisions by 0 give NaN components.
    const double n = norm(q);
    return Quat{.x = q.x / n, .y = q.y / n, .z = q.z / n, .w = q.w / n};
}

Mat3 to_matrix(const Quat& q) {
    const double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const double wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    Mat3 m;
    m << 1.0 - 2.0 * (yy + zz), 2.0 * (xy - wz), 2.0 * (xz + wy),  //
        2.0 * (xy + wz), 1.0 - 2.0 * (xx + zz), 2.0 * (yz - wx),   //
        2.0 * (xz - wy), 2.0 * (yz + wx), 1.0 - 2.0 * (xx + yy);
    return m;
}

Vec3 rotate(const Quat& q, const Vec3& v) { return to_matrix(q) * v; }

Quat from_matrix(const Mat3& m) {
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    // For a unit quaternion the trace is 4w² - 1, so s is 4w. This branch means w > 0.5, which
    // keeps the divisor above 2.
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        return Quat::from_wxyz(s / 4.0, (m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s);
    }
    // Here w is at most 0.5, so the largest of x, y and z is at least 0.5 and serves as the
    // divisor. A half turn about X has the diagonal 1, -1, -1: s = 4, x = 1 and the rest 0.
    if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2));
        return Quat::from_wxyz((m(2, 1) - m(1, 2)) / s, s / 4.0, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s);
    }
    if (m(1, 1) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2));
        return Quat::from_wxyz((m(0, 2) - m(2, 0)) / s, (m(0, 1) + m(1, 0)) / s, s / 4.0, (m(1, 2) + m(2, 1)) / s);
    }
    const double s = 2.0 * std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1));
    return Quat::from_wxyz((m(1, 0) - m(0, 1)) / s, (m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, s / 4.0);
}

Quat from_axis_angle(const Vec3& unit_axis, double angle) {
    // The half angle enters because a quaternion acts on a vector twice; an axis that is not of
    // unit length would give a non-unit result.
    const double s = std::sin(angle / 2.0);
    return Quat{.x = unit_axis.x() * s, .y = unit_axis.y() * s, .z = unit_axis.z() * s, .w = std::cos(angle / 2.0)};
}

Quat rot_x(double angle) { return Quat{.x = std::sin(angle / 2.0), .w = std::cos(angle / 2.0)}; }
Quat rot_y(double angle) { return Quat{.y = std::sin(angle / 2.0), .w = std::cos(angle / 2.0)}; }
Quat rot_z(double angle) { return Quat{.z = std::sin(angle / 2.0), .w = std::cos(angle / 2.0)}; }

Mat3 mat_x(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Mat3 m;
    m << 1, 0, 0, 0, c, -s, 0, s, c;
    return m;
}

Mat3 mat_y(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Mat3 m;
    m << c, 0, s, 0, 1, 0, -s, 0, c;
    return m;
}

Mat3 mat_z(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Mat3 m;
    m << c, -s, 0, s, c, 0, 0, 0, 1;
    return m;
}

Quat from_euler(double roll, double pitch, double yaw) { return rot_z(yaw) * rot_y(pitch) * rot_x(roll); }

Euler euler(const Quat& q) {
    const Mat3 r = to_matrix(q);
    const double r20 = r(2, 0);
    // Below 1 the cosine of pitch is positive, so dividing by it leaves the quadrants seen by
    // atan2 unchanged.
    if (std::abs(r20) < 1.0) {
        const double pitch = -std::asin(r20);
        const double c = std::cos(pitch);
        return Euler{.roll = std::atan2(r(2, 1) / c, r(2, 2) / c),
                     .pitch = pitch,
                     .yaw = std::atan2(r(1, 0) / c, r(0, 0) / c)};
    }
    // With pitch at 90° only roll - yaw can be recovered, and roll takes it all: roll 30° and yaw
    // 10° read back as roll 20°, yaw 0. At -90° it is roll + yaw.
    if (r20 <= -1.0) return Euler{.roll = std::atan2(r(0, 1), r(0, 2)), .pitch = M_PI / 2.0, .yaw = 0.0};
    return Euler{.roll = -std::atan2(r(0, 1), -r(0, 2)), .pitch = -M_PI / 2.0, .yaw = 0.0};
}

Quat slerp(const Quat& a, const Quat& b, double f) {
    // q and -q are the same rotation; picking the nearer one takes the shorter way round.
    const Quat q = dot(a, b) >= 0.0 ? b : -b;
    const double cos_theta = dot(a, q);
    // Rounding can push the dot product past 1, where acos gives NaN; at exactly 1 the divisions
    // below would be 0/0.
    if (cos_theta >= 1.0) return a;
    const double theta = std::acos(cos_theta);
    const double sin_theta = std::sin(theta);
    const double sa = std::sin((1.0 - f) * theta);
    const double sb = std::sin(f * theta);
    return Quat{.x = (sa * a.x + sb * q.x) / sin_theta,
                .y = (sa * a.y + sb * q.y) / sin_theta,
                .z = (sa * a.z + sb * q.z) / sin_theta,
                .w = (sa * a.w + sb * q.w) / sin_theta};
}

}  // namespace vbase
