// The smoothing run: the user's additional rotation, the horizon lock, the selected
// algorithm, the largest corrections inside the trim ranges, and the corrections themselves.
#include "vantorix_core/gyro_source/gyro_source.hpp"

#include "vantorix_core/smoothing/mod.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/numeric.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace vantorix_core::gyro_source {

namespace {

using keyframes::KeyframeType;

// The rotation by 120° about (1, 1, 1): it turns the frame of E(roll, pitch, yaw), whose
// X axis is the heading, into a camera frame that looks along its Z axis.
constexpr vbase::Quat kViewFromHeading{.x = 0.5, .y = 0.5, .z = 0.5, .w = 0.5};

// Keyframed values at one sample, read at its video time.
class SampleKeyframes {
public:
    SampleKeyframes(const keyframes::KeyframeStore& store, std::int64_t ts)
        : store_(store), video_ms_(video_time(store, ts)) {}
    double value(KeyframeType kind, double fallback) const {
        return store_.value_at_video_timestamp(kind, video_ms_).value_or(fallback);
    }

private:
    static double video_time(const keyframes::KeyframeStore& store, std::int64_t ts) {
        const double t = static_cast<double>(ts) / 1000.0;
        return t + GyroSource::offset_at_timestamp(store.gyro_offsets, t);
    }
    const keyframes::KeyframeStore& store_;
    double video_ms_;
};

// Simple variant: keeps the camera's viewing axis and sets the roll about it to `roll`.
vbase::Quat level_from_view(const vbase::Quat& q, double roll) {
    const double vx = 2.0 * (q.x * q.z + q.y * q.w);
    const double vy = 2.0 * (q.y * q.z - q.x * q.w);
    const double vz = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);
    const double pitch = std::asin(-vz);
    const double heading = std::atan2(vy, vx);
    return vbase::from_euler(roll, pitch, heading) * kViewFromHeading;
}

// The recorded gravity's (x, y) at a timestamp: the one entry, the entry at the (clamped)
// timestamp, or linear between the neighbours.
std::pair<double, double> gravity_at(const Vector3Map& gravity, std::int64_t ts) {
    if (gravity.empty()) return {0.0, 1.0};
    if (gravity.size() == 1) return {gravity.begin()->second[0], gravity.begin()->second[1]};
    const std::int64_t t = std::clamp(ts, gravity.begin()->first, gravity.rbegin()->first);
    const auto next = gravity.lower_bound(t);
    if (next->first == t) return {next->second[0], next->second[1]};
    const auto prev = std::prev(next);
    const double f = static_cast<double>(static_cast<__int128>(t) - prev->first) /
                     static_cast<double>(static_cast<__int128>(next->first) - prev->first);
    const auto& g0 = prev->second;
    const auto& g1 = next->second;
    return {g0[0] + f * (g1[0] - g0[0]), g0[1] + f * (g1[1] - g0[1])};
}

// Gravity variant: q turned about its own viewing axis until the recorded gravity points
// down the picture, plus `roll`.
vbase::Quat level_from_gravity(const vbase::Quat& q, const vbase::Quat& source, std::pair<double, double> g,
                               double roll) {
    const vbase::Mat3 rq = vbase::to_matrix(q);
    const vbase::Vec3 source_x = vbase::to_matrix(source).col(0);
    const double a1 = std::atan2(-rq.col(1).dot(source_x), rq.col(0).dot(source_x));
    const double angle = roll + std::atan2(g.first, g.second) - a1;
    const vbase::Mat3 m = angle == 0.0 ? rq : vbase::Mat3(rq * vbase::mat_z(angle));
    return vbase::from_matrix(m);
}

bool in_any_range(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, std::int64_t k) {
    for (const auto& [start, end] : ranges) {
        if (start <= k && k <= end) return true;
    }
    return false;
}

}  // namespace

SmoothingResult GyroSource::recompute_smoothness(const smoothing::SmoothingAlgorithm& algorithm,
                                                 const smoothing::HorizonLockSettings& horizon_lock,
                                                 const stabilization::ComputeParams& params) const {
    const auto meta = file_metadata->read();
    const keyframes::KeyframeStore& store = params.keyframes;
    OrientationMap working = quaternions;

    // The additional rotation acts in the camera's own frame: X pitches about Y, Y rolls
    // about X, Z yaws about Z.
    for (auto& [ts, q] : working) {
        const SampleKeyframes at(store, ts);
        const double a = at.value(KeyframeType::AdditionalRotationX, params.additional_rotation[0]) * vbase::kDegToRad;
        const double b = at.value(KeyframeType::AdditionalRotationY, params.additional_rotation[1]) * vbase::kDegToRad;
        const double c = at.value(KeyframeType::AdditionalRotationZ, params.additional_rotation[2]) * vbase::kDegToRad;
        q = q * vbase::from_euler(b, a, c);
    }

    if (horizon_lock.enabled || store.is_keyframed(KeyframeType::LockHorizonAmount)) {
        const Vector3Map* gravity =
            meta->gravity_vectors && !meta->gravity_vectors->empty() && use_gravity_vectors ? &*meta->gravity_vectors : nullptr;
        for (auto& [ts, q] : working) {
            const SampleKeyframes at(store, ts);
            const double rotation = at.value(KeyframeType::VideoRotation, params.video_rotation);
            const double roll = at.value(KeyframeType::LockHorizonRoll, horizon_lock.roll);
            const double amount = at.value(KeyframeType::LockHorizonAmount, horizon_lock.amount);
            const double c = (rotation + roll) * 3.141592653589793 / 180.0;
            vbase::Quat level;
            if (gravity) {
                const auto source = quaternions.find(ts);
                level = level_from_gravity(q, source != quaternions.end() ? source->second : q, gravity_at(*gravity, ts), c);
            } else {
                level = level_from_view(q, c);
            }
            // slerp picks the shorter way round by q's sign first.
            q = vbase::slerp(level, q, 1.0 - amount / 100.0);
        }
    }

    OrientationMap smoothed = algorithm.smooth(working, duration_ms, params);
    working = OrientationMap{};

    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    ranges.reserve(params.trim_ranges.size());
    for (const auto& [start, end] : params.trim_ranges) {
        ranges.emplace_back(vbase::to_i64(start * params.duration_ms * 1000.0), vbase::to_i64(end * params.duration_ms * 1000.0));
    }
    double max_roll = 0.0, max_pitch = 0.0, max_yaw = 0.0;
    for (const auto& [k, s] : smoothed) {
        if (!ranges.empty() && !in_any_range(ranges, k)) continue;
        const auto source = quaternions.find(k);
        const vbase::Quat o = source != quaternions.end() ? source->second : vbase::Quat::identity();
        const vbase::Euler e = vbase::euler(vbase::conj(s) * o);
        // fmax ignores a NaN angle.
        max_roll = vbase::nan_max(max_roll, std::abs(e.roll));
        max_pitch = vbase::nan_max(max_pitch, std::abs(e.pitch));
        max_yaw = vbase::nan_max(max_yaw, std::abs(e.yaw));
    }

    // Paired by position, not by key: the algorithms keep the input's timestamps.
    auto source = quaternions.begin();
    for (auto it = smoothed.begin(); it != smoothed.end() && source != quaternions.end(); ++it, ++source) {
        it->second = vbase::conj(it->second) * source->second;
    }

    return SmoothingResult{.smoothed_quaternions = std::move(smoothed),
                           .max_angles = {max_roll * vbase::kRadToDeg, max_pitch * vbase::kRadToDeg, max_yaw * vbase::kRadToDeg}};
}

}  // namespace vantorix_core::gyro_source
