#pragma once
// Realistic motion clips with their true camera path, made without any of the core's code: a
// camera's body rate and linear acceleration as functions of time, integrated in fine steps by
// Eigen into the true orientation, and what a logger's sensors read along it at the instants it
// samples. The gyroscope reads the mean body rate over the interval since the sensor's previous
// sample and the accelerometer the mean specific force over it (gravity, the body's own
// acceleration and any vibration of its mount), as sensors that integrate or low-pass between
// samples do; a logger that drops samples loses their readings, not the sensor's sampling.
//
// Axes are those the integrators expect: the body starts level, turned 90° about world X (body y
// up), world z up, and the readings are in sensor axes (body (x, y, z) read as (y, −x, z)).
#include "motilog/imu_data.hpp"

#include <Eigen/Geometry>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace real_motion {

inline constexpr double kGravity = 9.81;  // m/s², as the complementary filter takes it
inline constexpr double kG = 9.80665;     // m/s² per g, for the sizes of impacts and vibration

// What the camera does: its body rate (rad/s, body axes), its linear acceleration (m/s², world
// axes) and the vibration its mount adds to the accelerometer (m/s², body axes), at a time (s).
struct Motion {
    std::function<Eigen::Vector3d(double)> body_rate;
    std::function<Eigen::Vector3d(double)> world_acceleration = [](double) { return Eigen::Vector3d::Zero(); };
    std::function<Eigen::Vector3d(double)> vibration = [](double) { return Eigen::Vector3d::Zero(); };
};

// How a logger samples: its rate, the jitter of its sampling instants (a fraction of the period,
// uniform within ±), how long it records (s) from when (ms: a phone logger started before the
// video has its first sample before 0), and its sensors' white noise (RMS per axis; the defaults
// are a camera IMU's at a few hundred hertz of bandwidth).
struct Sampling {
    double rate_hz = 1000.0;
    double jitter = 0.0;
    double seconds = 4.0;
    double start_ms = 0.0;
    double gyro_noise_dps = 0.05;
    double accel_noise_mps2 = 0.02;
    std::uint32_t seed = 1;
};

struct Clip {
    std::vector<motilog::IMUData> samples;
    // The camera's own record of its orientation at every sample, keyed in µs, as a camera that
    // stores orientations beside its samples keeps it.
    std::map<std::int64_t, Eigen::Quaterniond> recorded;
    double period_ms = 1.0;
    // The true orientation at a time (ms) within the clip.
    Eigen::Quaterniond truth(double t_ms) const;

    // The true path on a fine grid from `start_ms`.
    double start_ms = 0.0;
    double step_ms = 0.0;
    std::vector<Eigen::Quaterniond> path;
};

Clip make_clip(const Motion& motion, const Sampling& sampling);

// Motions.
// A hand-held camera: shake of 6 to 9 Hz about all three axes (about a degree), a pan that
// sweeps at up to 30 °/s, a slow roll, and the small accelerations of a walking hand.
Motion hand_held();
// A phone held still but for a pan that sweeps at up to 30 °/s, the slow sway of the arm
// (0.5 to 0.8 Hz, up to 6 °/s) and the tremor of a hand at 8 to 11 Hz (3 °/s).
Motion panning_phone();
// A camera rolling about its view axis at 60 °/s, with hand shake.
Motion rolling();
// A mountain bike over rough ground: the rider's sway, and impacts of `peak_g` lasting
// `impact_ms` every 0.4 to 0.7 s, each jolting the body's rate as well.
Motion mountain_bike(double peak_g, double impact_ms);
// A runner's chest: a stride of 2.8 Hz with a heel strike of `peak_g` lasting `impact_ms` at
// every step.
Motion running(double peak_g, double impact_ms);
// A drone without a gimbal: slow yaw and sway, and motor vibration of ±`vibration_g` at 230 and
// 370 Hz on its accelerometer.
Motion drone(double vibration_g);
// A racing drone's flight controller: fast rolls and flips up to 400 °/s and motor vibration of
// ±`vibration_g` at 230 and 370 Hz.
Motion racing_drone(double vibration_g);
// A car: slow turns, and potholes of 3 g lasting 40 ms now and then.
Motion car();
// A steady pan at `rate_dps` about the body axis `axis` (unit), as a tripod head or a slider
// turns the camera, with no shake and no acceleration: the accelerometer reads gravity alone.
Motion steady_pan(const Eigen::Vector3d& axis, double rate_dps);
// A camera that does not move.
Motion still();

// Damage and losses a logger gives, applied to a clip's samples (the record keeps its own).
// Drops the samples in [from_ms, from_ms + length_ms), and the record's orientations there.
void drop(Clip& clip, double from_ms, double length_ms);
// Sends `count` samples again after the sample at `at_ms`, the last `count` up to it.
void resend(Clip& clip, double at_ms, std::size_t count);
// Sets the clock back by `back_ms` from the sample at `at_ms` on.
void set_clock_back(Clip& clip, double at_ms, double back_ms);
// Overwrites the gyroscope readings of the first `count` samples with 1e308.
void spoil_first_gyro(Clip& clip, std::size_t count);

// Degrees between two orientations.
double degrees_between(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

}  // namespace real_motion
