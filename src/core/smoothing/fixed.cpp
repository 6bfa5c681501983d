#include "vantorix_core/smoothing/fixed.hpp"

#include "vantorix_core/smoothing/checksum.hpp"
#include "vantorix_core/smoothing/detail.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

namespace vantorix_core::smoothing::fixed {

namespace {

using keyframes::KeyframeType;

constexpr double kQuarterTurn = 1.5707963267948966;  // radians

vbase::Json angle_slider(const char* name, const char* description, int limit, double value, const char* keyframe) {
    vbase::Json p = vbase::Json::object();
    p["name"] = name;
    p["description"] = description;
    p["type"] = "SliderWithField";
    // Whole numbers, written as JSON integers.
    p["from"] = -limit;
    p["to"] = limit;
    p["value"] = detail::slider_value(value);
    p["default"] = 0;
    p["unit"] = "\u00b0";
    p["keyframe"] = keyframe;
    return p;
}

}  // namespace

std::unique_ptr<SmoothingAlgorithm> FixedCamera::clone_box() const { return std::make_unique<FixedCamera>(*this); }

std::string FixedCamera::name() const { return "Fixed camera"; }

vbase::Json FixedCamera::parameters_json() const {
    vbase::Json params = vbase::Json::array();
    params.push_back(angle_slider("roll", "Roll angle", 180, roll_, "SmoothingParamRoll"));
    params.push_back(angle_slider("pitch", "Pitch angle", 90, pitch_, "SmoothingParamPitch"));
    params.push_back(angle_slider("yaw", "Yaw angle", 180, yaw_, "SmoothingParamYaw"));
    return params;
}

vbase::Json FixedCamera::status_json() const { return vbase::Json::array(); }

void FixedCamera::set_parameter(std::string_view name, double value) {
    if (name == "roll") {
        roll_ = value;
    } else if (name == "pitch") {
        pitch_ = value;
    } else if (name == "yaw") {
        yaw_ = value;
    } else {
        detail::log_invalid_parameter(kLogTarget, name);
    }
}

double FixedCamera::get_parameter(std::string_view name) const {
    if (name == "roll") return roll_;
    if (name == "pitch") return pitch_;
    if (name == "yaw") return yaw_;
    return 0.0;
}

std::uint64_t FixedCamera::checksum() const { return ChecksumBuilder().add(roll_).add(pitch_).add(yaw_).finish(); }

vbase::Quat FixedCamera::orientation_from_angles(double roll, double pitch, double yaw) {
    // Rz(yaw)·Rx(pitch)·Ry(roll + 90°)·Rz(90°)·Ry(90°), multiplied left to right; the two
    // fixed quarter turns take the camera's own axes to those the angles turn about.
    const vbase::Mat3 m = vbase::Mat3(vbase::Mat3(vbase::Mat3(vbase::mat_z(yaw * vbase::kDegToRad) *
                                                              vbase::mat_x(pitch * vbase::kDegToRad)) *
                                                  vbase::mat_y((roll + 90.0) * vbase::kDegToRad)) *
                                      vbase::mat_z(kQuarterTurn)) *
                          vbase::mat_y(kQuarterTurn);
    // The branch order of the conversion decides between q and -q, which stored results keep.
    return vbase::from_matrix(m);
}

vbase::Quat FixedCamera::view_from_angles(double roll, double pitch, double yaw) {
    // The angles' frame looks along world −Y at yaw 0, the integrators' level camera along
    // +Y (it starts 90° about X, body −Z forward, body +Y up): a half turn about the
    // vertical, exact, takes one to the other and keeps pitch and roll against the horizon.
    vbase::Mat3 half_turn;
    half_turn << -1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0;
    return vbase::from_matrix(vbase::Mat3(half_turn * vbase::to_matrix(orientation_from_angles(roll, pitch, yaw))));
}

OrientationMap FixedCamera::smooth(const OrientationMap& orientations, double duration_ms,
                                   const stabilization::ComputeParams& params) const {
    if (!(duration_ms > 0.0) || orientations.empty()) return orientations;

    const keyframes::KeyframeStore& store = params.keyframes;
    const vbase::Quat base = view_from_angles(roll_, pitch_, yaw_);
    const bool keyframed = store.is_keyframed(KeyframeType::SmoothingParamRoll) ||
                           store.is_keyframed(KeyframeType::SmoothingParamPitch) ||
                           store.is_keyframed(KeyframeType::SmoothingParamYaw);

    OrientationMap result;
    for (const auto& [ts, q] : orientations) {
        if (!keyframed) {
            result.emplace_hint(result.end(), ts, base);
            continue;
        }
        const double t = detail::keyframe_time_ms(store, ts);
        const double roll = store.value_at_video_timestamp(KeyframeType::SmoothingParamRoll, t).value_or(roll_);
        const double pitch = store.value_at_video_timestamp(KeyframeType::SmoothingParamPitch, t).value_or(pitch_);
        const double yaw = store.value_at_video_timestamp(KeyframeType::SmoothingParamYaw, t).value_or(yaw_);
        result.emplace_hint(result.end(), ts, view_from_angles(roll, pitch, yaw));
    }
    return result;
}

}  // namespace vantorix_core::smoothing::fixed
