#include "vantorix_core/gyro_source/gyro_source.hpp"

#include "vantorix_core/gyro_source/imu_filters.hpp"
#include "vantorix_core/gyro_source/recorded_time_pvt.hpp"
#include "vantorix_core/imu_integration/mod.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace vantorix_core {
namespace gyro_source {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::gyro_source";

// A file of n entries over [first, last] lasts (n + 1) / n times that span.
double span_duration(std::size_t n, double first, double last) {
    const double count = static_cast<double>(n);
    return (count + 1.0) / std::max(count, 1.0) * (last - first);
}

double rate_from_span(std::size_t n, double first_ms, double last_ms) {
    const double seconds = span_duration(n, first_ms, last_ms) / 1000.0;
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return 0.0;
    const double rate = static_cast<double>(n) / seconds;
    return std::isfinite(rate) ? rate : 0.0;
}

void check_duration(double measured, double& duration_ms) {
    if (std::abs(measured - duration_ms) > 0.01) {
        VLOG_WARN(kLogTarget, "IMU duration {} is different than video duration ({})", measured, duration_ms);
        if (measured > 0.0) duration_ms = measured;
    }
}

// The duration of `count` entries whose time stamps are damaged, from the span they account
// for with each gap counted as one period (`covered_ms`) and the gaps' time beyond that:
// without that time where the clip's duration leaves none for the gaps (a clock that jumped;
// the integration's warning names the jump), else with it (samples dropped or a recording
// cut, whose later stamps are the true times). One that agrees with the clip's duration
// (within the gap tolerance) leaves it as it is, without a word: samples passed over at either
// end, or keyed far out of line, move the span they account for by a period or two.
void check_damaged_duration(std::size_t count, double covered_ms, double gaps_ms, double period_ms, bool taken_out,
                            double& duration_ms) {
    const double n = static_cast<double>(count);
    const double without = (n + 1.0) / n * covered_ms;
    if (taken_out && without > 0.0) {
        duration_ms = without;
        return;
    }
    const double measured = without + gaps_ms;
    const double tolerance = std::max(imu_integration::gap_tolerance_ms(period_ms), 0.01);
    if (std::abs(measured - duration_ms) <= tolerance) return;
    check_duration(measured, duration_ms);
}

// A clean file's sample duration is the span rule's; one with damaged stamps goes by the
// time its screen accounts for.
void check_sample_duration(const std::vector<motilog::IMUData>& samples,
                           const imu_integration::SampleScreen& screen, double& duration_ms) {
    if (screen.stamps_clean()) {
        check_duration(span_duration(samples.size(), samples.front().timestamp_ms, samples.back().timestamp_ms),
                       duration_ms);
        return;
    }
    check_damaged_duration(samples.size(), screen.covered_span_ms(), screen.bridged_ms(), screen.period_ms(),
                           screen.gaps_taken_out(), duration_ms);
}

// The camera's recorded orientations by the same rule.
void check_recorded_duration(const detail::ScreenedRecord& record, double& duration_ms) {
    if (record.map.empty()) return;
    if (record.keys_clean) {
        check_duration(span_duration(record.map.size(), static_cast<double>(record.map.begin()->first) / 1000.0,
                                     static_cast<double>(record.map.rbegin()->first) / 1000.0),
                       duration_ms);
        return;
    }
    check_damaged_duration(record.count, record.covered_ms, record.gaps_ms, record.period_ms, record.gaps_taken_out,
                           duration_ms);
}

// Motion data whose time stamps span more than any recording lasts: `span_ms` of `count` of
// them (NaN or infinite counts too).
bool spans_past_any_recording(double span_ms, std::size_t count, const char* what) {
    if (span_ms <= imu_integration::kMaxMotionSpanMs) return false;
    VLOG_ERROR(kLogTarget, "No usable motion data: the time stamps of the {} {} span {} ms, more than any recording lasts",
               count, what, span_ms);
    return true;
}

bool set_rotation(std::optional<std::array<double, 3>>& angles, std::optional<vbase::Mat3>& matrix, double a,
                  double b, double c) {
    // A NaN counts as 0 here, like a zero angle.
    const auto is_zero = [](double v) { return v == 0.0 || std::isnan(v); };
    if (is_zero(a) && is_zero(b) && is_zero(c)) {
        angles.reset();
        matrix.reset();
        return false;
    }
    angles = std::array<double, 3>{a, b, c};
    matrix = imu_transforms::rotation_from_angles(a, b, c);
    return true;
}

// Runs a filter over every gyroscope and accelerometer axis, forward and then backward, each
// pass with six fresh copies of `fresh`. A filter's state advances only on samples that
// carry its vector; magnetometer vectors are not filtered. A vector beyond any sensor's range
// (NaN and infinity among them) passes unfiltered and leaves the filters as they were: the
// integrators pass such a sample over, and its value must not ring through its neighbours
// or leave the filter NaN for the rest of the clip.
template <typename Filter, typename Run>
void filter_forward_backward(std::vector<motilog::IMUData>& samples, const Filter& fresh, Run run) {
    const auto pass = [&](auto begin, auto end) {
        std::array<Filter, 3> gyro{fresh, fresh, fresh};
        std::array<Filter, 3> accl{fresh, fresh, fresh};
        for (auto it = begin; it != end; ++it) {
            if (it->gyro && imu_integration::plausible_gyro(*it->gyro)) {
                for (int i = 0; i < 3; ++i) (*it->gyro)[i] = run(gyro[i], (*it->gyro)[i]);
            }
            if (it->accl && imu_integration::plausible_accel(*it->accl)) {
                for (int i = 0; i < 3; ++i) (*it->accl)[i] = run(accl[i], (*it->accl)[i]);
            }
        }
    };
    pass(samples.begin(), samples.end());
    pass(samples.rbegin(), samples.rend());
}

}  // namespace


}  // namespace gyro_source

double TelemetryFileMetadata::imu_sample_rate() const {
    using gyro_source::rate_from_span;
    if (raw_imu.size() > 2) return rate_from_span(raw_imu.size(), raw_imu.front().timestamp_ms, raw_imu.back().timestamp_ms);
    if (quaternions.size() >= 3) {
        return rate_from_span(quaternions.size(), static_cast<double>(quaternions.begin()->first) / 1000.0,
                              static_cast<double>(quaternions.rbegin()->first) / 1000.0);
    }
    return 0.0;
}

double TelemetryFileMetadata::motion_duration_ms() const {
    using gyro_source::span_duration;
    const auto positive = [](double d) { return d > 0.0 && std::isfinite(d) ? d : 0.0; };
    if (!raw_imu.empty()) {
        const double d = positive(span_duration(raw_imu.size(), raw_imu.front().timestamp_ms, raw_imu.back().timestamp_ms));
        if (d > 0.0) return d;
    }
    if (quaternions.empty()) return 0.0;
    return positive(span_duration(quaternions.size(), static_cast<double>(quaternions.begin()->first) / 1000.0,
                                  static_cast<double>(quaternions.rbegin()->first) / 1000.0));
}

namespace gyro_source {

void GyroSource::clear() {
    quaternions.clear();
    smoothed_quaternions.clear();
    filtered_imu.clear();
    imu_transforms.imu_rotation.reset();
    imu_transforms.acc_rotation.reset();
    lpf = 0.0;
    mf = 0;
    file_metadata = new_shared_file_metadata();
    offsets.clear();
    offsets_by_video_time.clear();
}

bool GyroSource::load_from_telemetry(TelemetryFileMetadata metadata) {
    // NaN and infinity would pass a plain "≤ 0" test and poison every rate derived from it.
    if (!(duration_ms > 0.0) || !std::isfinite(duration_ms)) {
        VLOG_ERROR(kLogTarget, "Invalid duration_ms {}", duration_ms);
        return false;
    }
    clear();
    imu_transforms.imu_orientation = metadata.imu_orientation;
    file_metadata = new_shared_file_metadata(std::move(metadata));

    bool has_raw = false;
    {
        const auto meta = file_metadata->read();
        has_raw = !meta->raw_imu.empty();
        if (!meta->quaternions.empty()) {
            detail::ScreenedRecord record =
                detail::screen_recorded(meta->quaternions, duration_ms, "recorded orientations");
            // Beside samples, the integration that follows screens the record again and says
            // what it left out.
            if (!has_raw && !record.damage.empty()) VLOG_WARN(kLogTarget, "{}", record.damage);
            if (spans_past_any_recording(record.covered_ms, record.count, "recorded orientations")) return false;
            // A record of which nothing is left does not stand in for the samples.
            if (!record.map.empty()) integration_method = kIntegrationNone;
            check_recorded_duration(record, duration_ms);
            quaternions = std::move(record.map);
        }
        if (has_raw) {
            const imu_integration::SampleScreen screen(meta->raw_imu, {}, duration_ms);
            // Samples of which none has a time and a gyroscope reading to integrate, and no
            // recorded orientation beside them, are no motion at all: the clip would render
            // as if held still, and its stabilisation is no success.
            if (screen.usable() == 0 && quaternions.empty()) {
                VLOG_ERROR(kLogTarget,
                           "No usable motion data: none of the {} motion samples has a finite time in line with the "
                           "others and a gyroscope reading within any sensor's range (±{} °/s)",
                           meta->raw_imu.size(), imu_integration::kMaxGyroRateDps);
                return false;
            }
            if (spans_past_any_recording(screen.covered_span_ms(), meta->raw_imu.size(), "motion samples")) {
                quaternions.clear();
                return false;
            }
            check_sample_duration(meta->raw_imu, screen, duration_ms);
        } else if (!meta->quaternions.empty() && quaternions.empty()) {
            VLOG_ERROR(kLogTarget,
                       "No usable motion data: none of the {} recorded orientations is a rotation keyed in line with "
                       "the others",
                       meta->quaternions.size());
            return false;
        }
    }
    if (has_raw) {
        apply_transforms();
    } else if (quaternions.empty()) {
        integrate();
    }
    return true;
}

bool GyroSource::set_imu_rotation(imu_transforms::ImuTransforms& transforms, double a, double b, double c) {
    return set_rotation(transforms.imu_rotation_angles, transforms.imu_rotation, a, b, c);
}

bool GyroSource::set_acc_rotation(imu_transforms::ImuTransforms& transforms, double a, double b, double c) {
    return set_rotation(transforms.acc_rotation_angles, transforms.acc_rotation, a, b, c);
}

void GyroSource::apply_transforms() {
    {
        const auto meta = file_metadata->read();
        const auto& raw = meta->raw_imu;
        const auto& t = imu_transforms;
        const bool bias_active =
            t.gyro_bias && std::any_of(t.gyro_bias->begin(), t.gyro_bias->end(), [](double v) { return v != 0.0 && !std::isnan(v); });
        const bool active = imu_transforms::remaps_axes(t) || t.imu_rotation || t.acc_rotation || bias_active ||
                            lpf > 0.0 || mf > 0;
        if (!active) {
            filtered_imu.clear();
        } else {
            filtered_imu = raw;
            std::optional<motilog::AxisOrientation> axes;
            if (imu_transforms::remaps_axes(t)) axes = motilog::parse_axis_orientation(*t.imu_orientation);
            for (auto& sample : filtered_imu) {
                if (sample.gyro) imu_transforms::apply(t, axes, *sample.gyro, false);
                if (sample.accl) imu_transforms::apply(t, axes, *sample.accl, true);
                if (sample.magn) imu_transforms::apply(t, axes, *sample.magn, false);
            }
            const bool filterable = !raw.empty() && duration_ms > 0.0;
            if (lpf > 0.0 && filterable) {
                const double rate = static_cast<double>(raw.size()) / (duration_ms / 1000.0);
                const auto coefficients = imu_filters::low_pass_coefficients(lpf / (2.0 * rate));
                if (!coefficients) {
                    VLOG_ERROR(kLogTarget, "Filter error {}", imu_filters::filter_error_name(coefficients.error()));
                } else {
                    filter_forward_backward(filtered_imu, imu_filters::LowPassSection(*coefficients),
                                            [](imu_filters::LowPassSection& f, double x) { return f.run(x); });
                }
            }
            if (mf > 0 && filterable) {
                // The window comes from a project file: an axis never sees more values than
                // there are samples, so a longer window would never fill and gives the same
                // output.
                const std::size_t window = std::min(static_cast<std::size_t>(mf), raw.size());
                filter_forward_backward(filtered_imu, imu_filters::RunningMedian(window),
                                        [](imu_filters::RunningMedian& f, double x) { return f.push(x); });
            }
        }
    }
    integrate();
}

}  // namespace gyro_source
}  // namespace vantorix_core
