#pragma once
// The six-axis orientation filter behind integration method 2: gyroscope strapdown
// integration, an inclination correction from a low-passed accelerometer in an almost
// inertial frame, rest detection, and a Kalman-like gyroscope bias estimate both at rest and
// during motion. The offline integrator (`imu_integration::vqf`, in mod.hpp) runs it forwards
// and backwards over a clip and fuses the two bias estimates.
//
// Quaternion formulas here are w-first; values are vbase::Quat (stored x, y, z, w).
// The filter types sit directly in `imu_integration`: the name `vqf` there is the integrator.
#include "vbase/quat.hpp"

#include <array>
#include <cstddef>

namespace vantorix_core::imu_integration {

// The filter's parameters; the integrator always uses the defaults.
struct VqfParams {
    double tau_acc = 40.0;                           // s, accelerometer low pass (inclination and motion bias)
    bool motion_bias_est_enabled = true;             // bias estimation during motion
    bool rest_bias_est_enabled = true;               // rest detection and bias estimation at rest
    double bias_sigma_init = 0.5;                    // °/s, initial standard deviation of the bias
    double bias_forgetting_time = 100.0;             // s for the variance to grow from 0 to (0.1 °/s)²
    double bias_clip = 2.0;                          // °/s, limit of the bias and of each bias error
    double bias_sigma_motion = 0.1;                  // °/s, measurement deviation during motion
    double bias_vertical_forgetting_factor = 0.0001; // on the vertical axis's motion weight
    double bias_sigma_rest = 0.03;                   // °/s, measurement deviation at rest
    double rest_min_t = 1.5;                         // s the rest conditions must hold
    double rest_filter_tau = 0.5;                    // s, rest detection low passes
    double rest_th_gyr = 2.0;                        // °/s, rest threshold of the gyroscope deviation
    double rest_th_acc = 0.5;                        // m/s², rest threshold of the accelerometer deviation
};

inline constexpr VqfParams kVqfParams{};

// A second-order Butterworth low pass: b (numerator), a (denominator without its leading 1).
struct LowPassCoefficients {
    std::array<double, 3> b{};
    std::array<double, 2> a{};
};

// Coefficients of the low pass with time constant `tau` (s) at sample period `ts` (s); for
// a `tau` below `ts` / 2, those of no filtering (output = input).
LowPassCoefficients filter_coeffs(double tau, double ts);

// Computed once from the parameters and the sample period. Bias variances are in
// (0.01 °/s)².
struct VqfCoefficients {
    double gyr_ts = 0.0;  // s, also the accelerometer's period
    LowPassCoefficients acc_lp;       // tau_acc
    LowPassCoefficients rest_gyr_lp;  // rest_filter_tau
    LowPassCoefficients rest_acc_lp;  // rest_filter_tau
    double bias_p0 = 0.0;          // initial variance
    double bias_v = 0.0;           // variance growth per sample
    double bias_motion_w = 0.0;    // measurement weight during motion, horizontal axes
    double bias_vertical_w = 0.0;  // measurement weight during motion, vertical axis
    double bias_rest_w = 0.0;      // measurement weight at rest
    // Thresholds taken to radians.
    double bias_clip_rad = 0.0;        // rad/s
    double rest_th_gyr_sq = 0.0;       // (rad/s)²
    double rest_th_acc_sq = 0.0;       // (m/s²)²
};

class Vqf {
public:
    using Vec3 = std::array<double, 3>;
    using Mat3 = std::array<double, 9>;  // row-major

    struct State {
        vbase::Quat gyr_quat;  // integrated gyroscope orientation
        vbase::Quat acc_quat;  // inclination correction
        Vec3 bias{};           // rad/s
        Mat3 bias_p{};         // bias covariance
        bool rest_detected = false;
        double rest_t = 0.0;  // s the rest conditions have held
        Vec3 rest_last_gyr_lp{};
        Vec3 rest_last_acc_lp{};
        Vec3 last_acc_lp{};  // low-passed accelerometer in the almost inertial frame
        std::array<double, 6> rest_gyr_lp_state{};
        std::array<double, 6> rest_acc_lp_state{};
        std::array<double, 6> acc_lp_state{};
        std::array<double, 18> motion_bias_est_r_lp_state{};
        std::array<double, 4> motion_bias_est_bias_lp_state{};
    };

    // `ts` must be positive: the integrator refuses anything else before it gets here.
    Vqf(const VqfParams& params, double ts);

    // One sample: the gyroscope step (rad/s), then the accelerometer step (m/s²), which an
    // all-zero accelerometer vector skips.
    void update(const Vec3& gyr, const Vec3& acc);
    // Identity orientations, no rest, zero bias with variance bias_p0, every filter
    // state NaN (starting up).
    void reset_state();

    const VqfParams& params() const { return params_; }
    const VqfCoefficients& coeffs() const { return coeffs_; }
    const State& state() const { return state_; }

    // One step of the low pass over N channels with a state of 2N values. While state[0] is
    // NaN the filter is starting up and gives the running mean of its inputs; once those
    // cover `tau` seconds it starts from the steady state of that mean.
    template <std::size_t N>
    static std::array<double, N> filter_vec(const std::array<double, N>& x, double tau, double ts,
                                            const LowPassCoefficients& c, std::array<double, 2 * N>& state);
    // One plain step of the low pass (no start-up), transposed direct form II per channel.
    template <std::size_t N>
    static std::array<double, N> filter_step(const std::array<double, N>& x, const LowPassCoefficients& c,
                                             std::array<double, 2 * N>& state);
    // The state pair of one channel that a constant input x0 keeps in place.
    static std::array<double, 2> filter_initial_state(double x0, const LowPassCoefficients& c);

private:
    void update_gyr(const Vec3& gyr);
    void update_acc(const Vec3& acc);

    VqfParams params_;
    VqfCoefficients coeffs_;
    State state_;
};

}  // namespace vantorix_core::imu_integration
