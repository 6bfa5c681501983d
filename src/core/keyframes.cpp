#include "vantorix_core/keyframes.hpp"

#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace vantorix_core::keyframes {

namespace {

std::optional<double> ask_provider(const KeyframeStore& store, KeyframeType kind, double timestamp_ms) {
    KeyframeProvider& provider = *store.keyframe_provider;
    std::lock_guard lock(provider.mutex);
    return provider.fn ? provider.fn(store, kind, timestamp_ms) : std::nullopt;
}

// a - b without overflow, rounded once to f64.
double difference(std::int64_t a, std::int64_t b) { return static_cast<double>(static_cast<__int128>(a) - b); }

bool eases_out(Easing e) { return e == Easing::EaseOut || e == Easing::EaseInOut; }
bool eases_in(Easing e) { return e == Easing::EaseIn || e == Easing::EaseInOut; }

}  // namespace

double interpolate(Easing curve, double from, double to, double alpha) {
    // The curves are evaluated in single precision, as stored projects were made with.
    const float theta = static_cast<float>(alpha) * 3.1415927f;
    double f = alpha;
    switch (curve) {
        case Easing::NoEasing: break;
        case Easing::EaseIn: f = static_cast<double>(1.0f - std::cos(theta * 0.5f)); break;
        case Easing::EaseOut: f = static_cast<double>(std::sin(theta * 0.5f)); break;
        case Easing::EaseInOut: f = static_cast<double>((std::cos(theta) - 1.0f) * -0.5f); break;
    }
    return to * f + from * (1.0 - f);
}

std::optional<double> KeyframeStore::value_at_video_timestamp(KeyframeType kind, double timestamp_ms) const {
    const double scale = fps_scale.value_or(1.0);
    if (keyframe_provider) {
        if (auto value = ask_provider(*this, kind, timestamp_ms * scale)) return value;
    }
    const auto series = keyframes.find(kind);
    if (series == keyframes.end() || series->second.empty()) return std::nullopt;
    const auto& map = series->second;
    if (map.size() == 1) return map.begin()->second.value;

    const std::int64_t t = std::clamp(vbase::to_i64(vbase::round_half_away(timestamp_ms * 1000.0 * scale)),
                                      map.begin()->first, map.rbegin()->first);
    const auto next = map.lower_bound(t);
    if (next->first == t) return next->second.value;
    const auto prev = std::prev(next);
    const double alpha = difference(t, prev->first) / difference(next->first, prev->first);

    const bool out = eases_out(prev->second.easing);
    const bool in = eases_in(next->second.easing);
    const Easing curve = out && in ? Easing::EaseInOut : out ? Easing::EaseIn : in ? Easing::EaseOut : Easing::NoEasing;
    return interpolate(curve, prev->second.value, next->second.value, alpha);
}

bool KeyframeStore::is_keyframed(KeyframeType kind) const {
    // The provider is asked at exactly 0, unscaled.
    if (keyframe_provider && ask_provider(*this, kind, 0.0)) return true;
    const auto series = keyframes.find(kind);
    return series != keyframes.end() && !series->second.empty();
}

}  // namespace vantorix_core::keyframes
