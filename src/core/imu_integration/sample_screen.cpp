#include "vantorix_core/imu_integration/sample_screen.hpp"

#include "vbase/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace vantorix_core::imu_integration {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::imu_integration";
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool finite3(const motilog::Vector3d& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The longest run of `times` (in order) that strictly increases, as a flag per entry. Of
// entries with equal times the first is kept: the samples after a repeated stamp follow the
// first of them at their rate. O(n log n).
std::vector<bool> longest_increasing(const std::vector<double>& times) {
    const std::size_t n = times.size();
    std::vector<std::size_t> tails;  // tails[k]: the entry ending the best run of length k + 1
    std::vector<std::size_t> parent(n, kNone);
    for (std::size_t j = 0; j < n; ++j) {
        const double t = times[j];
        const auto at = std::lower_bound(tails.begin(), tails.end(), t,
                                         [&](std::size_t entry, double value) { return times[entry] < value; });
        if (at != tails.end() && times[*at] == t) continue;
        parent[j] = at == tails.begin() ? kNone : *std::prev(at);
        if (at == tails.end()) {
            tails.push_back(j);
        } else {
            *at = j;
        }
    }
    std::vector<bool> kept(n, false);
    for (std::size_t j = tails.empty() ? kNone : tails.back(); j != kNone; j = parent[j]) kept[j] = true;
    return kept;
}

std::string count_of(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

double median_forward_step_ms(std::span<const motilog::IMUData> samples, bool gyro_only) {
    std::vector<double> steps;
    steps.reserve(samples.size());
    const motilog::IMUData* previous = nullptr;
    for (const motilog::IMUData& s : samples) {
        if (gyro_only && !s.gyro) continue;
        if (previous) {
            const double step = s.timestamp_ms - previous->timestamp_ms;
            if (step > 0.0 && std::isfinite(step)) steps.push_back(step);
        }
        previous = &s;
    }
    if (steps.empty()) return 0.0;
    const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    return *middle;
}

bool gaps_take_no_time(std::size_t count, double span_without_gaps_ms, double gaps_ms, double period_ms,
                       double duration_ms) {
    if (count == 0 || !(gaps_ms > 0.0) || !(duration_ms > 0.0) || !std::isfinite(duration_ms)) return false;
    const double n = static_cast<double>(count);
    const double without = (n + 1.0) / n * span_without_gaps_ms;
    return std::abs(without - duration_ms) <= gap_tolerance_ms(period_ms);
}

SampleScreen::SampleScreen(std::span<const motilog::IMUData> samples, ReadsOptional reads, double duration_ms)
    : samples_(samples) {
    if (!samples.empty()) first_time_ms_ = samples.front().timestamp_ms;

    // A clean clip in one pass, and a second over its steps only when they are uneven enough
    // to hide a gap: a step cannot exceed the median by the gap rule while the longest is
    // within it of the shortest.
    bool in_order = true;
    double previous = -std::numeric_limits<double>::infinity();
    double first = 0.0, last = 0.0;
    double shortest = std::numeric_limits<double>::infinity(), longest = 0.0;
    std::size_t gyro_count = 0;
    for (const motilog::IMUData& s : samples) {
        if (!s.gyro) continue;
        const double t = s.timestamp_ms;
        const bool sound = std::isfinite(t) && t > previous && plausible_gyro(*s.gyro) &&
                           !(reads.magn && s.magn && !finite3(*s.magn)) &&
                           !(reads.accl && s.accl && !plausible_accel(*s.accl));
        if (!sound) {
            in_order = false;
            break;
        }
        if (gyro_count++ == 0) {
            first = t;
        } else {
            shortest = std::min(shortest, t - previous);
            longest = std::max(longest, t - previous);
        }
        last = t;
        previous = t;
    }
    if (in_order) {
        bool gap = false;
        if (gyro_count < 2) {
            period_ms_ = 0.0;
        } else if (longest - shortest <= kGapPeriods * shortest) {
            period_ms_ = (last - first) / static_cast<double>(gyro_count - 1);
        } else {
            period_ms_ = median_forward_step_ms(samples, true);
            const motilog::IMUData* before = nullptr;
            for (const motilog::IMUData& s : samples) {
                if (!s.gyro) continue;
                if (before && s.timestamp_ms - before->timestamp_ms - period_ms_ > kGapPeriods * period_ms_) gap = true;
                before = &s;
            }
        }
        if (!gap) {
            usable_ = gyro_count;
            covered_span_ms_ = gyro_count > 0 ? last - first : 0.0;
            // A first sample without a gyroscope reading and with no time of its own would
            // leave every step without one.
            if (!std::isfinite(first_time_ms_) && gyro_count > 0) first_time_ms_ = first;
            return;
        }
    }
    std::vector<std::size_t> gyro_samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].gyro) gyro_samples.push_back(i);
    }
    if (!in_order) period_ms_ = median_forward_step_ms(samples, true);

    clean_ = false;
    flags_.assign(samples.size(), 0);
    offsets_ms_.assign(samples.size(), 0.0);
    slot_stamps_ms_.assign(samples.size(), std::nan(""));
    screen_stamps(gyro_samples);
    screen_readings(gyro_samples, reads);
    clean_ = bad_stamps_ == 0 && bad_readings_ == 0 && dropped_accels_ == 0 && gaps_ == 0;
    gaps_taken_out_ = gaps_take_no_time(samples.size(), covered_span_ms_, bridged_ms_, period_ms_, duration_ms);
}

void SampleScreen::screen_stamps(const std::vector<std::size_t>& gyro_samples) {
    const double period = period_ms_;
    const double tolerance = kGapPeriods * period;
    const auto stamp = [&](std::size_t ordinal) { return samples_[gyro_samples[ordinal]].timestamp_ms; };

    // The longest strictly increasing run of the finite stamps.
    std::vector<std::size_t> finite;  // ordinals
    std::vector<double> times;
    finite.reserve(gyro_samples.size());
    times.reserve(gyro_samples.size());
    for (std::size_t o = 0; o < gyro_samples.size(); ++o) {
        if (std::isfinite(stamp(o))) {
            finite.push_back(o);
            times.push_back(stamp(o));
        }
    }
    const std::vector<bool> increasing = longest_increasing(times);
    std::vector<std::size_t> kept;  // ordinals
    kept.reserve(finite.size());
    for (std::size_t j = 0; j < finite.size(); ++j) {
        if (increasing[j]) kept.push_back(finite[j]);
    }
    std::vector<double>().swap(times);
    std::vector<std::size_t>().swap(finite);

    // A kept stamp can still lie off the line of its neighbours' times: the first or last of
    // the clip far from the rest, or the one of a run of repeated or reversed stamps that the
    // run kept. Against the line t = t0 + ordinal × period, it is off where its distance from
    // the median of its neighbours' exceeds the tolerance; a gap moves the line for all the
    // samples after it, which leaves them in line with each other. Only the stamps next to a
    // step that is out of line are measured.
    if (period > 0.0 && kept.size() > 2) {
        const auto offset = [&](std::size_t k) { return stamp(kept[k]) - static_cast<double>(kept[k]) * period; };
        std::vector<bool> suspect(kept.size(), false);
        for (std::size_t k = 1; k < kept.size(); ++k) {
            const double excess = offset(k) - offset(k - 1);
            if (std::abs(excess) > tolerance) suspect[k - 1] = suspect[k] = true;
        }
        std::vector<bool> off_line(kept.size(), false);
        std::vector<double> window;
        window.reserve(2 * kNeighbours + 1);
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (!suspect[k]) continue;
            window.clear();
            for (std::size_t q = k; q-- > 0 && kept[k] - kept[q] <= kNeighbours;) window.push_back(offset(q));
            for (std::size_t q = k; q < kept.size() && kept[q] - kept[k] <= kNeighbours; ++q) window.push_back(offset(q));
            const auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
            std::nth_element(window.begin(), middle, window.end());
            off_line[k] = std::abs(offset(k) - *middle) > tolerance;
        }
        std::size_t to = 0;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (!off_line[k]) kept[to++] = kept[k];
        }
        kept.resize(to);
    }

    // Every gyroscope sample outside the kept run is passed over for its stamp.
    std::vector<bool> sound(gyro_samples.size(), false);
    for (const std::size_t o : kept) sound[o] = true;
    double last_sound = std::nan("");
    for (std::size_t o = 0; o < gyro_samples.size(); ++o) {
        if (sound[o]) {
            last_sound = stamp(o);
            continue;
        }
        flags_[gyro_samples[o]] |= kBadStamp;
        if (bad_stamps_++ == 0) bad_stamp_after_ms_ = last_sound;
    }

    // Gaps: a step of the kept run longer than its samples account for, by more than the
    // tolerance. Its time is taken out of the bridged axis of every sample after it.
    double bridged = 0.0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0 && period > 0.0) {
            const double step = stamp(kept[k]) - stamp(kept[k - 1]);
            const double excess = step - static_cast<double>(kept[k] - kept[k - 1]) * period;
            if (excess > tolerance) {
                if (gaps_++ == 0) {
                    first_gap_after_ms_ = stamp(kept[k - 1]);
                    first_gap_ms_ = excess;
                }
                bridged += excess;
                gap_starts_.push_back(gyro_samples[kept[k - 1]] + 1);
            }
        }
        // The samples from this one to the next kept one stand behind the same gaps.
        const std::size_t end = k + 1 < kept.size() ? kept[k + 1] : gyro_samples.size();
        for (std::size_t o = kept[k]; o < end; ++o) offsets_ms_[gyro_samples[o]] = bridged;
    }
    bridged_ms_ = bridged;

    // Where the samples passed over for their stamps stand: between the nearest kept ones by
    // their number, or a period apart beyond the first or last kept one.
    std::size_t next = 0;  // position in `kept` of the first kept ordinal after o
    for (std::size_t o = 0; o < gyro_samples.size(); ++o) {
        while (next < kept.size() && kept[next] <= o) ++next;
        if (sound[o] || kept.empty()) continue;
        const std::size_t i = gyro_samples[o];
        const bool has_before = next > 0;
        const bool has_after = next < kept.size();
        if (has_before && has_after) {
            const std::size_t a = kept[next - 1], b = kept[next];
            const double f = static_cast<double>(o - a) / static_cast<double>(b - a);
            // Across a gap inside the run, the run stands after the gap.
            offsets_ms_[i] = offsets_ms_[gyro_samples[b]];
            const double time_a = stamp(a) - offsets_ms_[gyro_samples[a]];
            const double time_b = stamp(b) - offsets_ms_[gyro_samples[b]];
            slot_stamps_ms_[i] = time_a + f * (time_b - time_a) + offsets_ms_[i];
        } else if (has_before) {
            const std::size_t a = kept[next - 1];
            slot_stamps_ms_[i] = stamp(a) + static_cast<double>(o - a) * period;
            offsets_ms_[i] = offsets_ms_[gyro_samples[a]];
        } else {
            const std::size_t b = kept[next];
            slot_stamps_ms_[i] = stamp(b) - static_cast<double>(b - o) * period;
            offsets_ms_[i] = offsets_ms_[gyro_samples[b]];
        }
    }

    // A sample without a gyroscope reading stands behind the gaps that the gyroscope sample
    // before it does.
    double behind = 0.0;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        if (has_gyro(i)) {
            behind = offsets_ms_[i];
        } else {
            offsets_ms_[i] = behind;
        }
    }

    if (!kept.empty()) {
        const std::size_t outside = kept.front() + (gyro_samples.size() - 1 - kept.back());
        covered_span_ms_ =
            stamp(kept.back()) - stamp(kept.front()) - bridged + static_cast<double>(outside) * period;
        // The first sample is the first gyroscope sample when it has a reading; without one,
        // and without a time of its own, the first sound one stands in for it.
        if (samples_.front().gyro && !sound[0]) first_time_ms_ = time_ms(0);
        if (!std::isfinite(first_time_ms_)) first_time_ms_ = time_ms(gyro_samples[kept.front()]);
    }
}

void SampleScreen::screen_readings(const std::vector<std::size_t>& gyro_samples, ReadsOptional reads) {
    for (const std::size_t i : gyro_samples) {
        const motilog::IMUData& s = samples_[i];
        const bool gyro_sound = plausible_gyro(*s.gyro);
        if (!gyro_sound || (reads.magn && s.magn && !finite3(*s.magn))) flags_[i] |= kBadReading;
        if (reads.accl && s.accl && !plausible_accel(*s.accl)) flags_[i] |= kBadAccel;
        if (!stamp_sound(i)) continue;
        if (gyro_sound) ++usable_;
        if (!reading_sound(i)) {
            if (bad_readings_++ == 0) bad_reading_ms_ = s.timestamp_ms;
        } else if (accel_dropped(i)) {
            if (dropped_accels_++ == 0) dropped_accel_ms_ = s.timestamp_ms;
        }
    }
    // Only a taken sample's accelerometer is left out of a step.
    for (const std::size_t i : gyro_samples) {
        if (!taken(i)) flags_[i] &= static_cast<std::uint8_t>(~kBadAccel);
    }
}

std::string SampleScreen::damage_text(std::size_t failed_steps, double failed_step_ms) const {
    std::vector<std::string> parts;
    if (bad_stamps_ > 0) {
        const std::string where = std::isnan(bad_stamp_after_ms_) ? std::string("at the start of the clip")
                                                                  : fmt::format("after {} ms", bad_stamp_after_ms_);
        parts.push_back(fmt::format("passed over {} whose time falls back, repeats or jumps out of line with its "
                                    "neighbours', the first {}",
                                    count_of(bad_stamps_, "sample", "samples"), where));
    }
    if (bad_readings_ > 0) {
        parts.push_back(fmt::format("passed over {} whose readings are not finite or beyond any sensor's range, the "
                                    "first at {} ms",
                                    count_of(bad_readings_, "sample", "samples"), bad_reading_ms_));
    }
    if (failed_steps > 0) {
        parts.push_back(fmt::format("passed over {} whose integration step is not finite, the first at {} ms",
                                    count_of(failed_steps, "sample", "samples"), failed_step_ms));
    }
    if (dropped_accels_ > 0) {
        parts.push_back(fmt::format("left {} beyond any sensor's range out of the correction, the first at {} ms",
                                    count_of(dropped_accels_, "accelerometer reading", "accelerometer readings"),
                                    dropped_accel_ms_));
    }
    if (gaps_ == 1 && gaps_taken_out_) {
        parts.push_back(fmt::format("the time stamps jumped by {} ms after {} ms, which the clip's duration leaves no "
                                    "time for, and the jump was taken out",
                                    first_gap_ms_, first_gap_after_ms_));
    } else if (gaps_ > 1 && gaps_taken_out_) {
        parts.push_back(fmt::format("the time stamps jumped {} times ({} ms in all, the first by {} ms after {} ms), "
                                    "which the clip's duration leaves no time for, and the jumps were taken out",
                                    gaps_, bridged_ms_, first_gap_ms_, first_gap_after_ms_));
    } else if (gaps_ == 1) {
        parts.push_back(fmt::format("held the orientation across a gap of {} ms in the time stamps after {} ms",
                                    first_gap_ms_, first_gap_after_ms_));
    } else if (gaps_ > 1) {
        parts.push_back(fmt::format("held the orientation across {} gaps in the time stamps ({} ms in all, the first "
                                    "of {} ms after {} ms)",
                                    gaps_, bridged_ms_, first_gap_ms_, first_gap_after_ms_));
    }
    if (parts.empty()) return {};
    std::string text = "Damaged motion data: ";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) text += "; ";
        text += parts[k];
    }
    return text + "; the orientation carries on from the neighbouring samples";
}

void SampleScreen::warn(std::size_t failed_steps, double failed_step_ms) const {
    if (clean_ && failed_steps == 0) return;
    const std::string text = damage_text(failed_steps, failed_step_ms);
    if (!text.empty()) VLOG_WARN(kLogTarget, "{}", text);
}

}  // namespace vantorix_core::imu_integration
