// Debian's python3-cbor2 and Python's zlib read what we write, and we read what they write.
#include "file_metadata_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_compact.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace file_metadata_test {
namespace {

using vantorix_core::CameraStabData;
using vantorix_core::LensParams;
using vbase::Json;

// The interpreter of the Debian packages, which is where python3-cbor2 lives.
constexpr const char* kPython = "/usr/bin/python3";

// A float as the check script expects it; JSON text has no NaN or infinities.
Json num(double v) {
    // The one-member object stands for a value that JSON cannot write, and the key must match what
    // the check script looks for. A finite value is passed through as a plain number.
    if (std::isnan(v)) return Json{{"__float__", "nan"}};
    if (std::isinf(v)) return Json{{"__float__", v > 0 ? "inf" : "-inf"}};
    return Json(v);
}

// Widening a float to double is exact, so 0.1f is listed as 0.10000000149011612, the value a
// reader of a single-precision CBOR float would see.
Json floats(const auto& values) {
    Json out = Json::array();
    for (const auto v : values) out.push_back(num(static_cast<double>(v)));
    return out;
}

// An absent value turns into null instead of being left out, so the script expects the key to be
// present in the map either way.
template <typename T>
Json optional_of(const std::optional<T>& v, auto&& to_json) {
    return v ? to_json(*v) : Json(nullptr);
}

// JSON object keys are strings, while these CBOR maps have integer keys. The entries are listed as
// [key, value] pairs under a marker, so {-1: v} becomes {"__int_keys__": [[-1, v]]}, and an empty
// map stays distinct from null.
Json timestamp_map(const auto& map, auto&& to_json) {
    Json entries = Json::array();
    for (const auto& [key, value] : map) entries.push_back(Json::array({key, to_json(value)}));
    return Json{{"__int_keys__", entries}};
}

// The order x, y, z, w is part of the stored layout; a reader that put w first would still parse
// the array but get another rotation.
Json quat(const vbase::Quat& q) { return floats(std::array{q.x, q.y, q.z, q.w}); }

// JSON members as the writer maps them: floats keep their bits (NaN included).
Json json_member(const Json& value) {
    // Floats are caught first and sent through num, since a NaN deep inside free-form JSON would
    // otherwise be lost in dump(). Arrays and objects are rebuilt so that the recursion reaches
    // their leaves; integers, strings, booleans and null pass unchanged.
    if (value.is_number_float()) return num(value.get<double>());
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(json_member(element));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) out[key] = json_member(member);
        return out;
    }
    return value;
}

Json u32_pair(const std::pair<std::uint32_t, std::uint32_t>& p) { return Json::array({p.first, p.second}); }
// A point is the two-element array [position, [values]], and a spline without points still yields
// a map with an empty "points" list.
Json spline(const vantorix_core::StabSpline& s) {
    Json points = Json::array();
    for (const auto& p : s.points) points.push_back(Json::array({num(p.position), floats(p.value)}));
    return Json{{"points", points}};
}

// What the record's CBOR map holds, member by member, in the order of the layout tables.
Json expected_map(const TelemetryFileMetadata& r) {
    // These small lambdas adapt each member type to the one-argument form that optional_of and
    // timestamp_map call.
    const auto text = [](const std::string& s) { return Json(s); };
    const auto vec3 = [](const auto& v) { return floats(v); };
    Json raw_imu = Json::array();
    for (const auto& s : r.raw_imu) {
        raw_imu.push_back(Json{{"timestamp_ms", num(s.timestamp_ms)},
                               {"gyro", optional_of(s.gyro, vec3)},
                               {"accl", optional_of(s.accl, vec3)},
                               {"magn", optional_of(s.magn, vec3)}});
    }
    const auto identifier = [](const vantorix_core::CameraIdentifier& id) {
        return Json{{"brand", id.brand},
                    {"model", id.model},
                    {"lens_model", id.lens_model},
                    {"lens_info", id.lens_info},
                    {"focal_length", optional_of(id.focal_length, num)},
                    {"camera_setting", id.camera_setting},
                    {"fps", id.fps},
                    {"video_width", id.video_width},
                    {"video_height", id.video_height},
                    {"additional", id.additional},
                    {"identifier", id.identifier}};
    };
    // optional_of hands over a float here, and it is widened explicitly before num builds the JSON
    // value.
    const auto single = [](float v) { return num(static_cast<double>(v)); };
    const auto single_pair = [](const std::pair<float, float>& p) { return floats(std::array{p.first, p.second}); };
    const auto lens = [&](const LensParams& l) {
        return Json{{"focal_length", optional_of(l.focal_length, single)},
                    {"pixel_pitch", optional_of(l.pixel_pitch, u32_pair)},
                    {"sensor_size_px", optional_of(l.sensor_size_px, u32_pair)},
                    {"capture_area_origin", optional_of(l.capture_area_origin, single_pair)},
                    {"capture_area_size", optional_of(l.capture_area_size, single_pair)},
                    {"pixel_focal_length", optional_of(l.pixel_focal_length, single)},
                    {"distortion_coefficients", floats(l.distortion_coefficients)},
                    {"focus_distance", optional_of(l.focus_distance, single)}};
    };
    Json stab = Json::array();
    for (const CameraStabData& e : r.camera_stab_data) {
        stab.push_back(Json{{"offset", num(e.offset)},
                            {"sensor_size", u32_pair(e.sensor_size)},
                            {"crop_area", floats(e.crop_area)},
                            {"pixel_pitch", u32_pair(e.pixel_pitch)},
                            {"ibis_spline", spline(e.ibis_spline)},
                            {"ois_spline", spline(e.ois_spline)}});
    }
    Json mesh = Json::array();
    // Each entry is a two-element array: the double parameters first, then the packed floats. Both
    // lists may be empty, which gives [[], []].
    for (const auto& [params, packed] : r.mesh_correction) mesh.push_back(Json::array({floats(params), floats(packed)}));
    // Indexed by the numeric value of the enum, so the names must stay in the order of its
    // enumerators. A new direction needs an entry here, since a value above 3 would read past the
    // array.
    const char* directions[] = {"TopToBottom", "BottomToTop", "LeftToRight", "RightToLeft"};

    // A new record member has to be added here as well as to the record helpers, or the Python
    // side is told to expect a map without it.
    return Json{
        {"imu_orientation", optional_of(r.imu_orientation, text)},
        {"raw_imu", raw_imu},
        {"quaternions", timestamp_map(r.quaternions, quat)},
        {"gravity_vectors", optional_of(r.gravity_vectors, [&](const auto& m) { return timestamp_map(m, vec3); })},
        {"image_orientations", optional_of(r.image_orientations, [&](const auto& m) { return timestamp_map(m, quat); })},
        {"detected_source", optional_of(r.detected_source, text)},
        {"frame_readout_time", optional_of(r.frame_readout_time, num)},
        {"frame_readout_direction", directions[static_cast<int>(r.frame_readout_direction)]},
        {"frame_rate", optional_of(r.frame_rate, num)},
        {"camera_identifier", optional_of(r.camera_identifier, identifier)},
        {"lens_profile", optional_of(r.lens_profile, json_member)},
        {"lens_positions", timestamp_map(r.lens_positions, num)},
        {"lens_params", timestamp_map(r.lens_params, lens)},
        {"digital_zoom", optional_of(r.digital_zoom, num)},
        {"has_accurate_timestamps", r.has_accurate_timestamps},
        {"additional_data", json_member(r.additional_data)},
        {"per_frame_time_offsets", floats(r.per_frame_time_offsets)},
        {"camera_stab_data", stab},
        {"mesh_correction", mesh},
    };
}

// A file that cannot be opened gives an empty string. Decoding that fails as not found, so a file
// the script did not write shows up as a failed assertion in the loop that calls this.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(FileMetadataPython, IndependentDecoderAgreesBothWays) {
    std::vector<TelemetryFileMetadata> records = {TelemetryFileMetadata{}, rich_record()};
    // With the two fixed records this makes 32, numbered from 0; the number is both the file name
    // and the trace shown on failure.
    std::mt19937_64 rng(31337);
    for (int i = 0; i < 30; ++i) records.push_back(random_record(rng));

    const auto dir = std::filesystem::path(testing::TempDir()) / "file_metadata_python";
    // A failed assertion leaves the test before its cleanup, so files from an earlier run may
    // still be here. Without this, old .back.txt files could be read as if the script had just
    // written them.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each stream is a temporary that is destroyed at the end of its statement, so both files
        // are flushed and closed before Python opens them.
        std::ofstream(dir / (std::to_string(i) + ".txt")) << *vantorix_core::gyro_source::encode_file_metadata(records[i]);
        std::ofstream(dir / (std::to_string(i) + ".json")) << expected_map(records[i]).dump();
    }

    // The script gets the directory and the number of records. Sending stderr into stdout puts a
    // Python traceback into the captured output, which the assertion on the exit status then
    // prints.
    const std::string command = std::string(kPython) + " " VANTORIX_TEST_DATA_DIR "/file_metadata_check.py " +
                                dir.string() + " " + std::to_string(records.size()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    // pclose waits for the script to end, so the pipe is read to its end first; a script with much
    // to print would otherwise block on a full pipe. Zero means it ran and exited without error.
    const int status = pclose(pipe);
    ASSERT_EQ(status, 0) << output;

    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // The .back.txt files come from the script, so this is the other direction: text produced
        // by Python must decode to the record that the test started from.
        const auto decoded = vantorix_core::gyro_source::decode_file_metadata(read_file(dir / (std::to_string(i) + ".back.txt")));
        ASSERT_TRUE(decoded) << decoded.error().message;
        expect_same_record(*decoded, records[i]);
    }
    // Reached when no assertion stopped the test, so after such a failure the text and JSON files
    // remain for inspection.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace file_metadata_test
