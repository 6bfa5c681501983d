#include "vantorix_core/imu_integration/vqf.hpp"

#include "motilog/imu_data.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/walk_pvt.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace vantorix_core::imu_integration {
namespace {

using vbase::Quat;
using Vec3 = Vqf::Vec3;
using Mat3 = Vqf::Mat3;

constexpr double kEps = std::numeric_limits<double>::epsilon();  // 2.220446049250313e-16
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Bias variances are kept in (0.01 °/s)², so a standard deviation in °/s is scaled by 100.
constexpr double kBiasScale = 100.0;
// The bias standard deviation (°/s) that the variance regains in bias_forgetting_time.
constexpr double kBiasForgettingSigma = 0.1;
// Below this w of the inclination correction, gravity points straight down and the
// correction turns about X.
constexpr double kInclinationGuard = 1e-6;

constexpr Mat3 kIdentity3{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

double norm3(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Normalising divides by the norm only when it is at least ε.
Vec3 normalized3(const Vec3& v) {
    const double n = norm3(v);
    if (n < kEps) return v;
    return Vec3{v[0] / n, v[1] / n, v[2] / n};
}

double quat_norm(const Quat& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }

Quat quat_normalized(const Quat& q) {
    const double n = quat_norm(q);
    if (n < kEps) return q;
    return Quat::from_wxyz(q.w / n, q.x / n, q.y / n, q.z / n);
}

// R(q), row-major.
Mat3 quat_to_matrix(const Quat& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return Mat3{1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z),       2.0 * (x * z + w * y),
                2.0 * (x * y + w * z),       1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x),
                2.0 * (x * z - w * y),       2.0 * (y * z + w * x),       1.0 - 2.0 * (x * x + y * y)};
}

Vec3 mat_vec(const Mat3& m, const Vec3& v) {
    return Vec3{m[0] * v[0] + m[1] * v[1] + m[2] * v[2],  //
                m[3] * v[0] + m[4] * v[1] + m[5] * v[2],  //
                m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Vec3 quat_rotate(const Quat& q, const Vec3& v) { return mat_vec(quat_to_matrix(q), v); }

Mat3 mat_mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
        }
    }
    return r;
}

Mat3 transpose(const Mat3& m) { return Mat3{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

Mat3 mat_add(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (std::size_t i = 0; i < 9; ++i) r[i] = a[i] + b[i];
    return r;
}

// The inverse by cofactors; the zero matrix when |det| ≤ ε.
Mat3 inverse(const Mat3& m) {
    const double a = m[0], b = m[1], c = m[2];
    const double d = m[3], e = m[4], f = m[5];
    const double g = m[6], h = m[7], i = m[8];
    const double ca = e * i - f * h;
    const double cb = f * g - d * i;
    const double cc = d * h - e * g;
    const double det = a * ca + b * cb + c * cc;
    if (std::abs(det) <= kEps) return Mat3{};
    return Mat3{ca / det, (c * h - b * i) / det, (b * f - c * e) / det,
                cb / det, (a * i - c * g) / det, (c * d - a * f) / det,
                cc / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

Vec3 clipped(const Vec3& v, double limit) {
    Vec3 r{};
    for (std::size_t i = 0; i < 3; ++i) r[i] = v[i] > limit ? limit : (v[i] < -limit ? -limit : v[i]);
    return r;
}

// q ⊗ (cos(|g|·Ts/2), sin(|g|·Ts/2)/|g| · g), normalised; q itself when |g| ≤ ε.
Quat integrate_rate(const Quat& q, const Vec3& g, double ts) {
    const double gn = norm3(g);
    if (!(gn > kEps)) return q;
    const double angle = gn * ts / 2.0;
    const double s = std::sin(angle) / gn;
    return quat_normalized(q * Quat::from_wxyz(std::cos(angle), s * g[0], s * g[1], s * g[2]));
}

// The step that tilts the unit vector e onto +Z (w-first), or the half turn about X when
// e points straight down.
Quat inclination_step(const Vec3& e) {
    const double qw = std::sqrt((e[2] + 1.0) / 2.0);
    if (qw > kInclinationGuard) return Quat::from_wxyz(qw, e[1] / (2.0 * qw), -e[0] / (2.0 * qw), 0.0);
    return Quat::from_wxyz(0.0, 1.0, 0.0, 0.0);
}

}  // namespace

LowPassCoefficients filter_coeffs(double tau, double ts) {
    // A time constant below half the sample period puts the cutoff near or past the Nyquist
    // frequency, where the prewarped tangent grows without bound and the filter turns
    // unstable: such a low pass passes its input through.
    if (tau < ts / 2.0) return LowPassCoefficients{.b = {1.0, 0.0, 0.0}, .a = {0.0, 0.0}};
    // Cutoff √2/(2π·τ) Hz, prewarped: C = tan(π·fc·Ts).
    const double c = std::tan(kSqrt2 * ts / (2.0 * tau));
    const double d = c * c + kSqrt2 * c + 1.0;
    LowPassCoefficients out;
    out.b = {c * c / d, 2.0 * c * c / d, c * c / d};
    out.a = {2.0 * (c * c - 1.0) / d, (1.0 - kSqrt2 * c + c * c) / d};
    return out;
}

std::array<double, 2> Vqf::filter_initial_state(double x0, const LowPassCoefficients& c) {
    return {x0 * (1.0 - c.b[0]), x0 * (c.b[2] - c.a[1])};
}

template <std::size_t N>
std::array<double, N> Vqf::filter_step(const std::array<double, N>& x, const LowPassCoefficients& c,
                                       std::array<double, 2 * N>& state) {
    std::array<double, N> y{};
    for (std::size_t i = 0; i < N; ++i) {
        y[i] = c.b[0] * x[i] + state[2 * i];
        state[2 * i] = c.b[1] * x[i] - c.a[0] * y[i] + state[2 * i + 1];
        state[2 * i + 1] = c.b[2] * x[i] - c.a[1] * y[i];
    }
    return y;
}

template <std::size_t N>
std::array<double, N> Vqf::filter_vec(const std::array<double, N>& x, double tau, double ts,
                                      const LowPassCoefficients& c, std::array<double, 2 * N>& state) {
    static_assert(N >= 2, "the start-up keeps its count and sums in the state");
    if (!std::isnan(state[0])) return filter_step(x, c, state);

    // Start-up: state[1] counts the samples, state[2 + i] sums channel i.
    if (std::isnan(state[1])) {
        state[1] = 0.0;
        for (std::size_t i = 0; i < N; ++i) state[2 + i] = 0.0;
    }
    state[1] += 1.0;
    std::array<double, N> y{};
    for (std::size_t i = 0; i < N; ++i) {
        state[2 + i] += x[i];
        y[i] = state[2 + i] / state[1];
    }
    if (state[1] * ts >= tau) {
        for (std::size_t i = 0; i < N; ++i) {
            const std::array<double, 2> s = filter_initial_state(y[i], c);
            state[2 * i] = s[0];
            state[2 * i + 1] = s[1];
        }
    }
    return y;
}

template std::array<double, 2> Vqf::filter_vec<2>(const std::array<double, 2>&, double, double,
                                                  const LowPassCoefficients&, std::array<double, 4>&);
template std::array<double, 3> Vqf::filter_vec<3>(const std::array<double, 3>&, double, double,
                                                  const LowPassCoefficients&, std::array<double, 6>&);
template std::array<double, 9> Vqf::filter_vec<9>(const std::array<double, 9>&, double, double,
                                                  const LowPassCoefficients&, std::array<double, 18>&);
template std::array<double, 3> Vqf::filter_step<3>(const std::array<double, 3>&, const LowPassCoefficients&,
                                                   std::array<double, 6>&);

Vqf::Vqf(const VqfParams& params, double ts) : params_(params) {
    VCHECK(ts > 0.0 && std::isfinite(ts), "sample period {} s is not positive and finite", ts);
    // Only the configuration with both bias estimators on is built.
    VCHECK(params.motion_bias_est_enabled && params.rest_bias_est_enabled, "bias estimation must be enabled");
    coeffs_.gyr_ts = ts;
    coeffs_.acc_lp = filter_coeffs(params.tau_acc, ts);
    coeffs_.rest_gyr_lp = filter_coeffs(params.rest_filter_tau, ts);
    coeffs_.rest_acc_lp = filter_coeffs(params.rest_filter_tau, ts);

    const double sigma_init = params.bias_sigma_init * kBiasScale;
    coeffs_.bias_p0 = sigma_init * sigma_init;
    const double sigma_forget = kBiasForgettingSigma * kBiasScale;
    coeffs_.bias_v = sigma_forget * sigma_forget * ts / params.bias_forgetting_time;
    const double sigma_motion = params.bias_sigma_motion * kBiasScale;
    const double p_motion = sigma_motion * sigma_motion;
    coeffs_.bias_motion_w = p_motion * p_motion / coeffs_.bias_v + p_motion;
    coeffs_.bias_vertical_w = coeffs_.bias_motion_w / params.bias_vertical_forgetting_factor;
    const double sigma_rest = params.bias_sigma_rest * kBiasScale;
    const double p_rest = sigma_rest * sigma_rest;
    coeffs_.bias_rest_w = p_rest * p_rest / coeffs_.bias_v + p_rest;

    coeffs_.bias_clip_rad = params.bias_clip * vbase::kDegToRad;
    const double th_gyr = params.rest_th_gyr * vbase::kDegToRad;
    coeffs_.rest_th_gyr_sq = th_gyr * th_gyr;
    coeffs_.rest_th_acc_sq = params.rest_th_acc * params.rest_th_acc;

    reset_state();
}

void Vqf::reset_state() {
    State& s = state_;
    s.gyr_quat = Quat::identity();
    s.acc_quat = Quat::identity();
    s.bias = {};
    s.bias_p = {};
    for (std::size_t i = 0; i < 3; ++i) s.bias_p[4 * i] = coeffs_.bias_p0;
    s.rest_detected = false;
    s.rest_t = 0.0;
    s.rest_last_gyr_lp = {};
    s.rest_last_acc_lp = {};
    s.last_acc_lp = {};
    s.rest_gyr_lp_state.fill(kNaN);
    s.rest_acc_lp_state.fill(kNaN);
    s.acc_lp_state.fill(kNaN);
    s.motion_bias_est_r_lp_state.fill(kNaN);
    s.motion_bias_est_bias_lp_state.fill(kNaN);
}

void Vqf::update(const Vec3& gyr, const Vec3& acc) {
    update_gyr(gyr);
    update_acc(acc);
}

void Vqf::update_gyr(const Vec3& gyr) {
    State& s = state_;
    const double ts = coeffs_.gyr_ts;

    const Vec3 lp = filter_vec(gyr, params_.rest_filter_tau, ts, coeffs_.rest_gyr_lp, s.rest_gyr_lp_state);
    s.rest_last_gyr_lp = lp;
    const Vec3 dev{gyr[0] - lp[0], gyr[1] - lp[1], gyr[2] - lp[2]};
    const double dev_sq = dev[0] * dev[0] + dev[1] * dev[1] + dev[2] * dev[2];
    const double clip = coeffs_.bias_clip_rad;
    if (dev_sq >= coeffs_.rest_th_gyr_sq || std::abs(lp[0]) > clip || std::abs(lp[1]) > clip ||
        std::abs(lp[2]) > clip) {
        s.rest_t = 0.0;
        s.rest_detected = false;
    }

    const Vec3 g{gyr[0] - s.bias[0], gyr[1] - s.bias[1], gyr[2] - s.bias[2]};
    s.gyr_quat = integrate_rate(s.gyr_quat, g, ts);
}

void Vqf::update_acc(const Vec3& acc) {
    if (acc[0] == 0.0 && acc[1] == 0.0 && acc[2] == 0.0) return;
    State& s = state_;
    const VqfCoefficients& k = coeffs_;
    const double ts = k.gyr_ts;

    // Rest detection.
    const Vec3 rest_lp = filter_vec(acc, params_.rest_filter_tau, ts, k.rest_acc_lp, s.rest_acc_lp_state);
    s.rest_last_acc_lp = rest_lp;
    const Vec3 dev{acc[0] - rest_lp[0], acc[1] - rest_lp[1], acc[2] - rest_lp[2]};
    if (dev[0] * dev[0] + dev[1] * dev[1] + dev[2] * dev[2] >= k.rest_th_acc_sq) {
        s.rest_t = 0.0;
        s.rest_detected = false;
    } else {
        s.rest_t += ts;
        if (s.rest_t >= params_.rest_min_t) s.rest_detected = true;
    }

    // Inclination correction from the accelerometer low-passed in the almost inertial frame.
    s.last_acc_lp = filter_vec(quat_rotate(s.gyr_quat, acc), params_.tau_acc, ts, k.acc_lp, s.acc_lp_state);
    const Vec3 e = normalized3(quat_rotate(s.acc_quat, s.last_acc_lp));
    s.acc_quat = quat_normalized(inclination_step(e) * s.acc_quat);

    // Bias estimation.
    Mat3 r = quat_to_matrix(s.acc_quat * s.gyr_quat);
    const Vec3 rb = mat_vec(r, s.bias);
    std::array<double, 2> m{rb[0], rb[1]};
    r = filter_vec(r, params_.tau_acc, ts, k.acc_lp, s.motion_bias_est_r_lp_state);
    m = filter_vec(m, params_.tau_acc, ts, k.acc_lp, s.motion_bias_est_bias_lp_state);

    Vec3 err{};
    Vec3 w{};
    if (s.rest_detected) {
        err = Vec3{s.rest_last_gyr_lp[0] - s.bias[0], s.rest_last_gyr_lp[1] - s.bias[1],
                   s.rest_last_gyr_lp[2] - s.bias[2]};
        r = kIdentity3;
        w = Vec3{k.bias_rest_w, k.bias_rest_w, k.bias_rest_w};
    } else {
        const Vec3 rbf = mat_vec(r, s.bias);
        err = Vec3{-e[1] / ts + m[0] - rbf[0], e[0] / ts + m[1] - rbf[1], -rbf[2]};
        w = Vec3{k.bias_motion_w, k.bias_motion_w, k.bias_vertical_w};
    }

    for (std::size_t i = 0; i < 3; ++i) {
        if (s.bias_p[4 * i] < k.bias_p0) s.bias_p[4 * i] += k.bias_v;
    }
    err = clipped(err, k.bias_clip_rad);

    // K = P·Rᵀ·(W + R·P·Rᵀ)⁻¹; bias += K·e; P −= K·R·P.
    const Mat3 rt = transpose(r);
    Mat3 innovation = mat_mul(mat_mul(r, s.bias_p), rt);
    for (std::size_t i = 0; i < 3; ++i) innovation[4 * i] = w[i] + innovation[4 * i];
    const Mat3 gain = mat_mul(mat_mul(s.bias_p, rt), inverse(innovation));
    const Vec3 step = mat_vec(gain, err);
    s.bias = clipped(Vec3{s.bias[0] + step[0], s.bias[1] + step[1], s.bias[2] + step[2]}, k.bias_clip_rad);
    const Mat3 reduce = mat_mul(mat_mul(gain, r), s.bias_p);
    for (std::size_t i = 0; i < 9; ++i) s.bias_p[i] -= reduce[i];
}

namespace {

// Filter axes (−y, x, z); the gyroscope in rad/s. A missing reading is the zero vector.
Vec3 filter_gyr(const motilog::IMUData& s) {
    if (!s.gyro) return Vec3{};
    const detail::Vec g = detail::gyro_to_body(*s.gyro);
    return Vec3{g.x, g.y, g.z};
}

Vec3 filter_acc(const motilog::IMUData& s) {
    if (!s.accl) return Vec3{};
    const detail::Vec a = detail::to_body(*s.accl);
    return Vec3{a.x, a.y, a.z};
}

// The filter runs on a fixed sample period, so every sample keeps its place in time whatever
// its stamp. A gyroscope reading that the screen passes over is bridged by the rate taken as
// linear between the nearest sound readings before and after it (at either end, carried
// along the line through the two nearest there are; zero without any); an accelerometer
// reading that is not sound takes no accelerometer step. Every sample within the bridging
// distance of a sound one keys its orientation, one whose stamp is out of line at the stamp
// its place gives it. The bridged readings are kept only while a sample has a faulty one.
class Readings {
public:
    Readings(std::span<const motilog::IMUData> samples, const SampleScreen& screen)
        : samples_(samples), screen_(screen) {
        if (screen.clean()) return;
        const std::size_t n = samples.size();
        const auto sound = [&](std::size_t i) { return samples[i].gyro && plausible_gyro(*samples[i].gyro); };
        const auto next_sound = [&](std::size_t i) {
            while (i < n && !sound(i)) ++i;
            return i;
        };
        const auto previous_sound = [&](std::size_t i) {  // before i; n for none
            while (i-- > 0) {
                if (sound(i)) return i;
            }
            return n;
        };
        // A place in the clip by the samples' count, as the filter's fixed period has it.
        const auto at = [](std::size_t i) { return static_cast<double>(i); };
        std::size_t before = n;  // the last sound reading, none yet
        for (std::size_t i = 0; i < n; ++i) {
            if (!samples[i].gyro) continue;
            if (sound(i)) {
                before = i;
                continue;
            }
            if (bridged_.empty()) bridged_.resize(n);
            const std::size_t after = next_sound(i + 1);
            const bool has_before = before < n;
            const bool has_after = after < n;
            // At an end of the clip, the second sound reading the rate is carried along from.
            const std::size_t far = has_before == has_after ? n
                                    : has_before            ? previous_sound(before)
                                                            : next_sound(after + 1);
            const motilog::Vector3d* far_rate = far < n ? &*samples[far].gyro : nullptr;
            for (std::size_t j = i; j < after; ++j) {
                if (!samples[j].gyro) continue;
                motilog::Vector3d rate;
                if (has_before && has_after) {
                    const double f = (at(j) - at(before)) / (at(after) - at(before));
                    const motilog::Vector3d& a = *samples[before].gyro;
                    const motilog::Vector3d& b = *samples[after].gyro;
                    for (int k = 0; k < 3; ++k) rate[k] = a[k] + (b[k] - a[k]) * f;
                } else if (has_after) {
                    rate = detail::carried_rate(*samples[after].gyro, at(after), far_rate, at(far), at(j), 1.0);
                } else if (has_before) {
                    rate = detail::carried_rate(*samples[before].gyro, at(before), far_rate, at(far), at(j), 1.0);
                } else {
                    continue;
                }
                const detail::Vec g = detail::gyro_to_body(rate);
                bridged_[j] = Vec3{g.x, g.y, g.z};
            }
            i = after - 1;
        }
    }
    // Whether sample i keys an orientation: the filter has its place, but a sample passed over
    // beyond the bridging distance of any sound one is where the motion is not known.
    bool keys(std::size_t i) const { return !samples_[i].gyro || screen_.within_reach(i); }
    // The time that sample i keys its orientation by: the screen's (for a sample without a
    // gyroscope reading, which it does not screen, its own stamp behind the gaps before it).
    double key_ms(std::size_t i) const { return screen_.key_ms(i); }
    bool stamp_sound(std::size_t i) const { return !samples_[i].gyro || screen_.stamp_sound(i); }
    Vec3 gyr(std::size_t i) const {
        const motilog::IMUData& s = samples_[i];
        return s.gyro && !plausible_gyro(*s.gyro) ? bridged_[i] : filter_gyr(s);
    }
    Vec3 acc(std::size_t i) const {
        const motilog::IMUData& s = samples_[i];
        return (s.accl && !plausible_accel(*s.accl)) || !screen_.accel_sound(i) ? Vec3{} : filter_acc(s);
    }

private:
    std::span<const motilog::IMUData> samples_;
    const SampleScreen& screen_;
    std::vector<Vec3> bridged_;
};

// The sample period (s): the duration's, unless that is out of line with the samples' own
// spacing by more than a tenth, or the screen found their stamps damaged (a stamp out of line
// or a gap moves the span the duration came from); then the spacing's. A clean clip of N
// evenly spaced samples lasts (N + 1) / N of its span, so its duration gives (N² − 1) / N² of
// the spacing.
double sample_period(std::span<const motilog::IMUData> samples, const SampleScreen& screen, double duration_ms) {
    const double n = static_cast<double>(samples.size());
    const double from_duration = duration_ms / (1000.0 * n);
    const double spacing = median_forward_step_ms(samples, false) / 1000.0;
    if (!(spacing > 0.0)) return from_duration;
    const double expected = spacing * (n * n - 1.0) / (n * n);
    if (!screen.stamps_clean() || !(std::abs(from_duration - expected) <= 0.1 * expected)) return spacing;
    return from_duration;
}

// The offline filter over samples [begin, end) on the period `ts`: the orientations, in
// order. The readings are converted again in every pass instead of being kept: the
// conversion is exact to repeat, and the per-sample arrays stay at the fused bias with the
// forward inverse covariances (12 values), then the integrated orientation with the rotated
// accelerometer (7 values).
std::vector<Quat> filter_run(const Readings& readings, std::size_t begin, std::size_t end, double ts) {
    const std::size_t n = end - begin;
    Vqf filter(kVqfParams, ts);

    // Forward pass, then the backward pass fused into the forward bias in place.
    std::vector<Vec3> bias(n);
    {
        std::vector<Mat3> pinv_forward(n);
        for (std::size_t i = 0; i < n; ++i) {
            filter.update(readings.gyr(begin + i), readings.acc(begin + i));
            bias[i] = filter.state().bias;
            pinv_forward[i] = inverse(filter.state().bias_p);
        }
        filter.reset_state();
        for (std::size_t j = n; j-- > 0;) {
            const Vec3 g = readings.gyr(begin + j);
            filter.update(Vec3{-g[0], -g[1], -g[2]}, readings.acc(begin + j));
            const Vec3& bb = filter.state().bias;
            const Vec3 bias_backward{-bb[0], -bb[1], -bb[2]};
            const Mat3 pinv_backward = inverse(filter.state().bias_p);
            const Mat3 p = inverse(mat_add(pinv_forward[j], pinv_backward));
            const Vec3 f = mat_vec(pinv_forward[j], bias[j]);
            const Vec3 b = mat_vec(pinv_backward, bias_backward);
            bias[j] = mat_vec(p, Vec3{f[0] + b[0], f[1] + b[1], f[2] + b[2]});
        }
    }

    // Bias-corrected gyroscope integration from the identity (each sample's own rotation
    // included), and the accelerometer in that almost inertial frame.
    std::vector<Quat> q_gyr(n);
    std::vector<Vec3> acc_i(n);
    {
        Quat q = Quat::identity();
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 g = readings.gyr(begin + i);
            q = integrate_rate(q, Vec3{g[0] - bias[i][0], g[1] - bias[i][1], g[2] - bias[i][2]}, ts);
            q_gyr[i] = q;
            acc_i[i] = quat_rotate(q, readings.acc(begin + i));
        }
        std::vector<Vec3>().swap(bias);
    }

    // Zero-phase low pass: forward with the start-up, backward from the steady state of the
    // last forward value.
    const LowPassCoefficients& acc_lp = filter.coeffs().acc_lp;
    std::array<double, 6> lp_state;
    lp_state.fill(std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < n; ++i) acc_i[i] = Vqf::filter_vec(acc_i[i], kVqfParams.tau_acc, ts, acc_lp, lp_state);
    for (std::size_t c = 0; c < 3; ++c) {
        const std::array<double, 2> s = Vqf::filter_initial_state(acc_i[n - 1][c], acc_lp);
        lp_state[2 * c] = s[0];
        lp_state[2 * c + 1] = s[1];
    }
    for (std::size_t j = n; j-- > 0;) acc_i[j] = Vqf::filter_step(acc_i[j], acc_lp, lp_state);

    // Inclination correction, in place of the gyroscope orientations.
    Quat correction = Quat::identity();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 e = normalized3(quat_rotate(correction, acc_i[i]));
        correction = quat_normalized(inclination_step(e) * correction);
        const Quat q = correction * q_gyr[i];
        const double qn = quat_norm(q);
        q_gyr[i] = Quat::from_wxyz(q.w / qn, q.x / qn, q.y / qn, q.z / qn);
    }
    return q_gyr;
}

// The samples in the places the fixed period gives them: those sent again left out, and for a
// step that lost samples (detail::bridge_steps) a place for each period it lost, with the rate
// taken as linear from the reading before it to the one after and no accelerometer reading, as
// the other integrators step across it. `own` tells the samples of the clip from the places
// added. Nothing where every sample keeps its place.
struct Placed {
    std::vector<motilog::IMUData> samples;
    std::vector<bool> own;
};

std::optional<Placed> placed(std::span<const motilog::IMUData> samples, const SampleScreen& screen) {
    const double period = screen.period_ms();
    Placed out;
    bool changed = false;
    std::size_t budget = samples.size();  // places added, no more than the clip has samples
    std::optional<std::size_t> previous;  // the last gyroscope sample, when taken
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const motilog::IMUData& s = samples[i];
        if (screen.repeat(i)) {
            changed = true;
            continue;
        }
        if (s.gyro) {
            const double t = screen.time_ms(i);
            if (screen.taken(i) && previous) {
                const double t_before = screen.time_ms(*previous);
                const double span = t - t_before;
                const std::size_t steps = detail::bridge_steps(span, period, budget);
                if (steps > 1) {
                    const double each = span / static_cast<double>(steps);
                    for (std::size_t k = 1; k < steps; ++k) {
                        motilog::IMUData lost;
                        lost.timestamp_ms = samples[*previous].timestamp_ms + static_cast<double>(k) * each;
                        lost.gyro = detail::rate_between(*samples[*previous].gyro, *s.gyro,
                                                         static_cast<double>(k) / static_cast<double>(steps));
                        out.samples.push_back(lost);
                        out.own.push_back(false);
                    }
                }
                budget -= steps - 1;
                changed = changed || steps > 1;
            }
            previous = screen.taken(i) ? std::optional<std::size_t>(i) : std::nullopt;
        }
        out.samples.push_back(s);
        out.own.push_back(true);
    }
    if (!changed) return std::nullopt;
    return out;
}

// The filter runs over the whole clip, forwards and backwards: across a gap in the time
// stamps the frame its accelerometer low pass and bias estimate stand in is broken by the
// turn that the gap lost, so each run between gaps is filtered alone. A run after a gap goes
// on from the last orientation before it, the gap bridged without a turn, as the other
// integrators bridge it. Only the samples that `own` marks (all without it) key orientations.
OrientationMap filter_runs(std::span<const motilog::IMUData> samples, const SampleScreen& screen, double duration_ms,
                           const std::vector<bool>* own) {
    const std::size_t n = samples.size();
    const double ts = sample_period(samples, screen, duration_ms);
    const Readings readings(samples, screen);

    OrientationMap out;
    std::optional<Quat> before;  // the last orientation of the run before
    const std::vector<std::size_t>& starts = screen.gap_starts();
    for (std::size_t run = 0, begin = 0; begin < n; ++run) {
        const std::size_t end = run < starts.size() ? starts[run] : n;
        const std::vector<Quat> q = filter_run(readings, begin, end, ts);
        const Quat join = before ? *before * vbase::conj(q.front()) : Quat::identity();
        Quat turned = q.front();
        for (std::size_t i = 0; i < q.size(); ++i) {
            turned = before ? vbase::normalize(join * q[i]) : q[i];
            if (!readings.keys(begin + i) || (own && !(*own)[begin + i])) continue;
            const std::int64_t key = vbase::ms_to_key_truncated(readings.key_ms(begin + i));
            // A sample whose own stamp is out of line never takes a sound one's place.
            if (readings.stamp_sound(begin + i)) {
                out.insert_or_assign(out.end(), key, turned);
            } else {
                out.try_emplace(out.end(), key, turned);
            }
        }
        before = turned;
        begin = end;
    }
    return out;
}

}  // namespace

OrientationMap vqf(std::span<const motilog::IMUData> samples, double duration_ms) {
    if (samples.empty()) return {};
    const std::size_t n = samples.size();
    const double from_duration = duration_ms / (1000.0 * static_cast<double>(n));
    if (!(from_duration > 0.0) || !std::isfinite(from_duration)) {
        VLOG_ERROR(detail::kLogTarget, "VQF needs a positive, finite sample period: duration_ms {} over {} samples",
                   duration_ms, n);
        return {};
    }
    const SampleScreen screen(samples, {.accl = true}, duration_ms);
    screen.warn();
    if (const std::optional<Placed> in_place = placed(samples, screen)) {
        // The places' own screen finds what the clip's found, but for what the places mend.
        const SampleScreen placed_screen(in_place->samples, {.accl = true}, duration_ms);
        return filter_runs(in_place->samples, placed_screen, duration_ms, &in_place->own);
    }
    return filter_runs(samples, screen, duration_ms, nullptr);
}

}  // namespace vantorix_core::imu_integration
