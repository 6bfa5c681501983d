#pragma once
// The GPU filter through which Premiere Pro renders the effect: the entry that hands out the
// filter's functions, and those functions. A render restores the instance the clip's effect
// carries, fills its parameter cache from the clip on first use, and hands the host's GPU
// frames (OpenCL memory or CUDA buffers) to the core.
#include "cuthostkit/abi/records.hpp"

#include <cstdint>
#include <vector>

namespace vantorix_adobe::premiere {

inline constexpr const char* kLogTarget = "vantorix_adobe::premiere";

std::int32_t gpu_filter_entry(std::uint32_t host_version, std::int32_t* index, std::int32_t startup,
                              cuthostkit::abi::PrSuites* suites, cuthostkit::abi::FilterFunctions* functions,
                              cuthostkit::abi::FilterInfo* info) noexcept;

// The frame of a time x in frame durations: the next one only when x is within 0.001 of it.
std::int64_t frame_number(double x);

// The speed ramp of a time-remapped clip in percent per frame: media_time(t) at each frame
// time t = round(i × frame duration), from 100 at the first frame to the first frame where the
// media time stops advancing, at most 5,000,001 values. False from `media_time` ends it as a
// host failure, which the caller reports.
struct SpeedListResult {
    std::vector<double> speeds;
    bool failed = false;
};
template <typename MediaTime>
SpeedListResult premiere_speed_list(double ticks_per_second, double frame_ticks, MediaTime&& media_time);

inline constexpr std::uint64_t kMaxSpeedFrames = 5'000'000;

}  // namespace vantorix_adobe::premiere

#include "vbase/numeric.hpp"

#include <cmath>
#include <optional>

namespace vantorix_adobe::premiere {

template <typename MediaTime>
SpeedListResult premiere_speed_list(double ticks_per_second, double frame_ticks, MediaTime&& media_time) {
    SpeedListResult result;
    std::int64_t t_prev = 0, m_prev = 0;
    for (std::uint64_t i = 0; i <= kMaxSpeedFrames; ++i) {
        const double t_value = std::round(static_cast<double>(i) * ticks_per_second / (ticks_per_second / frame_ticks));
        const std::int64_t t = vbase::to_i64(t_value);
        const std::optional<std::int64_t> m = media_time(t);
        if (!m) {
            result.failed = true;
            return result;
        }
        if (i == 0) {
            result.speeds.push_back(100.0);
        } else {
            const double speed =
                static_cast<double>(*m - m_prev) / static_cast<double>(t - t_prev) * 100.0;
            if (!(std::abs(speed) > 0.001)) break;
            result.speeds.push_back(speed);
        }
        t_prev = t;
        m_prev = *m;
    }
    return result;
}

}  // namespace vantorix_adobe::premiere
