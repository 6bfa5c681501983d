#include "vantorix_core/smoothing/default_algo.hpp"

#include "vantorix_core/smoothing/checksum.hpp"
#include "vantorix_core/smoothing/detail.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace vantorix_core::smoothing::default_algo {

namespace {

using keyframes::KeyframeType;
using vbase::Quat;
using Axes = std::array<double, 3>;  // index 0 about x, 1 about y, 2 about z

constexpr double kHalfPi = 1.5707963267948966;
// At a field of view of 120° and smoothness 1, the rate (°/s) that reaches the coefficient
// of `alpha_0_1s`, before the refinement pass halves it (125 °/s at the initial 0.5).
constexpr double kVelocityLimit = 500.0;
constexpr double kReferenceFov = 120.0;  // degrees
// The refinement pass halves the limit.
constexpr double kRefinementScale = 0.5;

// Rotations about x, y and z, with the rotation equal to Rz(z)·Ry(y)·Rx(x); at gimbal lock
// the z part is 0. The diagonal entries are w² + i² − j² − k² and so on, not 1 − 2(j² + k²):
// the two differ for a quaternion that rounding has moved off unit length.
Axes euler_angles(const Quat& q) {
    const double i = q.x, j = q.y, k = q.z, w = q.w;
    const double r00 = w * w + i * i - j * j - k * k;
    const double r01 = 2.0 * (i * j - w * k);
    const double r02 = 2.0 * (i * k + w * j);
    const double r10 = 2.0 * (i * j + w * k);
    const double r20 = 2.0 * (i * k - w * j);
    const double r21 = 2.0 * (j * k + w * i);
    const double r22 = w * w - i * i - j * j + k * k;
    if (std::abs(r20) < 1.0) {
        const double y = -std::asin(r20);
        const double c = std::cos(y);
        return {std::atan2(r21 / c, r22 / c), y, std::atan2(r10 / c, r00 / c)};
    }
    if (r20 <= -1.0) return {std::atan2(r01, r02), kHalfPi, 0.0};
    return {-std::atan2(r01, -r02), -kHalfPi, 0.0};
}

// The inverse of euler_angles.
Quat from_euler_angles(double x, double y, double z) {
    const double sr = std::sin(x / 2.0), cr = std::cos(x / 2.0);
    const double sp = std::sin(y / 2.0), cp = std::cos(y / 2.0);
    const double sy = std::sin(z / 2.0), cy = std::cos(z / 2.0);
    return Quat{.x = sr * cp * cy - cr * sp * sy,
                .y = cr * sp * cy + sr * cp * sy,
                .z = cr * cp * sy - sr * sp * cy,
                .w = cr * cp * cy + sr * sp * sy};
}

// The rotation angle in radians.
double angle_of(const Quat& q) { return 2.0 * std::atan2(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z), std::abs(q.w)); }

// The rotation between two neighbouring orientations, as three magnitudes: per axis, or
// the whole angle three times.
Axes rotation_between(const Quat& from, const Quat& to, bool per_axis) {
    const Quat d = vbase::conj(from) * to;
    if (per_axis) {
        const Axes e = euler_angles(d);
        return {std::abs(e[0]), std::abs(e[1]), std::abs(e[2])};
    }
    const double a = angle_of(d);
    return {a, a, a};
}

// Interpolation from q (τ = 0) to x (τ = 1); the caller has already chosen x's sign.
Quat slerp_towards(const Quat& q, const Quat& x, double tau) {
    const double c = vbase::dot(q, x);
    if (c >= 1.0) return q;
    const double theta = std::acos(c);
    const double s = std::sqrt(1.0 - c * c);
    const double a = std::sin((1.0 - tau) * theta) / s;
    const double b = std::sin(tau * theta) / s;
    return Quat{.x = q.x * a + x.x * b, .y = q.y * a + x.y * b, .z = q.z * a + x.z * b, .w = q.w * a + x.w * b};
}

// One filter step of q towards x. A coefficient that is not a number copies the target,
// as min(c, 1) ignores the NaN.
void step(Quat& q, Quat x, const Axes& c, bool per_axis) {
    if (!per_axis) {
        if (vbase::dot(q, x) < 0.0) x = -x;
        q = slerp_towards(q, x, vbase::nan_min(c[0], 1.0));
        return;
    }
    const Axes e = euler_angles(vbase::conj(q) * x);
    q = q * from_euler_angles(vbase::nan_min(c[0], 1.0) * e[0], vbase::nan_min(c[1], 1.0) * e[1],
                              vbase::nan_min(c[2], 1.0) * e[2]);
}

// Forwards over `targets` from its first entry, then backwards over the forward result
// from its last entry; `coefficients(i)` gives the three coefficients of sample i.
template <typename Coefficients>
std::vector<Quat> filter_both_ways(const std::vector<Quat>& targets, bool per_axis, Coefficients coefficients) {
    const std::size_t n = targets.size();
    std::vector<Quat> out(n);
    Quat q = targets[0];
    for (std::size_t i = 0; i < n; ++i) {
        step(q, targets[i], coefficients(i), per_axis);
        out[i] = q;
    }
    q = out[n - 1];
    for (std::size_t i = n; i-- > 0;) {
        step(q, out[i], coefficients(i), per_axis);
        out[i] = q;
    }
    return out;
}

// The same first-order filter on each component, forwards and then backwards; the ends keep
// the value they have at that point.
void smooth_series(std::vector<Axes>& v, double b) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        for (int k = 0; k < 3; ++k) v[i][k] = v[i - 1][k] * (1.0 - b) + v[i][k] * b;
    }
    for (std::size_t i = v.size() - 1; i-- > 0;) {
        for (int k = 0; k < 3; ++k) v[i][k] = v[i + 1][k] * (1.0 - b) + v[i][k] * b;
    }
}

// Per component, the largest value; NaN does not count and nothing gives 0.
Axes maxima(const std::vector<Axes>& v) {
    Axes m{0.0, 0.0, 0.0};
    for (const Axes& a : v) {
        for (int k = 0; k < 3; ++k) m[k] = vbase::nan_max(m[k], a[k]);
    }
    return m;
}

struct Inputs {
    const std::vector<std::int64_t>& ts;
    const stabilization::ComputeParams& params;
    bool speed_applies;
};

// A parameter per sample, from its keyframes and the video speed; empty when neither
// changes it, and then the constant serves every sample.
std::vector<double> keyframed_values(const Inputs& in, KeyframeType kind, double fallback,
                                     const std::function<double(double)>& transform) {
    const keyframes::KeyframeStore& store = in.params.keyframes;
    std::vector<double> values;
    if (!store.is_keyframed(kind) && !in.speed_applies) return values;
    const bool time_constant =
        kind == KeyframeType::SmoothingParamTimeConstant || kind == KeyframeType::SmoothingParamTimeConstant2;
    values.reserve(in.ts.size());
    for (const std::int64_t t : in.ts) {
        const double at = detail::keyframe_time_ms(store, t);
        double v = store.value_at_video_timestamp(kind, at).value_or(fallback);
        if (in.params.video_speed_affects_smoothing) {
            double s = std::abs(store.value_at_video_timestamp(KeyframeType::VideoSpeed, at).value_or(in.params.video_speed));
            // A time constant grows by half of the speed-up.
            if (time_constant) s = (s - 1.0) * 0.5 + 1.0;
            v *= s;
        }
        values.push_back(transform(v));
    }
    return values;
}

double at_or(const std::vector<double>& series, std::size_t i, double fallback) {
    return series.empty() ? fallback : series[i];
}

vbase::Json smoothness_slider(const char* name, const char* description, double value, const char* keyframe) {
    vbase::Json p = vbase::Json::object();
    p["name"] = name;
    p["description"] = description;
    p["type"] = "SliderWithField";
    p["from"] = 0.001;
    p["to"] = 1.0;
    p["value"] = detail::slider_value(value);
    p["default"] = 0.5;
    p["unit"] = "";
    p["precision"] = 3;
    p["keyframe"] = keyframe;
    return p;
}

vbase::Json time_slider(const char* name, const char* description, double from, double to, double value,
                        double default_value, const char* keyframe) {
    vbase::Json p = vbase::Json::object();
    p["name"] = name;
    p["description"] = description;
    p["advanced"] = true;
    p["type"] = "SliderWithField";
    p["from"] = from;
    p["to"] = to;
    p["value"] = detail::slider_value(value);
    p["default"] = default_value;
    p["precision"] = 3;
    p["unit"] = "s";
    p["keyframe"] = keyframe;
    return p;
}

vbase::Json check_box(const char* name, const char* description, bool flag) {
    vbase::Json p = vbase::Json::object();
    p["name"] = name;
    p["description"] = description;
    p["advanced"] = true;
    p["type"] = "CheckBox";
    p["default"] = flag;
    p["value"] = detail::value_from_flag(flag);
    return p;
}

// Shows the three per-axis sliders in place of the single one while "per_axis" is checked.
constexpr const char* kPerAxisQml =
    "Connections { function onCheckedChanged() {\n"
    "                    const checked = root.getParamElement('per_axis').checked;\n"
    "                    root.getParamElement('smoothness-label').visible = !checked;\n"
    "                    root.getParamElement('smoothness_pitch-label').visible = checked;\n"
    "                    root.getParamElement('smoothness_yaw-label').visible = checked;\n"
    "                    root.getParamElement('smoothness_roll-label').visible = checked;\n"
    "                }}";

}  // namespace

std::unique_ptr<SmoothingAlgorithm> DefaultAlgo::clone_box() const { return std::make_unique<DefaultAlgo>(*this); }

std::string DefaultAlgo::name() const { return "Default"; }

vbase::Json DefaultAlgo::parameters_json() const {
    vbase::Json per_axis = check_box("per_axis", "Per axis", per_axis_);
    per_axis["custom_qml"] = kPerAxisQml;
    return vbase::Json::array({
        smoothness_slider("smoothness", "Smoothness", smoothness_, "SmoothingParamSmoothness"),
        smoothness_slider("smoothness_pitch", "Pitch smoothness", smoothness_pitch_, "SmoothingParamPitch"),
        smoothness_slider("smoothness_yaw", "Yaw smoothness", smoothness_yaw_, "SmoothingParamYaw"),
        smoothness_slider("smoothness_roll", "Roll smoothness", smoothness_roll_, "SmoothingParamRoll"),
        std::move(per_axis),
        check_box("trim_range_only", "Only within trim range", trim_range_only_),
        time_slider("max_smoothness", "Max smoothness", 0.1, 5.0, max_smoothness_, 1.0, "SmoothingParamTimeConstant"),
        time_slider("alpha_0_1s", "Max smoothness at high velocity", 0.01, 1.0, alpha_0_1s_, 0.1,
                    "SmoothingParamTimeConstant2"),
    });
}

vbase::Json DefaultAlgo::status_json() const { return vbase::Json::array(); }

void DefaultAlgo::set_parameter(std::string_view name, double value) {
    if (name == "smoothness") {
        smoothness_ = value;
    } else if (name == "smoothness_pitch") {
        smoothness_pitch_ = value;
    } else if (name == "smoothness_yaw") {
        smoothness_yaw_ = value;
    } else if (name == "smoothness_roll") {
        smoothness_roll_ = value;
    } else if (name == "max_smoothness") {
        max_smoothness_ = value;
    } else if (name == "alpha_0_1s") {
        alpha_0_1s_ = value;
    } else if (name == "per_axis") {
        per_axis_ = detail::flag_from_value(value);
    } else if (name == "trim_range_only") {
        trim_range_only_ = detail::flag_from_value(value);
    } else {
        detail::log_invalid_parameter(kLogTarget, name);
    }
}

double DefaultAlgo::get_parameter(std::string_view name) const {
    if (name == "smoothness") return smoothness_;
    if (name == "smoothness_pitch") return smoothness_pitch_;
    if (name == "smoothness_yaw") return smoothness_yaw_;
    if (name == "smoothness_roll") return smoothness_roll_;
    if (name == "max_smoothness") return max_smoothness_;
    if (name == "alpha_0_1s") return alpha_0_1s_;
    if (name == "per_axis") return detail::value_from_flag(per_axis_);
    if (name == "trim_range_only") return detail::value_from_flag(trim_range_only_);
    return 0.0;
}

std::uint64_t DefaultAlgo::checksum() const {
    return ChecksumBuilder()
        .add(smoothness_)
        .add(smoothness_pitch_)
        .add(smoothness_yaw_)
        .add(smoothness_roll_)
        .add(max_smoothness_)
        .add(alpha_0_1s_)
        .add(per_axis_)
        .add(refinement_pass_)
        .finish();
}

OrientationMap DefaultAlgo::smooth(const OrientationMap& orientations, double duration_ms,
                                   const stabilization::ComputeParams& params) const {
    if (orientations.empty()) return {};
    if (!(duration_ms > 0.0)) return orientations;

    const std::size_t n = orientations.size();
    const double rate = static_cast<double>(n) / (duration_ms / 1000.0);  // samples per second

    const MaybeOwnedOrientations finite = finite_orientations(orientations);
    const MaybeOwnedOrientations trimmed =
        trimmed_orientations(finite.get(), params.duration_ms, trim_range_only_, params.trim_ranges);
    std::vector<std::int64_t> ts;
    std::vector<Quat> w;
    ts.reserve(n);
    w.reserve(n);
    for (const auto& [t, q] : trimmed.get()) {
        ts.push_back(t);
        w.push_back(q);
    }

    // The filter coefficient of a time constant in seconds.
    const std::function<double(double)> alpha = [rate](double tau) { return 1.0 - std::exp((-1.0 / rate) / tau); };
    const std::function<double(double)> identity = [](double v) { return v; };
    const Inputs in{ts, params, detail::video_speed_applies(params)};
    const std::vector<double> a_max_series = keyframed_values(in, KeyframeType::SmoothingParamTimeConstant, max_smoothness_, alpha);
    const std::vector<double> a_high_series = keyframed_values(in, KeyframeType::SmoothingParamTimeConstant2, alpha_0_1s_, alpha);
    const std::vector<double> s_series = keyframed_values(in, KeyframeType::SmoothingParamSmoothness, smoothness_, identity);
    const std::vector<double> s_pitch_series = keyframed_values(in, KeyframeType::SmoothingParamPitch, smoothness_pitch_, identity);
    const std::vector<double> s_yaw_series = keyframed_values(in, KeyframeType::SmoothingParamYaw, smoothness_yaw_, identity);
    const std::vector<double> s_roll_series = keyframed_values(in, KeyframeType::SmoothingParamRoll, smoothness_roll_, identity);
    const double a_max = alpha(max_smoothness_);
    const double a_high = alpha(alpha_0_1s_);

    // Angular velocity in °/s, filtered with the constant coefficient of `alpha_0_1s`.
    std::vector<Axes> velocity(n, Axes{0.0, 0.0, 0.0});
    for (std::size_t i = 1; i < n; ++i) {
        const Axes r = rotation_between(w[i - 1], w[i], per_axis_);
        for (int k = 0; k < 3; ++k) velocity[i][k] = r[k] * rate * vbase::kRadToDeg;
    }
    smooth_series(velocity, a_high);

    // As a ratio of the velocity limit: 0 at rest, 1 at the limit, not clamped. The limit
    // scales with the field of view and with the zoom's per-frame factors.
    const std::vector<double>& fovs = params.camera_fovs;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t frame = detail::frame_index(ts[i], params.fps);
        double g = 1.0;
        if (fovs.size() == 1) {
            g = fovs[0] / kReferenceFov;
        } else if (const double* fov = detail::frame_entry(fovs, frame)) {
            g = *fov / kReferenceFov;
        }
        if (const double* factor = detail::frame_entry(params.frame_smoothing_factors, frame)) g *= *factor;
        Axes& v = velocity[i];
        if (per_axis_) {
            v[0] /= at_or(s_pitch_series, i, smoothness_pitch_) * g * kVelocityLimit * kRefinementScale;
            v[1] /= at_or(s_yaw_series, i, smoothness_yaw_) * g * kVelocityLimit * kRefinementScale;
            v[2] /= at_or(s_roll_series, i, smoothness_roll_) * g * kVelocityLimit * kRefinementScale;
        } else {
            v[0] /= at_or(s_series, i, smoothness_) * g * kVelocityLimit * kRefinementScale;
        }
    }

    const auto blend = [&](std::size_t i, double ratio) {
        return (1.0 - ratio) * at_or(a_max_series, i, a_max) + ratio * at_or(a_high_series, i, a_high);
    };

    const std::vector<Quat> first = filter_both_ways(w, per_axis_, [&](std::size_t i) {
        const Axes& v = velocity[i];
        return Axes{blend(i, v[0]), blend(i, v[1]), blend(i, v[2])};
    });

    // How far the first result strays from the measured path, as a ratio of the largest
    // deviation; deviations below half of it do not count.
    std::vector<Axes> deviation(n);
    for (std::size_t i = 0; i < n; ++i) deviation[i] = rotation_between(w[i], first[i], per_axis_);
    const int used = per_axis_ ? 3 : 1;
    const Axes m = maxima(deviation);
    for (Axes& d : deviation) {
        for (int k = 0; k < used; ++k) {
            // A maximum of 0 gives NaN, and NaN coefficients copy the target below.
            d[k] /= m[k];
            if (d[k] < 0.5) d[k] = 0.0;
        }
    }
    smooth_series(deviation, a_high);
    const Axes peak = maxima(deviation);
    for (Axes& d : deviation) {
        for (int k = 0; k < used; ++k) d[k] = (d[k] / peak[k] + 1.0) * 0.5;  // between 0.5 and 1
    }

    const std::vector<Quat> result = filter_both_ways(first, per_axis_, [&](std::size_t i) {
        const Axes& v = velocity[i];
        const Axes& d = deviation[i];
        return Axes{blend(i, v[0] * d[0]), blend(i, v[1] * d[1]), blend(i, v[2] * d[2])};
    });

    OrientationMap out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_hint(out.end(), ts[i], result[i]);
    return out;
}

}  // namespace vantorix_core::smoothing::default_algo
