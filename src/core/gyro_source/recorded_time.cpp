#include "vantorix_core/gyro_source/recorded_time_pvt.hpp"

#include "motilog/imu_data.hpp"
#include "vantorix_core/imu_integration/sample_screen.hpp"
#include "vbase/numeric.hpp"
#include "vbase/quat.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantorix_core::gyro_source::detail {

namespace {

// How far a recorded orientation's length may lie from 1: cameras store their orientations
// as floats or in 16-bit fixed point, within 1e-4 of unit length; one a tenth off is damage,
// and a view turned through it would be scaled and skewed.
constexpr double kUnitLengthTolerance = 0.1;

bool near_unit(const vbase::Quat& q) {
    // NaN fails the comparison, and so does an infinite or overflowing component.
    return std::abs(vbase::norm(q) - 1.0) <= kUnitLengthTolerance;
}

}  // namespace

ScreenedRecord screen_recorded(const OrientationMap& recorded, double duration_ms, const char* what) {
    ScreenedRecord out;
    std::vector<OrientationMap::const_iterator> rotations;
    rotations.reserve(recorded.size());
    std::size_t not_unit = 0;
    double first_not_unit_ms = 0.0;
    for (auto it = recorded.begin(); it != recorded.end(); ++it) {
        if (near_unit(it->second)) {
            rotations.push_back(it);
        } else if (not_unit++ == 0) {
            first_not_unit_ms = static_cast<double>(it->first) / 1000.0;
        }
    }

    // The keys, screened as the time stamps of samples that turn nothing.
    std::vector<motilog::IMUData> stamps(rotations.size());
    for (std::size_t i = 0; i < rotations.size(); ++i) {
        stamps[i].timestamp_ms = static_cast<double>(rotations[i]->first) / 1000.0;
        stamps[i].gyro = motilog::Vector3d{0.0, 0.0, 0.0};
    }
    const imu_integration::SampleScreen screen(stamps, {}, duration_ms);
    std::size_t off_line = 0;
    double first_off_line_ms = 0.0;
    for (std::size_t i = 0; i < rotations.size(); ++i) {
        const auto& [key, q] = *rotations[i];
        if (!screen.stamp_sound(i)) {
            if (off_line++ == 0) first_off_line_ms = stamps[i].timestamp_ms;
            continue;
        }
        std::int64_t at = key;
        if (screen.gaps_taken_out()) {
            // The gaps before it, a whole number of microseconds as the keys are.
            const double behind_us = std::round((screen.stamp_ms(i) - screen.key_ms(i)) * 1000.0);
            if (__builtin_sub_overflow(key, vbase::to_i64(behind_us), &at)) at = std::numeric_limits<std::int64_t>::min();
        }
        out.map.emplace_hint(out.map.end(), at, q);
    }
    out.count = stamps.size();
    out.covered_ms = screen.covered_span_ms();
    out.gaps_ms = screen.bridged_ms();
    out.period_ms = screen.period_ms();
    out.gaps_taken_out = screen.gaps_taken_out();
    out.keys_clean = screen.stamps_clean();

    std::string parts;
    const auto count_of = [](std::size_t n) { return fmt::format("{} {}", n, n == 1 ? "orientation" : "orientations"); };
    if (off_line > 0) {
        parts += fmt::format("passed over {} keyed out of line with the others, the first at {} ms", count_of(off_line),
                             first_off_line_ms);
    }
    if (not_unit > 0) {
        parts += fmt::format("{}left out {} far from unit length or not finite, the first at {} ms",
                             parts.empty() ? "" : "; ", count_of(not_unit), first_not_unit_ms);
    }
    if (!parts.empty()) out.damage = fmt::format("Damaged {}: {}", what, parts);
    return out;
}

}  // namespace vantorix_core::gyro_source::detail
