/*
 * Recognises gyro CSV files by their head line and turns their rows into one sample of raw counts.
 * Detection picks the bytes to test, a companion file's when the video's name leads to one and
 * otherwise the caller's buffer, and keeps the companion's bytes in its result. Reading then takes
 * those bytes or, if there are none, the stream. The model settled at detection decides the
 * accelerometer's axis order, the orientation text and the gyroscope scale.
 */
#include "motilog/runcam/gyro_csv.hpp"

#include "motilog/filesystem.hpp"
#include "motilog/tags_impl.hpp"
#include "motilog/util/csv.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"

#include <algorithm>
#include <array>

namespace motilog::runcam {

namespace {

using namespace tags_impl;

// Tested as prefixes, so the longer Mobius head below is accepted through the second entry.
constexpr std::array<std::string_view, 3> kHeadLines{"time,x,y,z", "time,rx,ry,rz,ax,ay,az", "time(ms),x,y,z"};
constexpr std::string_view kMobiusHead = "time,rx,ry,rz,ax,ay,az,temp";

constexpr std::string_view kOrange = "Runcam 5 Orange";
constexpr std::string_view kIFlight = "iFlight GOCam GR";
constexpr std::string_view kMobius = "Mobius Maxi 4K";
constexpr std::string_view kThumb = "Thumb";

// Raw counts per unit: full scale of ±500 deg/s (±1000 for the Thumb) and ±2 g in 16 bits.
constexpr double kGyroCountsPerDegS = 32768.0 / 500.0;
constexpr double kThumbGyroCountsPerDegS = 32768.0 / 1000.0;
constexpr double kAccelCountsPerG = 16384.0;

bool begins_with(std::span<const std::uint8_t> bytes, std::string_view text) {
    // The size test must come first: std::equal would read past the end of a shorter buffer.
    return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
    // intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text between the first and second "_" (to the end without a second), or nothing
// without any "_".
std::optional<std::string_view> second_part(std::string_view name) {
    const auto first = name.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    const auto rest = name.substr(first + 1);
    return rest.substr(0, rest.find('_'));
}

void remove_all(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Companion names in order of preference. "RC_0001_x.MP4" gives "RC_GyroData0001.csv";
// "IF-RC_0001.MP4" gives "gyroDate0001.csv" and then "gyroData0001.csv". An empty list means that
// no naming rule fits the video.
std::vector<std::string> candidate_names(std::string_view name) {
    if (name.starts_with("RC_")) return {"RC_GyroData" + std::string(second_part(name).value_or("")) + ".csv"};
    if (name.starts_with("IF-RC")) {
        std::string piece = ascii_lower(second_part(name).value_or(""));
        remove_all(piece, ".mp4");
        return {"gyroDate" + piece + ".csv", "gyroData" + piece + ".csv"};
    }
    if (name.starts_with("Thumb")) {
        // ".mp4" in any letter case becomes ".csv"; the rest keeps its case.
        std::string out;
        for (std::size_t i = 0; i < name.size();) {
            if (i + 4 <= name.size() && ascii_lower(name.substr(i, 4)) == ".mp4") {
                out += ".csv";
                i += 4;
            } else {
                out += name[i++];
            }
        }
        return {out};
    }
    return {};
}

// The Mobius head decides before any name does. The name tests cover a video as well as a CSV
// opened directly: "gyroDat" matches both spellings of the iFlight files. No match still leaves a
// usable detection, just without a model.
std::optional<std::string> model_for(std::span<const std::uint8_t> data, std::string_view name) {
    if (begins_with(data, kMobiusHead)) return std::string(kMobius);
    if (name.starts_with("RC_")) return std::string(kOrange);
    if (name.starts_with("gyroDat") || name.starts_with("IF-RC")) return std::string(kIFlight);
    if (name.starts_with("Thumb")) return std::string(kThumb);
    return std::nullopt;
}

// An empty model equals none of the names, so an unknown camera gets the same orientation as the
// Orange.
std::string_view orientation_for(const std::optional<std::string>& model) {
    if (model == kThumb) return "Yxz";
    if (model == kMobius) return "yxz";
    if (model == kIFlight) return "xZy";
    return "xzY";
}

IoError not_a_number() { return IoError{IoErrorKind::InvalidData, {}, {}}; }

}  // namespace

std::optional<std::string> find_gyro_csv(std::string_view path, std::string_view file_name) {
    const auto candidates = candidate_names(file_name);
    if (candidates.empty()) return std::nullopt;
    const auto entries = filesystem::list_folder(filesystem::get_folder(path));
    // Candidates form the outer loop so that an earlier name wins over a later one, whatever the
    // order of the folder listing. Names are compared with letter case counting.
    for (const auto& candidate : candidates)
        for (const auto& [name, full_path] : entries)
            if (name == candidate) return full_path;
    return std::nullopt;
}

std::optional<RunCamDetection> detect_file(std::span<const std::uint8_t> buffer, std::string_view path,
                                           bool no_sidecar_files) {
    // A path that is not valid UTF-8 is replaced by an empty one before any name is taken from it.
    const std::string_view text = util::find_invalid_utf8(path) ? std::string_view() : path;
    const std::string name = filesystem::get_filename(text);

    RunCamDetection detection;
    std::span<const std::uint8_t> tested = buffer;
    // The length test also guards the subtraction, which would wrap around for a name shorter than
    // four characters.
    if (!no_sidecar_files && name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".mp4") {
        if (const auto companion = find_gyro_csv(text, name)) {
            auto content = filesystem::read(*companion);
            // A companion that is found but cannot be read ends detection; the video's own bytes
            // are not tried instead.
            if (!content) return std::nullopt;
            detection.data = std::move(content).value();
            // This span points into the detection's own data, so it can be set only once the bytes
            // have been moved there.
            tested = detection.data;
        }
    }
    if (std::ranges::none_of(kHeadLines, [&](std::string_view head) { return begins_with(tested, head); }))
        return std::nullopt;
    detection.model = model_for(tested, name);
    return detection;
}

IoResult<std::vector<TelemetrySample>> read_samples(const RunCamDetection& detection, SeekableStream& stream,
                                                    const CancelFlag&, const ParseOptions& options) {
    std::vector<std::uint8_t> read;
    // Companion bytes have passed the head test and so cannot be empty; empty data therefore means
    // that the stream itself is the CSV.
    if (detection.data.empty()) VTRY_VOID(stream.read_to_end(read));
    // The memory stream only borrows, so the vector or the detection behind it must stay alive and
    // unchanged while rows are read.
    auto bytes = MemoryStream::borrowing(detection.data.empty() ? std::span<const std::uint8_t>(read)
                                                                 : std::span<const std::uint8_t>(detection.data));

    std::vector<TimeVector3<double>> gyro, accel;
    const bool orange = detection.model == kOrange;
    util::CsvReader reader(bytes, util::csv_presets::kRunCam);
    for (;;) {
        auto next = reader.next();
        if (!next) return vbase::err(next.error().to_io_error());
        if (*next == nullptr) break;
        const util::CsvRecord& row = **next;
        if (row[0] == "time" || row[0] == "time(ms)") continue;  // the head line, also when repeated
        std::array<double, 7> v{};
        // Eight columns (with a temperature) use the first seven, five or six use four. A row of
        // fewer than four adds no sample, but its first field must still be a number or the whole
        // read fails.
        const std::size_t used = row.size() >= 7 ? 7 : row.size() >= 4 ? 4 : 1;
        for (std::size_t i = 0; i < used; ++i) {
            const auto number = util::parse_f64(row[i]);
            if (!number) return vbase::err(not_a_number());
            v[i] = *number;
        }
        const double t = v[0] / 1000.0;  // milliseconds
        if (used >= 4) gyro.push_back({t, v[1], v[2], v[3]});
        if (used >= 7) {
            // Both sensors are tagged with one orientation text below, so a difference in axes has
            // to be settled here. For the Orange, a row with ax, ay, az of 1, 2, 3 is stored as 2,
            // 3, -1.
            if (orange)
                accel.push_back({t, v[5], v[6], -v[4]});
            else
                accel.push_back({t, v[4], v[5], v[6]});
        }
    }

    const std::string orientation(orientation_for(detection.model));
    GroupedTags tags;
    const auto add = [&](TagDescription description) { add_tag(tags, std::move(description), options); };
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(accel)));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(gyro)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("deg/s")));
    // The samples stay raw counts; a consumer divides by this scale. 65.536 counts are 1 deg/s, or
    // 32.768 for the Thumb.
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale",
            detection.model == kThumb ? kThumbGyroCountsPerDegS : kGyroCountsPerDegS));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", kAccelCountsPerG));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", orientation));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", orientation));

    return util::one_sample(std::move(tags));
}

}  // namespace motilog::runcam
