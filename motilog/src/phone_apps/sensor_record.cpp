/*
 * Describes this app's CSV layout and leaves the reading to read_csv_recording, with the tag list
 * that Sensor Logger also uses.
 */
#include "motilog/phone_apps/sensor_record.hpp"

#include "motilog/phone_apps/csv_frame.hpp"

namespace motilog::phone_apps::sensor_record {

namespace {
constexpr std::array<SensorColumns, 3> kSensors{{
    {Sensor::Accelerometer, "AccelerationX", "AccelerationY", "AccelerationZ"},
    {Sensor::Gyroscope, "X", "Y", "Z"},
    {Sensor::Magnetometer, "MagneticFieldX", "MagneticFieldY", "MagneticFieldZ"},
}};
}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, ParseOptions options) {
    // The factor 0.001 turns the readings' "Milliseconds" into seconds: 1500 becomes 1.5.
    return read_csv_recording(stream, util::csv_presets::kPhoneApp, {"Milliseconds", kSensors, 0.001},
                              tag_lists::kSensorLogger, options);
}

}  // namespace motilog::phone_apps::sensor_record
