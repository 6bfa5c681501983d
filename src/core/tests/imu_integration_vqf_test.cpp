// The offline six-axis filter: its low pass, rest detection, bias estimation, the gyroscope
// path, and the refusal of a sample period it cannot run with.
#include "imu_integration_streams.hpp"

#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/vqf.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>

namespace {

using namespace imu_test;
namespace ii = vantorix_core::imu_integration;
using ii::Vqf;

constexpr double kG = 9.81;

// The low pass is the second-order Butterworth whose cutoff sits at √2/(2π·τ) Hz, mapped by
// the bilinear transform prewarped there: |H|² = 1 / (1 + (tan(Ω/2) / tan(Ω_c/2))⁴).
TEST(ImuIntegrationVqf, LowPassIsTheButterworthOfTheTimeConstant) {
    struct Case {
        double tau;         // s
        double arg_per_ts;  // Ω_c / (2·Ts)
    };
    const Case cases[] = {{40.0, 0.01767766952966369}, {0.5, 1.4142135623730951}};
    for (const Case& c : cases) {
        for (const double ts : {0.01, 0.002, 1.0 / 240.0}) {
            SCOPED_TRACE("tau " + std::to_string(c.tau) + " ts " + std::to_string(ts));
            const ii::LowPassCoefficients k = ii::filter_coeffs(c.tau, ts);
            const double tan_c = std::tan(c.arg_per_ts * ts);
            // The response cancels down to terms of order tan_c², so rounding grows as 1/tan_c².
            const double tol = 1e-12 + 1e-14 / (tan_c * tan_c);
            // Unit gain at DC and a double zero at the Nyquist frequency.
            EXPECT_NEAR((k.b[0] + k.b[1] + k.b[2]) / (1.0 + k.a[0] + k.a[1]), 1.0, tol);
            EXPECT_DOUBLE_EQ(k.b[1], 2.0 * k.b[0]);
            EXPECT_DOUBLE_EQ(k.b[2], k.b[0]);
            for (const double f : {0.1, 0.5, 1.0, 2.0, 10.0}) {
                const double omega = std::min(2.0 * std::atan(f * tan_c), 3.1);
                const std::complex<double> z1 = std::polar(1.0, -omega);
                const std::complex<double> h =
                    (k.b[0] + k.b[1] * z1 + k.b[2] * z1 * z1) / (1.0 + k.a[0] * z1 + k.a[1] * z1 * z1);
                const double expected = 1.0 / (1.0 + std::pow(std::tan(omega / 2.0) / tan_c, 4.0));
                EXPECT_NEAR(std::norm(h), expected, tol) << "at " << f << " × cutoff";
            }
        }
    }
}

// Start-up: the running mean until the inputs cover τ, then the filter continues from the
// steady state of that mean, as a plain biquad with that history would.
TEST(ImuIntegrationVqf, LowPassStartsUpWithTheRunningMean) {
    const double ts = 0.1, tau = 0.5;
    const ii::LowPassCoefficients k = ii::filter_coeffs(tau, ts);
    std::array<double, 4> state;
    state.fill(std::numeric_limits<double>::quiet_NaN());
    const double means0[] = {1.0, 1.5, 2.0, 2.5, 3.0};
    for (int i = 0; i < 5; ++i) {
        const std::array<double, 2> y = Vqf::filter_vec<2>({i + 1.0, -2.0 * (i + 1.0)}, tau, ts, k, state);
        EXPECT_EQ(y[0], means0[i]);
        EXPECT_EQ(y[1], -2.0 * means0[i]);
    }
    ASSERT_FALSE(std::isnan(state[0])) << "five samples of 0.1 s cover τ = 0.5 s";
    for (int i = 0; i < 3; ++i) {
        const std::array<double, 2> y = Vqf::filter_vec<2>({3.0, -6.0}, tau, ts, k, state);
        EXPECT_NEAR(y[0], 3.0, 1e-12);
        EXPECT_NEAR(y[1], -6.0, 1e-12);
    }
    const std::array<double, 2> y = Vqf::filter_vec<2>({4.0, -6.0}, tau, ts, k, state);
    // Direct form I with the steady history x = y = 3.
    const double expected = k.b[0] * 4.0 + k.b[1] * 3.0 + k.b[2] * 3.0 - k.a[0] * 3.0 - k.a[1] * 3.0;
    EXPECT_NEAR(y[0], expected, 1e-12);
    EXPECT_NEAR(y[1], -6.0, 1e-12);
}

// Sample periods from 0.8 s to 5 s: a low pass whose time constant is below half the period
// passes its input through, so a constant stays constant and a still sensor stays level,
// where the Butterworth formula past its range would diverge.
TEST(ImuIntegrationVqf, LongSamplePeriodsKeepTheLowPassStable) {
    for (const double ts : {0.8, 1.2, 2.0, 5.0}) {
        SCOPED_TRACE("ts " + std::to_string(ts));
        for (const double tau : {ii::kVqfParams.rest_filter_tau, ii::kVqfParams.tau_acc}) {
            const ii::LowPassCoefficients k = ii::filter_coeffs(tau, ts);
            std::array<double, 4> state;
            state.fill(std::numeric_limits<double>::quiet_NaN());
            for (int i = 0; i < 300; ++i) {
                const std::array<double, 2> y = Vqf::filter_vec<2>({1.0, -2.0}, tau, ts, k, state);
                ASSERT_NEAR(y[0], 1.0, 1e-9) << "tau " << tau << " step " << i;
                ASSERT_NEAR(y[1], -2.0, 1e-9) << "tau " << tau << " step " << i;
            }
        }
        // 300 samples of a sensor lying still, gravity along its z axis.
        const Stream s = constant_stream(1.0 / ts, 300.0 * ts, Vector3d{0, 0, 0}, Vector3d{0, 0, kG});
        const OrientationMap out = ii::vqf(s.samples, s.duration_ms);
        ASSERT_EQ(out.size(), s.samples.size());
        for (const auto& [t, q] : out) {
            ASSERT_TRUE(std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)) << t;
            ASSERT_LT(tilt_deg(q, Vec3(0, 0, 1)), 1.0) << t;
        }
    }
    // Within the formula's range nothing changes.
    const ii::LowPassCoefficients k = ii::filter_coeffs(0.5, 0.9);
    EXPECT_NE(k.b[1], 0.0);
    EXPECT_NE(k.a[0], 0.0);
}

// Rest is detected once the rest conditions have held for 1.5 s, noise within the
// thresholds included, and a jolt starts the count again.
TEST(ImuIntegrationVqf, RestIsDetectedAfterOneAndAHalfSeconds) {
    const double ts = 0.01;
    Vqf filter(ii::kVqfParams, ts);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> gyro_noise(-0.4 * vbase::kDegToRad, 0.4 * vbase::kDegToRad);
    std::uniform_real_distribution<double> accel_noise(-0.1, 0.1);
    auto still = [&] {
        filter.update({gyro_noise(rng), gyro_noise(rng), gyro_noise(rng)},
                      {accel_noise(rng), accel_noise(rng), kG + accel_noise(rng)});
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 148; ++i) still();
        EXPECT_FALSE(filter.state().rest_detected) << "round " << round;
        for (int i = 0; i < 4; ++i) still();
        EXPECT_TRUE(filter.state().rest_detected) << "round " << round;
        for (int i = 0; i < 300; ++i) still();
        EXPECT_TRUE(filter.state().rest_detected) << "round " << round;
        filter.update({0.0, 0.0, 10.0 * vbase::kDegToRad}, {0.0, 0.0, kG});  // a jolt
        EXPECT_FALSE(filter.state().rest_detected);
    }
}

// A constant gyroscope offset of a sensor at rest becomes the bias estimate, and the offline
// result then keeps its heading instead of drifting by the offset.
TEST(ImuIntegrationVqf, BiasConvergesToAConstantGyroscopeOffset) {
    const Vector3d offset_dps{0.4, -0.3, 0.5};  // sensor axes
    const Vec3 body_offset = body_from_sensor(offset_dps) * vbase::kDegToRad;

    Vqf filter(ii::kVqfParams, 0.01);
    for (int i = 0; i < 3000; ++i) filter.update({body_offset.x(), body_offset.y(), body_offset.z()}, {0.0, 0.0, kG});
    const auto& b = filter.state().bias;
    EXPECT_NEAR(b[0], body_offset.x(), 0.005 * vbase::kDegToRad);
    EXPECT_NEAR(b[1], body_offset.y(), 0.005 * vbase::kDegToRad);
    EXPECT_NEAR(b[2], body_offset.z(), 0.005 * vbase::kDegToRad);

    // 60 s of the offset would turn the heading by 30°.
    const Stream s = constant_stream(100.0, 60.0, offset_dps, Vector3d{0, 0, kG});
    const OrientationMap out = ii::vqf(s.samples, s.duration_ms);
    ASSERT_EQ(out.size(), s.samples.size());
    EXPECT_LT(body_turn(out.begin()->second, out.rbegin()->second).angle_deg, 0.2);
    EXPECT_LT(tilt_deg(out.rbegin()->second, Vec3(0, 0, 1)), 0.1);
}

// Without accelerometer data nothing corrects the integration: the result is the gyroscope
// alone from the identity, at Ts = duration_ms / (1000·N), whatever the timestamps.
TEST(ImuIntegrationVqf, WithoutAccelerometerItIsTheGyroscopeIntegrationFromIdentity) {
    const Vector3d rate_dps{10, -20, 30};
    const Vec3 rate = body_from_sensor(rate_dps) * vbase::kDegToRad;
    struct Case {
        std::size_t n;
        double duration_ms;
    };
    for (const Case c : {Case{500, 2000.0}, Case{1, 10.0}}) {
        Stream s = constant_stream(250.0, static_cast<double>(c.n) / 250.0, rate_dps, std::nullopt);
        const double ts = c.duration_ms / (1000.0 * static_cast<double>(c.n));
        const OrientationMap out = ii::vqf(s.samples, c.duration_ms);
        ASSERT_EQ(out.size(), c.n);
        std::size_t i = 0;
        for (const auto& [key, q] : out) {
            const Quat expected = vbase::from_axis_angle(rate.normalized(), rate.norm() * ts * static_cast<double>(i + 1));
            EXPECT_LT(body_turn(expected, q).angle_deg, 1e-9) << "sample " << i;
            ++i;
        }

        // Irregular timestamps change the keys only.
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> jitter(0.0, 3.9);
        for (std::size_t j = 0; j < s.samples.size(); ++j) s.samples[j].timestamp_ms = 4.0 * j + jitter(rng);
        const OrientationMap jittered = ii::vqf(s.samples, c.duration_ms);
        ASSERT_EQ(jittered.size(), c.n);
        auto a = out.begin();
        auto b = jittered.begin();
        for (std::size_t j = 0; j < c.n; ++j, ++a, ++b) {
            EXPECT_EQ(b->first, vbase::ms_to_key_truncated(s.samples[j].timestamp_ms));
            EXPECT_EQ(a->second, b->second);
        }
    }

    // A static level sensor stays at the identity from the first sample on.
    const Stream level = constant_stream(100.0, 10.0, Vector3d{0, 0, 0}, Vector3d{0, 0, kG});
    for (const auto& [key, q] : ii::vqf(level.samples, level.duration_ms)) {
        EXPECT_LT(body_turn(Quat::identity(), q).angle_deg, 1e-9) << key;
    }
}

// Keys: of equal timestamps the first keeps its orientation (the later one's stamp is out of
// line, and with no step forward it stands where the first does, which it does not take); a
// NaN timestamp gives key 0.
TEST(ImuIntegrationVqf, KeysFollowTheTimestampRules) {
    const IMUData a = sample(0.0, Vector3d{50, 0, 0}, Vector3d{0, 0, kG});
    IMUData b = sample(1.0, Vector3d{0, 80, 0}, Vector3d{0, 1, kG});
    // Two samples 1 ms apart last 1.5 ms.
    const OrientationMap distinct = ii::vqf(std::vector<IMUData>{a, b}, 1.5);
    b.timestamp_ms = 0.0;
    const OrientationMap same = ii::vqf(std::vector<IMUData>{a, b}, 1.5);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same.at(0), distinct.at(0));

    b.timestamp_ms = std::numeric_limits<double>::quiet_NaN();
    const OrientationMap nan_key = ii::vqf(std::vector<IMUData>{b}, 20.0);
    ASSERT_EQ(nan_key.size(), 1u);
    EXPECT_TRUE(nan_key.contains(0));
}

// The filter's period comes from the samples' own spacing where their stamps are damaged: a
// first stamp a second late or a last one a second early shortens the span a duration comes
// from by a quarter, and the clip filters as the sound one does, each sample keyed where it
// belongs. The span's duration once put the orientation degrees off from the first frame on.
TEST(ImuIntegrationVqf, DamagedStampsKeepTheSamplesOwnPeriod) {
    Stream sound = constant_stream(200.0, 4.0, Vector3d{20, -10, 30}, Vector3d{1.0, -0.5, kG});
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        const double t = static_cast<double>(i) / 200.0;
        sound.samples[i].gyro = Vector3d{20 * std::sin(6.0 * t), -10 + 15 * std::cos(9.0 * t), 30 * std::sin(2.0 * t)};
    }
    const OrientationMap expected = ii::vqf(sound.samples, sound.duration_ms);
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first stamp late" : "last stamp early");
        Stream damaged = sound;
        if (first) {
            damaged.samples.front().timestamp_ms += 1000.0;
        } else {
            damaged.samples.back().timestamp_ms -= 1000.0;
        }
        // The span rule over the damaged stamps: 2995 ms of 4000.
        const double n = static_cast<double>(damaged.samples.size());
        const double span =
            (n + 1.0) / n * (damaged.samples.back().timestamp_ms - damaged.samples.front().timestamp_ms);
        const OrientationMap out = ii::vqf(damaged.samples, span);
        ASSERT_EQ(out.size(), expected.size());
        for (auto a = out.begin(), b = expected.begin(); a != out.end(); ++a, ++b) {
            ASSERT_EQ(a->first, b->first);
            EXPECT_LT(body_turn(a->second, b->second).angle_deg, 1e-9) << "at " << a->first;
        }
    }
}

// A sample period that is not positive and finite never reaches the filter: an error is
// logged and the result is empty. With no samples there is nothing to check.
TEST(ImuIntegrationVqf, RefusesASamplePeriodThatIsNotPositive) {
    const Stream s = constant_stream(100.0, 1.0, Vector3d{1, 2, 3}, Vector3d{0, 0, kG});
    for (const double duration : {0.0, -0.0, -250.0, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()}) {
        vbase::log::ScopedCapture capture;
        EXPECT_TRUE(ii::vqf(s.samples, duration).empty()) << duration;
        const auto errors = capture.find("VQF needs a positive, finite sample period");
        ASSERT_EQ(errors.size(), 1u) << duration;
        EXPECT_EQ(errors[0].level, vbase::log::Level::Error);
        EXPECT_EQ(errors[0].target, "vantorix_core::imu_integration");
    }
    vbase::log::ScopedCapture capture;
    EXPECT_TRUE(ii::vqf({}, -1.0).empty());
    EXPECT_TRUE(capture.entries().empty());
}

}  // namespace
