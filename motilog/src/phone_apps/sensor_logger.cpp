/*
 * Describes the app's single CSV layout, its column names and time unit, and leaves the reading to
 * read_csv_recording.
 */
#include "motilog/phone_apps/sensor_logger.hpp"

#include "motilog/phone_apps/csv_frame.hpp"

namespace motilog::phone_apps::sensor_logger {

namespace {
constexpr std::array<SensorColumns, 3> kSensors{{
    {Sensor::Accelerometer, "AccelerationX", "AccelerationY", "AccelerationZ"},
    {Sensor::Gyroscope, "GyroX", "GyroY", "GyroZ"},
    {Sensor::Magnetometer, "MagneticFieldX", "MagneticFieldY", "MagneticFieldZ"},
}};
}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, ParseOptions options) {
    // The factor 1.0 keeps "SamplingTime" as it is, since it is already in seconds; the other
    // layouts scale theirs here.
    return read_csv_recording(stream, util::csv_presets::kPhoneApp, {"SamplingTime", kSensors, 1.0},
                              tag_lists::kSensorLogger, options);
}

}  // namespace motilog::phone_apps::sensor_logger
