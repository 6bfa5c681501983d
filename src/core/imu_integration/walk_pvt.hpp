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

// How many steps of about a sample period a step of `span_ms` runs as, where it spans more than
// kDropPeriods of them (samples lost in a drop or passed over): one per period, as the clean
// clip's samples would have stepped, each on the rate taken as linear from the reading before
// the step to the one after it (rate_between). One otherwise, and never more than `budget` + 1.
// The line tells the turn of a pan, a sway or a gait across a loss of up to a few hundred
// milliseconds; a step of the filters' first-order updates as long as the loss would miss the
// curve of the turn, and one on the last reading alone would take that reading for the whole
// loss.
inline std::size_t bridge_steps(double span_ms, double period_ms, std::size_t budget) {
    if (!(period_ms > 0.0) || !(span_ms > kDropPeriods * period_ms)) return 1;
    const double places = std::min(std::round(span_ms / period_ms), static_cast<double>(budget) + 1.0);
    return places >= 2.0 ? static_cast<std::size_t>(places) : 1;
}

// The rate a fraction `f` of the way from the reading `previous` to `current`.
inline motilog::Vector3d rate_between(const motilog::Vector3d& previous, const motilog::Vector3d& current, double f) {
    motilog::Vector3d out;
    for (int k = 0; k < 3; ++k) out[k] = previous[k] + (current[k] - previous[k]) * f;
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
    const motilog::Vector3d out = rate_between(near, *far, (t - near_ms) / (far_ms - near_ms));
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
// turn over the samples passed over stays in the path. The step takes the sample's own
// gyroscope reading where it is the first and the reading is sound, else the rate carried back
// from the first two taken readings, at the middle of the time it covers; its accelerometer and
// magnetometer readings where they are sound, else those of the first taken sample. Where that
// is not the clip's first gyroscope sample, but the first taken one lies within twice the
// bridging distance of it, a step at the first one comes before it, with the rate carried back
// to it, and keys its orientation: the filter starts where it would on the clean clip (the
// complementary filter takes its start from that step's accelerometer, and a start a few
// samples later would miss their turn about the vertical for the rest of the clip). Farther,
// the line of the first readings tells nothing of the motion there.
struct Opening {
    std::size_t index = 0;
    motilog::IMUData sample{};         // as stepped
    motilog::Vector3d rate_at_slot{};  // the rate at its own time, which the next step bridges from
    bool use_accel = true;
    std::size_t first_index = 0;                           // the clip's first gyroscope sample
    std::optional<motilog::IMUData> first = std::nullopt;  // the step at it, where that is not `index`
    bool first_use_accel = true;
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
    const double period = screen.period_ms();
    const auto carried = [&](double t_ms) { return carried_rate(*taken.gyro, t_a, far, t_b, t_ms, period); };
    // Sample i as stepped with the rate `gyro`: its accelerometer and magnetometer readings
    // where they are sound, the first taken sample's else.
    const auto stepped = [&](std::size_t i, const motilog::Vector3d& gyro, bool& use_accel) {
        motilog::IMUData out = samples[i];
        out.gyro = gyro;
        if (out.magn && !is_finite(*out.magn)) out.magn = taken.magn;
        use_accel = screen.accel_sound(i);
        if (!use_accel) {
            out.accl = taken.accl;
            use_accel = screen.accel_sound(a);
        }
        return out;
    };
    const double t_first = screen.time_ms(first);
    Opening out{.index = j, .first_index = first};
    if (j == first && screen.reading_sound(j)) {
        out.rate_at_slot = *samples[j].gyro;
        out.sample = stepped(j, *samples[j].gyro, out.use_accel);
    } else {
        out.rate_at_slot = carried(t_j);
        out.sample = stepped(j, carried((t_first + t_j) / 2.0), out.use_accel);
    }
    std::size_t before_taken = 0;  // gyroscope samples from the first to the first taken
    for (std::size_t i = first; i < a; ++i) before_taken += samples[i].gyro ? 1 : 0;
    if (j != first && before_taken <= 2 * static_cast<std::size_t>(kGapPeriods)) {
        out.first = stepped(first, carried(t_first), out.first_use_accel);
    }
    return out;
}

// Walks the samples of a clip that lasts `duration_ms` in order from the first sample's time
// less `first_step_ms`. `step(state, input)` advances `state` and returns the orientation to
// emit, or nothing to emit none; either way the sample becomes the previous one. Samples
// without a gyroscope reading change nothing, nor do samples sent again. A sample the screen
// passes over, or whose step leaves the state or the orientation not finite (the state goes
// back to what it was), changes nothing either: the next step bridges it from both neighbours'
// readings, and its slot in the map takes the orientation between theirs. A step across samples
// lost or passed over runs period by period (bridge_steps) without the accelerometer, but for
// its last, the sample's own. Times are those of the screen's bridged axis, so that the step
// across a gap is one sample period and the orientation is held across it; orientations are
// keyed by the screen's keys (the samples' own stamps, unless the gaps take no time), a
// repeated key keeping the later orientation. The screen's findings make one warning.
// `finite(state)` tells whether a state is finite: the overload above for a bare orientation,
// or the filter's own beside its state type. Where the first samples are passed over, the
// walk opens as `opening` says.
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
    // Steps bridging samples lost or passed over: no more in all than the clip has samples.
    std::size_t bridging_left = samples.size();
    const auto skipped = [&](std::size_t j) {
        return !screen.taken(j) || std::binary_search(failed.begin(), failed.end(), j);
    };
    // One step to `t` (ms): false, with the state as it was, where it is not finite.
    const auto step_to = [&](const motilog::IMUData& sample, double t, bool use_accel, std::optional<vbase::Quat>& q) {
        const State before = state;
        q = step(state, StepInput{.sample = sample, .dt = (t - t_prev) / 1000.0, .since_start_ms = t - start,
                                  .use_accel = use_accel});
        if (finite(state) && !(q && !is_finite(*q))) return true;
        state = before;
        return false;
    };
    if (const std::optional<Opening> open = opening(samples, screen)) {
        const State before = state;
        const double t_before = t_prev;
        std::optional<vbase::Quat> q;
        bool sound = true;
        std::optional<Slot> first_slot;
        if (open->first) {
            const double t_first = screen.time_ms(open->first_index);
            sound = step_to(*open->first, t_first, open->first_use_accel, q);
            if (sound) t_prev = t_first;
            if (sound && q) first_slot = Slot{.time_ms = t_first, .q = *q};
        }
        const double t = screen.time_ms(open->index);
        if (sound && step_to(open->sample, t, open->use_accel, q)) {
            t_prev = t;
            previous_gyro = open->rate_at_slot;
            if (first_slot) {
                out.insert_or_assign(out.end(), vbase::ms_to_key_truncated(screen.key_ms(open->first_index)),
                                     first_slot->q);
            }
            if (q) {
                out.insert_or_assign(out.end(), vbase::ms_to_key_truncated(screen.key_ms(open->index)), *q);
                emitted = Slot{.time_ms = t, .q = *q};
                fill_from = open->index + 1;
            }
        } else {
            state = before;
            t_prev = t_before;
        }
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const motilog::IMUData& s = samples[i];
        if (!s.gyro || screen.repeat(i)) continue;
        if (!screen.taken(i)) {
            passed_over = true;
            continue;
        }
        const double t = screen.time_ms(i);
        const State before = state;
        const double t_before = t_prev;
        // Across samples lost or passed over, a step a period for each, on the rate taken as
        // linear from the previous reading to this one; where one is not finite, one step.
        const std::size_t steps = previous_gyro ? bridge_steps(t - t_prev, period, bridging_left) : 1;
        bool stepped = steps > 1;
        const double each = (t - t_prev) / static_cast<double>(steps);
        for (std::size_t k = 1; k < steps && stepped; ++k) {
            motilog::IMUData lost;
            lost.timestamp_ms = t_before + static_cast<double>(k) * each;
            lost.gyro = rate_between(*previous_gyro, *s.gyro, static_cast<double>(k) / static_cast<double>(steps));
            std::optional<vbase::Quat> ignored;
            stepped = step_to(lost, lost.timestamp_ms, false, ignored);
            if (stepped) t_prev = lost.timestamp_ms;
        }
        if (steps > 1 && !stepped) {
            state = before;
            t_prev = t_before;
        }
        motilog::IMUData bridged;
        const motilog::IMUData* input = &s;
        if (!stepped && passed_over && previous_gyro && period > 0.0) {
            bridged = s;
            bridged.gyro = bridged_rate(*previous_gyro, *s.gyro, (t - t_prev) / period);
            input = &bridged;
        }
        std::optional<vbase::Quat> q;
        if (!step_to(*input, t, !screen.accel_dropped(i), q)) {
            state = before;
            t_prev = t_before;
            failed.push_back(i);
            passed_over = true;
            continue;
        }
        if (stepped) bridging_left -= steps - 1;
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
