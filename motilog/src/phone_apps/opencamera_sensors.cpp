/*
 * Finds the CSV files recorded along with a video and merges their rows into one recording.
 * read_samples asks find_sensor_files for the list, which accepts a video's path or that of one
 * file of the set; a video is first traced to its gyro file, and the function then calls itself on
 * that. The files found are parsed row by row into one shared FrameState, so the sensors have a
 * common time origin, and frame_result builds the answer from it.
 */
#include "motilog/phone_apps/opencamera_sensors.hpp"

#include "motilog/filesystem.hpp"
#include "motilog/phone_apps/csv_frame.hpp"
#include "motilog/util/numbers.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace motilog::phone_apps::opencamera_sensors {

namespace {

constexpr std::size_t kHeadSize = 200;
constexpr std::array<std::string_view, 3> kSensorEndings{"gyro.csv", "accel.csv", "magnetic.csv"};

// The search resumes at the cut, so repeats go too, but a word formed by joining the text on both
// sides of a cut stays: "VIVID_D_1" without "VID_" gives "VID_1". `word` must not be empty, or the
// loop would not end.
std::string remove_all(std::string text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at))
        text.erase(at, word.size());
    return text;
}

// Letters other than the exponent's are refused, so a file that starts with a header row or holds
// "NaN" in its head does not pass.
bool numeric_byte(std::uint8_t b) {
    return (b >= '0' && b <= '9') || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ' || b == ',' ||
           b == '.' || b == '-' || b == 'E' || b == 'e';
}

// The file's first 200 bytes, or none when it holds fewer or cannot be read.
std::optional<std::array<std::uint8_t, kHeadSize>> read_head(std::string_view path) {
    auto file = filesystem::open_file(path);
    if (!file) return std::nullopt;
    std::array<std::uint8_t, kHeadSize> head{};
    if (!file->stream->read_exact(head)) return std::nullopt;
    return head;
}

std::optional<std::string> entry_named(const filesystem::FolderEntries& entries, std::string_view name) {
    for (const auto& [entry_name, entry_path] : entries)
        if (entry_name == name) return entry_path;
    return std::nullopt;
}

std::optional<Sensor> sensor_of(std::string_view name) {
    if (name.ends_with("gyro.csv")) return Sensor::Gyroscope;
    if (name.ends_with("accel.csv")) return Sensor::Accelerometer;
    if (name.ends_with("magnetic.csv")) return Sensor::Magnetometer;
    return std::nullopt;
}

}  // namespace

// The head is read before the name is looked at, so a video shorter than 200 bytes gives an empty
// list as well.
std::vector<std::string> find_sensor_files(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    const auto head = read_head(path);
    if (!head) return {};
    if (name.ends_with("gyro.csv") || name.ends_with("accel.csv") || name.ends_with("_imu_timestamps.csv") ||
        name.ends_with("magnetic.csv")) {
        if (!std::all_of(head->begin(), head->end(), numeric_byte)) return {};
        // The stem is what the set's files share: "VID_7accel.csv" and "VID_7_imu_timestamps.csv"
        // both give "VID_7". The timestamps file can lead to the set but is not part of the
        // result.
        std::string stem = name;
        for (std::string_view word : {"gyro.csv", "accel.csv", "_imu_timestamps.csv", "magnetic.csv"})
            stem = remove_all(std::move(stem), word);
        std::vector<std::string> out;
        // With the sizes equal, an entry must be exactly stem plus ending; for the stem "VID_7",
        // "VID_7bgyro.csv" is passed over. The opened file is found again by this same listing.
        for (const auto& [entry_name, entry_path] : filesystem::list_folder(filesystem::get_folder(path)))
            for (std::string_view ending : kSensorEndings)
                if (entry_name.size() == stem.size() + ending.size() && entry_name.starts_with(stem) &&
                    entry_name.ends_with(ending))
                    out.push_back(entry_path);
        return out;
    }
    if (name.ends_with(".mp4")) {
        // "VID_7.mp4" leads to "VID_7gyro.csv", looked for first in the folder "7" and then beside
        // the video. Without a gyro file the other sensors are not found from the video.
        const std::string video = remove_all(name, ".mp4");
        const std::string gyro = video + "gyro.csv";
        const std::string folder_name = remove_all(remove_all(name, "VID_"), ".mp4");
        const filesystem::FolderEntries beside = filesystem::list_folder(filesystem::get_folder(path));
        if (const auto folder = entry_named(beside, folder_name))
            if (const auto inside = entry_named(filesystem::list_folder(*folder), gyro))
                return find_sensor_files(*inside);
        if (const auto next_to = entry_named(beside, gyro)) return find_sensor_files(*next_to);
    }
    return {};
}

IoResult<std::vector<TelemetrySample>> read_samples(std::string_view path, ParseOptions options) {
    // An empty file list is no error here: the loop does not run and the result is built from the
    // untouched state.
    FrameState state;
    for (const std::string& file_path : find_sensor_files(path)) {
        const std::optional<Sensor> sensor = sensor_of(filesystem::get_filename(file_path));
        VTRY(filesystem::OpenedFile file, filesystem::open_file(file_path));
        util::CsvReader reader(*file.stream, util::csv_presets::kOpenCameraSensors);
        for (;;) {
            auto next = reader.next();
            if (!next) return vbase::err(next.error().to_io_error());
            const util::CsvRecord* record = *next;
            if (!record) break;
            // Rows of another width, such as a cut-off last line, are skipped before their time
            // can count.
            if (record->size() != 4) continue;
            // Nanoseconds to seconds: 1500000000 becomes 1.5. A time that does not parse counts as
            // 0.
            const double time = util::parse_f64((*record)[3]).value_or(0.0) / 1000000000.0;
            // The time is taken before the readings are parsed, so a row with a bad x, y or z
            // still counts for the recording's times though it adds no reading.
            state.take_time(time);
            const double t = time - state.origin;
            if (!sensor) continue;
            const auto x = util::parse_f64((*record)[0]);
            const auto y = util::parse_f64((*record)[1]);
            const auto z = util::parse_f64((*record)[2]);
            if (x && y && z) state.list(*sensor).push_back({t, *x, *y, *z});
        }
    }
    return frame_result(frame_tags(tag_lists::kSensorFolder, state, options), state);
}

}  // namespace motilog::phone_apps::opencamera_sensors
