#include "vantorix_adobe/lib/layer_time.hpp"

#include "fxhostkit/aegp/suites/suites.hpp"
#include "vantorix_adobe/lib/global_data.hpp"
#include "vantorix_adobe/lib/render.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
namespace aegp = fxhostkit::aegp;

namespace {

// The value kind of a one-dimensional stream (`fxhostkit::aegp::StreamValue`).
constexpr std::uint8_t kStreamValueOneD = 6;
// Continued-fraction steps at most: a double needs fewer than 40.
constexpr int kMaxFractionSteps = 64;

struct Fraction {
    double p;
    double q;
};

// The fraction of smallest denominator in [lo, hi], 0 <= lo <= hi, with a denominator of at
// most `max_q`; none past it.
std::optional<Fraction> simplest_in(double lo, double hi, double max_q, int steps) {
    const double n = std::floor(lo);
    if (n == lo) return Fraction{n, 1.0};
    if (n + 1.0 <= hi) return Fraction{n + 1.0, 1.0};
    if (steps == 0) return std::nullopt;
    // lo and hi lie in (n, n + 1): x = n + 1 / y with y in [1 / (hi - n), 1 / (lo - n)].
    const auto inner = simplest_in(1.0 / (hi - n), 1.0 / (lo - n), max_q, steps - 1);
    if (!inner || inner->p > max_q) return std::nullopt;
    return Fraction{n * inner->p + inner->q, inner->p};
}

}  // namespace

HostTime exact_host_time(double seconds, double tolerance, std::int32_t step, std::uint32_t scale) {
    const double x = seconds * static_cast<double>(scale);
    const auto rounded = HostTime{vbase::to_i32(std::round(x)), step, scale};
    if (!std::isfinite(x) || scale == 0) return rounded;
    const double t = std::max(tolerance, 0.0) * static_cast<double>(scale);
    if (std::abs(std::round(x) - x) <= t) return rounded;
    // A multiple of the scale that keeps the scale, the step and the value in their 32 bits.
    const double steps_q = step == 0 ? std::numeric_limits<double>::infinity()
                                     : static_cast<double>(std::numeric_limits<std::int32_t>::max()) / std::abs(step);
    const double max_q = std::floor(std::min(static_cast<double>(std::numeric_limits<std::uint32_t>::max()) / scale, steps_q));
    const bool negative = x < 0.0;
    const double lo = std::abs(x) - t, hi = std::abs(x) + t;
    const auto f = lo <= 0.0 ? std::optional(Fraction{0.0, 1.0}) : simplest_in(lo, hi, max_q, kMaxFractionSteps);
    if (!f || f->p > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return rounded;
    const auto q = static_cast<std::int64_t>(f->q);
    return HostTime{static_cast<std::int32_t>(negative ? -f->p : f->p), static_cast<std::int32_t>(step * q),
                    static_cast<std::uint32_t>(scale * q)};
}

struct LayerTimes::Remap {
    fxhostkit::pf::InteractSuites bundle;
    std::optional<aegp::Layer> layer;
    std::optional<aegp::StreamRef> stream;
};

LayerTimes::LayerTimes(const abi::InData* in_data) {
    auto remap = std::make_unique<Remap>();
    auto layer = aegp::suites::PfInterfaceSuite::effect_layer(remap->bundle, in_data->effect_ref);
    if (!layer) return;
    const auto flags = layer->flags();
    if (!flags) return;
    frame_blending_ = (*flags & abi::kAegpLayerFlagFrameBlending) != 0;
    if ((*flags & abi::kAegpLayerFlagTimeRemapping) == 0) return;
    auto stream = aegp::Stream::new_for_layer(aegp_plugin_id(), *layer, abi::kAegpStreamTimeRemap);
    if (!stream) return;
    remap->layer.emplace(std::move(*layer));
    remap->stream.emplace(std::move(*stream));
    remap_ = std::move(remap);
}

LayerTimes::~LayerTimes() = default;

RemapSample LayerTimes::remapping_at(std::int32_t value, std::uint32_t scale) {
    if (!remap_) return {false, std::nullopt};
    const auto read = aegp::Stream::value_at(aegp_plugin_id(), *remap_->stream, value, scale);
    if (!read) return {false, std::nullopt};
    if (read->kind != kStreamValueOneD) return {true, std::nullopt};
    return {true, read->f64(0)};
}

std::optional<double> LayerTimes::remapped_seconds(std::int32_t value, std::uint32_t scale) {
    return remapping_at(value, scale).seconds;
}

std::optional<double> LayerTimes::duration_seconds() {
    if (!remap_) return std::nullopt;
    const auto duration = remap_->layer->duration();
    if (!duration || duration->scale == 0) return std::nullopt;
    return static_cast<double>(duration->value) / static_cast<double>(duration->scale);
}

std::int64_t LayerTimes::render_us(std::int32_t value, std::uint32_t scale, double fps) {
    std::int64_t t_us = host_time_us(value, scale);
    if (const auto seconds = remapped_seconds(value, scale))
        t_us = vbase::to_i64(std::round(*seconds * 1'000'000.0));
    // A layer whose flags do not read keeps the host's time, as the render path does.
    if (!frame_blending_ || *frame_blending_) return t_us;
    return snap_to_frame(t_us, fps);
}

LayerClock::LayerClock(const abi::InData* in_data) : in_data_(in_data), layer_(in_data) {
    if (!layer_.remapped() || in_data_->time_step <= 0 || in_data_->time_scale == 0) return;
    const double frame_s = static_cast<double>(in_data_->time_step) / static_cast<double>(in_data_->time_scale);
    frame_limit_ = kMaxReadings;
    // Through the layer's last frame.
    if (const auto duration = layer_.duration_seconds(); duration && std::isfinite(*duration))
        frame_limit_ = static_cast<std::size_t>(std::clamp(std::ceil(*duration / frame_s) + 1.0, 1.0,
                                                           static_cast<double>(kMaxReadings)));
}

HostTime LayerClock::at_frame(std::size_t k) const {
    const auto value = vbase::to_i32(static_cast<double>(k) * static_cast<double>(in_data_->time_step));
    return {value, in_data_->time_step, in_data_->time_scale};
}

bool LayerClock::read_next() {
    const std::size_t k = shown_.size();
    if (k >= frame_limit_) return false;
    const HostTime at = at_frame(k);
    // Where the remapping does not read, the render shows the layer's own time.
    const double shown = layer_.remapped_seconds(at.value, at.scale)
                             .value_or(static_cast<double>(at.value) / static_cast<double>(at.scale));
    shown_.push_back(shown);
    highest_.push_back(k == 0 ? shown : std::max(highest_.back(), shown));
    lowest_.push_back(k == 0 ? shown : std::min(lowest_.back(), shown));
    return true;
}

HostTime LayerClock::layer_time_of(double clip_seconds, double tolerance) {
    const std::int32_t step = in_data_->time_step;
    const std::uint32_t scale = in_data_->time_scale;
    if (frame_limit_ == 0 || !std::isfinite(clip_seconds) || (shown_.empty() && !read_next()))
        return exact_host_time(clip_seconds, tolerance, step, scale);
    const double c = clip_seconds;
    const double first = shown_.front();
    if (c == first) return at_frame(0);
    // The shown times up to a frame cover everything between their lowest and highest: the
    // clip time is first shown in the frame where the highest (or lowest) passes it.
    const bool ahead = c > first;
    const auto passed = [&] { return ahead ? highest_.back() >= c : lowest_.back() <= c; };
    while (!passed() && read_next()) {
    }
    const std::vector<double>& bound = ahead ? highest_ : lowest_;
    const auto it = ahead ? std::lower_bound(bound.begin(), bound.end(), c)
                          : std::lower_bound(bound.begin(), bound.end(), c, std::greater<>());
    if (it == bound.end()) {
        // Never reached: the first frame that shows the nearest clip time.
        const auto nearest = ahead ? std::lower_bound(bound.begin(), bound.end(), bound.back())
                                   : std::lower_bound(bound.begin(), bound.end(), bound.back(), std::greater<>());
        return at_frame(static_cast<std::size_t>(nearest - bound.begin()));
    }
    const auto m = static_cast<std::size_t>(it - bound.begin());
    const double w0 = shown_[m - 1], w1 = shown_[m];
    const double frame_s = static_cast<double>(step) / static_cast<double>(scale);
    const double alpha = (c - w0) / (w1 - w0);
    const double seconds = (static_cast<double>(m - 1) + alpha) * frame_s;
    // The clip time's own uncertainty, carried through the segment's slope.
    const double spread = tolerance * frame_s / std::abs(w1 - w0);
    return exact_host_time(seconds, spread, step, scale);
}

}  // namespace vantorix_adobe
