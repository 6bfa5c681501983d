/*
 * Reads a gyroscope-only CSV table by giving the shared CSV frame its column names and tag list;
 * the times are already in seconds, so their scale is 1.0.
 */
#include "motilog/phone_apps/gyro.hpp"

#include "motilog/phone_apps/csv_frame.hpp"

namespace motilog::phone_apps::gyro {

namespace {
// The lookup compares these names with the header fields exactly, brackets included.
constexpr std::array<SensorColumns, 1> kSensors{{
    {Sensor::Gyroscope, "Rotation Rate (X)", "Rotation Rate (Y)", "Rotation Rate (Z)"},
}};
constexpr std::array<TagItem, 3> kTags{{{Sensor::Gyroscope, TagItem::What::Data},
                                        {Sensor::Gyroscope, TagItem::What::Unit},
                                        {Sensor::Gyroscope, TagItem::What::Orientation}}};
}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, ParseOptions options) {
    return read_csv_recording(stream, util::csv_presets::kPhoneApp, {"Time", kSensors, 1.0}, kTags, options);
}

}  // namespace motilog::phone_apps::gyro
