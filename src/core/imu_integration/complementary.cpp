// Complementary filter: gyroscope prediction, a tilt pull towards the low-passed
// accelerometer with an adaptive gain, and slow estimates of gravity and of the gyroscope
// bias while the sensor is steady.
#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/walk_pvt.hpp"

#include <algorithm>
#include <cmath>

namespace vantorix_core::imu_integration {
namespace {

using detail::Vec;
using vbase::Quat;

struct Params {
    static constexpr double gravity = 9.81;                  // m/s², start of g and the reference of its update
    static constexpr double accel_lp_tau = 0.1;              // s, accelerometer low pass
    static constexpr double moving_threshold = 0.05;         // m/s², per component
    static constexpr double gyro_change_threshold = 0.01;    // rad/s, per component
    static constexpr double bias_distance_threshold = 0.01;  // rad/s, per component
    static constexpr double bias_magnitude_tolerance = 0.1;  // m/s², | |a| − g |
    static constexpr double bias_steady_time = 0.2;          // s steady before the bias moves
    static constexpr double bias_rate = 0.001;               // fraction of (ω − b) per sample
    static constexpr double gravity_window = 1.0;            // m/s², | |ℓ| − 9.81 |
    static constexpr double gravity_keep = 0.995;            // per sample
    static constexpr double gravity_take = 0.005;            // per sample
    static constexpr double gain_after_bias_update = 0.0032;
    static constexpr double gain_base = 0.0004;
    static constexpr double gain_gravity_sensitivity = 40.0;  // per relative gravity error
    static constexpr double gain_tau = 0.15;                  // s, rise of the gain
    static constexpr double init_fraction = 0.05;             // of the duration
    static constexpr double init_time_max = 2.0;              // s
    static constexpr double init_boost_start = 15.0;          // gain factor at τ = 0
    static constexpr double init_boost_slope = 14.0;          // fall of the factor over T_init
    static constexpr double init_boost_min = 8.0;
    static constexpr double turn_about_x_guard = 1e-6;  // s of the correction below which it turns about X
};

// Normalising is skipped when the norm is 0 or not finite.
Quat normalize_guarded(const Quat& q) {
    const double n = vbase::norm(q);
    if (n == 0.0 || !std::isfinite(n)) return q;
    return Quat{.x = q.x / n, .y = q.y / n, .z = q.z / n, .w = q.w / n};
}

Vec unit_or_raw(const Vec& v) {
    const double n = detail::length(v);
    if (n == 0.0 || !std::isfinite(n)) return v;
    return Vec{.x = v.x / n, .y = v.y / n, .z = v.z / n};
}

// All three components of |a − b| reach the threshold.
bool all_apart(const Vec& a, const Vec& b, double threshold) {
    return std::abs(a.x - b.x) >= threshold && std::abs(a.y - b.y) >= threshold && std::abs(a.z - b.z) >= threshold;
}

// All three components of |a − b| stay below the threshold.
bool all_near(const Vec& a, const Vec& b, double threshold) {
    return std::abs(a.x - b.x) < threshold && std::abs(a.y - b.y) < threshold && std::abs(a.z - b.z) < threshold;
}

// `v`, fixed in the world, in the axes of a body that turned at `w` (rad/s, body axes) for
// `dt` seconds: turned by −w·dt (Rodrigues).
Vec turned_against(const Vec& v, const Vec& w, double dt) {
    const double angle = detail::length(w) * dt;
    if (!(angle > 0.0) || !std::isfinite(angle)) return v;
    const Vec axis = (-1.0 / detail::length(w)) * w;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return c * v + s * detail::cross(axis, v) + ((1.0 - c) * detail::dot(axis, v)) * axis;
}

struct State {
    Quat q;         // world frame relative to the body frame; the output is conj(q)
    Vec lp;         // low-passed acceleration, body axes, m/s²
    double g = Params::gravity;
    double alpha = 0.0;        // correction gain
    Vec bias;                  // rad/s
    double steady_time = 0.0;  // s
    double time = 0.0;         // s since the first step
    Vec a_prev;
    Vec w_prev;
    bool started = false;
};

bool finite(const Vec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const State& st) {
    return detail::is_finite(st.q) && finite(st.lp) && std::isfinite(st.g) && std::isfinite(st.alpha) &&
           finite(st.bias) && std::isfinite(st.steady_time) && std::isfinite(st.time) && finite(st.a_prev) &&
           finite(st.w_prev);
}

// The orientation whose inverse carries the measured gravity â onto +Z.
Quat initial_from_accel(const Vec& a) {
    const Vec u = unit_or_raw(a);
    if (u.z >= 0.0) {
        const double s = std::sqrt((u.z + 1.0) / 2.0);
        return Quat::from_wxyz(s, -u.y / (2.0 * s), u.x / (2.0 * s), 0.0);
    }
    const double s = std::sqrt((1.0 - u.z) / 2.0);
    return Quat::from_wxyz(-u.y / (2.0 * s), s, 0.0, u.x / (2.0 * s));
}

// A step whose accelerometer reading is left out predicts from the gyroscope alone: the
// low-passed acceleration turns with the body and takes nothing in; the steady time, gravity
// and the gain stay as they were.
void predict(State& st, const Vec& w, double dt) {
    st.lp = turned_against(st.lp, w - st.bias, dt);
    const Quat rate = detail::pure(w - st.bias) * st.q;
    const double h = 0.5 * dt;
    st.q = normalize_guarded(Quat{.x = st.q.x - h * rate.x,
                                  .y = st.q.y - h * rate.y,
                                  .z = st.q.z - h * rate.z,
                                  .w = st.q.w - h * rate.w});
    st.time += dt;
}

void step(State& st, const Vec& a, const Vec& w, double dt, double t_init) {
    using P = Params;
    // The low-passed reading is of gravity, fixed in the world: it turns in the body's axes
    // with the body, or a steady turn about a horizontal axis would leave it a tenth of a
    // second of the turn behind, and the tilt correction would pull the camera after it.
    st.lp = turned_against(st.lp, w - st.bias, dt);
    const double k = 1.0 - std::exp(-dt / P::accel_lp_tau);
    st.lp = Vec{.x = (1.0 - k) * st.lp.x + k * a.x,
                .y = (1.0 - k) * st.lp.y + k * a.y,
                .z = (1.0 - k) * st.lp.z + k * a.z};

    const bool moving = all_apart(a, st.lp, P::moving_threshold) || all_apart(a, st.a_prev, P::moving_threshold);
    // The gyroscope is steady, and reads no more than its bias, only where every component
    // does: a steady turn about one axis, the others still, is motion, and the bias taking it
    // over would stop the camera's turn within seconds.
    const bool gyro_steady = all_near(w, st.w_prev, P::gyro_change_threshold);
    const bool bias_near = all_near(w, st.bias, P::bias_distance_threshold);

    bool bias_updated = false;
    if (!moving && gyro_steady && bias_near && std::abs(detail::length(a) - st.g) < P::bias_magnitude_tolerance) {
        st.steady_time += dt;
        if (st.steady_time > P::bias_steady_time) {
            st.bias = st.bias + P::bias_rate * (w - st.bias);
            bias_updated = true;
        }
    } else {
        st.steady_time = 0.0;
    }

    const double lp_len = detail::length(st.lp);
    if (gyro_steady && bias_near && !moving && std::abs(lp_len - P::gravity) < P::gravity_window) {
        st.g = P::gravity_keep * st.g + P::gravity_take * lp_len;
    }

    // Prediction: q̇ = −½ (0, ω − b) ⊗ q, since q is the inverse of the body orientation.
    const Quat rate = detail::pure(w - st.bias) * st.q;
    const double h = 0.5 * dt;
    const Quat qp = normalize_guarded(Quat{.x = st.q.x - h * rate.x,
                                           .y = st.q.y - h * rate.y,
                                           .z = st.q.z - h * rate.z,
                                           .w = st.q.w - h * rate.w});

    // Measured gravity in the world frame: R(q_p)ᵀ · ℓ̂.
    const Vec l = unit_or_raw(st.lp);
    const vbase::Mat3 r = vbase::to_matrix(qp);
    const Vec gw{.x = r(0, 0) * l.x + r(1, 0) * l.y + r(2, 0) * l.z,
                 .y = r(0, 1) * l.x + r(1, 1) * l.y + r(2, 1) * l.z,
                 .z = r(0, 2) * l.x + r(1, 2) * l.y + r(2, 2) * l.z};

    double target = P::gain_after_bias_update;
    if (!bias_updated) {
        const double f = st.time >= t_init
                             ? 1.0
                             : std::max(P::init_boost_start - P::init_boost_slope * st.time / t_init, P::init_boost_min);
        target = std::exp(-P::gain_gravity_sensitivity * std::abs(lp_len - st.g) / st.g - detail::length(w)) *
                 P::gain_base * f;
    }
    const double c = std::exp(-dt / P::gain_tau);
    st.alpha = target < st.alpha ? target : c * st.alpha + (1.0 - c) * target;

    // A blend between the identity and the turn that tilts ĝ onto +Z. ĝ straight down
    // (ĝ_z ≤ −1 after rounding) leaves that turn's axis undefined and s = 0; the turn
    // about X is one of the turns that do it.
    const double gz = std::clamp(gw.z, -1.0, 1.0);
    const double s = std::sqrt((gz + 1.0) / 2.0);
    const double alpha = st.alpha;
    const Quat delta = s <= P::turn_about_x_guard
                           ? normalize_guarded(Quat::from_wxyz(1.0 - alpha, alpha, 0.0, 0.0))
                           : normalize_guarded(Quat::from_wxyz(1.0 - alpha + alpha * s, -alpha * gw.y / (2.0 * s),
                                                               alpha * gw.x / (2.0 * s), 0.0));
    st.q = normalize_guarded(qp * delta);
    st.time += dt;
}

}  // namespace

OrientationMap complementary(std::span<const motilog::IMUData> samples, double duration_ms) {
    if (samples.empty()) return {};
    const double n = static_cast<double>(samples.size());
    const double t_init = std::min(Params::init_fraction * duration_ms / 1000.0, Params::init_time_max);

    State state;
    return detail::walk(samples, duration_ms, duration_ms / n, {.accl = true}, state,
                        [&](State& st, const detail::StepInput& in) -> std::optional<Quat> {
                            const motilog::IMUData& s = in.sample;
                            const Vec w = detail::gyro_to_body(*s.gyro);
                            if (!in.use_accel) {
                                // The start needs the accelerometer: the next sample makes it.
                                if (!st.started) return std::nullopt;
                                predict(st, w, in.dt);
                                st.w_prev = w;
                                return normalize_guarded(vbase::conj(st.q));
                            }
                            const Vec a = detail::accel_to_body_substituted(s.accl);
                            if (!st.started) {
                                st.q = initial_from_accel(a);
                                st.lp = a;
                                st.started = true;
                            } else {
                                step(st, a, w, in.dt, t_init);
                            }
                            st.a_prev = a;
                            st.w_prev = w;
                            return normalize_guarded(vbase::conj(st.q));
                        });
}

}  // namespace vantorix_core::imu_integration
