// Orientation integration: the dispatch on the integration method, the camera's recorded
// orientations (method 0) and plain gyroscope integration (method 3).
#include "vantorix_core/gyro_source/gyro_source.hpp"

#include "vantorix_core/gyro_source/imu_filters.hpp"
#include "vantorix_core/gyro_source/recorded_time_pvt.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/walk_pvt.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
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
bool merges_recorded_orientations(const TelemetryFileMetadata& meta, const OrientationMap& recorded,
                                  const GyroSource& gyro) {
    return meta.detected_source && meta.detected_source->starts_with("GoPro") && !recorded.empty() &&
           (!meta.gravity_vectors || !gyro.use_gravity_vectors);
}

// A quaternion of zero, infinite or NaN length is no rotation: the merge would spread it over
// the clip, and the frame transform would map through it.
bool is_rotation(const vbase::Quat& q) {
    const double n = vbase::norm(q);
    return n > 0.0 && std::isfinite(n);
}

// `map` without its entries that are no rotation, with one warning when it had any; `map`
// itself (in `storage` only when something was dropped).
const OrientationMap& screened(const OrientationMap& map, OrientationMap& storage, std::string_view what) {
    const auto bad = [](const auto& entry) { return !is_rotation(entry.second); };
    const auto first = std::find_if(map.begin(), map.end(), bad);
    if (first == map.end()) return map;
    storage = map;
    const std::size_t dropped = std::erase_if(storage, bad);
    VLOG_WARN(kLogTarget, "Skipped {} {} that are not finite rotations, the first at {} ms", dropped, what,
              static_cast<double>(first->first) / 1000.0);
    return storage;
}

// The camera's own orientations, screened (those far from unit length and those keyed out of
// line left out, with one warning) and on the clip's time as the samples are (a jump of the
// clock that the clip's duration leaves no time for taken out), optionally low-passed, then
// turned by the IMU rotation.
OrientationMap recorded_orientations(const TelemetryFileMetadata& meta, const GyroSource& gyro,
                                     std::span<const motilog::IMUData> samples) {
    const detail::ScreenedRecord screened_record =
        detail::screen_recorded(meta.quaternions, gyro.duration_ms, "recorded orientations");
    if (!screened_record.damage.empty()) VLOG_WARN(kLogTarget, "{}", screened_record.damage);
    const OrientationMap& recorded = screened_record.map;
    OrientationMap map;
    if (merges_recorded_orientations(meta, recorded, gyro)) {
        VLOG_INFO(kLogTarget, "No gravity vectors - using accelerometer");
        static const OrientationMap kNoImageOrientations;
        OrientationMap image_storage;
        const OrientationMap& image =
            meta.image_orientations ? screened(*meta.image_orientations, image_storage, "image orientations")
                                    : kNoImageOrientations;
        map = imu_integration::merge_file_quaternions(gyro.horizon_lock_integration_method, recorded, image, samples,
                                                      gyro.duration_ms);
    } else {
        map = recorded;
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
// Samples with a faulty reading or step are passed over as the other integrators do.
OrientationMap simple_gyro(std::span<const motilog::IMUData> samples, double duration_ms) {
    if (samples.empty()) return {};
    constexpr double kEpsilon = 2.220446049250313e-16;
    vbase::Quat state{.x = 0.7071067811865475, .y = 0.0, .z = 0.0, .w = 0.7071067811865476};
    return imu_integration::detail::walk(
        samples, duration_ms, duration_ms / static_cast<double>(samples.size()), {}, state,
        [](vbase::Quat& q, const imu_integration::detail::StepInput& in) {
            const auto& g = *in.sample.gyro;
            const double dt = in.dt;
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
            return std::optional<vbase::Quat>(q);
        });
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
