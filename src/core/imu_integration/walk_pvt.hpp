#pragma once
// What the four streaming filters share: their body axes, the zero-accelerometer rule,
// small vector maths with a fixed order of operations, and the walk over the screened samples.
#include "motilog/imu_data.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/sample_screen.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// The running state of the filters that keep only their orientation.
inline bool finite(const vbase::Quat& q) { return is_finite(q); }

// The gyroscope reading over a step that bridges samples passed over: the rate taken as
// linear from the previous reading to the current one across the `periods` sample periods
// of the step, summed over them. One period gives the current reading itself; a long step
// tends to the mean of the two.
inline motilog::Vector3d bridged_rate(const motilog::Vector3d& previous, const motilog::Vector3d& current,
                                      double periods) {
    if (!(periods > 1.0)) return current;
    const double share = (periods - 1.0) / (2.0 * periods);  // of the previous reading
    motilog::Vector3d out;
    for (int k = 0; k < 3; ++k) out[k] = current[k] + (previous[k] - current[k]) * share;
    return out;
}

// The gyroscope rate at `t_ms` carried from the reading `near` (at `near_ms`) along the line
// through it and `far` (at `far_ms`), where samples at one end of the clip were passed over
// and only the readings on one side tell the rate. No farther than the bridging distance
// (kGapPeriods periods) from `near`: the line tells nothing beyond. `near` itself without a
// second reading or where the line is not finite.
inline motilog::Vector3d carried_rate(const motilog::Vector3d& near, double near_ms, const motilog::Vector3d* far,
                                      double far_ms, double t_ms, double period_ms) {
    if (!far || !(period_ms > 0.0) || !(far_ms != near_ms)) return near;
    const double reach = kGapPeriods * period_ms;
    const double t = std::clamp(t_ms, near_ms - reach, near_ms + reach);
    const double f = (t - near_ms) / (far_ms - near_ms);
    motilog::Vector3d out;
    for (int k = 0; k < 3; ++k) out[k] = near[k] + ((*far)[k] - near[k]) * f;
    return is_finite(out) ? out : near;
}

// One step of a filter: the sample (its gyroscope bridged when samples before it were passed
// over), the time since the previous step (s), the time since the walk's start on the bridged
// axis (ms), and whether the accelerometer reading may correct the step.
struct StepInput {
    const motilog::IMUData& sample;
    double dt = 0.0;
    double since_start_ms = 0.0;
    bool use_accel = true;
};

// An orientation the walk emitted, at its sample's time on the bridged axis (ms).
struct Slot {
    double time_ms = 0.0;
    vbase::Quat q;
};

// The gyroscope samples of [begin, end) that the walk passed over keep their slots in the
// orientation map, so that it stays on the clip's sample grid (the smoothing's weights go by
// the number of its entries): each takes the orientation turned from `before`'s towards
// `after`'s in proportion to its time, at the key the screen gives it; with one neighbour
// only, it holds that one's orientation. `skipped(i)` tells the samples passed over; a slot
// never replaces an orientation the walk emitted. Samples beyond the bridging distance of any
// taken one keep no slot: the map shows that the motion there is not known.
template <typename Skipped>
void fill_slots(OrientationMap& out, std::span<const motilog::IMUData> samples, const SampleScreen& screen,
                std::size_t begin, std::size_t end, const Slot* before, const Slot* after, Skipped&& skipped) {
    if (!before && !after) return;
    for (std::size_t j = begin; j < end; ++j) {
        if (!samples[j].gyro || !skipped(j) || !screen.within_reach(j)) continue;
        const double key = screen.key_ms(j);
        const double time = screen.time_ms(j);
        vbase::Quat q = before ? before->q : after->q;
        if (before && after && after->time_ms > before->time_ms) {
            q = vbase::slerp(before->q, after->q, (time - before->time_ms) / (after->time_ms - before->time_ms));
        }
        if (is_finite(q) && std::isfinite(key)) out.try_emplace(out.end(), vbase::ms_to_key_truncated(key), q);
    }
}

// How a walk begins where the screen passed over the first gyroscope samples of the clip: with
// a step at the first of them within the bridging distance of the first taken one, so that the
// turn over the samples passed over stays in the path and the filter starts where it would
// on the clean clip (the complementary filter takes its start from that step's
// accelerometer). The step takes the sample's own gyroscope reading where it is the first
// and the reading is sound, else the rate carried back from the first two taken readings,
// at the middle of the time it covers; its accelerometer and magnetometer readings where they
// are sound, else those of the first taken sample.
struct Opening {
    std::size_t index = 0;
    motilog::IMUData sample;          // as stepped
    motilog::Vector3d rate_at_slot{};  // the rate at its own time, which the next step bridges from
    bool use_accel = true;
};

inline std::optional<Opening> opening(std::span<const motilog::IMUData> samples, const SampleScreen& screen) {
    const std::size_t n = samples.size();
    std::size_t first = 0;
    while (first < n && !samples[first].gyro) ++first;
    if (first == n || screen.taken(first)) return std::nullopt;
    std::size_t a = first + 1;
    while (a < n && !screen.taken(a)) ++a;
    if (a == n) return std::nullopt;
    std::size_t b = a + 1;
    while (b < n && !screen.taken(b)) ++b;
    std::size_t j = first;
    while (!samples[j].gyro || !screen.within_reach(j)) ++j;  // stops at a, which is taken
    if (j == a || !std::isfinite(screen.time_ms(j)) || !std::isfinite(screen.time_ms(first))) return std::nullopt;

    const motilog::IMUData& taken = samples[a];
    const double t_a = screen.time_ms(a);
    const motilog::Vector3d* far = b < n ? &*samples[b].gyro : nullptr;
    const double t_b = b < n ? screen.time_ms(b) : t_a;
    const double t_j = screen.time_ms(j);
    Opening out{.index = j, .sample = samples[j]};
    if (j == first && screen.reading_sound(j)) {
        out.rate_at_slot = *samples[j].gyro;
    } else {
        const double period = screen.period_ms();
        out.rate_at_slot = carried_rate(*taken.gyro, t_a, far, t_b, t_j, period);
        out.sample.gyro = carried_rate(*taken.gyro, t_a, far, t_b, (screen.time_ms(first) + t_j) / 2.0, period);
        if (out.sample.magn && !is_finite(*out.sample.magn)) out.sample.magn = taken.magn;
    }
    out.use_accel = screen.accel_sound(j);
    if (!out.use_accel) {
        out.sample.accl = taken.accl;
        out.use_accel = screen.accel_sound(a);
    }
    return out;
}

// Walks the samples of a clip that lasts `duration_ms` in order from the first sample's time
// less `first_step_ms`. `step(state, input)` advances `state` and returns the orientation to
// emit, or nothing to emit none; either way the sample becomes the previous one. Samples
// without a gyroscope reading change nothing. A sample the screen passes over, or whose step
// leaves the state or the orientation not finite (the state goes back to what it was),
// changes nothing either: the next step bridges it from both neighbours' readings, and its
// slot in the map takes the orientation between theirs. Times are those of the screen's
// bridged axis, so that the step across a gap is one sample period and the orientation is
// held across it; orientations are keyed by the screen's keys (the samples' own stamps,
// unless the gaps take no time), a repeated key keeping the later orientation. The screen's
// findings make one warning. `finite(state)` tells whether a state is finite: the overload
// above for a bare orientation, or the filter's own beside its state type. Where the first
// samples are passed over, the walk opens as `opening` says.
template <typename State, typename Step>
OrientationMap walk(std::span<const motilog::IMUData> samples, double duration_ms, double first_step_ms,
                    ReadsOptional reads, State& state, Step&& step) {
    OrientationMap out;
    if (samples.empty()) return out;
    const SampleScreen screen(samples, reads, duration_ms);
    const double period = screen.period_ms();
    const double start = screen.first_time_ms() - first_step_ms;
    double t_prev = start;
    std::optional<motilog::Vector3d> previous_gyro;
    bool passed_over = false;  // since the previous step
    std::vector<std::size_t> failed;  // samples whose step was not finite
    std::optional<Slot> emitted;      // the last orientation emitted
    std::size_t fill_from = 0;        // the first sample after it
    const auto skipped = [&](std::size_t j) {
        return !screen.taken(j) || std::binary_search(failed.begin(), failed.end(), j);
    };
    if (const std::optional<Opening> open = opening(samples, screen)) {
        const double t = screen.time_ms(open->index);
        const State before = state;
        const std::optional<vbase::Quat> q = step(
            state, StepInput{.sample = open->sample, .dt = (t - t_prev) / 1000.0, .since_start_ms = t - start,
                             .use_accel = open->use_accel});
        if (finite(state) && !(q && !is_finite(*q))) {
            t_prev = t;
            previous_gyro = open->rate_at_slot;
            if (q) {
                out.insert_or_assign(out.end(), vbase::ms_to_key_truncated(screen.key_ms(open->index)), *q);
                emitted = Slot{.time_ms = t, .q = *q};
                fill_from = open->index + 1;
            }
        } else {
            state = before;
        }
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const motilog::IMUData& s = samples[i];
        if (!s.gyro) continue;
        if (!screen.taken(i)) {
            passed_over = true;
            continue;
        }
        const double t = screen.time_ms(i);
        const double dt = (t - t_prev) / 1000.0;
        motilog::IMUData bridged;
        const motilog::IMUData* input = &s;
        if (passed_over && previous_gyro && period > 0.0) {
            bridged = s;
            bridged.gyro = bridged_rate(*previous_gyro, *s.gyro, (t - t_prev) / period);
            input = &bridged;
        }
        const State before = state;
        const std::optional<vbase::Quat> q =
            step(state, StepInput{.sample = *input, .dt = dt, .since_start_ms = t - start, .use_accel = !screen.accel_dropped(i)});
        if (!finite(state) || (q && !is_finite(*q))) {
            state = before;
            failed.push_back(i);
            passed_over = true;
            continue;
        }
        t_prev = t;
        previous_gyro = *s.gyro;
        passed_over = false;
        if (q) {
            const Slot slot{.time_ms = t, .q = *q};
            fill_slots(out, samples, screen, fill_from, i, emitted ? &*emitted : nullptr, &slot, skipped);
            out.insert_or_assign(out.end(), vbase::ms_to_key_truncated(screen.key_ms(i)), *q);
            emitted = slot;
            fill_from = i + 1;
        }
    }
    if (emitted) fill_slots(out, samples, screen, fill_from, samples.size(), &*emitted, nullptr, skipped);
    screen.warn(failed.size(), failed.empty() ? 0.0 : samples[failed.front()].timestamp_ms);
    return out;
}

}  // namespace vantorix_core::imu_integration::detail
