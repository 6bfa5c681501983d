// Nonlinear complementary filter in quaternion form: the cross product between measured and
// estimated reference directions, scaled by a proportional gain, corrects the body rate.
// No integral term.
#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/magnetometer_pvt.hpp"
#include "vantorix_core/imu_integration/walk_pvt.hpp"

namespace vantorix_core::imu_integration {
namespace {

using detail::Vec;
using vbase::Quat;

struct Params {
    static constexpr double kp = 0.5;  // rad/s per unit of direction error
};

}  // namespace

OrientationMap mahony(std::span<const motilog::IMUData> samples, double duration_ms) {
    if (samples.empty()) return {};
    const double n = static_cast<double>(samples.size());

    Quat state = detail::kInitialOrientation;
    // A first step of about a thousandth of a sample interval, as the filter always had.
    return detail::walk(samples, duration_ms, duration_ms / (1000.0 * n), {.accl = true, .magn = true}, state,
                        [&](Quat& q, const detail::StepInput& in) -> std::optional<Quat> {
                            const motilog::IMUData& s = in.sample;
                            const double dt = in.dt;
                            const Vec w = detail::gyro_to_body(*s.gyro);
                            const Vec a = detail::accel_to_body_substituted(s.accl);
                            // A reading left out corrects nothing.
                            Vec e;
                            if (in.use_accel) {
                                const double a_len = detail::length(a);
                                const Vec u{.x = a.x / a_len, .y = a.y / a_len, .z = a.z / a_len};
                                // Estimated up direction in the body frame.
                                const Vec up{.x = 2.0 * (q.x * q.z - q.w * q.y),
                                             .y = 2.0 * (q.w * q.x + q.y * q.z),
                                             .z = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
                                e = detail::cross(u, up);
                            }

                            if (s.magn) {
                                const Vec m = detail::to_body(*s.magn);
                                const double m_len = detail::length(m);
                                if (m_len == 0.0) {
                                    detail::warn_magnetometer_norm_zero(w, a, m);
                                    return std::nullopt;
                                }
                                const Vec mu{.x = m.x / m_len, .y = m.y / m_len, .z = m.z / m_len};
                                const detail::EarthField field = detail::earth_field(q, mu);
                                e = e + detail::cross(mu, detail::expected_field(q, field));
                            }

                            const Vec wc = w + Params::kp * e;
                            const Quat p = q * detail::pure(wc);
                            q = vbase::normalize(Quat{.x = q.x + 0.5 * p.x * dt,
                                                      .y = q.y + 0.5 * p.y * dt,
                                                      .z = q.z + 0.5 * p.z * dt,
                                                      .w = q.w + 0.5 * p.w * dt});
                            return q;
                        });
}

}  // namespace vantorix_core::imu_integration
