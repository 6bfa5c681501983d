// Orientation integration: the dispatch on the integration method, the camera's recorded
// orientations (method 0) and plain gyroscope integration (method 3).
#include "vantorix_core/gyro_source/gyro_source.hpp"

#include "vantorix_core/gyro_source/imu_filters.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <cmath>
#include <span>

namespace vantorix_core::gyro_source {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::gyro_source";

// Method 0's low-pass over the orientations: each component through its own section, the
// four outputs normalised into the entry while the sections keep the raw outputs.
void low_pass_orientations(OrientationMap& map, const imu_filters::LowPassCoefficients& c) {
    const auto pass = [&](auto begin, auto end) {
        imu_filters::LowPassSection x(c), y(c), z(c), w(c);
        for (auto it = begin; it != end; ++it) {
            vbase::Quat& q = it->second;
            const vbase::Quat out{.x = x.run(q.x), .y = y.run(q.y), .z = z.run(q.z), .w = w.run(q.w)};
            q = vbase::normalize(out);
        }
    };
    pass(map.begin(), map.end());
    pass(map.rbegin(), map.rend());
}

// A GoPro's recorded orientations without usable gravity vectors are merged with the
// accelerometer; any other recorded stream is taken as it is.
bool merges_recorded_orientations(const TelemetryFileMetadata& meta, const GyroSource& gyro) {
    return meta.detected_source && meta.detected_source->starts_with("GoPro") && !meta.quaternions.empty() &&
           (!meta.gravity_vectors || !gyro.use_gravity_vectors);
}

// The camera's own orientations, optionally low-passed, then turned by the IMU rotation.
OrientationMap recorded_orientations(const TelemetryFileMetadata& meta, const GyroSource& gyro,
                                     std::span<const motilog::IMUData> samples) {
    OrientationMap map;
    if (merges_recorded_orientations(meta, gyro)) {
        VLOG_INFO(kLogTarget, "No gravity vectors - using accelerometer");
        static const OrientationMap kNoImageOrientations;
        map = imu_integration::merge_file_quaternions(
            gyro.horizon_lock_integration_method, meta.quaternions,
            meta.image_orientations ? *meta.image_orientations : kNoImageOrientations, samples, gyro.duration_ms);
    } else {
        map = meta.quaternions;
    }
    if (gyro.lpf > 0.0 && !map.empty() && gyro.duration_ms > 0.0) {
        const double rate = static_cast<double>(map.size()) / (gyro.duration_ms / 1000.0);
        const auto coefficients = imu_filters::low_pass_coefficients(gyro.lpf / (2.0 * rate));
        if (!coefficients) {
            VLOG_ERROR(kLogTarget, "Filter error {}", imu_filters::filter_error_name(coefficients.error()));
        } else {
            low_pass_orientations(map, *coefficients);
        }
    }
    if (gyro.imu_transforms.imu_rotation) {
        const vbase::Quat r = vbase::from_matrix(*gyro.imu_transforms.imu_rotation);
        for (auto& [ts, q] : map) q = r * q;
    }
    return map;
}

// Gyroscope only, from a start turned 90° about X, each step rotating in the body frame.
OrientationMap simple_gyro(std::span<const motilog::IMUData> samples, double duration_ms) {
    OrientationMap map;
    if (samples.empty()) return map;
    constexpr double kEpsilon = 2.220446049250313e-16;
    vbase::Quat q{.x = 0.7071067811865475, .y = 0.0, .z = 0.0, .w = 0.7071067811865476};
    double t_prev = samples.front().timestamp_ms - duration_ms / static_cast<double>(samples.size());
    for (const auto& sample : samples) {
        if (!sample.gyro) continue;
        const auto& g = *sample.gyro;
        const double dt = (sample.timestamp_ms - t_prev) / 1000.0;
        // The sensor's x and y axes enter as the body's y and -x.
        const double hx = -g[1] * vbase::kDegToRad * dt / 2.0;
        const double hy = g[0] * vbase::kDegToRad * dt / 2.0;
        const double hz = g[2] * vbase::kDegToRad * dt / 2.0;
        const double h2 = hx * hx + hy * hy + hz * hz;
        vbase::Quat d;
        if (!(h2 <= kEpsilon * kEpsilon)) {
            const double h = std::sqrt(h2);
            const double s = std::sin(h) / h;
            d = vbase::Quat{.x = hx * s, .y = hy * s, .z = hz * s, .w = std::cos(h)};
        }
        q = vbase::normalize(q * d);
        map.insert_or_assign(map.end(), vbase::ms_to_key_truncated(sample.timestamp_ms), q);
        t_prev = sample.timestamp_ms;
    }
    return map;
}

}  // namespace

void GyroSource::integrate() {
    const auto meta = file_metadata->read();
    // Empty `filtered_imu` means no transform is active: the raw samples are read directly.
    const std::span<const motilog::IMUData> samples =
        filtered_imu.empty() ? std::span<const motilog::IMUData>(meta->raw_imu) : std::span<const motilog::IMUData>(filtered_imu);
    switch (integration_method) {
        case kIntegrationNone: quaternions = recorded_orientations(*meta, *this, samples); break;
        case kIntegrationComplementary: quaternions = imu_integration::complementary(samples, duration_ms); break;
        case kIntegrationVqf: quaternions = imu_integration::vqf(samples, duration_ms); break;
        case kIntegrationSimpleGyro: quaternions = simple_gyro(samples, duration_ms); break;
        case kIntegrationSimpleGyroAccel: quaternions = imu_integration::simple_gyro_accel(samples, duration_ms); break;
        case kIntegrationMahony: quaternions = imu_integration::mahony(samples, duration_ms); break;
        case kIntegrationMadgwick: quaternions = imu_integration::madgwick(samples, duration_ms); break;
        default: VLOG_ERROR(kLogTarget, "Unknown integrator"); break;
    }
}

bool GyroSource::has_motion_data() const {
    const auto meta = file_metadata->read();
    return !meta->raw_imu.empty() || !meta->quaternions.empty();
}

}  // namespace vantorix_core::gyro_source
