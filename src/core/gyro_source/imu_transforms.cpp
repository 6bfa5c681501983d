/*
 * Corrects one motion vector in place, each optional step skipped when unset. The overload without
 * parsed axes parses the letters, then hands over to the other. Both use the stored matrices and
 * ignore the angle fields, so new angles count only once their matrix is rebuilt.
 */
#include "vantorix_core/gyro_source/imu_transforms.hpp"

#include "vbase/numeric.hpp"

#include <cmath>

namespace vantorix_core::gyro_source::imu_transforms {

namespace {

void rotate(const vbase::Mat3& m, motilog::Vector3d& v) {
    // Each row needs all three old components, so writing into v without this copy would mix in
    // turned ones.
    const motilog::Vector3d old = v;
    for (int i = 0; i < 3; ++i) v[i] = m(i, 0) * old[0] + m(i, 1) * old[1] + m(i, 2) * old[2];
}

}  // namespace

vbase::Mat3 rotation_from_angles(double a, double b, double c) {
    a *= vbase::kDegToRad;
    b *= vbase::kDegToRad;
    c *= vbase::kDegToRad;
    const double sa = std::sin(a), ca = std::cos(a);
    const double sb = std::sin(b), cb = std::cos(b);
    const double sc = std::sin(c), cc = std::cos(c);
    vbase::Mat3 m;
    // With b = 90 and the others 0, the rows are (0, -1, 0), (1, 0, 0), (0, 0, 1), turning X onto
    // Y.
    m << cb * ca, cb * sa * sc - sb * cc, cb * sa * cc + sb * sc,  //
        sb * ca, sb * sa * sc + cb * cc, sb * sa * cc - cb * sc,    //
        -sa, ca * sc, ca * cc;
    return m;
}

bool remaps_axes(const ImuTransforms& transforms) {
    return transforms.imu_orientation && *transforms.imu_orientation != "XYZ";
}

void apply(const ImuTransforms& transforms, const std::optional<motilog::AxisOrientation>& axes,
           motilog::Vector3d& v, bool is_accelerometer) {
    // Added before the mapping, so the bias is in the sensor's own axes.
    if (transforms.gyro_bias) {
        for (int i = 0; i < 3; ++i) v[i] += (*transforms.gyro_bias)[i];
    }
    if (axes) v = axes->apply(v);
    if (is_accelerometer && transforms.acc_rotation) {
        rotate(*transforms.acc_rotation, v);
    } else if (transforms.imu_rotation) {
        rotate(*transforms.imu_rotation, v);
    }
}

void apply(const ImuTransforms& transforms, motilog::Vector3d& v, bool is_accelerometer) {
    std::optional<motilog::AxisOrientation> axes;
    // A true result implies the letters are set, which the dereference relies on.
    if (remaps_axes(transforms)) axes = motilog::parse_axis_orientation(*transforms.imu_orientation);
    apply(transforms, axes, v, is_accelerometer);
}

}  // namespace vantorix_core::gyro_source::imu_transforms
