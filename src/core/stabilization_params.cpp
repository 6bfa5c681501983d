/*
 * Brings host times onto the clip's time line and sends timestamps through the optional map, in
 * 64-bit integers with the scaling done in double. Both methods only read the settings, and
 * neither calls the other. The helpers pin sums at the ends of the range and subtract in 128 bits,
 * since signed overflow is undefined.
 */
#include "vantorix_core/stabilization_params.hpp"

#include "vbase/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorix_core::stabilization_params {

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a - b without overflow, rounded once to f64.
double difference(std::int64_t a, std::int64_t b) { return static_cast<double>(static_cast<__int128>(a) - b); }

}  // namespace

std::int64_t StabilizationParams::map_timestamp(std::int64_t t) const {
    if (!timestamp_map || timestamp_map->empty()) return t;
    const auto& map = *timestamp_map;
    if (map.size() == 1) return map.begin()->second;
    const std::int64_t first = map.begin()->first;
    const std::int64_t last = map.rbegin()->first;
    // Keeps the search between the outer keys: with keys 0 and 100, t = 250 gives c = 99, so the
    // segment from 0 to 100 is extended.
    const std::int64_t c = std::max(saturating_add(first, 1), std::min(t, saturating_add(last, -1)));
    const auto above = map.upper_bound(c);
    const auto below = std::prev(above);  // first < c, so some key lies at or below c
    if (below->first == c) return below->second;
    // The fraction uses t, not c: beyond the ends the outer segments extrapolate.
    const auto [ka, va] = *below;
    const auto [kb, vb] = *above;
    const double value = static_cast<double>(va) + difference(vb, va) * difference(t, ka) / difference(kb, ka);
    return vbase::to_i64(vbase::round_half_away(value));
}

std::int64_t StabilizationParams::clip_timestamp(std::int64_t host_timestamp_us) const {
    // 3 frames at 30 fps give 100000 µs; an fps of 0 gives infinity or NaN, which then counts as
    // no shift.
    const double offset = static_cast<double>(frame_offset) / fps * 1'000'000.0;
    const std::int64_t offset_us = std::isfinite(offset) ? vbase::to_i64(vbase::round_half_away(offset)) : 0;
    std::int64_t t = saturating_add(host_timestamp_us, offset_us);
    // A scale of 0.5 doubles the time.
    if (fps_scale) t = vbase::to_i64(vbase::round_half_away(static_cast<double>(t) / *fps_scale));
    return t;
}

}  // namespace vantorix_core::stabilization_params
