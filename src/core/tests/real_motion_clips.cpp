/*
 * Builds synthetic gyroscope and accelerometer recordings whose true orientation is known at every
 * moment. A Motion gives the turning rate, acceleration and vibration as functions of time in
 * seconds; make_clip integrates the rate into a fine path of orientations and then derives the
 * samples from that path. The functions that damage a clip change its samples afterwards and leave
 * the path alone, so Clip::truth still gives the undisturbed answer. Random draws come from fixed
 * or given seeds, so tests can repeat a clip.
 */
#include "real_motion_clips.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

namespace real_motion {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The true path's integration step (ms): a 32 kHz grid, a quarter of the fastest logger's period.
constexpr double kStepMs = 1.0 / 32.0;
// Points over a sample interval at which the accelerometer's mean is taken.
constexpr int kMeanPoints = 16;

// A quarter turn about z between body and sensor axes: body (1, 2, 3) reads as (2, -1, 3). It is a
// pure rotation, so handedness is kept and the same mapping serves turning rates and forces.
Eigen::Vector3d sensor_from_body(const Eigen::Vector3d& b) { return {b.y(), -b.x(), b.z()}; }

// A half-sine pulse of `peak` lasting `length` from `start` (any unit of time), 0 outside.
double pulse(double t, double start, double length, double peak) {
    const double u = (t - start) / length;
    return u > 0.0 && u < 1.0 ? peak * std::sin(M_PI * u) : 0.0;
}

// A shock at `start`: a half-sine of `peak` lasting `length`, and the rebound that gives the
// velocity back, a half-sine of the same area lasting 60 ms after it (s, m/s² or rad/s).
double shock(double t, double start, double length, double peak) {
    constexpr double kRebound = 0.060;
    // A half-sine's area is proportional to peak times length, so the rebound's peak is scaled by
    // length / kRebound. A peak of 2.0 over 15 ms is answered by 0.5 over 60 ms, and the net
    // change in velocity is zero.
    return pulse(t, start, length, peak) - pulse(t, start + length, kRebound, peak * length / kRebound);
}

// Times (s) of events from `first` every `min_gap` to `max_gap` apart, over `seconds`.
std::vector<double> event_times(double first, double min_gap, double max_gap, double seconds, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<double> times;
    // Dividing by 2^32 maps the raw draw to [0, 1), so a gap is at least min_gap and stays below
    // max_gap. With first 0.3 and gaps of 0.4 to 0.7, the second event falls between 0.7 and 1.0
    // s. Gaps must be positive or the loop does not end.
    for (double t = first; t < seconds; t += min_gap + (max_gap - min_gap) * static_cast<double>(random()) / 4294967296.0) {
        times.push_back(t);
    }
    return times;
}

Eigen::Vector3d hand_shake(double t) {
    return {0.60 * std::sin(kTwoPi * 6.3 * t) + 0.15 * std::sin(kTwoPi * 0.9 * t),
            0.52 * std::sin(kTwoPi * 7.6 * t + 1.0) + 0.10 * std::sin(kTwoPi * 0.6 * t + 0.5),
            0.40 * std::sin(kTwoPi * 8.8 * t + 2.0)};
}

// Acceleration in body axes. The phases differ from axis to axis, so the axes do not peak
// together; the two tones bound each axis by amplitude_g * kG.
Eigen::Vector3d motor_vibration(double t, double amplitude_g) {
    const double a = amplitude_g * kG / 2.0;  // two tones of half the amplitude each
    return {a * (std::sin(kTwoPi * 230.0 * t) + std::sin(kTwoPi * 370.0 * t + 0.3)),
            a * (std::sin(kTwoPi * 230.0 * t + 1.9) + std::sin(kTwoPi * 370.0 * t + 2.5)),
            a * (std::sin(kTwoPi * 230.0 * t + 4.1) + std::sin(kTwoPi * 370.0 * t + 0.8))};
}

}  // namespace

// Interpolates between the two path points around `t_ms`; times outside the path get its first or
// last orientation. The index stops at size - 2 so that k + 1 exists: with 5 points the end gives
// k = 3 and fraction 1, which is path[4]. The path needs at least two points.
Eigen::Quaterniond Clip::truth(double t_ms) const {
    const double u = std::clamp((t_ms - start_ms) / step_ms, 0.0, static_cast<double>(path.size() - 1));
    const auto k = std::min(static_cast<std::size_t>(u), path.size() - 2);
    return path[k].slerp(u - static_cast<double>(k), path[k + 1]);
}

Clip make_clip(const Motion& motion, const Sampling& sampling) {
    Clip clip;
    clip.period_ms = 1000.0 / sampling.rate_hz;
    clip.step_ms = kStepMs;
    // The path starts a period early: the first sample reads the interval before it.
    clip.start_ms = sampling.start_ms - 2.0 * clip.period_ms;
    const double end_ms = sampling.start_ms + sampling.seconds * 1000.0 + clip.period_ms;
    // One more point than steps, so that both ends are on the grid. At 1000 Hz for 1 s the span is
    // 1003 ms, giving 32 * 1003 + 1 = 32097 points.
    const auto steps = static_cast<std::size_t>(std::ceil((end_ms - clip.start_ms) / kStepMs)) + 1;
    clip.path.reserve(steps);
    // Starts with body y pointing along world z, which is up. A still camera therefore feels
    // gravity's reaction on body y, and sensor_from_body puts it on the sensor's x axis.
    Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitX()));
    clip.path.push_back(q);
    for (std::size_t k = 1; k < steps; ++k) {
        // The rate is taken at the middle of the step, which follows a changing rate more closely
        // than its value at either end.
        const double mid_s = (clip.start_ms + (static_cast<double>(k) - 0.5) * kStepMs) / 1000.0;
        const Eigen::Vector3d h = motion.body_rate(mid_s) * kStepMs / 1000.0;
        // Multiplying on the right applies the turn in body axes, as body_rate is given.
        // Normalizing each time keeps rounding errors from building up over many thousands of
        // steps. A zero turn has no axis and leaves q as it is.
        if (h.norm() > 0.0) q = (q * Eigen::Quaterniond(Eigen::AngleAxisd(h.norm(), h.normalized()))).normalized();
        clip.path.push_back(q);
    }

    // Jitter and both noises draw from this one generator, so an added, removed or reordered draw
    // changes every value after it.
    std::mt19937 random(sampling.seed);
    std::normal_distribution<double> gyro_noise(0.0, sampling.gyro_noise_dps);
    std::normal_distribution<double> accel_noise(0.0, sampling.accel_noise_mps2);
    const auto noise = [&](std::normal_distribution<double>& d) { return Eigen::Vector3d(d(random), d(random), d(random)); };
    const auto count = static_cast<std::size_t>(std::llround(sampling.seconds * sampling.rate_hz));
    double previous_ms = sampling.start_ms - clip.period_ms;
    for (std::size_t i = 0; i < count; ++i) {
        // Drawn for the first sample too, although it is not used there: the first sample sits
        // exactly on start_ms. A jitter below 0.5 keeps the times rising, since neighbours can
        // close in by at most twice the jitter.
        const double u = 2.0 * static_cast<double>(random()) / 4294967296.0 - 1.0;
        const double t_ms = sampling.start_ms + static_cast<double>(i) * clip.period_ms +
                            (i > 0 ? u * sampling.jitter * clip.period_ms : 0.0);
        const double dt_s = (t_ms - previous_ms) / 1000.0;
        // The gyroscope: the turn since the previous sample over its time.
        const Eigen::AngleAxisd turn(clip.truth(previous_ms).conjugate() * clip.truth(t_ms));
        // Divides by the real, jittered interval, so rate times time gives back the true turn. One
        // degree in 5 ms reads as 200 degrees per second.
        const Eigen::Vector3d rate = turn.axis() * turn.angle() / dt_s * (180.0 / M_PI);
        // The accelerometer: the specific force's mean over the interval.
        Eigen::Vector3d force = Eigen::Vector3d::Zero();
        for (int k = 0; k < kMeanPoints; ++k) {
            // Takes the middles of 16 equal slices, at 1/32, 3/32 and so on of the interval, so
            // neither end is counted twice by adjoining samples.
            const double at_ms = previous_ms + (t_ms - previous_ms) * (k + 0.5) / kMeanPoints;
            // An accelerometer at rest shows the upward push against gravity, hence the positive
            // z.
            const Eigen::Vector3d world = motion.world_acceleration(at_ms / 1000.0) + Eigen::Vector3d(0.0, 0.0, kGravity);
            force += clip.truth(at_ms).conjugate() * world + motion.vibration(at_ms / 1000.0);
        }
        force /= kMeanPoints;
        motilog::IMUData s;
        s.timestamp_ms = t_ms;
        const Eigen::Vector3d g = sensor_from_body(rate) + noise(gyro_noise);
        const Eigen::Vector3d a = sensor_from_body(force) + noise(accel_noise);
        s.gyro = motilog::Vector3d{g.x(), g.y(), g.z()};
        s.accl = motilog::Vector3d{a.x(), a.y(), a.z()};
        clip.samples.push_back(s);
        // Keys are whole microseconds with the fraction cut off: 12.3456 ms becomes 12345. The
        // value is the true orientation, free of the sensor noise.
        clip.recorded[static_cast<std::int64_t>(t_ms * 1000.0)] = clip.truth(t_ms);
        previous_ms = t_ms;
    }
    return clip;
}

// The pan about y swings between -0.20 and 0.50 rad/s every 4 s, so the view drifts onward on
// average, with a slow steady roll beneath the shake.
Motion hand_held() {
    Motion m;
    m.body_rate = [](double t) -> Eigen::Vector3d {
        return hand_shake(t) + Eigen::Vector3d(0.0, 0.15 + 0.35 * std::sin(kTwoPi * 0.25 * t), -0.06);
    };
    m.world_acceleration = [](double t) -> Eigen::Vector3d {
        return Eigen::Vector3d(0.4 * std::sin(kTwoPi * 1.1 * t), 0.3 * std::sin(kTwoPi * 0.7 * t + 1.0),
                               0.5 * std::sin(kTwoPi * 1.8 * t + 2.0));
    };
    return m;
}

// The same pan as hand_held, but with slow sway and a much weaker tremor of 0.05 rad/s on each
// axis.
Motion panning_phone() {
    Motion m;
    m.body_rate = [](double t) -> Eigen::Vector3d {
        const Eigen::Vector3d sway(0.10 * std::sin(kTwoPi * 0.6 * t), 0.08 * std::sin(kTwoPi * 0.5 * t + 2.0),
                                   0.10 * std::sin(kTwoPi * 0.8 * t + 1.0));
        const Eigen::Vector3d tremor(0.05 * std::sin(kTwoPi * 8.5 * t), 0.05 * std::sin(kTwoPi * 9.7 * t + 1.0),
                                     0.05 * std::sin(kTwoPi * 10.9 * t + 2.0));
        return sway + tremor + Eigen::Vector3d(0.0, 0.15 + 0.35 * std::sin(kTwoPi * 0.25 * t), 0.0);
    };
    m.world_acceleration = [](double t) -> Eigen::Vector3d {
        return Eigen::Vector3d(0.3 * std::sin(kTwoPi * 0.6 * t), 0.2 * std::sin(kTwoPi * 0.5 * t + 1.0),
                               0.3 * std::sin(kTwoPi * 0.8 * t));
    };
    return m;
}

// A steady 60 degrees per second about body z, a full turn every 6 s, with the hand shake cut to
// 0.3. make_clip still calls the acceleration and vibration left unset here, so Motion's defaults
// must be callable.
Motion rolling() {
    Motion m;
    m.body_rate = [](double t) -> Eigen::Vector3d { return 0.3 * hand_shake(t) + Eigen::Vector3d(0.0, 0.0, 60.0 * M_PI / 180.0); };
    return m;
}

// Each impact jolts the rate and the vertical acceleration at the same instant. `peak_g` scales
// only the acceleration; the jolt in rate stays at 2.0 rad/s. Impacts are laid out for the first
// 10 s of motion time, and later times have none.
Motion mountain_bike(double peak_g, double impact_ms) {
    const std::vector<double> impacts = event_times(0.3, 0.4, 0.7, 10.0, 7);
    const double length = impact_ms / 1000.0;
    Motion m;
    // Captures by value, because the function outlives the locals it reads.
    m.body_rate = [impacts, length](double t) -> Eigen::Vector3d {
        Eigen::Vector3d w(0.35 * std::sin(kTwoPi * 1.3 * t), 0.25 * std::sin(kTwoPi * 0.8 * t + 1.0),
                          0.20 * std::sin(kTwoPi * 0.5 * t + 2.0));
        for (const double at : impacts) w.x() += shock(t, at, length, 2.0);
        return w;
    };
    m.world_acceleration = [impacts, length, peak_g](double t) -> Eigen::Vector3d {
        Eigen::Vector3d a(0.8 * std::sin(kTwoPi * 1.3 * t), 0.5 * std::sin(kTwoPi * 0.8 * t), 0.0);
        for (const double at : impacts) a.z() += shock(t, at, length, peak_g * kG);
        return a;
    };
    return m;
}

Motion running(double peak_g, double impact_ms) {
    constexpr double kStride = 2.8;  // steps per second
    const double length = impact_ms / 1000.0;
    Motion m;
    m.body_rate = [length](double t) -> Eigen::Vector3d {
        // Folds time into one step of about 357 ms, so the same shock repeats at every footfall.
        // The impact and its 60 ms rebound must fit in that, or the rebound is cut short. Before
        // time 0 the remainder is negative and no shock occurs.
        const double since_step = std::fmod(t, 1.0 / kStride);
        return Eigen::Vector3d(0.25 * std::sin(kTwoPi * kStride * t) + shock(since_step, 0.0, length, 1.0),
                               0.30 * std::sin(kTwoPi * kStride / 2.0 * t + 0.5),
                               0.15 * std::sin(kTwoPi * kStride / 2.0 * t + 1.5));
    };
    m.world_acceleration = [length, peak_g](double t) -> Eigen::Vector3d {
        const double since_step = std::fmod(t, 1.0 / kStride);
        return Eigen::Vector3d(1.5 * std::sin(kTwoPi * kStride / 2.0 * t), 0.0,
                               0.6 * kG * std::sin(kTwoPi * kStride * t) + shock(since_step, 0.0, length, peak_g * kG));
    };
    return m;
}

Motion drone(double vibration_g) {
    Motion m;
    m.body_rate = [](double t) -> Eigen::Vector3d {
        return Eigen::Vector3d(0.10 * std::sin(kTwoPi * 0.4 * t), 0.26, 0.08 * std::sin(kTwoPi * 0.3 * t + 1.0));
    };
    m.world_acceleration = [](double t) -> Eigen::Vector3d {
        return Eigen::Vector3d(0.6 * std::sin(kTwoPi * 0.4 * t), 0.4 * std::sin(kTwoPi * 0.3 * t), 0.0);
    };
    m.vibration = [vibration_g](double t) -> Eigen::Vector3d { return motor_vibration(t, vibration_g); };
    return m;
}

Motion racing_drone(double vibration_g) {
    Motion m;
    m.body_rate = [](double t) -> Eigen::Vector3d {
        // The cube keeps the sign but flattens the curve near zero, giving short bursts of up to 7
        // rad/s, about 400 degrees per second, with calmer stretches between them.
        return Eigen::Vector3d(7.0 * std::pow(std::sin(kTwoPi * 0.35 * t), 3), 2.5 * std::sin(kTwoPi * 0.6 * t + 1.0),
                               1.2 * std::sin(kTwoPi * 0.25 * t + 2.0));
    };
    m.world_acceleration = [](double t) -> Eigen::Vector3d {
        return Eigen::Vector3d(4.0 * std::sin(kTwoPi * 0.5 * t), 3.0 * std::sin(kTwoPi * 0.7 * t), 2.0 * std::sin(kTwoPi * 1.1 * t));
    };
    m.vibration = [vibration_g](double t) -> Eigen::Vector3d { return motor_vibration(t, vibration_g); };
    return m;
}

Motion car() {
    const std::vector<double> potholes = event_times(0.5, 0.9, 1.6, 10.0, 11);
    constexpr double kPothole = 0.040;
    Motion m;
    m.body_rate = [potholes](double t) -> Eigen::Vector3d {
        Eigen::Vector3d w(0.03 * std::sin(kTwoPi * 1.7 * t), 0.20 * std::sin(kTwoPi * 0.1 * t),
                          0.04 * std::sin(kTwoPi * 2.3 * t + 1.0));
        for (const double at : potholes) w.x() += shock(t, at, kPothole, 0.6);
        return w;
    };
    m.world_acceleration = [potholes](double t) -> Eigen::Vector3d {
        Eigen::Vector3d a(1.0 * std::sin(kTwoPi * 0.1 * t), 2.0 * std::sin(kTwoPi * 0.1 * t + 1.0), 0.0);
        // The 3 g jolt over 40 ms is followed by a 2 g rebound over 60 ms.
        for (const double at : potholes) a.z() += shock(t, at, kPothole, 3.0 * kG);
        return a;
    };
    return m;
}

// Only the direction of `axis` matters: (0, 0, 5) at 90 gives pi/2 rad/s about body z. The axis
// must not be zero.
Motion steady_pan(const Eigen::Vector3d& axis, double rate_dps) {
    Motion m;
    const Eigen::Vector3d rate = axis.normalized() * rate_dps * M_PI / 180.0;
    m.body_rate = [rate](double) -> Eigen::Vector3d { return rate; };
    return m;
}

Motion still() {
    Motion m;
    m.body_rate = [](double) -> Eigen::Vector3d { return Eigen::Vector3d::Zero(); };
    return m;
}

// Removes the half-open span from `from_ms` up to but not including its end, from the samples and
// the recorded orientations alike. Dropping 50 ms from 100 takes 100 to just under 150.
void drop(Clip& clip, double from_ms, double length_ms) {
    std::erase_if(clip.samples, [&](const motilog::IMUData& s) {
        return s.timestamp_ms >= from_ms && s.timestamp_ms < from_ms + length_ms;
    });
    clip.recorded.erase(clip.recorded.lower_bound(static_cast<std::int64_t>(from_ms * 1000.0)),
                        clip.recorded.lower_bound(static_cast<std::int64_t>((from_ms + length_ms) * 1000.0)));
}

// Repeats the `count` samples that end with the first one at or after `at_ms`, right behind it.
// With count 3 at index 10 the order becomes 8, 9, 10, 8, 9, 10, 11. That sample must exist and
// have count - 1 others before it.
void resend(Clip& clip, double at_ms, std::size_t count) {
    const auto at = std::find_if(clip.samples.begin(), clip.samples.end(),
                                 [&](const motilog::IMUData& s) { return s.timestamp_ms >= at_ms; });
    // A separate copy, since a vector may not insert a range of its own elements.
    const std::vector<motilog::IMUData> again(std::prev(at, static_cast<std::ptrdiff_t>(count) - 1), std::next(at));
    clip.samples.insert(std::next(at), again.begin(), again.end());
}

// Every later sample moves back by the same amount, so times run over a stretch already covered
// while the order in the list stays. The recorded orientations keep their original keys.
void set_clock_back(Clip& clip, double at_ms, double back_ms) {
    for (motilog::IMUData& s : clip.samples) {
        if (s.timestamp_ms >= at_ms) s.timestamp_ms -= back_ms;
    }
}

// 1e308 is still a finite double, so a finiteness test lets it through, but squaring it overflows
// to infinity. `count` must not exceed the number of samples.
void spoil_first_gyro(Clip& clip, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) clip.samples[i].gyro = motilog::Vector3d{1e308, 1e308, -1e308};
}

// The smallest turn between the two, from 0 to 180; q and -q are 0 apart.
double degrees_between(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
    return a.angularDistance(b) * 180.0 / M_PI;
}

}  // namespace real_motion
