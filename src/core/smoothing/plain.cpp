/*
 * Smooths orientations with a first-order low-pass filter run in both directions over the samples.
 * `smooth` first replaces entries that are not finite and bridges what lies outside the trim
 * ranges, then works on flat arrays of times and quaternions. Each sample gets a weight from the
 * time constant and a factor from its video frame, and their quotient is the slerp step. The
 * factors must be complete before the orientation passes start, because both passes read them.
 */
#include "vantorix_core/smoothing/plain.hpp"

#include "vantorix_core/smoothing/checksum.hpp"
#include "vantorix_core/smoothing/detail.hpp"
#include "vantorix_core/stabilization/compute_params.hpp"
#include "vbase/quat.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace vantorix_core::smoothing::plain {

namespace {

using keyframes::KeyframeType;

// The share of each step towards the sample for a time constant τ (s) at `rate` samples/s.
double weight_of(double tau, double rate) { return 1.0 - std::exp((-1.0 / rate) / tau); }

}  // namespace

std::unique_ptr<SmoothingAlgorithm> Plain3D::clone_box() const { return std::make_unique<Plain3D>(*this); }

std::string Plain3D::name() const { return "Plain 3D"; }

vbase::Json Plain3D::parameters_json() const {
    vbase::Json time_constant = vbase::Json::object();
    time_constant["name"] = "time_constant";
    time_constant["description"] = "Smoothness";
    time_constant["type"] = "SliderWithField";
    time_constant["from"] = 0.01;
    time_constant["to"] = 10.0;
    time_constant["value"] = detail::slider_value(time_constant_);
    time_constant["default"] = 0.25;
    time_constant["unit"] = "s";
    time_constant["keyframe"] = "SmoothingParamTimeConstant";

    vbase::Json trim = vbase::Json::object();
    trim["name"] = "trim_range_only";
    trim["description"] = "Only within trim range";
    trim["advanced"] = true;
    trim["type"] = "CheckBox";
    trim["default"] = trim_range_only_;
    trim["value"] = detail::value_from_flag(trim_range_only_);

    return vbase::Json::array({std::move(time_constant), std::move(trim)});
}

vbase::Json Plain3D::status_json() const { return vbase::Json::array(); }

void Plain3D::set_parameter(std::string_view name, double value) {
    if (name == "time_constant") {
        time_constant_ = value;
    } else if (name == "trim_range_only") {
        trim_range_only_ = detail::flag_from_value(value);
    } else {
        // An unknown name is logged and leaves both settings as they were.
        detail::log_invalid_parameter(kLogTarget, name);
    }
}

double Plain3D::get_parameter(std::string_view name) const {
    if (name == "time_constant") return time_constant_;
    if (name == "trim_range_only") return detail::value_from_flag(trim_range_only_);
    return 0.0;
}

std::uint64_t Plain3D::checksum() const { return ChecksumBuilder().add(time_constant_).finish(); }

OrientationMap Plain3D::smooth(const OrientationMap& orientations, double duration_ms,
                               const stabilization::ComputeParams& params) const {
    const std::size_t n = orientations.size();
    if (n == 0) return {};
    // Written as a negation so that a NaN duration also returns the input; a zero one would make
    // the rate infinite.
    if (!(duration_ms > 0.0)) return orientations;

    // The average sample rate: 5000 samples over 10,000 ms give 500 per second.
    const double rate = static_cast<double>(n) / (duration_ms / 1000.0);
    // Weight 1 makes a step land on the sample itself, which is no smoothing; a NaN constant fails
    // the comparison and ends here too. With 0.25 s at 500 samples/s the weight is 1 -
    // exp(-0.008), about 0.008.
    const double constant_weight = time_constant_ > 0.0 ? weight_of(time_constant_, rate) : 1.0;

    // This comes before trimming, so that no anchor of a gap can be NaN. `trimmed` may borrow from
    // `finite`, which therefore has to stay alive beside it.
    const MaybeOwnedOrientations finite = finite_orientations(orientations);
    const MaybeOwnedOrientations trimmed =
        trimmed_orientations(finite.get(), params.duration_ms, trim_range_only_, params.trim_ranges);
    std::vector<std::int64_t> ts;
    std::vector<vbase::Quat> q;
    ts.reserve(n);
    q.reserve(n);
    for (const auto& [t, value] : trimmed.get()) {
        ts.push_back(t);
        q.push_back(value);
    }

    // Per sample only where the time constant varies: keyframed, or scaled by the speed.
    const keyframes::KeyframeStore& store = params.keyframes;
    const bool speed_applies = detail::video_speed_applies(params);
    std::vector<double> weights;
    if (store.is_keyframed(KeyframeType::SmoothingParamTimeConstant) || speed_applies) {
        weights.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = detail::keyframe_time_ms(store, ts[i]);
            double tau = store.value_at_video_timestamp(KeyframeType::SmoothingParamTimeConstant, t).value_or(time_constant_);
            if (params.video_speed_affects_smoothing) {
                // Speed 2 turns a constant of 0.25 s into 0.5 s. The absolute value makes a
                // negative speed smooth as much as the positive one.
                tau *= std::abs(store.value_at_video_timestamp(KeyframeType::VideoSpeed, t).value_or(params.video_speed));
            }
            // Any τ here: 0 gives 1, a negative one a negative weight.
            weights[i] = weight_of(tau, rate);
        }
    }
    // An empty `weights` means one weight for the whole clip; since n is at least 1 here, a filled
    // one is never empty.
    const auto weight = [&](std::size_t i) { return weights.empty() ? constant_weight : weights[i]; };

    // The zoom's per-frame factors, themselves smoothed so that a lowered frame weakens the
    // smoothing around it gradually.
    std::vector<double> factor(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* f = detail::frame_entry(params.frame_smoothing_factors, detail::frame_index(ts[i], params.fps));
        // A frame without an entry in the list counts as 1, which leaves the strength unchanged.
        factor[i] = f ? *f : 1.0;
    }
    double x = factor[0];
    for (std::size_t i = 0; i < n; ++i) {
        x = weight(i) * factor[i] + (1.0 - weight(i)) * x;
        factor[i] = x;
    }
    // Runs back over the forward result, with `x` carried on from the last sample, so the lag of
    // the first pass is cancelled. The test decrements after comparing, so the unsigned index ends
    // cleanly at 0.
    for (std::size_t i = n; i-- > 0;) {
        x = weight(i) * factor[i] + (1.0 - weight(i)) * x;
        factor[i] = x;
    }

    // A weight above 1 extrapolates; weights are not clamped.
    const auto step = [&](vbase::Quat& prev, vbase::Quat target, std::size_t i) {
        if (vbase::dot(target, prev) < 0.0) target = -target;
        // A smaller factor lengthens the step: weight 0.01 with factor 0.5 moves by 0.02, so the
        // path follows the measured motion more closely there.
        prev = vbase::slerp(prev, target, weight(i) / factor[i]);
    };
    // Starting on the first sample avoids a swing in from some arbitrary orientation.
    vbase::Quat prev = q[0];
    for (std::size_t i = 0; i < n; ++i) {
        step(prev, q[i], i);
        q[i] = prev;
    }
    // `q` now holds the forward result, so the backward pass filters that and not the measured
    // path.
    prev = q[n - 1];
    for (std::size_t i = n; i-- > 0;) {
        step(prev, q[i], i);
        q[i] = prev;
    }

    OrientationMap result;
    // `ts` came from an ordered map and is still ascending, so the end is the right hint for each
    // insertion.
    for (std::size_t i = 0; i < n; ++i) result.emplace_hint(result.end(), ts[i], q[i]);
    return result;
}

}  // namespace vantorix_core::smoothing::plain
