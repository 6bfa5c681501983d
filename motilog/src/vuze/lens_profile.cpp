/*
 * Turns one camera's entry of a parsed calibration document into a lens profile. The entry is
 * followed key by key to its matrix and coefficients, both are reduced to their numbers and
 * counted, and the profile is filled in only once both counts fit, so a caller gets a whole
 * profile or none. The text form of JSON values is made here too, for the JSON tags of the clip
 * reader.
 */
#include "motilog/vuze/mod.hpp"

#include <vector>

namespace motilog::vuze {

namespace {

using Json = vbase::Json;

constexpr std::size_t kMatrixNumbers = 9;
constexpr std::size_t kMinCoefficients = 4;

// The numbers of an array, in order, as floats; any other element is passed over.
std::vector<double> numbers_of(const Json& array) {
    std::vector<double> out;
    for (const Json& element : array)
        if (element.is_number()) out.push_back(element.get<double>());
    return out;
}

// Null when the value is not an object or lacks the key. The pointer leads into the object itself,
// so it must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<Json> build_lens_profile(const std::optional<std::string>& model, const Json& calibration,
                                       std::int32_t width, std::int32_t height) {
    if (!model) return std::nullopt;
    const Json* camera = member(calibration, "CAM_0");
    const Json* k = camera ? member(*camera, "K") : nullptr;
    const Json* data = k ? member(*k, "data") : nullptr;
    const Json* coefficients = camera ? member(*camera, "DistortionCoeffs") : nullptr;
    if (!data || !data->is_array() || !coefficients || !coefficients->is_array()) return std::nullopt;
    const std::vector<double> matrix = numbers_of(*data);
    const std::vector<double> distortion = numbers_of(*coefficients);
    // Counted after the filter: nine elements with a string among them leave eight numbers, and no
    // profile is made.
    if (matrix.size() != kMatrixNumbers || distortion.size() < kMinCoefficients) return std::nullopt;

    const auto dimension = [&] {
        Json d = Json::object();
        d["w"] = width;
        d["h"] = height;
        return d;
    };
    Json rows = Json::array();
    // Row r takes elements 3r to 3r + 2, so the second row (r = 1) holds elements 3, 4 and 5.
    for (std::size_t r = 0; r < 3; ++r) rows.push_back(Json::array({matrix[3 * r], matrix[3 * r + 1], matrix[3 * r + 2]}));
    Json fisheye = Json::object();
    fisheye["camera_matrix"] = std::move(rows);
    // More than four coefficients are all kept, in their order.
    fisheye["distortion_coeffs"] = Json(distortion);

    // The synchronisation defaults of a profile made from a calibration file.
    Json sync = Json::object();
    sync["initial_offset"] = 0;
    sync["initial_offset_inv"] = false;
    sync["search_size"] = 0.5;
    sync["max_sync_points"] = 5;
    sync["every_nth_frame"] = 1;
    sync["time_per_syncpoint"] = 0.6;
    sync["do_autosync"] = false;

    Json profile = Json::object();
    profile["calibrated_by"] = "Vuze";
    profile["camera_brand"] = "Vuze";
    profile["camera_model"] = *model;
    profile["calib_dimension"] = dimension();
    profile["orig_dimension"] = dimension();
    profile["frame_readout_time"] = 0.0;
    profile["official"] = true;
    profile["fisheye_params"] = std::move(fisheye);
    profile["sync_settings"] = std::move(sync);
    profile["calibrator_version"] = "---";
    return profile;
}

std::string format_json_value(const Json& value) {
    // The replace handler puts a replacement character where a string is not valid UTF-8; the
    // strict default would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace motilog::vuze
