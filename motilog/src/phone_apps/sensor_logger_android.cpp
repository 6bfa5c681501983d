/*
 * Merges a folder of per-sensor CSV files into one recording. read_samples passes the opened file
 * and then its known siblings to read_sensor_file, which adds rows to a shared FolderState. That
 * state carries the time origin, the sensor lists and the flags for uncalibrated files from one
 * file to the next, so the outcome for a sensor does not depend on the order in which the folder
 * is listed.
 */
#include "motilog/phone_apps/sensor_logger_android.hpp"

#include "motilog/filesystem.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace motilog::phone_apps::sensor_logger_android {

namespace {

constexpr std::array<std::string_view, 6> kSiblings{"Gyroscope.csv",
                                                    "Magnetometer.csv",
                                                    "Accelerometer.csv",
                                                    "GyroscopeUncalibrated.csv",
                                                    "MagnetometerUncalibrated.csv",
                                                    "AccelerometerUncalibrated.csv"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

IoResult<void> read_sensor_file(std::string_view name, ByteSource& stream, FolderState& state) {
    util::CsvReader reader(stream, util::csv_presets::kPhoneApp);
    auto header = reader.header();
    if (!header) return vbase::err(header.error().to_io_error());
    // A file without a header sets no flag and clears nothing, so an empty uncalibrated file does
    // not cost the sensor its calibrated series.
    if (!header->empty()) {
        // The uncalibrated series replaces what the calibrated file of the same sensor gave.
        constexpr std::array<std::pair<std::string_view, Sensor>, 3> kUncalibrated{{
            {"GyroscopeUncalibrated", Sensor::Gyroscope},
            {"AccelerometerUncalibrated", Sensor::Accelerometer},
            {"MagnetometerUncalibrated", Sensor::Magnetometer},
        }};
        for (const auto& [word, sensor] : kUncalibrated) {
            if (!contains(name, word)) continue;
            // The flag covers the calibrated twin still to come, the clearing below the one
            // already read. `Sensor` values serve as indexes, so they must stay below the array's
            // size of 3.
            state.uncalibrated[static_cast<std::size_t>(sensor)] = true;
            if (!state.frame.list(sensor).empty()) {
                state.frame.list(sensor).clear();
                break;
            }
        }
    }
    // "GyroscopeUncalibrated.csv" contains "Gyroscope" too, so both twins map to the same sensor.
    std::optional<Sensor> sensor;
    if (contains(name, "Gyroscope"))
        sensor = Sensor::Gyroscope;
    else if (contains(name, "Accelerometer"))
        sensor = Sensor::Accelerometer;
    else if (contains(name, "Magnetometer"))
        sensor = Sensor::Magnetometer;
    // Two series of one sensor would interleave in one list, its time running backwards.
    if (sensor && state.uncalibrated[static_cast<std::size_t>(*sensor)] && !contains(name, "Uncalibrated"))
        sensor.reset();
    // Without a sensor the Gyroscope here is a mere filler: the span below is then empty and no
    // reading columns are looked up. `columns` must outlive the reading, as `params` points into
    // it.
    const std::array<SensorColumns, 1> columns{{{sensor.value_or(Sensor::Gyroscope), "x", "y", "z"}}};
    const FrameParams params{
        "time", sensor ? std::span<const SensorColumns>(columns) : std::span<const SensorColumns>(), 0.000000001};
    const RowLookup lookup(std::move(header).value());
    return read_frame_rows(reader, lookup, params, state.frame);
}

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, std::string_view path, ParseOptions options) {
    FolderState state;
    const std::string opened = filesystem::get_filename(path);
    // A failure in the opened file ends the whole read, while a sibling that does not open is
    // passed over. Once a sibling is open, an error in reading it ends the read as well.
    VTRY_VOID(read_sensor_file(opened, stream, state));
    for (const auto& [name, entry_path] : filesystem::list_folder(filesystem::get_folder(path))) {
        // The opened file is in this listing too; reading it again would double its series.
        if (name == opened || std::find(kSiblings.begin(), kSiblings.end(), name) == kSiblings.end()) continue;
        auto file = filesystem::open_file(entry_path);
        if (!file) continue;
        VTRY_VOID(read_sensor_file(name, *file->stream, state));
    }
    return frame_result(frame_tags(tag_lists::kSensorFolder, state.frame, options), state.frame);
}

}  // namespace motilog::phone_apps::sensor_logger_android
