#pragma once
// A small clip for the frame transform, the parameter block and the frame entry: a video of
// a chosen size through a symmetric lens calibrated at that size, with orientation paths
// given as functions of time and sampled every millisecond.
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/stabilization_params.hpp"
#include "vbase/quat.hpp"

#include <Eigen/Geometry>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stabilization_test {

using vantorix_core::LensProfile;
using vantorix_core::OrientationMap;
using vantorix_core::StabilizationParams;
using vantorix_core::TelemetryFileMetadata;
using vantorix_core::gyro_source::GyroSource;
using vantorix_core::keyframes::KeyframeStore;
using vantorix_core::stabilization::ComputeParams;

using Path = std::function<Eigen::Quaterniond(double t_ms)>;

inline vbase::Quat to_quat(const Eigen::Quaterniond& q) { return vbase::Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()}; }
inline Eigen::Quaterniond to_eigen(const vbase::Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }

// A steady turn of `deg_per_s` about `axis`.
inline Path steady_turn(double deg_per_s, Eigen::Vector3d axis) {
    return [deg_per_s, axis](double t_ms) {
        return Eigen::Quaterniond(Eigen::AngleAxisd(deg_per_s * t_ms / 1000.0 * EIGEN_PI / 180.0, axis.normalized()));
    };
}
inline Path still() { return [](double) { return Eigen::Quaterniond::Identity(); }; }

inline OrientationMap sample(const Path& path, double duration_ms) {
    OrientationMap map;
    for (std::int64_t t = 0; t <= static_cast<std::int64_t>(duration_ms); ++t) {
        map.emplace(t * 1000, to_quat(path(static_cast<double>(t))));
    }
    return map;
}

struct Clip {
    std::uint64_t width = 1920;
    std::uint64_t height = 1080;
    double focal = 1000.0;
    std::optional<std::string> model;  // distortion model name; absent = fisheye
    std::vector<double> coefficients;
    Path camera = still();     // the camera's orientation
    Path correction = still(); // the smoothing's correction at each time
    double duration_ms = 2000.0;
    TelemetryFileMetadata metadata;
    StabilizationParams params;
    KeyframeStore keyframes;
    LensProfile lens;  // camera matrix, size and model are filled from the fields above

    Clip() {
        params.fps = 30.0;
        params.duration_ms = 2000.0;
    }

    vbase::Shared<GyroSource> gyro() const {
        auto gyro = vbase::make_shared_locked<GyroSource>();
        auto g = gyro->write();
        g->duration_ms = duration_ms;
        g->quaternions = sample(camera, duration_ms);
        g->smoothed_quaternions = sample(correction, duration_ms);
        g->file_metadata = vantorix_core::new_shared_file_metadata(metadata);
        return gyro;
    }

    LensProfile profile() const {
        LensProfile l = lens;
        l.calib_dimension = {width, height};
        l.fisheye_params.camera_matrix = {{focal, 0.0, 0.0}, {0.0, focal, 0.0}, {0.0, 0.0, 1.0}};
        l.fisheye_params.distortion_coeffs = coefficients;
        l.distortion_model = model;
        return l;
    }

    ComputeParams make() const {
        StabilizationParams p = params;
        if (p.video_width == 0) p.video_width = width;
        if (p.video_height == 0) p.video_height = height;
        if (p.output_width == 0) p.output_width = width;
        if (p.output_height == 0) p.output_height = height;
        return ComputeParams(gyro(), profile(), p, keyframes);
    }
};

}  // namespace stabilization_test
