#pragma once
// Orientation quaternions as the whole system writes them: components stored x, y, z, w
// (w the scalar part), the Hamilton product, and a ⊗ b applying b first, then a.
//
// Build values by name, never by position:
//   Quat{.x = 0, .y = 0, .z = s, .w = c}   or   Quat::from_wxyz(c, 0, 0, s)
// Eigen holds the matrices; its own quaternion order and slerp stay out of the formulas.
#include <Eigen/Core>

namespace vbase {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

struct Quat {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;

    static constexpr Quat identity() { return Quat{}; }
    static constexpr Quat from_wxyz(double w, double x, double y, double z) {
        return Quat{.x = x, .y = y, .z = z, .w = w};
    }
    static constexpr Quat from_xyzw(double x, double y, double z, double w) {
        return Quat{.x = x, .y = y, .z = z, .w = w};
    }

    friend constexpr bool operator==(const Quat&, const Quat&) = default;
};

// Hamilton product: (a * b) rotates by b first, then by a.
constexpr Quat operator*(const Quat& a, const Quat& b) {
    return Quat{
        .x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        .y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        .z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        .w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}
constexpr Quat operator-(const Quat& q) { return Quat{.x = -q.x, .y = -q.y, .z = -q.z, .w = -q.w}; }
constexpr Quat operator*(double s, const Quat& q) {
    return Quat{.x = s * q.x, .y = s * q.y, .z = s * q.z, .w = s * q.w};
}
constexpr Quat operator+(const Quat& a, const Quat& b) {
    return Quat{.x = a.x + b.x, .y = a.y + b.y, .z = a.z + b.z, .w = a.w + b.w};
}

constexpr Quat conj(const Quat& q) { return Quat{.x = -q.x, .y = -q.y, .z = -q.z, .w = q.w}; }
// The 4-component dot product.
constexpr double dot(const Quat& a, const Quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
double norm(const Quat& q);
// Divides by the 4-norm.
Quat normalize(const Quat& q);

// R(q), for a unit quaternion; R(q)·v rotates v by q.
Mat3 to_matrix(const Quat& q);
Vec3 rotate(const Quat& q, const Vec3& v);

// The unit quaternion of a rotation matrix: through the trace when it is > 0, else through
// the largest diagonal element (m00, then m11, then m22). The branch order fixes the sign.
Quat from_matrix(const Mat3& m);

// Right-handed rotations by `angle` radians about a unit axis or a coordinate axis.
Quat from_axis_angle(const Vec3& unit_axis, double angle);
Quat rot_x(double angle);
Quat rot_y(double angle);
Quat rot_z(double angle);
Mat3 mat_x(double angle);
Mat3 mat_y(double angle);
Mat3 mat_z(double angle);

struct Euler {
    double roll = 0.0;   // about X
    double pitch = 0.0;  // about Y
    double yaw = 0.0;    // about Z
};

// E(roll, pitch, yaw) = Rz(yaw) ⊗ Ry(pitch) ⊗ Rx(roll), radians.
Quat from_euler(double roll, double pitch, double yaw);
// The inverse of from_euler; at gimbal lock (|R20| ≥ 1) yaw is 0.
Euler euler(const Quat& q);

// Spherical interpolation from a (f = 0) to b (f = 1). b's sign is first chosen so that
// dot(a, b) ≥ 0; when the angle between them is 0 the result is a.
Quat slerp(const Quat& a, const Quat& b, double f);

}  // namespace vbase
