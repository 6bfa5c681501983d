#pragma once
// A clip for the zoom tests: a 1920 × 1080 video through a lens of focal length 1000 px
// (no distortion unless coefficients are given), held still by the camera while the
// stabilised view turns about the optical axis by a chosen angle over time.
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vantorix_core/stabilization_params.hpp"
#include "vbase/quat.hpp"
#include "vbase/rwlock.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zoom_test {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// The largest centred rectangle of height/width `k` inside a (2a × 2b) rectangle turned by
// `angle` about its centre: its half-width. A corner of it meets a side of the turned one.
inline double inscribed_half_width(double a, double b, double k, double angle) {
    const double c = std::abs(std::cos(angle));
    const double s = std::abs(std::sin(angle));
    return std::min(a / (c + k * s), b / (s + k * c));
}

struct Scene {
    std::uint64_t width = 1920;
    std::uint64_t height = 1080;
    std::uint64_t output_width = 1920;
    std::uint64_t output_height = 1080;
    double fps = 30.0;
    std::uint64_t frames = 0;
    double duration_s = 10.0;
    // The view's turn about the optical axis in degrees, by time in seconds.
    std::function<double(double)> roll_deg = [](double) { return 0.0; };
    std::optional<std::string> model;
    std::vector<double> coefficients;
    vantorix_core::StabilizationParams params;
    vantorix_core::keyframes::KeyframeStore keyframes;

    vantorix_core::StabilizationParams stabilization() const {
        vantorix_core::StabilizationParams p = params;
        p.video_width = width;
        p.video_height = height;
        p.output_width = output_width;
        p.output_height = output_height;
        p.fps = fps;
        p.num_frames = frames;
        p.duration_ms = duration_s * 1000.0;
        return p;
    }

    vantorix_core::stabilization::ComputeParams make() const {
        auto gyro = vbase::make_shared_locked<vantorix_core::gyro_source::GyroSource>();
        {
            auto g = gyro->write();
            const auto end = static_cast<std::int64_t>(duration_s * 1e6);
            g->duration_ms = duration_s * 1000.0;
            g->quaternions = {{0, vbase::Quat{}}, {end, vbase::Quat{}}};
            for (std::int64_t t = 0; t <= end; t += 5000) {
                g->smoothed_quaternions[t] = vbase::rot_z(roll_deg(static_cast<double>(t) / 1e6) * kDeg);
            }
        }
        vantorix_core::LensProfile lens;
        lens.calib_dimension = {width, height};
        lens.fisheye_params.camera_matrix = {{1000.0, 0.0, 0.0}, {0.0, 1000.0, 0.0}, {0.0, 0.0, 1.0}};
        lens.fisheye_params.distortion_coeffs = coefficients;
        lens.distortion_model = model;
        return vantorix_core::stabilization::ComputeParams(gyro, lens, stabilization(), keyframes);
    }
};

}  // namespace zoom_test
