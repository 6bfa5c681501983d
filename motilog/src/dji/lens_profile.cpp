/*
 * Builds a lens profile as JSON from plain values, and turns JSON into text. build_lens_profile
 * passes the numbers that may be non-finite through finite_or_null and asks output_height for the
 * one dimension that can differ from the clip's own. Nothing is kept between calls.
 */
#include "motilog/dji/lens_profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace motilog::dji {

namespace {

using vbase::Json;

// Not 16 / 9: the decimal the profiles of these cameras have always been made with.
constexpr double kWideAspect = 1.7777777777777;
constexpr double kMaxU32 = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

Json finite_or_null(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

std::uint32_t clamped_u32(double value) {
    // std::clamp would hand NaN on unchanged, and casting that to an integer is undefined, so it
    // is caught first. Otherwise -3 gives 0 and 5e9 gives 4294967295.
    if (std::isnan(value)) return 0;
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, kMaxU32));
}

Json dimension(std::uint32_t w, std::uint32_t h) {
    Json out = Json::object();
    out["w"] = w;
    out["h"] = h;
    return out;
}

}  // namespace

std::uint32_t output_height(std::uint32_t width, std::uint32_t height) {
    // 3840 x 2880 gives 133.33, cut to 133, and so a height of 2160. A height of 0 makes the ratio
    // infinite or NaN, which clamped_u32 maps to something other than 133, so 0 is returned.
    const double ratio = static_cast<double>(width) / static_cast<double>(height) * 100.0;
    if (clamped_u32(std::trunc(ratio)) != 133) return height;
    // std::round takes halves away from zero.
    return clamped_u32(std::round(static_cast<double>(width) / kWideAspect));
}

Json build_lens_profile(std::optional<double> frame_readout_time, const std::optional<std::string>& model,
                        std::uint32_t width, std::uint32_t height, double focal_length,
                        std::span<const float> coefficients) {
    Json out = Json::object();
    out["calibrated_by"] = "DJI";
    out["camera_brand"] = "DJI";
    // A missing model becomes an empty string, while a missing readout time becomes null.
    out["camera_model"] = model.value_or(std::string());
    out["calib_dimension"] = dimension(width, height);
    out["orig_dimension"] = dimension(width, height);
    out["output_dimension"] = dimension(width, output_height(width, height));
    out["frame_readout_time"] = frame_readout_time ? finite_or_null(*frame_readout_time) : Json(nullptr);
    out["official"] = true;

    // One focal length serves both axes, and the principal point is the frame's centre: 3840 x
    // 2160 gives cx = 1920 and cy = 1080.
    const Json f = finite_or_null(focal_length);
    const double cx = static_cast<double>(width) * 0.5;
    const double cy = static_cast<double>(height) * 0.5;
    Json matrix = Json::array();
    matrix.push_back(Json::array({f, 0.0, cx}));
    matrix.push_back(Json::array({0.0, f, cy}));
    matrix.push_back(Json::array({0.0, 0.0, 1.0}));
    Json coeffs = Json::array();
    // Widened to double first, so a stored 0.1f is written as 0.10000000149011612.
    for (const float c : coefficients) coeffs.push_back(finite_or_null(static_cast<double>(c)));
    Json fisheye = Json::object();
    fisheye["camera_matrix"] = std::move(matrix);
    fisheye["distortion_coeffs"] = std::move(coeffs);
    out["fisheye_params"] = std::move(fisheye);

    // Fixed values: none of them depends on the arguments.
    Json sync = Json::object();
    sync["initial_offset"] = 0;
    sync["initial_offset_inv"] = false;
    sync["search_size"] = 0.5;
    sync["max_sync_points"] = 5;
    sync["every_nth_frame"] = 1;
    sync["time_per_syncpoint"] = 0.6;
    sync["do_autosync"] = false;
    out["sync_settings"] = std::move(sync);
    out["calibrator_version"] = "---";
    return out;
}

std::string format_json_value(const Json& value) {
    std::string out;
    out.reserve(128);
    out += value.dump();
    return out;
}

}  // namespace motilog::dji
