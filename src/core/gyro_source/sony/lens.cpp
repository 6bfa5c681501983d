/*
 * Derives focal length in pixels and distortion coefficients from the tags of one sample. The
 * table's numbers become angles, a least-squares fit turns these into a polynomial from angle to
 * sensor radius, and Newton's method inverts it at the edges and corner of the recorded area.
 * Results go to the lens_params entry for the sample's time and to the lens profile JSON, which is
 * written once and then left alone. When the table has no angles or span, or disagrees with the
 * tagged focal length, the ratio of focal length to sensor size is used instead.
 */
#include "vantorix_core/gyro_source/sony/lens.hpp"

#include "vantorix_core/gyro_source/sony/tags_pvt.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <Eigen/Core>
#include <Eigen/SVD>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vantorix_core::gyro_source::sony {

using namespace detail;
using vantorix_core::lens_profile::Dimensions;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::size_t kTableRows = 10;       // heights 1/10 … 10/10 of the table's span
// Singular values up to this floor are skipped in the fit, because dividing by them would blow up
// the coefficients.
constexpr double kSingularValueFloor = 1e-18;
constexpr double kMaxFocalDeviation = 0.5;   // beyond it the table belongs to another lens
constexpr int kNewtonSteps = 50;
constexpr double kNewtonStart = 0.01;        // radians

// The table's own keys.
constexpr const char* kFocalLengthNm = "focal_length_nm";
constexpr const char* kSensorHeightNm = "effective_sensor_height_nm";
constexpr const char* kCoeffScale = "coeff_scale";
constexpr const char* kCoeffs = "coeffs";

// The power is raised before it is used, so p[0] belongs to θ¹ and R(0) is 0 by construction. With
// p = {2, 3, 0, …} and θ = 0.5 the sum is 2·0.5 + 3·0.25 = 1.75.
double radius_at(const RadiusPolynomial& p, double theta) {
    double sum = 0.0;
    double power = 1.0;
    for (const double coefficient : p) {
        power *= theta;
        sum += coefficient * power;
    }
    return sum;
}

// Derivative of radius_at. Here the power is raised after use, so p[0] contributes a constant: for
// p = {2, 3, 0, …} and θ = 0.5 the slope is 2 + 2·3·0.5 = 5.
double radius_slope_at(const RadiusPolynomial& p, double theta) {
    double sum = 0.0;
    double power = 1.0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        sum += static_cast<double>(k + 1) * p[k] * power;
        power *= theta;
    }
    return sum;
}

// JSON has no notation for NaN or infinity, so such values are stored as an explicit null.
vbase::Json number_or_null(double value) { return std::isfinite(value) ? vbase::Json(value) : vbase::Json(nullptr); }

// The lens's name as a lens profile shows it: "Name (24.00 mm)", the name, or the focal text.
std::string lens_model_text(const std::string* display_name, const std::optional<std::string>& focal_text) {
    const bool named = display_name != nullptr && !display_name->empty();
    if (named && focal_text) return fmt::format("{} ({})", *display_name, *focal_text);
    if (named) return *display_name;
    return focal_text.value_or("");
}

struct ProfileInputs {
    bool calibrated = false;  // fitted from the table, not estimated from the sensor size
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool rotated = false;
    double fx = 0.0;
    double fy = 0.0;
    std::optional<double> frame_readout_time;
    std::string camera_model;
    std::string lens_model;
    bool distortion_compensated = false;
};

vbase::Json lens_profile_json(const ProfileInputs& in) {
    const auto dims = [](std::uint64_t w, std::uint64_t h) { return Dimensions::to_json_value(w, h); };
    vbase::Json camera_matrix = vbase::Json::array();
    // The principal point is the middle of the frame in whole pixels: the integer division turns a
    // width of 1921 into 960.
    camera_matrix.push_back(vbase::Json::array({number_or_null(in.fx), 0.0, in.width / 2}));
    camera_matrix.push_back(vbase::Json::array({0.0, number_or_null(in.fy), in.height / 2}));
    camera_matrix.push_back(vbase::Json::array({0.0, 0.0, 1.0}));
    vbase::Json fisheye = vbase::Json::object();
    fisheye["camera_matrix"] = std::move(camera_matrix);
    // Stays empty even for a fitted lens: the coefficients are kept per sample in lens_params.
    fisheye["distortion_coeffs"] = vbase::Json::array();

    vbase::Json out = vbase::Json::object();
    out["calibrated_by"] = in.calibrated ? "Sony" : "Not calibrated";
    out["camera_brand"] = "Sony";
    out["camera_model"] = in.camera_model;
    out["lens_model"] = in.lens_model;
    out["calib_dimension"] = dims(in.width, in.height);
    out["orig_dimension"] = dims(in.width, in.height);
    // A quarter turn swaps the output's sides, while the calibration and original sizes stay as
    // recorded: 3840 x 2160 gives an output of 2160 x 3840.
    out["output_dimension"] = in.rotated ? dims(in.height, in.width) : dims(in.width, in.height);
    out["frame_readout_time"] = in.frame_readout_time ? number_or_null(*in.frame_readout_time) : vbase::Json(nullptr);
    out["official"] = in.calibrated;
    out["asymmetrical"] = false;
    out["note"] = std::string("Distortion comp.: ") + (in.distortion_compensated ? "On" : "Off");
    out["fisheye_params"] = std::move(fisheye);
    if (in.calibrated) out["distortion_model"] = "sony";
    vbase::Json sync = vbase::Json::object();
    // An estimated profile keeps sync_settings as an empty object, so the key is present either
    // way.
    if (in.calibrated) {
        sync["initial_offset"] = 0;
        sync["initial_offset_inv"] = false;
        sync["search_size"] = 0.3;
        sync["max_sync_points"] = 5;
        sync["every_nth_frame"] = 1;
        sync["time_per_syncpoint"] = 0.5;
        sync["do_autosync"] = false;
    }
    out["sync_settings"] = std::move(sync);
    out["calibrator_version"] = "---";
    return out;
}

std::optional<double> json_number(const vbase::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

}  // namespace

// A value of 4500 with a scale of 100 is 45 degrees, or about 0.785 rad. An empty result makes
// init_lens_profile fall back to the sensor-size estimate.
std::vector<double> angles_from_coeffs(const vbase::Json& coeffs, double coeff_scale) {
    std::vector<double> angles;
    if (!coeffs.is_array()) return angles;
    const double scale = std::max(coeff_scale, 1.0);
    for (const auto& value : coeffs) {
        if (value.is_number()) angles.push_back(value.get<double>() / scale / 180.0 * kPi);
    }
    return angles;
}

// Solves for the six coefficients through the pseudo-inverse, V · Σ⁻¹ · Uᵀ · heights. With fewer
// than ten angles the remaining rows of the design stay zero; their heights then add a constant to
// the squared error and do not move the solution.
vbase::Result<RadiusPolynomial, std::string> fit_radius_polynomial(std::span<const double> angles, double height) {
    using Design = Eigen::Matrix<double, kTableRows + 1, 6>;
    Design design = Design::Zero();
    Eigen::Matrix<double, kTableRows + 1, 1> heights;
    // For a height of 0.024 m, row 5 stands for 0.012 m.
    for (std::size_t i = 0; i <= kTableRows; ++i) heights(i) = static_cast<double>(i) * height / 10.0;
    // Row 0 is the optical axis: angle 0 at height 0.
    for (std::size_t k = 1; k <= std::min(angles.size(), kTableRows); ++k) {
        double power = 1.0;
        for (int j = 0; j < 6; ++j) {
            power *= angles[k - 1];
            // Column j holds the angle to the power j + 1, the same order in which radius_at reads
            // the coefficients.
            design(k, j) = power;
        }
    }
    // Checked before the decomposition, since a large angle can overflow in its sixth power: 1e60
    // becomes infinity.
    if (!design.allFinite() || !heights.allFinite())
        return vbase::err(std::string("the lens table gives values that are not finite"));

    const Eigen::JacobiSVD<Design> svd(design, Eigen::ComputeFullU | Eigen::ComputeFullV);
    if (svd.info() != Eigen::Success) return vbase::err(std::string("the singular value decomposition failed"));
    const auto& sigma = svd.singularValues();
    const Eigen::Matrix<double, kTableRows + 1, 1> projected = svd.matrixU().transpose() * heights;
    Eigen::Matrix<double, 6, 1> scaled = Eigen::Matrix<double, 6, 1>::Zero();
    for (Eigen::Index i = 0; i < sigma.size(); ++i) {
        // A skipped direction keeps its zero in `scaled`. If all angles are 0, no value passes and
        // the polynomial is all zeros.
        if (sigma(i) > kSingularValueFloor) scaled(i) = projected(i) / sigma(i);
    }
    const Eigen::Matrix<double, 6, 1> solution = svd.matrixV() * scaled;
    RadiusPolynomial p{};
    for (int j = 0; j < 6; ++j) p[static_cast<std::size_t>(j)] = solution(j);
    return p;
}

// The number of steps is fixed and there is no convergence test, so the caller must expect NaN for
// a radius the polynomial does not reach. For p = {0.024, 0, …} and a radius of 0.012, the first
// step goes from 0.01 to 0.01 + 0.01176 / 0.024 = 0.5, where it stays.
double angle_for_radius(double radius, const RadiusPolynomial& p) {
    double theta = kNewtonStart;
    for (int step = 0; step < kNewtonSteps; ++step) theta -= (radius_at(p, theta) - radius) / radius_slope_at(p, theta);
    return theta;
}

// Returns early without touching the metadata until the tags, the focal length and the table's
// keys have been read. The readout time is copied from the metadata, so it has to be set before
// this call to appear in the profile.
void init_lens_profile(TelemetryFileMetadata& metadata, const motilog::TelemetryInput& input,
                       const motilog::tags_impl::GroupedTags& tags, std::uint64_t video_width,
                       std::uint64_t video_height, const motilog::TelemetrySample& sample) {
    const TagTable* table_group = find_custom_group(tags, "LensDistortion");
    if (table_group == nullptr) return;
    const TagTable* imager = find_group(tags, TagGroup::Imager);
    const auto pixel_pitch = get_u32x2(imager, TagKey::PixelPitch);
    const auto capture_size = get_f32x2(imager, TagKey::CaptureAreaSize);
    const bool compensated = get_bool(table_group, TagKey::Enabled);
    const vbase::Json* data = table_group->get_json(TagKey::Data);
    if (data == nullptr || !pixel_pitch || !capture_size) return;

    const std::int64_t rotation = sample.video_rotation.value_or(0);
    // The sign does not matter: -90 is a quarter turn as much as 90.
    const bool rotated = std::abs(rotation) == 90 || std::abs(rotation) == 270;
    const TagTable* lens = find_group(tags, TagGroup::Lens);
    const auto tag_focal = get_f32(lens, TagKey::FocalLength);
    std::optional<std::string> focal_text;
    if (tag_focal) focal_text = fmt::format("{:.2f} mm", *tag_focal);

    if (!data->is_object()) return;
    const auto focal_nm = json_number(*data, kFocalLengthNm);
    if (!focal_nm) return;
    const double table_focal = *focal_nm / 1'000'000.0;  // millimetres
    const double focal = tag_focal ? static_cast<double>(*tag_focal) : table_focal;
    // Relative distance between the focal length in use and the table's. A tag of 35 mm against a
    // table of 24 mm gives 0.46 and is accepted; 50 mm gives 1.08 and is not. The lower bound on
    // the divisor prevents a division by zero, and a table value of 0 ends up above the limit.
    const double deviation = std::abs(focal / std::max(table_focal, 1e-6) - 1.0);
    // This step just logs. The choice between table and estimate is made further down from the
    // same deviation.
    if (deviation > kMaxFocalDeviation) {
        if (tag_focal)
            VLOG_ERROR(kLogTarget, "Bad focal length: {} -> {}", *tag_focal, table_focal);
        else
            VLOG_ERROR(kLogTarget, "Bad focal length: {} -> {}", focal, table_focal);
    }

    const auto sensor_height_nm = json_number(*data, kSensorHeightNm);
    const auto coeff_scale = json_number(*data, kCoeffScale);
    const auto coeffs = data->find(kCoeffs);
    // A table without these keys ends the work here; the sensor-size estimate is not tried.
    if (!sensor_height_nm || !coeff_scale || coeffs == data->end() || !coeffs->is_array()) return;
    // Nanometres to metres, the unit of the recorded area below, so that the polynomial's radii
    // and the area can be compared.
    const double span_m = *sensor_height_nm / 1e9;
    const std::vector<double> angles = angles_from_coeffs(*coeffs, *coeff_scale);

    const double w = static_cast<double>(video_width);
    const double h = static_cast<double>(video_height);
    const std::int64_t key = vbase::ms_to_key_rounded(sample.timestamp_ms);
    // The entry is looked up and not created: a sample whose rounded time has no entry can still
    // set the lens profile.
    const auto params = metadata.lens_params.find(key);

    ProfileInputs profile;
    profile.width = video_width;
    profile.height = video_height;
    profile.rotated = rotated;
    profile.frame_readout_time = metadata.frame_readout_time;
    profile.camera_model = input.camera_type.model_name().value_or("");
    profile.lens_model = lens_model_text(lens ? lens->get_string(TagKey::DisplayName) : nullptr, focal_text);
    profile.distortion_compensated = compensated;

    // A span of 0 would put every height at 0 and fit a polynomial without any slope.
    if (deviation <= kMaxFocalDeviation && !angles.empty() && span_m != 0.0) {
        const auto fitted = fit_radius_polynomial(angles, span_m);
        if (!fitted) {
            VLOG_ERROR(kLogTarget, "Error fitting polynomial: {}", fitted.error());
            return;
        }
        const RadiusPolynomial& p = *fitted;
        // The recorded area on the sensor, in metres; the pitch is in nanometres.
        const double area_w = static_cast<double>(capture_size->first) * pixel_pitch->first / 1e9;
        const double area_h = static_cast<double>(capture_size->second) * pixel_pitch->second / 1e9;
        // The polynomial measures from the optical centre, hence half extents. An area of 0.036 x
        // 0.024 m is looked up at 0.018, 0.012 and about 0.0216 m.
        const double theta_x = angle_for_radius(area_w / 2.0, p);
        const double theta_y = angle_for_radius(area_h / 2.0, p);
        const double theta_d = angle_for_radius(std::sqrt(area_w * area_w + area_h * area_h) / 2.0, p);
        // The focal length in pixels that fits the frame's widest extent.
        const double cx = w / std::tan(theta_x);
        // These three are twice the focal length, because the full extent is divided by the
        // tangent of the half angle. The factor 0.5 comes in once, at `f`: 3840 pixels at 45
        // degrees give 3840, so f = 1920.
        const double cy = h / std::tan(theta_y);
        const double cd = std::sqrt(w * w + h * h) / std::tan(theta_d);
        // Comparisons with NaN are false, so a NaN on the left has to be tested for explicitly.
        // This way f is NaN only when all three candidates are.
        const double widest = std::isnan(cx) || cy > cx ? cy : cx;
        const double f = 0.5 * (std::isnan(widest) || cd > widest ? cd : widest);

        if (params != metadata.lens_params.end()) {
            // Pixels back to millimetres, with the table's span taken as the frame height: a span
            // of 0.024 m with f equal to h gives 24.
            params->second.focal_length = to_f32(span_m * f / h * 1000.0);
            params->second.pixel_focal_length = to_f32(f);
            // The last two turn a radius in metres into an image offset in units of f. With w =
            // 3840, area_w = 0.036 and f = 2560, kx is about 41.67, and the edge at 0.018 m maps
            // to 0.75, which is 1920 / 2560.
            params->second.distortion_coefficients = {p[0], p[1], p[2], p[3], p[4], p[5], w / (area_w * f),
                                                      h / (area_h * f)};
        }
        if (!metadata.lens_profile) {
            profile.calibrated = true;
            profile.fx = f;
            profile.fy = f;
            metadata.lens_profile = lens_profile_json(profile);
        }
        // Leaves here even when a profile already exists, so the estimate below cannot overwrite
        // the fitted values.
        return;
    }

    // Without a usable table: the focal length over the recorded part of the sensor.
    const auto sensor_px = get_u32x2(imager, TagKey::SensorSizePixels);
    if (!sensor_px) return;
    // With too large a deviation the tag's focal length wins over the table's; otherwise the
    // table's is used, its focal length being plausible even without angles or span.
    const double focal_mm = deviation > kMaxFocalDeviation ? focal : table_focal;
    const TagTable* defaults = find_group(tags, TagGroup::Default);
    const double sensor_w_mm = get_f32(defaults, TagKey::SensorWidth).value_or(0.0f);
    const double sensor_h_mm = get_f32(defaults, TagKey::SensorHeight).value_or(0.0f);
    // The recorded share of the sensor in millimetres: 4000 of 6000 pixels on a 36 mm wide sensor
    // are 24 mm.
    const double area_w_mm =
        static_cast<double>(capture_size->first) / std::max(static_cast<double>(sensor_px->first), 1.0) * sensor_w_mm;
    const double area_h_mm =
        static_cast<double>(capture_size->second) / std::max(static_cast<double>(sensor_px->second), 1.0) * sensor_h_mm;
    // Written as a negated "all positive" so that NaN is refused along with zero, which also
    // stands for a missing sensor size.
    if (!(focal_mm > 0.0 && area_w_mm > 0.0 && area_h_mm > 0.0)) return;
    // 3840 pixels, 24 mm and a 36 mm wide area give fx = 2560.
    const double fx = w * focal_mm / area_w_mm;
    const double fy = h * focal_mm / area_h_mm;
    if (params != metadata.lens_params.end()) {
        params->second.focal_length = to_f32(focal_mm);
        // The entry holds a single pixel focal length, so it takes the horizontal one; its
        // distortion coefficients are left as they were.
        params->second.pixel_focal_length = to_f32(fx);
    }
    if (!metadata.lens_profile) {
        profile.fx = fx;
        profile.fy = fy;
        metadata.lens_profile = lens_profile_json(profile);
    }
}

}  // namespace vantorix_core::gyro_source::sony
