// Sync offsets between video time and sensor time, and the lookups by timestamp that the
// render threads run per frame and per row: no allocation, one or two map searches each.
#include "vantorix_core/gyro_source/gyro_source.hpp"

#include "vantorix_core/imu_integration/sample_screen.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vantorix_core::gyro_source {

namespace {

// a - b without overflow, rounded once to f64.
double difference(std::int64_t a, std::int64_t b) { return static_cast<double>(static_cast<__int128>(a) - b); }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

void GyroSource::recompute_offsets() {
    std::vector<std::pair<std::int64_t, double>> by_video;
    by_video.reserve(offsets.size());
    for (const auto& [sensor_us, offset_ms] : offsets) {
        by_video.emplace_back(saturating_add(sensor_us, vbase::ms_to_key_rounded(offset_ms)), offset_ms);
    }
    // Among points that land on one video time, the latest sensor time wins.
    std::stable_sort(by_video.begin(), by_video.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    offsets_by_video_time.clear();
    for (const auto& [video_us, offset_ms] : by_video) offsets_by_video_time.insert_or_assign(video_us, offset_ms);
}

double GyroSource::offset_at_timestamp(const OffsetMap& offsets, double timestamp_ms) {
    if (offsets.empty()) return 0.0;
    if (offsets.size() == 1) return offsets.begin()->second;
    const std::int64_t first = offsets.begin()->first;
    const std::int64_t last = offsets.rbegin()->first;
    const std::int64_t ts = vbase::ms_to_key_truncated(timestamp_ms);
    // Clamping the search key inside the outer points, while the fraction below uses the
    // unclamped time, extrapolates along the first or last segment.
    const std::int64_t k = std::max(first + 1, std::min(last - 1, ts));
    auto upper = offsets.upper_bound(k);
    const auto [k1, v1] = *std::prev(upper);
    if (k1 == k) return v1;
    const auto [k2, v2] = *upper;  // k is not a key, so this is the smallest key ≥ k
    return v1 + (v2 - v1) * difference(ts, k1) / difference(k2, k1);
}

vbase::Quat GyroSource::quat_at_timestamp(const OrientationMap& map, double timestamp_ms) const {
    if (map.size() < 2 || !(duration_ms > 0.0)) return vbase::Quat::identity();
    const double offset = offset_at_timestamp(offsets_by_video_time, timestamp_ms);
    const std::int64_t first = map.begin()->first;
    const std::int64_t last = map.rbegin()->first;
    // Orientations are never extrapolated: outside the map its first or last one holds.
    const std::int64_t k = std::clamp(vbase::ms_to_key_rounded(timestamp_ms - offset), first, last);
    const auto next = map.lower_bound(k);
    if (next->first == k) return next->second;
    const auto prev = std::prev(next);
    const vbase::Quat& q1 = prev->second;
    vbase::Quat q2 = next->second;
    const double f = difference(k, prev->first) / difference(next->first, prev->first);
    if (vbase::dot(q1, q2) < 0.0) q2 = -q2;
    const double c = vbase::dot(q1, q2);
    if (c >= 1.0) return q1;
    const double theta = std::acos(c);
    const double s = std::sqrt(1.0 - c * c);
    const double a = std::sin((1.0 - f) * theta);
    const double b = std::sin(f * theta);
    return vbase::Quat{.x = (a * q1.x + b * q2.x) / s,
                       .y = (a * q1.y + b * q2.y) / s,
                       .z = (a * q1.z + b * q2.z) / s,
                       .w = (a * q1.w + b * q2.w) / s};
}

std::optional<double> GyroSource::beyond_motion_ms(double timestamp_ms) const {
    const OrientationMap& map = quaternions;
    if (map.empty()) return std::nullopt;
    const double offset = offset_at_timestamp(offsets_by_video_time, timestamp_ms);
    const std::int64_t k = vbase::ms_to_key_rounded(timestamp_ms - offset);
    const auto next = map.lower_bound(k);
    // The spacing there: the median of the steps between the orientations around it, so that
    // the gap it lies in, or the end of the map, does not count as one.
    constexpr std::size_t kEachSide = imu_integration::SampleScreen::kNeighbours;
    std::array<double, 2 * kEachSide> steps{};
    std::size_t count = 0;
    auto from = next;
    for (std::size_t n = 0; n < kEachSide && from != map.begin(); ++n) --from;
    auto it = from;
    for (auto after = std::next(it); after != map.end() && count < steps.size(); ++it, ++after) {
        steps[count++] = difference(after->first, it->first);
    }
    double period_us = 0.0;
    if (count > 0) {
        const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(count / 2);
        std::nth_element(steps.begin(), middle, steps.begin() + static_cast<std::ptrdiff_t>(count));
        period_us = *middle;
    }
    // Between two orientations that a loss of samples the integration bridges lies between
    // (their step less one spacing), the motion is known.
    if (next != map.end() && next != map.begin()) {
        const double step_ms = difference(next->first, std::prev(next)->first) / 1000.0;
        if (imu_integration::bridged_loss(step_ms - period_us / 1000.0, period_us / 1000.0)) return std::nullopt;
    }
    double nearest_us = std::numeric_limits<double>::infinity();
    if (next != map.end()) nearest_us = difference(next->first, k);
    if (next != map.begin()) nearest_us = std::min(nearest_us, difference(k, std::prev(next)->first));
    if (nearest_us <= imu_integration::kGapPeriods * period_us) return std::nullopt;
    return nearest_us / 1000.0;
}

GyroSource::MotionReach GyroSource::motion_reach(double timestamp_ms) const {
    if (!beyond_motion_ms(timestamp_ms)) return MotionReach::Within;
    const std::int64_t k =
        vbase::ms_to_key_rounded(timestamp_ms - offset_at_timestamp(offsets_by_video_time, timestamp_ms));
    if (k < quaternions.begin()->first) return MotionReach::Before;
    if (k > quaternions.rbegin()->first) return MotionReach::After;
    return MotionReach::Within;
}

}  // namespace vantorix_core::gyro_source
