// Gyroscope integration with a proportional pull of the body's up direction towards the
// measured accelerometer direction: strong while the clip settles, weak afterwards.
#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/walk_pvt.hpp"

#include <cmath>

namespace vantorix_core::imu_integration {
namespace {

using detail::Vec;
using vbase::Quat;

struct Params {
    static constexpr double gain_settling = 10.0;      // rad/s per unit of tilt error
    static constexpr double gain_settled = 0.6;        // rad/s per unit of tilt error
    static constexpr double settling_time_ms = 15000;  // ms from the start time
    static constexpr double min_half_angle_sq = 4.930380657631324e-32;  // ε², rad²
};

}  // namespace

OrientationMap simple_gyro_accel(std::span<const motilog::IMUData> samples, double duration_ms) {
    if (samples.empty()) return {};
    const double n = static_cast<double>(samples.size());

    Quat state = detail::kInitialOrientation;
    // A reading of zero or non-finite length gets no correction; one beyond any sensor's range
    // neither, and the screen reports it.
    return detail::walk(samples, duration_ms, duration_ms / n, {.accl = true}, state, [&](Quat& q, const detail::StepInput& in) {
        const motilog::IMUData& s = in.sample;
        const double dt = in.dt;
        Vec w = detail::gyro_to_body(*s.gyro);
        if (s.accl && in.use_accel) {
            const Vec a = detail::to_body(*s.accl);
            const double a_len = detail::length(a);
            if (a_len > 0.0 && std::isfinite(a_len)) {
                const Vec u{.x = a.x / a_len, .y = a.y / a_len, .z = a.z / a_len};
                // The world's up direction seen in the body frame, R(q)ᵀ·(0, 0, 1).
                const Vec up{.x = 2.0 * (q.x * q.z - q.w * q.y),
                             .y = 2.0 * (q.y * q.z + q.w * q.x),
                             .z = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
                const double gain =
                    in.since_start_ms < Params::settling_time_ms ? Params::gain_settling : Params::gain_settled;
                w = w + gain * detail::cross(u, up);
            }
        }
        const Vec half{.x = w.x * dt / 2.0, .y = w.y * dt / 2.0, .z = w.z * dt / 2.0};
        const double half_sq = detail::dot(half, half);
        Quat delta = Quat::identity();
        if (half_sq > Params::min_half_angle_sq) {
            const double angle = std::sqrt(half_sq);
            const double sn = std::sin(angle);
            delta = Quat{.x = half.x * sn / angle, .y = half.y * sn / angle, .z = half.z * sn / angle, .w = std::cos(angle)};
        }
        q = vbase::normalize(q * delta);
        return std::optional<Quat>(q);
    });
}

}  // namespace vantorix_core::imu_integration
