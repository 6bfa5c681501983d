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
                                     : static_cast<double>(std::numeric_limits<std::int32_t>::max()) /
                                           std::abs(static_cast<double>(step));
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
    // A value that is no finite number is no clip time, as a value of another kind is not.
    if (read->kind != kStreamValueOneD || !std::isfinite(read->f64(0))) return {true, std::nullopt};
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

std::vector<CompFrame> comp_frames_of_layer(const abi::InData* in_data, double end_seconds, double frame_seconds,
                                            std::uint64_t max_frames, std::uint64_t& total) {
    total = 0;
    const std::uint32_t scale = in_data->time_scale;
    if (scale == 0 || !(end_seconds > 0.0)) return {};
    std::int32_t step = in_data->time_step;
    double step_s = static_cast<double>(step) / static_cast<double>(scale);
    if (step == 0) {
        step_s = frame_seconds;
        step = vbase::to_i32(std::round(step_s * static_cast<double>(scale)));
    }
    if (!std::isfinite(step_s) || step_s == 0.0) return {};
    // The layer's placement in its comp.
    double stretch = step_s < 0.0 ? -1.0 : 1.0;
    std::optional<double> offset;
    fxhostkit::pf::InteractSuites bundle;
    if (auto layer = aegp::suites::PfInterfaceSuite::effect_layer(bundle, in_data->effect_ref)) {
        if (const auto r = layer->stretch(); r && r->num != 0 && r->den != 0)
            stretch = static_cast<double>(r->num) / static_cast<double>(r->den);
        if (const auto o = layer->offset(); o && o->scale != 0)
            offset = static_cast<double>(o->value) / static_cast<double>(o->scale);
    }
    const double layer_frame = std::abs(step_s);
    const double comp_frame = layer_frame * std::abs(stretch);
    // Where it does not read, the layer starts at the comp's start: a reversed layer's time 0 is
    // at its end.
    const bool reversed = stretch < 0.0;
    const double start = offset.value_or(reversed ? comp_frame * end_seconds / layer_frame : 0.0);
    // In frames: the layer's offset in the comp's, its length in its own.
    const double p = start / comp_frame;
    const double n = end_seconds / layer_frame;
    constexpr double kWithin = 1e-6;
    // The layer's frames from its time 0 to comp frame k: k - p, or p - k - 1 reversed; those in
    // [0, n) show the layer.
    const double first = std::max(0.0, reversed ? std::floor(p - 1.0 - n + kWithin) + 1.0 : std::ceil(p - kWithin));
    const double end = reversed ? std::floor(p - 1.0 + kWithin) + 1.0 : std::ceil(p + n - kWithin);
    if (!std::isfinite(first) || !std::isfinite(end) || !(end > first)) return {};
    total = vbase::to_u64(end - first);
    const std::uint64_t count = std::min(total, max_frames);
    std::vector<CompFrame> frames;
    frames.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const double k = first + static_cast<double>(i);
        const double layer_seconds = (reversed ? p - k - 1.0 : k - p) * layer_frame;
        frames.push_back({k * comp_frame, exact_host_time(layer_seconds, kWithin * layer_frame, step, scale)});
    }
    return frames;
}

LayerClock::LayerClock(const abi::InData* in_data) : in_data_(in_data), layer_(in_data) {
    // A layer stretched backwards gets commands of a negative step: its frames lie as far apart.
    const double step = std::abs(static_cast<double>(in_data_->time_step));
    if (!layer_.remapped() || step == 0.0 || in_data_->time_scale == 0) return;
    const double frame_s = step / static_cast<double>(in_data_->time_scale);
    // Frames whose times the host's 32 bits hold.
    const double in_range = std::floor(static_cast<double>(std::numeric_limits<std::int32_t>::max()) / step) + 1.0;
    // Through the layer's last frame; a layer whose length does not read, as far as the readings go.
    double frames = std::min(static_cast<double>(kMaxReadings), in_range);
    if (const auto duration = layer_.duration_seconds(); duration && std::isfinite(*duration))
        frames = std::clamp(std::ceil(*duration / frame_s) + 1.0, 1.0, in_range);
    frames_ = static_cast<std::uint64_t>(frames);
    // A layer of more frames than the readings is read every few frames, the first and the
    // last among them; the frames between two are read where a clip time lies.
    stride_ = std::max<std::uint64_t>(1, (frames_ - 1 + kMaxReadings - 2) / (kMaxReadings - 1));
    samples_ = static_cast<std::size_t>((frames_ - 1 + stride_ - 1) / stride_ + 1);
}

HostTime LayerClock::at_frame(std::uint64_t k) const {
    const double value = static_cast<double>(k) * std::abs(static_cast<double>(in_data_->time_step));
    return {vbase::to_i32(value), in_data_->time_step, in_data_->time_scale};
}

std::uint64_t LayerClock::sampled_frame(std::size_t j) const { return std::min(j * stride_, frames_ - 1); }

double LayerClock::shown_at(std::uint64_t k) {
    const HostTime at = at_frame(k);
    // Where the remapping does not read, the render shows the layer's own time.
    return layer_.remapped_seconds(at.value, at.scale)
        .value_or(static_cast<double>(at.value) / static_cast<double>(at.scale));
}

bool LayerClock::read_next() {
    const std::size_t j = shown_.size();
    if (j >= samples_) return false;
    const double shown = shown_at(sampled_frame(j));
    shown_.push_back(shown);
    highest_.push_back(j == 0 ? shown : std::max(highest_.back(), shown));
    lowest_.push_back(j == 0 ? shown : std::min(lowest_.back(), shown));
    return true;
}

const std::vector<double>* LayerClock::shown_between(std::size_t j) {
    if (const auto found = between_.find(j); found != between_.end()) return &found->second;
    const std::uint64_t from = sampled_frame(j) + 1, to = sampled_frame(j + 1);
    if (between_reads_ + (to - from) > kMaxReadings) return nullptr;
    between_reads_ += static_cast<std::size_t>(to - from);
    std::vector<double> shown;
    shown.reserve(static_cast<std::size_t>(to - from));
    for (std::uint64_t k = from; k < to; ++k) shown.push_back(shown_at(k));
    return &between_.emplace(j, std::move(shown)).first->second;
}

std::optional<HostTime> LayerClock::layer_time_of(double clip_seconds, double tolerance) {
    const std::int32_t step = in_data_->time_step;
    const std::uint32_t scale = in_data_->time_scale;
    if (frames_ == 0 || !std::isfinite(clip_seconds) || (shown_.empty() && !read_next()))
        return exact_host_time(clip_seconds, tolerance, step, scale);
    const double c = clip_seconds;
    const double first = shown_.front();
    if (c == first) return at_frame(0);
    // The shown times up to a frame cover everything between their lowest and highest: the
    // clip time is first shown in the frame where the highest (or lowest) passes it.
    const bool ahead = c > first;
    const auto passes = [&](double shown) { return ahead ? shown >= c : shown <= c; };
    while (!passes(ahead ? highest_.back() : lowest_.back()) && read_next()) {
    }
    const std::vector<double>& bound = ahead ? highest_ : lowest_;
    const auto it = ahead ? std::lower_bound(bound.begin(), bound.end(), c)
                          : std::lower_bound(bound.begin(), bound.end(), c, std::greater<>());
    if (it == bound.end()) {
        // Never reached: the first frame that shows the nearest clip time.
        const auto nearest = ahead ? std::lower_bound(bound.begin(), bound.end(), bound.back())
                                   : std::lower_bound(bound.begin(), bound.end(), bound.back(), std::greater<>());
        return at_frame(sampled_frame(static_cast<std::size_t>(nearest - bound.begin())));
    }
    // Sample m is the first to pass the clip time (m > 0, since the first does not), so the
    // frames up to sample m - 1 show clip times short of it.
    const auto m = static_cast<std::size_t>(it - bound.begin());
    std::uint64_t k = sampled_frame(m - 1);
    double w0 = shown_[m - 1], w1 = shown_[m];
    if (sampled_frame(m) - k > 1) {
        const auto* between = shown_between(m - 1);
        if (between == nullptr) return std::nullopt;
        for (const double shown : *between) {
            if (passes(shown)) {
                w1 = shown;
                break;
            }
            w0 = shown;
            ++k;
        }
    }
    // Frame k shows a clip time short of it and frame k + 1 one that reaches it.
    const double frame_s = std::abs(static_cast<double>(step)) / static_cast<double>(scale);
    const double alpha = (c - w0) / (w1 - w0);
    const double seconds = (static_cast<double>(k) + alpha) * frame_s;
    // The clip time's own uncertainty, carried through the segment's slope.
    const double spread = tolerance * frame_s / std::abs(w1 - w0);
    return exact_host_time(seconds, spread, step, scale);
}

}  // namespace vantorix_adobe
