// Keeps a camera's recorded orientations for their short-term motion and pulls them slowly,
// by a slerp-blended correction, towards the orientation an integrator finds from the
// motion samples (whose accelerometer knows where up is).
#include "vantorix_core/imu_integration/mod.hpp"

namespace vantorix_core::imu_integration {
namespace {

using vbase::Quat;

struct Params {
    static constexpr double first_blend = 1.0;  // the first recorded orientation takes the full correction
    static constexpr double blend = 0.005;      // per recorded orientation afterwards
};

OrientationMap integrate_for_merge(int sub_method, std::span<const motilog::IMUData> samples, double duration_ms) {
    switch (sub_method) {
        case 0: return complementary(samples, duration_ms);
        case 2: return simple_gyro_accel(samples, duration_ms);
        case 3: return mahony(samples, duration_ms);
        case 4: return madgwick(samples, duration_ms);
        default: return vqf(samples, duration_ms);  // 1 and every unknown value
    }
}

// The entry with the smallest key ≥ ts, or the identity when there is none.
Quat at_or_after(const OrientationMap& map, std::int64_t ts) {
    const auto it = map.lower_bound(ts);
    return it == map.end() ? Quat::identity() : it->second;
}

}  // namespace

OrientationMap merge_file_quaternions(int sub_method, const OrientationMap& file_quaternions,
                                      const OrientationMap& image_orientations,
                                      std::span<const motilog::IMUData> samples, double duration_ms) {
    const OrientationMap integrated = integrate_for_merge(sub_method, samples, duration_ms);

    OrientationMap out;
    Quat correction = Quat::identity();
    double f = Params::first_blend;
    for (const auto& [ts, recorded] : file_quaternions) {
        const Quat target_q = at_or_after(integrated, ts);
        const Quat image_q = at_or_after(image_orientations, ts);
        Quat v = target_q * image_q * vbase::conj(recorded);
        if (vbase::dot(correction, v) < 0.0) v = -v;
        correction = vbase::slerp(correction, v, f);
        f = Params::blend;
        out.insert_or_assign(out.end(), ts, correction * recorded);
    }
    return out;
}

}  // namespace vantorix_core::imu_integration
