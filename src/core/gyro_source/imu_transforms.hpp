#pragma once
// The user's corrections to every raw motion vector: bias, axis letters, rotation.
#include "motilog/axis_orientation.hpp"
#include "motilog/imu_data.hpp"
#include "vbase/quat.hpp"

#include <array>
#include <optional>
#include <string>

namespace vantorix_core::gyro_source::imu_transforms {

struct ImuTransforms {
    std::optional<std::array<double, 3>> imu_rotation_angles;  // degrees, as entered
    std::optional<std::array<double, 3>> acc_rotation_angles;  // degrees, as entered
    std::optional<vbase::Mat3> imu_rotation;  // gyroscope and magnetometer (and accelerometer without its own)
    std::optional<vbase::Mat3> acc_rotation;
    std::optional<std::array<double, 3>> gyro_bias;  // added to every vector
    std::optional<std::string> imu_orientation;      // axis letters such as "XYZ"

    friend bool operator==(const ImuTransforms&, const ImuTransforms&) = default;
};

// Rz(b)·Ry(a)·Rx(c) of angles in degrees: the first stored angle turns about Y, the second
// about Z, the third about X.
vbase::Mat3 rotation_from_angles(double a, double b, double c);

// Whether the axis letters change anything at all ("XYZ" exactly does not).
bool remaps_axes(const ImuTransforms& transforms);

// Bias, then axis mapping, then rotation, in place. An accelerometer vector takes
// `acc_rotation`, or `imu_rotation` when it has none of its own.
void apply(const ImuTransforms& transforms, motilog::Vector3d& v, bool is_accelerometer);

// The same with the axis letters already parsed (nothing: unmapped), so that a run over
// many samples reads, and reports a bad text, once.
void apply(const ImuTransforms& transforms, const std::optional<motilog::AxisOrientation>& axes,
           motilog::Vector3d& v, bool is_accelerometer);

}  // namespace vantorix_core::gyro_source::imu_transforms
