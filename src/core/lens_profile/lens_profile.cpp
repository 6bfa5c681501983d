/*
 * Turns a calibration record into JSON and wraps the detail reader for the way back. Reading fills
 * a profile from text or from a parsed value; the two load functions then recompute the radial
 * distortion limit, which depends on the coefficients and the model name just read, while the
 * deserialize pair hands the profile over as read. Writing builds one object through small helpers
 * that settle how absent and non-finite numbers appear, and calls itself for the derived profiles.
 */
#include "vantorix_core/lens_profile/lens_profile.hpp"

#include "vantorix_core/lens_profile/profile_reader_pvt.hpp"
#include "vantorix_core/lens_profile/radial_distortion_limit.hpp"
#include "vbase/log.hpp"

#include <cmath>

namespace vantorix_core::lens_profile {

namespace {

constexpr const char* kLogTarget = "vantorix_core::lens_profile";

// A plain float always reads back: a value that is not finite is written as the field's
// default instead of as null, which the reader would refuse.
vbase::Json plain_float(double value) { return vbase::Json(std::isfinite(value) ? value : 0.0); }

// An optional float that is not finite is written as null and reads back absent.
vbase::Json optional_float(const std::optional<double>& value) {
    // The emptiness test has to come first, because the second test dereferences the optional.
    if (!value || !std::isfinite(*value)) return vbase::Json(nullptr);
    return vbase::Json(*value);
}

vbase::Json optional_text(const std::optional<std::string>& value) {
    return value ? vbase::Json(*value) : vbase::Json(nullptr);
}

// A template so that it takes both the fixed three-element matrix rows and the plain vectors. A
// non-finite element keeps its place: 1.5, NaN, 2.0 becomes [1.5, 0.0, 2.0], so later values do
// not shift.
template <typename List>
vbase::Json float_list(const List& values) {
    vbase::Json out = vbase::Json::array();
    for (const double value : values) out.push_back(plain_float(value));
    return out;
}

// The matrix becomes an array of rows with three numbers each, the one row length that the reader
// accepts.
vbase::Json camera_params_to_json(const CameraParams& params) {
    vbase::Json matrix = vbase::Json::array();
    for (const auto& row : params.camera_matrix) matrix.push_back(float_list(row));
    vbase::Json out = vbase::Json::object();
    out["RMS_error"] = plain_float(params.RMS_error);
    out["camera_matrix"] = std::move(matrix);
    out["distortion_coeffs"] = float_list(params.distortion_coeffs);
    out["radial_distortion_limit"] = optional_float(params.radial_distortion_limit);
    return out;
}

}  // namespace

vbase::Json Dimensions::to_json_value(std::uint64_t w, std::uint64_t h) {
    vbase::Json out = vbase::Json::object();
    out["w"] = w;
    out["h"] = h;
    return out;
}

// Unlike float_list, a non-finite component becomes null here: 1, infinity, 3 gives [1.0, null,
// 3.0].
vbase::Json vector3_to_json(const std::array<double, 3>& v) {
    vbase::Json out = vbase::Json::array();
    for (const double value : v) out.push_back(std::isfinite(value) ? vbase::Json(value) : vbase::Json(nullptr));
    return out;
}

vbase::Result<LensProfile, JsonError> LensProfile::load_from_json(std::string_view text) {
    VTRY(LensProfile profile, detail::read_profile_text(text));
    profile.recompute_radial_distortion_limit();
    return profile;
}

vbase::Result<LensProfile, JsonError> LensProfile::deserialize(const vbase::Json& value) {
    return detail::read_profile_value(value);
}

// The parameter has a name and is therefore an lvalue, so std::move is needed to reach the
// consuming overload. Texts leave the value as they are read, so a failed read can leave it partly
// emptied.
vbase::Result<LensProfile, JsonError> LensProfile::deserialize(vbase::Json&& value) {
    return detail::read_profile_value(std::move(value));
}

// The new profile is built apart from this one and moved in after the error check, so a failure
// halfway through reading cannot leave mixed fields.
vbase::Result<void, JsonError> LensProfile::load_from_json_value(const vbase::Json& value) {
    auto read = detail::read_profile_value(value);
    if (!read) {
        VLOG_ERROR(kLogTarget, "Failed to read lens profile: {}", read.error());
        return vbase::err(std::move(read).error());
    }
    *this = std::move(read).value();
    recompute_radial_distortion_limit();
    return {};
}

// Works on this profile alone; entries of parsed_interpolations keep the limits they were read
// with.
void LensProfile::recompute_radial_distortion_limit() {
    if (fisheye_params.distortion_coeffs.empty()) return;
    const auto model = DistortionModel::from_name(distortion_model.value_or("opencv_fisheye"));
    fisheye_params.radial_distortion_limit =
        radial_distortion_limit(model, first_twelve(fisheye_params.distortion_coeffs));
}

// The member names must match the reader's field names exactly. The reader skips names it does not
// know, so a misspelt one would lose its field without an error.
vbase::Json LensProfile::serialize(bool with_parsed_interpolations) const {
    vbase::Json out = vbase::Json::object();
    out["name"] = name;
    out["note"] = note;
    out["calibrated_by"] = calibrated_by;
    out["camera_brand"] = camera_brand;
    out["camera_model"] = camera_model;
    out["lens_model"] = lens_model;
    out["camera_setting"] = camera_setting;
    out["calib_dimension"] = Dimensions::to_json_value(calib_dimension.w, calib_dimension.h);
    out["orig_dimension"] = Dimensions::to_json_value(orig_dimension.w, orig_dimension.h);
    out["output_dimension"] = output_dimension ? Dimensions::to_json_value(output_dimension->w, output_dimension->h)
                                               : vbase::Json(nullptr);
    out["frame_readout_time"] = optional_float(frame_readout_time);
    out["frame_readout_direction"] =
        frame_readout_direction ? to_json_value(*frame_readout_direction) : vbase::Json(nullptr);
    out["gyro_lpf"] = optional_float(gyro_lpf);
    out["input_horizontal_stretch"] = plain_float(input_horizontal_stretch);
    out["input_vertical_stretch"] = plain_float(input_vertical_stretch);
    out["num_images"] = num_images;
    out["fps"] = plain_float(fps);
    out["crop"] = optional_float(crop);
    out["official"] = official;
    out["asymmetrical"] = asymmetrical;
    out["fisheye_params"] = camera_params_to_json(fisheye_params);
    out["identifier"] = identifier;
    out["calibrator_version"] = calibrator_version;
    out["date"] = date;
    out["compatible_settings"] = vbase::Json(compatible_settings);
    // Settings that hold a JSON null read back as absent, since the reader does not tell the two
    // apart.
    out["sync_settings"] = sync_settings ? *sync_settings : vbase::Json(nullptr);
    out["distortion_model"] = optional_text(distortion_model);
    out["digital_lens"] = optional_text(digital_lens);
    // A list that is present but empty is written as [] and stays distinct from an absent one,
    // which is null.
    out["digital_lens_params"] = digital_lens_params ? float_list(*digital_lens_params) : vbase::Json(nullptr);
    out["interpolations"] = interpolations ? *interpolations : vbase::Json(nullptr);
    out["focal_length"] = optional_float(focal_length);
    out["crop_factor"] = optional_float(crop_factor);
    out["global_shutter"] = global_shutter;
    out["path_to_file"] = path_to_file;
    out["optimal_fov"] = optional_float(optimal_fov);
    out["is_copy"] = is_copy;
    out["rating"] = optional_float(rating);
    out["checksum"] = optional_text(checksum);
    if (!with_parsed_interpolations) return out;
    // The keys of an ordered map: each is new where it is appended.
    vbase::Json interpolated = vbase::Json::object();
    // JSON keys are text, so the integer key is written in decimal, 500000 as "500000", and the
    // reader scans it back. The nested call uses the default argument and so includes further
    // derived profiles.
    for (const auto& [key, profile] : parsed_interpolations) {
        vbase::append_member(interpolated, std::to_string(key), profile.serialize());
    }
    out["parsed_interpolations"] = std::move(interpolated);
    return out;
}

}  // namespace vantorix_core::lens_profile
