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

double distance(const motilog::Vector3d& a, const motilog::Vector3d& b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

double median_of(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The gyroscope samples whose accelerometer reading, within any sensor's range, is out of line
// with the neighbouring readings' (kAccelJumpMps2, kAccelSpreads) on its own, in order. Only
// readings that step by more than the bound from a neighbour, and the run of kNeighbours after
// such a step, are measured: a smooth recording costs one pass.
std::vector<std::size_t> accel_out_of_line(std::span<const motilog::IMUData> samples) {
    constexpr std::size_t kNeighbours = SampleScreen::kNeighbours;
    const auto in_range = [](const motilog::IMUData& s) { return s.gyro && s.accl && plausible_accel(*s.accl); };
    std::vector<std::size_t> out;
    const motilog::Vector3d* previous = nullptr;
    bool steps = false;
    for (const motilog::IMUData& s : samples) {
        if (!in_range(s)) continue;
        if (previous && distance(*previous, *s.accl) > kAccelJumpMps2) steps = true;
        previous = &*s.accl;
    }
    if (!steps) return out;
    std::vector<std::size_t> with;  // the gyroscope samples with a reading in range
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (in_range(samples[i])) with.push_back(i);
    }
    const auto reading = [&](std::size_t p) -> const motilog::Vector3d& { return *samples[with[p]].accl; };
    std::vector<double> axis[3], spread;
    std::size_t measure_until = 0;  // positions before it are measured
    for (std::size_t p = 0; p < with.size(); ++p) {
        const bool step_in = p > 0 && distance(reading(p - 1), reading(p)) > kAccelJumpMps2;
        const bool step_out = p + 1 < with.size() && distance(reading(p), reading(p + 1)) > kAccelJumpMps2;
        if (step_in) measure_until = std::max(measure_until, p + kNeighbours + 1);
        if (!step_in && !step_out && p >= measure_until) continue;
        const std::size_t from = p >= kNeighbours ? p - kNeighbours : 0;
        const std::size_t to = std::min(with.size(), p + kNeighbours + 1);
        // Too few neighbours tell nothing.
        if (to - from < kNeighbours / 2) continue;
        for (auto& values : axis) values.clear();
        for (std::size_t q = from; q < to; ++q) {
            if (q == p) continue;
            for (int k = 0; k < 3; ++k) axis[k].push_back(reading(q)[k]);
        }
        const motilog::Vector3d middle{median_of(axis[0]), median_of(axis[1]), median_of(axis[2])};
        spread.clear();
        for (std::size_t q = from; q < to; ++q) {
            if (q != p) spread.push_back(distance(reading(q), middle));
        }
        const double bound = std::max(kAccelJumpMps2, kAccelSpreads * median_of(spread));
        // Only a lone reading is out of line: beside readings that lie well within the bound on
        // either side. The edges of an impact rise and fall with it.
        const auto near = [&](std::size_t q) { return distance(reading(q), middle) <= bound / 2.0; };
        if (distance(reading(p), middle) > bound && (p == 0 || near(p - 1)) && (p + 1 == with.size() || near(p + 1))) {
            out.push_back(with[p]);
        }
    }
    return out;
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
    // within it of the shortest. The accelerometer's readings are measured against their
    // neighbours' only where one steps far from the one before.
    bool in_order = true;
    bool accel_steps = false;
    double previous = -std::numeric_limits<double>::infinity();
    const motilog::Vector3d* previous_accel = nullptr;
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
        if (reads.accl && s.accl) {
            if (previous_accel && distance(*previous_accel, *s.accl) > kAccelJumpMps2) accel_steps = true;
            previous_accel = &*s.accl;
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
    std::vector<std::size_t> accel_outliers;
    if (in_order) {
        bool gap = false;
        if (gyro_count < 2) {
            period_ms_ = 0.0;
        } else if (longest - shortest <= kGapPeriods * shortest) {
            period_ms_ = (last - first) / static_cast<double>(gyro_count - 1);
            // The samples lost in drops lengthen the mean step; the median is the samples' own.
            if (longest > kDropPeriods * period_ms_) period_ms_ = median_forward_step_ms(samples, true);
        } else {
            period_ms_ = median_forward_step_ms(samples, true);
        }
        if (period_ms_ > 0.0 && longest > kDropPeriods * period_ms_) {
            const motilog::IMUData* before = nullptr;
            for (const motilog::IMUData& s : samples) {
                if (!s.gyro) continue;
                if (before) {
                    const double step = s.timestamp_ms - before->timestamp_ms;
                    if (step - period_ms_ > kGapPeriods * period_ms_) {
                        gap = true;
                    } else if (step > kDropPeriods * period_ms_) {
                        ++drops_;
                    }
                }
                before = &s;
            }
        }
        if (accel_steps) accel_outliers = accel_out_of_line(samples);
        if (!gap && accel_outliers.empty()) {
            usable_ = gyro_count;
            covered_span_ms_ = gyro_count > 0 ? last - first : 0.0;
            // A first sample without a gyroscope reading and with no time of its own would
            // leave every step without one.
            if (!std::isfinite(first_time_ms_) && gyro_count > 0) first_time_ms_ = first;
            return;
        }
    } else {
        period_ms_ = median_forward_step_ms(samples, true);
        if (reads.accl) accel_outliers = accel_out_of_line(samples);
    }
    std::vector<std::size_t> gyro_samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].gyro) gyro_samples.push_back(i);
    }

    clean_ = false;
    drops_ = 0;
    flags_.assign(samples.size(), 0);
    offsets_ms_.assign(samples.size(), 0.0);
    stamps_ms_.assign(samples.size(), std::nan(""));
    pass_over_repeats(gyro_samples);
    screen_stamps(gyro_samples, duration_ms);
    screen_readings(gyro_samples, reads, accel_outliers);
    mark_reach(gyro_samples);
    clean_ = stamps_clean() && bad_readings_ == 0 && dropped_accels_ == 0;
}

// A sample whose stamp and readings are those of an earlier sample is that sample again: a
// block a logger sent twice, a buffer read twice. Such samples leave `gyro_samples`, so that
// the stamps are screened as if they had not come. Only a stamp that does not rise above all
// the stamps before it can repeat one, and the sample it repeats rose above all before it when
// it came: it is found among those, whose stamps are in order. A block sent again repeats
// samples that came one after the other, a sample sent twice the one right before it; a lone
// sample that only matches an earlier one (a stamp out of line where the readings do not
// change) is screened as its stamp says.
void SampleScreen::pass_over_repeats(std::vector<std::size_t>& gyro_samples) {
    const auto stamp = [&](std::size_t i) { return samples_[i].timestamp_ms; };
    const auto same = [&](const motilog::IMUData& a, const motilog::IMUData& b) {
        return a.gyro == b.gyro && a.accl == b.accl && a.magn == b.magn;
    };
    std::vector<std::size_t> rising;  // samples
    // Per gyroscope sample, the place in `rising` of the sample it repeats, kNone for none.
    std::vector<std::size_t> repeats(gyro_samples.size(), kNone);
    bool any = false;
    for (std::size_t o = 0; o < gyro_samples.size(); ++o) {
        const std::size_t i = gyro_samples[o];
        const double t = stamp(i);
        if (!std::isfinite(t)) continue;
        if (rising.empty() || t > stamp(rising.back())) {
            rising.push_back(i);
            continue;
        }
        const auto at = std::lower_bound(rising.begin(), rising.end(), t,
                                         [&](std::size_t r, double value) { return stamp(r) < value; });
        if (at != rising.end() && stamp(*at) == t && same(samples_[*at], samples_[i])) {
            repeats[o] = static_cast<std::size_t>(at - rising.begin());
            any = true;
        }
    }
    if (!any) return;
    std::size_t to = 0;
    for (std::size_t o = 0; o < gyro_samples.size();) {
        // A run of repeats of samples that came one after the other.
        std::size_t end = o;
        while (end < gyro_samples.size() && repeats[end] != kNone &&
               (end == o || repeats[end] == repeats[end - 1] + 1)) {
            ++end;
        }
        const bool sent_again =
            end - o >= 2 || (end == o + 1 && o > 0 && rising[repeats[o]] == gyro_samples[o - 1]);
        if (end == o) end = o + 1;
        for (std::size_t k = o; k < end; ++k) {
            const std::size_t i = gyro_samples[k];
            if (sent_again) {
                flags_[i] |= kRepeat | kBadStamp | kOutOfReach;
                if (repeats_++ == 0) repeat_after_ms_ = stamp(gyro_samples[o - 1]);
            } else {
                gyro_samples[to++] = i;
            }
        }
        o = end;
    }
    gyro_samples.resize(to);
}

// A clock set back: a fall of the stamps after which the samples go on at their rate, from a
// line of samples at the rate before it, by more than kFallPeriods. The kNeighbours stamps
// before it and up to four times as many after it (their medians against the sample line)
// measure it, so that a stamp out of line on its own, a few swapped, or a short run stamped
// early is not taken for one; with fewer than kNeighbours on either side it cannot be told,
// and the samples are screened as they stand. The samples from the fall on are moved forward
// by it, so that they go on from those before it at the rate.
void SampleScreen::rebase_falls(std::vector<double>& stamps) {
    const double period = period_ms_;
    if (!(period > 0.0) || stamps.size() < 2 * kNeighbours) return;
    const double tolerance = kGapPeriods * period;
    // How far the windows look for finite stamps, so that a run of stamps that are not finite
    // costs no more than its length.
    constexpr std::size_t kLook = 4 * kNeighbours;
    constexpr std::size_t kAfter = 4;  // times kNeighbours, the stamps after a fall it is measured by
    const auto in_line = [&](const std::vector<double>& offsets, double middle) {
        const auto near = std::count_if(offsets.begin(), offsets.end(),
                                        [&](double v) { return std::abs(v - middle) <= tolerance; });
        return 4 * static_cast<std::size_t>(near) >= 3 * offsets.size();
    };
    // The stamps from the fall on span their count at the rate: a clock that stopped, or one
    // that runs at another rate, does not go on from the fall.
    const auto at_rate = [&](std::size_t from, std::size_t to) {
        return std::abs(stamps[to] - stamps[from] - static_cast<double>(to - from) * period) <= tolerance / 2.0;
    };
    std::vector<double> before, after, ordered;
    double shift = 0.0;  // the falls so far
    double last = std::nan("");
    for (std::size_t o = 0; o < stamps.size(); ++o) {
        if (!std::isfinite(stamps[o])) continue;
        if (std::isfinite(last) && stamps[o] + shift < last) {
            // Against the sample line t = ordinal × period: those before are re-based already.
            before.clear();
            after.clear();
            for (std::size_t q = o; q-- > 0 && o - q <= kLook && before.size() < kNeighbours;) {
                if (std::isfinite(stamps[q])) before.push_back(stamps[q] - static_cast<double>(q) * period);
            }
            std::size_t after_last = o;
            for (std::size_t q = o; q < stamps.size() && q - o < kAfter * kLook && after.size() < kAfter * kNeighbours;
                 ++q) {
                if (!std::isfinite(stamps[q])) continue;
                after.push_back(stamps[q] + shift - static_cast<double>(q) * period);
                after_last = q;
            }
            if (before.size() == kNeighbours && after.size() >= kNeighbours) {
                ordered = before;
                const double line_before = median_of(ordered);
                ordered = after;
                const double line_after = median_of(ordered);
                const double fall = line_before - line_after;
                if (fall > kFallPeriods * period && in_line(before, line_before) && in_line(after, line_after) &&
                    at_rate(o, after_last)) {
                    if (falls_++ == 0) {
                        first_fall_after_ms_ = last;
                        first_fall_ms_ = fall;
                    }
                    fallen_ms_ += fall;
                    shift += fall;
                }
            }
        }
        stamps[o] += shift;
        last = stamps[o];
    }
}

void SampleScreen::screen_stamps(const std::vector<std::size_t>& gyro_samples, double duration_ms) {
    const double period = period_ms_;
    const double tolerance = kGapPeriods * period;
    std::vector<double> stamps(gyro_samples.size());  // by ordinal, re-based where the clock fell back
    for (std::size_t o = 0; o < gyro_samples.size(); ++o) stamps[o] = samples_[gyro_samples[o]].timestamp_ms;
    rebase_falls(stamps);
    const auto stamp = [&](std::size_t ordinal) { return stamps[ordinal]; };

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
            last_sound = stamps_ms_[gyro_samples[o]] = stamp(o);
            continue;
        }
        flags_[gyro_samples[o]] |= kBadStamp;
        if (bad_stamps_++ == 0) bad_stamp_after_ms_ = last_sound;
    }

    // Steps of the kept run longer than its samples account for. By more than the tolerance,
    // a jump; by more than kDropPeriods periods in all, samples lost in a short drop.
    struct Jump {
        std::size_t k;  // the kept sample after it
        double excess;  // ms beyond what its samples account for
        bool held = true;
    };
    std::vector<Jump> jumps;
    if (period > 0.0) {
        for (std::size_t k = 1; k < kept.size(); ++k) {
            const double step = stamp(kept[k]) - stamp(kept[k - 1]);
            const double excess = step - static_cast<double>(kept[k] - kept[k - 1]) * period;
            if (excess > tolerance) {
                jumps.push_back({.k = k, .excess = excess});
            } else if (excess > (kDropPeriods - 1.0) * period) {
                ++drops_;
            }
        }
    }
    // Which jumps lost samples that the rates on both sides bridge (bridged_loss, and no more
    // places in all than the clip has samples), and which are gaps the orientation is held
    // across. A bridged loss keeps its time, however long the log runs beside its video (phone
    // loggers start before the recording and stop after it); only the gaps may have taken no
    // time, where the clip's duration leaves none for them (a clock that jumped): their time is
    // then taken out of the keys too.
    double places = 0.0, held = 0.0;
    for (Jump& jump : jumps) {
        const double lost = jump.excess / period;
        if (bridged_loss(jump.excess, period) && places + lost <= static_cast<double>(gyro_samples.size())) {
            jump.held = false;
            places += lost;
            ++drops_;
        } else {
            held += jump.excess;
        }
    }
    const std::size_t outside = kept.empty() ? 0 : kept.front() + (gyro_samples.size() - 1 - kept.back());
    const double span =
        kept.empty() ? 0.0 : stamp(kept.back()) - stamp(kept.front()) + static_cast<double>(outside) * period;
    gaps_taken_out_ = gaps_take_no_time(samples_.size(), span - held, held, period, duration_ms);

    // The time of the gaps is taken out of the bridged axis of every sample after them.
    double bridged = 0.0;
    auto jump = jumps.begin();
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (jump != jumps.end() && jump->k == k) {
            if (jump->held) {
                if (gaps_++ == 0) {
                    first_gap_after_ms_ = stamp(kept[k - 1]);
                    first_gap_ms_ = jump->excess;
                }
                bridged += jump->excess;
                gap_starts_.push_back(gyro_samples[kept[k - 1]] + 1);
            }
            ++jump;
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
            stamps_ms_[i] = time_a + f * (time_b - time_a) + offsets_ms_[i];
        } else if (has_before) {
            const std::size_t a = kept[next - 1];
            stamps_ms_[i] = stamp(a) + static_cast<double>(o - a) * period;
            offsets_ms_[i] = offsets_ms_[gyro_samples[a]];
        } else {
            const std::size_t b = kept[next];
            stamps_ms_[i] = stamp(b) - static_cast<double>(b - o) * period;
            offsets_ms_[i] = offsets_ms_[gyro_samples[b]];
        }
    }

    // A sample without a gyroscope reading, or one sent again, stands behind the gaps that the
    // gyroscope sample before it does, and is re-based as that one is.
    double behind = 0.0, rebased = 0.0;
    for (std::size_t i = 0, o = 0; i < samples_.size(); ++i) {
        if (has_gyro(i) && !repeat(i)) {
            behind = offsets_ms_[i];
            const double own = samples_[i].timestamp_ms;
            if (std::isfinite(own)) rebased = stamp(o) - own;
            ++o;
        } else {
            offsets_ms_[i] = behind;
            stamps_ms_[i] = samples_[i].timestamp_ms + rebased;
        }
    }

    if (!kept.empty()) {
        covered_span_ms_ = span - bridged;
        // The first sample is the first gyroscope sample when it has a reading; without one,
        // and without a time of its own, the first sound one stands in for it.
        if (samples_.front().gyro && !sound[0]) first_time_ms_ = time_ms(0);
        if (!std::isfinite(first_time_ms_)) first_time_ms_ = time_ms(gyro_samples[kept.front()]);
    }
}

void SampleScreen::screen_readings(const std::vector<std::size_t>& gyro_samples, ReadsOptional reads,
                                   const std::vector<std::size_t>& accel_out_of_line) {
    for (const std::size_t i : accel_out_of_line) flags_[i] |= kBadAccel;
    for (const std::size_t i : gyro_samples) {
        const motilog::IMUData& s = samples_[i];
        const bool gyro_sound = plausible_gyro(*s.gyro);
        if (!gyro_sound || (reads.magn && s.magn && !finite3(*s.magn))) flags_[i] |= kBadReading;
        if (reads.accl && s.accl && !plausible_accel(*s.accl)) flags_[i] |= kBadAccel;
        if (!stamp_sound(i)) continue;
        if (gyro_sound) ++usable_;
        if (!reading_sound(i)) {
            if (bad_readings_++ == 0) bad_reading_ms_ = stamp_ms(i);
        } else if (accel_dropped(i)) {
            if (dropped_accels_++ == 0) dropped_accel_ms_ = stamp_ms(i);
        }
    }
}

// A sample passed over farther than the gap rule from any taken one (counted in samples) lies
// where the motion is not known. Where none is taken, there is nothing to measure from.
void SampleScreen::mark_reach(const std::vector<std::size_t>& gyro_samples) {
    if (usable_ == 0) return;
    const auto reach = static_cast<std::size_t>(kGapPeriods);
    std::size_t since = kNone;  // samples since the last taken one
    for (const std::size_t i : gyro_samples) {
        since = taken(i) ? 0 : (since == kNone ? kNone : since + 1);
        if (since > reach) flags_[i] |= kOutOfReach;
    }
    std::size_t until = kNone;  // samples until the next taken one
    for (auto it = gyro_samples.rbegin(); it != gyro_samples.rend(); ++it) {
        until = taken(*it) ? 0 : (until == kNone ? kNone : until + 1);
        if (until <= reach) flags_[*it] &= static_cast<std::uint8_t>(~kOutOfReach);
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
    if (repeats_ > 0) {
        parts.push_back(fmt::format("passed over {} sent again (the stamps and readings of samples before them), the "
                                    "first after {} ms",
                                    count_of(repeats_, "sample", "samples"), repeat_after_ms_));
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
        parts.push_back(fmt::format("left {} beyond any sensor's range or out of line with their neighbours' out of "
                                    "the correction, the first at {} ms",
                                    count_of(dropped_accels_, "accelerometer reading", "accelerometer readings"),
                                    dropped_accel_ms_));
    }
    if (falls_ == 1) {
        parts.push_back(fmt::format("the time stamps fell back by {} ms after {} ms, and the samples after the fall "
                                    "were re-based to go on at their rate",
                                    first_fall_ms_, first_fall_after_ms_));
    } else if (falls_ > 1) {
        parts.push_back(fmt::format("the time stamps fell back {} times ({} ms in all, the first by {} ms after {} ms), "
                                    "and the samples after each fall were re-based to go on at their rate",
                                    falls_, fallen_ms_, first_fall_ms_, first_fall_after_ms_));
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
