#pragma once
// One time-ordered list of IMU samples from the gyroscope, accelerometer and magnetometer
// tags of all samples of a parsed file: one entry per gyroscope reading, the other two
// sensors resampled onto its timestamps, values in degrees per second and metres per
// second squared, axes remapped into one frame.
#include "motilog/imu_data.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog::util {

// `orientation`, when given, replaces the orientation of every sensor group; the gyro
// loader passes "XYZ" to keep the sensor's own axes. The error alternative is never taken.
IoResult<std::vector<IMUData>> normalise_imu_samples(const TelemetryInput& input,
                                                     std::optional<std::string> orientation);

// Whether the times inside the camera type's timed readings are used as they are (else
// they are rebased to start at 0).
bool has_accurate_timestamps(const CameraType& camera_type);

// The orientation text a camera type implies for a tag's text.
std::string imu_orientation_for_camera(const CameraType& camera_type, std::string orientation);

// The reading duration in milliseconds of one sensor group from its packets' time stamps.
std::optional<double> sample_period_from_timestamps(std::span<const TelemetrySample> samples,
                                                    const tags_impl::TagGroup& group);

// The reading at `at_us`, linearly interpolated between its neighbours; nothing before the
// first or after the last key.
std::optional<Vector3d> value_at_timestamp(const std::map<std::int64_t, Vector3d>& readings, std::int64_t at_us);

}  // namespace motilog::util
