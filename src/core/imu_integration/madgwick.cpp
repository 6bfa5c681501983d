// Gradient-descent orientation filter: the gyroscope rate less a fixed-length step down the
// gradient of the mismatch between measured and expected reference directions.
#include "vantorix_core/imu_integration/mod.hpp"
#include "vantorix_core/imu_integration/magnetometer_pvt.hpp"
#include "vantorix_core/imu_integration/walk_pvt.hpp"

#include <array>
#include <cmath>

namespace vantorix_core::imu_integration {
namespace {

using detail::Vec;
using vbase::Quat;

struct Params {
    static constexpr double beta = 0.02;  // gradient step, 1/s on the quaternion
};

// One row of the objective F and its derivatives with respect to (w, x, y, z).
struct Row {
    double f = 0.0;
    std::array<double, 4> d{};
};

// ∇ = Jᵀ·F, accumulated row by row in order.
std::array<double, 4> gradient(std::span<const Row> rows) {
    std::array<double, 4> g{};
    for (const Row& r : rows) {
        for (std::size_t i = 0; i < 4; ++i) g[i] = g[i] + r.d[i] * r.f;
    }
    return g;
}

}  // namespace

OrientationMap madgwick(std::span<const motilog::IMUData> samples, double duration_ms) {
    if (samples.empty()) return {};
    const double n = static_cast<double>(samples.size());

    Quat state = detail::kInitialOrientation;
    // A first step of about a thousandth of a sample interval, as the filter always had.
    return detail::walk(
        samples, duration_ms, duration_ms / (1000.0 * n), {.accl = true, .magn = true}, state,
        [&](Quat& q, const detail::StepInput& in) -> std::optional<Quat> {
            const motilog::IMUData& s = in.sample;
            const double dt = in.dt;
            const Vec w = detail::gyro_to_body(*s.gyro);
            const Vec a = detail::accel_to_body_substituted(s.accl);
            const double a_len = detail::length(a);
            const Vec u{.x = a.x / a_len, .y = a.y / a_len, .z = a.z / a_len};
            const double qw = q.w, qx = q.x, qy = q.y, qz = q.z;

            std::array<Row, 6> rows;
            std::size_t used = 3;
            rows[0] = Row{.f = 2.0 * (qx * qz - qw * qy) - u.x, .d = {-2.0 * qy, 2.0 * qz, -2.0 * qw, 2.0 * qx}};
            rows[1] = Row{.f = 2.0 * (qw * qx + qy * qz) - u.y, .d = {2.0 * qx, 2.0 * qw, 2.0 * qz, 2.0 * qy}};
            rows[2] = Row{.f = 2.0 * (0.5 - qx * qx - qy * qy) - u.z, .d = {0.0, -4.0 * qx, -4.0 * qy, 0.0}};

            if (s.magn) {
                const Vec m = detail::to_body(*s.magn);
                const double m_len = detail::length(m);
                if (m_len == 0.0) {
                    detail::warn_magnetometer_norm_zero(w, a, m);
                    return std::nullopt;
                }
                const Vec mu{.x = m.x / m_len, .y = m.y / m_len, .z = m.z / m_len};
                const detail::EarthField b = detail::earth_field(q, mu);
                const Vec expected = detail::expected_field(q, b);
                const double bx = b.bx, bz = b.bz;
                rows[3] = Row{.f = expected.x - mu.x,
                              .d = {-2.0 * bz * qy, 2.0 * bz * qz, -4.0 * bx * qy - 2.0 * bz * qw,
                                    -4.0 * bx * qz + 2.0 * bz * qx}};
                rows[4] = Row{.f = expected.y - mu.y,
                              .d = {-2.0 * bx * qz + 2.0 * bz * qx, 2.0 * bx * qy + 2.0 * bz * qw,
                                    2.0 * bx * qx + 2.0 * bz * qz, -2.0 * bx * qw + 2.0 * bz * qy}};
                rows[5] = Row{.f = expected.z - mu.z,
                              .d = {2.0 * bx * qy, 2.0 * bx * qz - 4.0 * bz * qx, 2.0 * bx * qw - 4.0 * bz * qy,
                                    2.0 * bx * qx}};
                used = 6;
            }

            // A reading left out takes its rows out of the objective.
            const std::span<const Row> objective =
                in.use_accel ? std::span<const Row>(rows.data(), used) : std::span<const Row>(rows.data() + 3, used - 3);
            const std::array<double, 4> g = gradient(objective);
            const double g_len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3]);

            const Quat p = q * detail::pure(w);
            Quat rate{.x = 0.5 * p.x, .y = 0.5 * p.y, .z = 0.5 * p.z, .w = 0.5 * p.w};
            // An exactly zero gradient (estimate and readings agree) has no direction: the
            // step then follows the gyroscope alone.
            if (g_len != 0.0) {
                rate = Quat{.x = rate.x - Params::beta * (g[1] / g_len),
                            .y = rate.y - Params::beta * (g[2] / g_len),
                            .z = rate.z - Params::beta * (g[3] / g_len),
                            .w = rate.w - Params::beta * (g[0] / g_len)};
            }
            q = vbase::normalize(Quat{.x = q.x + rate.x * dt,
                                      .y = q.y + rate.y * dt,
                                      .z = q.z + rate.z * dt,
                                      .w = q.w + rate.w * dt});
            return q;
        });
}

}  // namespace vantorix_core::imu_integration
