#pragma once
// The accelerometer-aware integrators: each turns a clip's motion samples into camera
// orientations keyed by the sample time in microseconds (timestamp_ms × 1000, toward zero,
// saturating). They run on the caller's thread and keep nothing between calls; an empty
// slice gives an empty map.
//
// Samples are in time order, in sensor axes (gyroscope in degrees per second, accelerometer
// in m/s²); every integrator maps them to its body axes (−s_y, s_x, s_z) itself.
#include "motilog/imu_data.hpp"
#include "vantorix_core/orientation_map.hpp"

#include <cmath>
#include <span>

namespace vantorix_core::imu_integration {

// Readings beyond these bounds are no measurement but a decoding or transmission fault: the
// integrators pass such a sample over, and the sample filters do not take it in.
//
// Gyroscope, degrees per second: the fastest MEMS gyroscopes in cameras, drones and phones
// measure up to ±4000 °/s, and special crash-test sensors ±20000 °/s. 1e6 °/s (almost 2800
// turns a second) leaves a factor of 50 over the latter, so no real reading comes near it,
// while one integration step of a rate below it stays far from the range of a double.
inline constexpr double kMaxGyroRateDps = 1e6;
// Accelerometer, m/s²: camera and drone sensors measure up to ±16 g or so, and shock sensors
// for pyrotechnic tests ±200000 g (2e6 m/s²). 1e8 m/s² again leaves a factor of 50.
inline constexpr double kMaxAccelerationMps2 = 1e8;

// Every component finite and of magnitude at most `limit`.
inline bool within(const motilog::Vector3d& v, double limit) {
    return std::abs(v[0]) <= limit && std::abs(v[1]) <= limit && std::abs(v[2]) <= limit;
}
inline bool plausible_gyro(const motilog::Vector3d& dps) { return within(dps, kMaxGyroRateDps); }
inline bool plausible_accel(const motilog::Vector3d& mps2) { return within(mps2, kMaxAccelerationMps2); }

// Integration method 1: gravity and gyroscope-bias estimating complementary filter.
OrientationMap complementary(std::span<const motilog::IMUData> samples, double duration_ms);

// Integration method 2: the offline six-axis filter with forward/backward bias fusion.
// A non-positive, NaN or infinite sample period (duration_ms / (1000·N)) is refused with an
// error log and an empty map.
OrientationMap vqf(std::span<const motilog::IMUData> samples, double duration_ms);

// Integration method 4: gyroscope integration with a proportional accelerometer tilt pull.
OrientationMap simple_gyro_accel(std::span<const motilog::IMUData> samples, double duration_ms);

// Integration method 5: nonlinear complementary filter, proportional gain only; uses the
// magnetometer when a sample has one.
OrientationMap mahony(std::span<const motilog::IMUData> samples, double duration_ms);

// Integration method 6: gradient-descent filter; uses the magnetometer when a sample has one.
OrientationMap madgwick(std::span<const motilog::IMUData> samples, double duration_ms);

// The camera's recorded orientations, slowly pulled towards the orientation that one of the
// integrators computes from the samples. `sub_method` (the horizon-lock integration method):
// 0 complementary, 1 vqf, 2 simple_gyro_accel, 3 mahony, 4 madgwick, any other value vqf.
// Keys are those of `file_quaternions`.
OrientationMap merge_file_quaternions(int sub_method, const OrientationMap& file_quaternions,
                                      const OrientationMap& image_orientations,
                                      std::span<const motilog::IMUData> samples, double duration_ms);

}  // namespace vantorix_core::imu_integration
