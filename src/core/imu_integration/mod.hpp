#pragma once
// The accelerometer-aware integrators: each turns a clip's motion samples into camera
// orientations keyed by the sample time in microseconds (timestamp_ms × 1000, toward zero,
// saturating; less the time of the gaps before it where `duration_ms` leaves no time for
// them, as sample_screen.hpp has it). They run on the caller's thread and keep nothing
// between calls; an empty slice gives an empty map.
//
// Samples are in sensor axes (gyroscope in degrees per second, accelerometer in m/s²); every
// integrator maps them to its body axes (−s_y, s_x, s_z) itself. They come in the order
// recorded: a time stamp or a reading that is out of line costs the samples it touches
// (sample_screen.hpp), with one warning for the integration.
#include "motilog/imu_data.hpp"
#include "vantorix_core/imu_integration/sample_screen.hpp"
#include "vantorix_core/orientation_map.hpp"

#include <span>

namespace vantorix_core::imu_integration {

// Integration method 1: gravity and gyroscope-bias estimating complementary filter.
OrientationMap complementary(std::span<const motilog::IMUData> samples, double duration_ms);

// Integration method 2: the offline six-axis filter with forward/backward bias fusion, on a
// fixed sample period: duration_ms / (1000·N), unless that is out of line with the samples'
// own spacing or their time stamps are damaged, where the spacing serves. Samples sent again
// take no place in it, and a step that lost samples takes one for each period it lost. A
// period that is not positive and finite is refused with an error log and an empty map.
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
