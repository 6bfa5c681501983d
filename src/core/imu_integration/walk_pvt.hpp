#pragma once
// What the four streaming filters share: their body axes, the zero-accelerometer rule,
// small vector maths with a fixed order of operations, and the walk over the samples.
#include "motilog/imu_data.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string_view>

namespace vantorix_core::imu_integration::detail {

inline constexpr std::string_view kLogTarget = "vantorix_core::imu_integration";

// Start orientation of the simple, Mahony and Madgwick filters: 90° about X. x and w differ
// by one ulp, as the stored value has always had them.
inline constexpr vbase::Quat kInitialOrientation{.x = 0.7071067811865475, .y = 0.0, .z = 0.0, .w = 0.7071067811865476};

// Added to the sensor x component of an all-zero (or absent) accelerometer reading, m/s².
inline constexpr double kZeroAccelSubstitute = 1e-7;

struct Vec {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline Vec operator+(const Vec& a, const Vec& b) { return Vec{.x = a.x + b.x, .y = a.y + b.y, .z = a.z + b.z}; }
inline Vec operator-(const Vec& a, const Vec& b) { return Vec{.x = a.x - b.x, .y = a.y - b.y, .z = a.z - b.z}; }
inline Vec operator*(double s, const Vec& v) { return Vec{.x = s * v.x, .y = s * v.y, .z = s * v.z}; }
inline double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(const Vec& v) { return std::sqrt(dot(v, v)); }
inline Vec cross(const Vec& a, const Vec& b) {
    return Vec{.x = a.y * b.z - a.z * b.y, .y = a.z * b.x - a.x * b.z, .z = a.x * b.y - a.y * b.x};
}
// The pure quaternion (0, v).
inline vbase::Quat pure(const Vec& v) { return vbase::Quat{.x = v.x, .y = v.y, .z = v.z, .w = 0.0}; }

// Sensor axes to body axes: (−s_y, s_x, s_z), a turn by +90° about Z.
inline Vec to_body(const motilog::Vector3d& s) { return Vec{.x = -s[1], .y = s[0], .z = s[2]}; }
// The gyroscope in body axes and radians per second.
inline Vec gyro_to_body(const motilog::Vector3d& g) {
    return Vec{.x = -g[1] * vbase::kDegToRad, .y = g[0] * vbase::kDegToRad, .z = g[2] * vbase::kDegToRad};
}
// An absent reading counts as (0, 0, 0); an all-zero one gets the substitute on sensor x, so
// it points along body +Y and never has zero length.
inline Vec accel_to_body_substituted(const std::optional<motilog::Vector3d>& accl) {
    motilog::Vector3d s = accl.value_or(motilog::Vector3d{0.0, 0.0, 0.0});
    if (s[0] == 0.0 && s[1] == 0.0 && s[2] == 0.0) s[0] += kZeroAccelSubstitute;
    return to_body(s);
}

inline bool is_finite(const motilog::Vector3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}
inline bool is_finite(const vbase::Quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Which optional readings a filter reads, and so must be plausible for the sample to be used.
struct ReadsOptional {
    bool accl = false;
    bool magn = false;
};

// A sample the walk hands to a filter: it has a finite time and a plausible gyroscope
// reading, and every optional reading the filter reads is plausible (the magnetometer, of
// any unit, only finite). Anything else would turn the running state into NaN, or into a
// turn no camera makes, for the rest of the clip, so such a sample is passed over.
inline bool usable(const motilog::IMUData& s, ReadsOptional reads) {
    if (!s.gyro || !std::isfinite(s.timestamp_ms) || !plausible_gyro(*s.gyro)) return false;
    if (reads.accl && s.accl && !plausible_accel(*s.accl)) return false;
    if (reads.magn && s.magn && !is_finite(*s.magn)) return false;
    return true;
}

// The samples an integration passed over for a faulty reading or step, reported in one
// warning at its end however many there were.
class SkippedSamples {
public:
    void add(const motilog::IMUData& s) {
        if (count_++ == 0) first_ms_ = s.timestamp_ms;
    }
    void warn() const {
        if (count_ == 0) return;
        VLOG_WARN(kLogTarget,
                  "Skipped {} motion samples whose readings or integration step are not finite or beyond any "
                  "sensor's range, the first at {} ms; the orientation carries on from its neighbours",
                  count_, first_ms_);
    }

private:
    std::size_t count_ = 0;
    double first_ms_ = 0.0;
};

// The running state of the filters that keep only their orientation.
inline bool finite(const vbase::Quat& q) { return is_finite(q); }

// Walks the samples in order from the first previous time `t_prev_ms`. `step(state, sample,
// dt)` (dt in seconds since the previous used sample) advances `state` and returns the
// orientation to emit, or nothing to emit none; either way the sample becomes the previous
// one. Samples without a gyroscope reading change nothing. A sample that is not usable, or
// whose step leaves the state or the orientation not finite, changes nothing either (the
// state goes back to what it was) and counts in the one warning. A repeated key keeps the
// later orientation. `finite(state)` tells whether a state is finite: the overload above for
// a bare orientation, or the filter's own beside its state type.
template <typename State, typename Step>
OrientationMap walk(std::span<const motilog::IMUData> samples, double t_prev_ms, ReadsOptional reads, State& state,
                    Step&& step) {
    OrientationMap out;
    SkippedSamples skipped;
    for (const motilog::IMUData& s : samples) {
        if (!s.gyro) continue;
        if (!usable(s, reads)) {
            skipped.add(s);
            continue;
        }
        const double t = s.timestamp_ms;
        const double dt = (t - t_prev_ms) / 1000.0;
        const State before = state;
        const std::optional<vbase::Quat> q = step(state, s, dt);
        if (!finite(state) || (q && !is_finite(*q))) {
            state = before;
            skipped.add(s);
            continue;
        }
        t_prev_ms = t;
        if (q) out.insert_or_assign(out.end(), vbase::ms_to_key_truncated(t), *q);
    }
    skipped.warn();
    return out;
}

}  // namespace vantorix_core::imu_integration::detail
