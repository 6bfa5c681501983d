#include "motilog/util/imu_samples.hpp"

#include "motilog/axis_orientation.hpp"
#include "motilog/sony/imu_orientation.hpp"
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace motilog::util {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagTable;
using tags_impl::TagValueKind;

namespace {

constexpr std::string_view kLogTarget = "motilog::util";
constexpr double kStandardGravity = 9.80665;  // m/s² per g
constexpr std::uint32_t kGpmfTick = 0x5449434B;  // "TICK" read as a big-endian number

enum Sensor : std::size_t { kGyro = 0, kAccl = 1, kMagn = 2, kSensorCount = 3 };

std::optional<Sensor> sensor_of(const TagGroup& group) {
    switch (group.kind()) {
        case TagGroup::Gyroscope: return kGyro;
        case TagGroup::Accelerometer: return kAccl;
        case TagGroup::Magnetometer: return kMagn;
        default: return std::nullopt;
    }
}

const std::array<TagGroup, kSensorCount> kSensorGroups = {TagGroup::Gyroscope, TagGroup::Accelerometer,
                                                          TagGroup::Magnetometer};
constexpr std::array<std::string_view, kSensorCount> kSensorNames = {"gyroscope", "accelerometer", "magnetometer"};

// Raw units per physical unit. A scale of 0 or one that is not finite would turn every
// reading into infinity, NaN or 0: it counts as no scale.
double scale_of(const TagTable& table) {
    double scale = 1.0;
    if (const double* v = table.get_f64(TagKey::Scale))
        scale = *v;
    else if (const float* v = table.get_f32(TagKey::Scale))
        scale = *v;
    else if (const std::int16_t* v = table.get_i16(TagKey::Scale))
        scale = *v;
    return std::isfinite(scale) && scale != 0.0 ? scale : 1.0;
}

double unit_factor_of(const TagTable& table) {
    const std::string* unit = table.get_string(TagKey::Unit);
    if (unit && *unit == "g") return kStandardGravity;
    if (unit && *unit == "rad/s") return vbase::kRadToDeg;
    return 1.0;
}

std::string orientation_of(const TagTable& table) {
    const std::string* text = table.get_string(TagKey::Orientation);
    return text && text->size() == 3 ? *text : std::string("XYZ");
}

// Between the readings at `lower_us` and `upper_us`, linearly.
Vector3d interpolated(std::int64_t lower_us, const Vector3d& lower, std::int64_t upper_us, const Vector3d& upper,
                      std::int64_t at_us) {
    // In 128 bits: two keys from either end of the 64-bit range lie more than 2^63 apart.
    const auto span = static_cast<__int128>(upper_us) - lower_us;
    const auto offset = static_cast<__int128>(at_us) - lower_us;
    const double fraction = static_cast<double>(offset) / static_cast<double>(span);
    Vector3d out{};
    for (std::size_t i = 0; i < 3; ++i) out[i] = upper[i] * fraction + lower[i] * (1.0 - fraction);
    return out;
}

const std::vector<tags_impl::TimeVector3<double>>* timed_readings(const TagTable& table) {
    const auto found = table.find(TagKey::Data);
    if (found == table.end()) return nullptr;
    const auto* lazy = found->second.value.get_if<TagValueKind::Vec_TimeVector3_f64>();
    return lazy ? &tags_impl::lazy_value_get(*lazy) : nullptr;
}

struct Reading {
    std::int64_t key;  // microseconds
    Vector3d value;
};

// `readings` ascending by key, one per key, the last met of each: the map they would fill,
// read in order. A stable sort only where they are not in order already.
void settle(std::vector<Reading>& readings) {
    const auto by_key = [](const Reading& a, const Reading& b) { return a.key < b.key; };
    if (!std::is_sorted(readings.begin(), readings.end(), by_key))
        std::stable_sort(readings.begin(), readings.end(), by_key);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < readings.size(); ++i)
        if (i + 1 == readings.size() || readings[i + 1].key != readings[i].key) readings[kept++] = readings[i];
    readings.resize(kept);
}

// The same for the gyroscope's entries and their keys, moved together. Out of order, they
// are put in order through a permutation followed in place, cycle by cycle, so that the
// entries are never held twice.
void settle_gyroscope(std::vector<IMUData>& entries, std::vector<std::int64_t>& keys) {
    if (!std::is_sorted(keys.begin(), keys.end())) {
        std::vector<std::size_t> order(keys.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        // Position i takes the entry at order[i]; a followed position points at itself.
        for (std::size_t start = 0; start < order.size(); ++start) {
            if (order[start] == start) continue;
            IMUData entry = std::move(entries[start]);
            const std::int64_t key = keys[start];
            std::size_t at = start;
            while (order[at] != start) {
                const std::size_t from = order[at];
                entries[at] = std::move(entries[from]);
                keys[at] = keys[from];
                order[at] = at;
                at = from;
            }
            entries[at] = std::move(entry);
            keys[at] = key;
            order[at] = at;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + 1 < keys.size() && keys[i + 1] == keys[i]) continue;
        entries[kept] = std::move(entries[i]);
        keys[kept++] = keys[i];
    }
    entries.resize(kept);
    keys.resize(kept);
    // Many readings of one time would leave most of the reservation unused for the record's life.
    if (entries.size() < entries.capacity() / 2) entries.shrink_to_fit();
}

// The reading at `at_us`, as `value_at_timestamp` gives it, from readings settled as above;
// `next` is the first reading at or after the time of the call before, the times ascending.
std::optional<Vector3d> reading_at(const std::vector<Reading>& readings, std::int64_t at_us, std::size_t& next) {
    while (next < readings.size() && readings[next].key < at_us) ++next;
    if (next < readings.size() && readings[next].key == at_us) return readings[next].value;
    if (next == 0 || next == readings.size()) return std::nullopt;
    const Reading& lower = readings[next - 1];
    const Reading& upper = readings[next];
    return interpolated(lower.key, lower.value, upper.key, upper.value, at_us);
}

// How far a GoPro payload's readings, counted from the first payload at the rate the stamps
// give, may start or end from the payload's times in the sample table, or from its own stamp,
// and still agree with them: a frame or so at 24 frames per second and up, more by what two
// clocks 100 ppm apart drift over the recording.
constexpr double kTableAgreementMs = 50.0;
constexpr double kClockDrift = 1e-4;
// How far the stamps' clock may run from the table's and still be the camera's clock drifting:
// well beyond any crystal's, far short of stamps in other units.
constexpr double kStampClockDrift = 0.01;

// A packet's time stamp in microseconds: its TimestampUs, else its TimestampMs, else a GPMF
// tick (milliseconds).
std::optional<std::uint64_t> packet_stamp_us(const TagTable& table) {
    const auto u64_of = [&](TagKey key) -> const std::uint64_t* {
        const auto entry = table.find(key);
        if (entry == table.end()) return nullptr;
        const auto* lazy = entry->second.value.get_if<TagValueKind::u64>();
        return lazy ? &tags_impl::lazy_value_get(*lazy) : nullptr;
    };
    if (const auto* us = u64_of(TagKey::TimestampUs)) return *us;
    if (const auto* ms = u64_of(TagKey::TimestampMs)) return *ms * 1000;
    if (const auto* tick = table.get_u32(TagKey::unknown(kGpmfTick))) return std::uint64_t{*tick} * 1000;
    return std::nullopt;
}

// A GoPro payload's readings of `sensor`, which carry no time of their own, and its stamp.
struct UntimedReadings {
    std::size_t count = 0;
    std::optional<std::uint64_t> stamp_us;
};

UntimedReadings untimed_readings(const TelemetrySample& sample, Sensor sensor) {
    if (!sample.tag_map) return {};
    const auto group = sample.tag_map->find(kSensorGroups[sensor]);
    if (group == sample.tag_map->end()) return {};
    const auto* readings = group->second.get_vec_vector3_i16(TagKey::Data);
    if (!readings || readings->empty()) return {};
    return {readings->size(), packet_stamp_us(group->second)};
}

// Where a payload's readings of one sensor lie: from `start_ms`, `step_ms` apart.
struct PayloadTimes {
    double start_ms = 0.0;
    double step_ms = 0.0;
};

struct TrackTiming {
    bool by_table = false;                         // each payload's readings over its own span in the table
    std::array<double, kSensorCount> origin_ms{};  // else where each sensor's count starts
    // Per sensor, when its count does not hold: each payload's readings from its own stamp, or
    // from the table for one whose stamp lies off the line; in the order of the payloads.
    std::array<std::vector<PayloadTimes>, kSensorCount> payloads;
};

// One payload of a sensor, with its times in the sample table and its stamp in milliseconds.
struct Payload {
    const TelemetrySample* sample;
    std::size_t count;
    double stamp_ms;
};

double median(std::vector<double> values) {
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// The readings of a GoPro sensor whose payloads are all stamped, on the line of their stamps:
// at the rate the stamps give, from where each payload's stamp puts it, the stamps' clock set
// on the table's where the payloads start. The first payload may start late or early (an IMU
// started after or before its video): the payloads after it set the clock, their drift from
// the table taken out, unless the first agrees with them to the microsecond. Where the stamps
// step off the line of the payloads before them (recordings joined, a part cut out, while the
// table runs on), the line ends: each run of payloads on one line is set on the table where
// it starts (noted). Counted from the first payload where that count keeps to every stamp, as
// a clip whose stamps agree with its table always was. A payload whose stamp lies off the line
// of its neighbours' is placed by the table (noted). None when the stamps form no line to go
// by: too few payloads next to each other, or a clock that runs far from the table's (stamps
// in other units).
std::optional<TrackTiming> stamped_timing(std::span<const Payload> payloads, Sensor s, double period,
                                          TrackTiming timing, ImuReadingFaults& noted) {
    const auto next_to = [&](std::size_t k) {
        return payloads[k + 1].sample->sample_index == payloads[k].sample->sample_index + 1;
    };
    const auto table_ms = [&](std::size_t k) { return payloads[k].sample->timestamp_ms; };
    std::vector<double> periods, rates;
    for (std::size_t k = 0; k + 1 < payloads.size(); ++k) {
        if (!next_to(k)) continue;  // a payload between them is lost
        const Payload& a = payloads[k];
        const Payload& b = payloads[k + 1];
        periods.push_back((b.stamp_ms - a.stamp_ms) / static_cast<double>(a.count));
        if (table_ms(k + 1) > table_ms(k)) rates.push_back((b.stamp_ms - a.stamp_ms) / (table_ms(k + 1) - table_ms(k)));
    }
    if (periods.empty() || rates.empty()) return std::nullopt;
    const double line_period = median(periods);
    const double rate = median(rates);  // of the stamps' clock to the table's
    if (!(std::fabs(rate - 1.0) <= kStampClockDrift) || !(line_period > 0.0)) return std::nullopt;

    const auto agree = [](double a, double b) { return std::fabs(a - b) <= kTableAgreementMs; };
    // How far the stamp of the payload after payload k lies from where k's count puts it.
    const auto step_ms = [&](std::size_t k) {
        const double end = payloads[k].stamp_ms + static_cast<double>(payloads[k].count) * line_period;
        return payloads[k + 1].stamp_ms - end;
    };

    // Off the line: the stamp disagrees with where each neighbour next to it puts the payload.
    std::vector<bool> off(payloads.size(), false);
    bool any_off = false;
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        bool judged = false, on = false;
        if (k > 0 && next_to(k - 1)) {
            judged = true;
            on = on || agree(step_ms(k - 1), 0.0);
        }
        if (k + 1 < payloads.size() && next_to(k)) {
            judged = true;
            on = on || agree(step_ms(k), 0.0);
        }
        off[k] = judged && !on;
        any_off = any_off || off[k];
    }

    // Where payload j's stamp steps off the line of payload k's, the last on it before j. Next
    // to each other, by k's count. With payloads between them (lost, or off the line), by the
    // table at the stamps' rate, but only where j's readings would reach back over k's or lie
    // ahead of the table: the table may hold samples that are no telemetry between them.
    const auto step_between = [&](std::size_t k, std::size_t j) -> std::optional<double> {
        if (j == k + 1 && next_to(k)) {
            const double by = step_ms(k);
            return agree(by, 0.0) ? std::nullopt : std::optional(by);
        }
        const double end = payloads[k].stamp_ms + static_cast<double>(payloads[k].count) * line_period;
        const double by = payloads[j].stamp_ms - (payloads[k].stamp_ms + rate * (table_ms(j) - table_ms(k)));
        if (payloads[j].stamp_ms < end - kTableAgreementMs || by > kTableAgreementMs) return by;
        return std::nullopt;
    };

    // The runs of payloads on one line, and where each sets the stamps' clock on the table's:
    // table time less stamp at its first payload, their drift to it taken out, or at the
    // median of its first three where the first disagrees with it (with two, at the second).
    constexpr std::size_t kClockPayloads = 3;
    constexpr double kSameStampMs = 0.001;  // stamps are whole microseconds
    std::vector<double> offset(payloads.size(), 0.0);
    std::size_t runs = 0;
    std::optional<std::size_t> previous;  // the last payload on the line
    for (std::size_t f = 0; f < payloads.size(); ++f) {
        if (f > 0) offset[f] = offset[f - 1];
        if (off[f]) continue;
        const std::optional<double> step = previous ? step_between(*previous, f) : std::nullopt;
        if (previous && !step) {
            previous = f;
            continue;
        }
        if (step) {
            if (!noted.first_step)
                noted.first_step = ImuReadingFaults::Step{kSensorNames[s], payloads[f].sample->sample_index, *step};
            if (noted.first_step->sensor == kSensorNames[s]) ++noted.steps;
        }
        ++runs;
        std::vector<double> first;  // of the run
        std::size_t last = f;
        for (std::size_t j = f; j < payloads.size() && first.size() < kClockPayloads; ++j) {
            if (off[j]) continue;
            if (j != f && step_between(last, j)) break;  // the next run
            first.push_back(table_ms(j) - payloads[j].stamp_ms + (rate - 1.0) * (table_ms(j) - table_ms(f)));
            last = j;
        }
        const double line = first.size() == 2 ? first[1] : median(first);
        offset[f] = std::fabs(first[0] - line) <= kSameStampMs ? first[0] : line;
        previous = f;
    }
    const auto at = [&](std::size_t k) { return payloads[k].stamp_ms + offset[k]; };

    bool count_holds = !any_off && runs == 1;
    std::uint64_t counted = 0;
    for (std::size_t k = 0; k < payloads.size() && count_holds; ++k) {
        count_holds = agree(at(0) + static_cast<double>(counted) * period, at(k));
        counted += payloads[k].count;
    }
    if (count_holds) {
        timing.origin_ms[s] = at(0);
        return timing;
    }

    std::vector<PayloadTimes>& times = timing.payloads[s];
    times.reserve(payloads.size());
    std::optional<double> line_offset;  // of the last payload on the line: its start less its table start
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        const TelemetrySample& sample = *payloads[k].sample;
        if (!off[k]) {
            times.push_back({at(k), line_period});
            line_offset = at(k) - sample.timestamp_ms;
            continue;
        }
        // The table's span, set on the line where the payloads before it (else after it) lie.
        if (!line_offset)
            for (std::size_t j = k + 1; j < payloads.size() && !line_offset; ++j)
                if (!off[j]) line_offset = at(j) - payloads[j].sample->timestamp_ms;
        const double start = sample.timestamp_ms + line_offset.value_or(0.0);
        times.push_back({start, sample.duration_ms / static_cast<double>(payloads[k].count)});
        if (!noted.timed_by_table)
            noted.timed_by_table = ImuReadingFaults::Strayed{kSensorNames[s], sample.sample_index, false, at(k), start, true};
    }
    return timing;
}

// The readings of a GoPro track are placed on the line of their payloads' stamps (above). A
// sensor whose payloads are not all stamped, or whose stamps form no line, is counted at
// `duration` apart from the table's start of the first payload that holds some, as long as
// that count starts and ends every payload within a frame or so of its times in the table.
// One bad stamp or a payload that cannot be read would otherwise move every reading: then the
// table's times stand. A table that puts every payload on one instant (sample deltas of 0)
// has no times to hold the count to.
TrackTiming gopro_track_timing(std::span<const TelemetrySample> samples,
                               const std::array<std::optional<double>, kSensorCount>& duration,
                               ImuReadingFaults& noted) {
    TrackTiming timing;
    std::optional<double> lowest, highest;
    for (const auto& sample : samples) {
        if (!std::isfinite(sample.timestamp_ms)) continue;
        if (untimed_readings(sample, kGyro).count + untimed_readings(sample, kAccl).count +
                untimed_readings(sample, kMagn).count ==
            0)
            continue;
        lowest = lowest ? std::min(*lowest, sample.timestamp_ms) : sample.timestamp_ms;
        highest = highest ? std::max(*highest, sample.timestamp_ms) : sample.timestamp_ms;
    }
    if (!lowest || !(*highest > *lowest)) return timing;

    for (std::size_t s = 0; s < kSensorCount; ++s) {
        if (!duration[s]) continue;
        std::vector<Payload> stamped;
        bool all_stamped = true;
        for (const auto& sample : samples) {
            const UntimedReadings readings = untimed_readings(sample, static_cast<Sensor>(s));
            if (readings.count == 0) continue;
            all_stamped = all_stamped && readings.stamp_us && std::isfinite(sample.timestamp_ms);
            if (!all_stamped) break;
            stamped.push_back({&sample, readings.count, static_cast<double>(*readings.stamp_us) / 1000.0});
        }
        if (all_stamped) {
            if (auto on_stamps = stamped_timing(stamped, static_cast<Sensor>(s), *duration[s], timing, noted)) {
                timing = std::move(*on_stamps);
                continue;
            }
        }

        const double period = *duration[s];
        std::optional<double> origin;
        std::uint64_t counted = 0;
        const TelemetrySample* previous = nullptr;
        for (const auto& sample : samples) {
            const std::size_t n = untimed_readings(sample, static_cast<Sensor>(s)).count;
            if (n == 0) continue;
            if (!origin) origin = sample.timestamp_ms;
            const double at = *origin + static_cast<double>(counted) * period;
            const auto strays = [&](const TelemetrySample& payload, bool at_end) {
                const double table = payload.timestamp_ms + (at_end ? payload.duration_ms : 0.0);
                if (std::fabs(at - table) <= kTableAgreementMs + kClockDrift * std::fabs(table - *origin)) return false;
                noted.timed_by_table = ImuReadingFaults::Strayed{kSensorNames[s], payload.sample_index, at_end, at, table};
                return true;
            };
            if (strays(sample, false) || (previous && strays(*previous, true))) {
                timing.by_table = true;
                timing.payloads = {};
                return timing;
            }
            counted += n;
            previous = &sample;
        }
        timing.origin_ms[s] = origin.value_or(0.0);
    }
    return timing;
}

std::string debug_optional(const std::optional<double>& value) {
    if (!value) return "None";
    return "Some(" + tags_impl::debug_text(*value) + ")";
}

}  // namespace

bool has_accurate_timestamps(const CameraType& camera_type) {
    switch (camera_type.kind()) {
        case CameraType::GoPro: return std::get<GoProInfo>(camera_type.info()).has_accurate_timestamps;
        case CameraType::Sony:
        case CameraType::Dji:
        case CameraType::Insta360:
        case CameraType::Freefly:
            return true;
        case CameraType::Blackmagic:
            return std::get<BlackmagicInfo>(camera_type.info()).model != "Micro Studio Camera 4K G2";
        default:
            return false;
    }
}

std::string imu_orientation_for_camera(const CameraType& camera_type, std::string orientation) {
    switch (camera_type.kind()) {
        case CameraType::Sony: return sony::convert_imu_orientation(std::move(orientation));
        case CameraType::BlackBox: return "ZYx";
        default: return orientation;
    }
}

std::optional<double> sample_period_from_timestamps(std::span<const TelemetrySample> samples, const TagGroup& group) {
    double total_ms = 0.0;
    for (const auto& sample : samples) total_ms += sample.duration_ms;

    std::optional<std::uint64_t> first_us, last_us;
    std::uint64_t count = 0, last_length = 0;
    for (const auto& sample : samples) {
        if (!sample.tag_map || sample.tag_map->empty()) continue;
        const auto found = sample.tag_map->find(group);
        if (found == sample.tag_map->end()) continue;
        const TagTable& table = found->second;

        const std::optional<std::uint64_t> stamp_us = packet_stamp_us(table);
        if (stamp_us) {
            last_us = stamp_us;
            if (!first_us) first_us = stamp_us;
        }

        if (const auto* readings = table.get_vec_vector3_i16(TagKey::Data)) {
            last_length = readings->size();
            count += last_length;
        } else if (const auto* quaternions = table.get_vec_quaternion_i16(TagKey::Data)) {
            last_length = quaternions->size();
            count += last_length;
        }
    }
    if (first_us && count > 0 && *last_us > *first_us) {
        const std::uint64_t readings_before_last = count > last_length ? count - last_length : 0;
        return static_cast<double>(*last_us - *first_us) /
               static_cast<double>(std::max<std::uint64_t>(readings_before_last, 1)) / 1000.0;
    }
    if (count > 0) return total_ms / static_cast<double>(count);
    return std::nullopt;
}

std::optional<Vector3d> value_at_timestamp(const std::map<std::int64_t, Vector3d>& readings, std::int64_t at_us) {
    if (readings.empty()) return std::nullopt;
    const auto upper = readings.upper_bound(at_us);
    if (upper != readings.begin()) {
        const auto exact = std::prev(upper);
        if (exact->first == at_us) return exact->second;
    }
    if (upper == readings.end() || upper == readings.begin()) return std::nullopt;
    const auto lower = std::prev(upper);
    return interpolated(lower->first, lower->second, upper->first, upper->second, at_us);
}

IoResult<std::vector<IMUData>> normalise_imu_samples(const TelemetryInput& input,
                                                     std::optional<std::string> orientation,
                                                     ImuReadingFaults* faults) {
    ImuReadingFaults unused;
    ImuReadingFaults& noted = faults ? *faults : unused;
    const bool accurate = has_accurate_timestamps(input.camera_type);
    if (!input.samples) return std::vector<IMUData>{};
    const std::span<const TelemetrySample> samples(*input.samples);

    // Milliseconds between two consecutive readings of each sensor.
    std::array<std::optional<double>, kSensorCount> duration;
    if (camera_type_name(input.camera_type) == "GoPro") {
        for (std::size_t s = 0; s < kSensorCount; ++s) duration[s] = sample_period_from_timestamps(samples, kSensorGroups[s]);
    } else {
        double total_ms = 0.0;
        std::array<std::uint64_t, kSensorCount> count{};
        for (const auto& sample : samples) {
            total_ms += sample.duration_ms;
            if (!sample.tag_map) continue;
            for (std::size_t s = 0; s < kSensorCount; ++s) {
                const auto group = sample.tag_map->find(kSensorGroups[s]);
                if (group == sample.tag_map->end()) continue;
                if (const auto* readings = group->second.get_vec_vector3_i16(TagKey::Data)) count[s] += readings->size();
            }
        }
        for (std::size_t s = 0; s < kSensorCount; ++s)
            if (count[s] > 0) duration[s] = total_ms / static_cast<double>(count[s]);
    }
    VLOG_DEBUG(kLogTarget, "Reading duration: ({}, {}, {})", debug_optional(duration[kGyro]),
               debug_optional(duration[kAccl]), debug_optional(duration[kMagn]));

    // Nearly equal durations are one rate measured twice; both compare against the
    // gyroscope's own value.
    if (duration[kGyro]) {
        const double g0 = *duration[kGyro];
        if (duration[kAccl] && std::fabs(g0 - *duration[kAccl]) < 0.1)
            duration[kGyro] = duration[kAccl] = vbase::nan_max(g0, *duration[kAccl]);
        if (duration[kMagn] && std::fabs(g0 - *duration[kMagn]) < 0.1)
            duration[kGyro] = duration[kMagn] = vbase::nan_max(g0, *duration[kMagn]);
    }

    // The readings of each sensor in the order met, counted first so that each list is
    // reserved once: an hour of readings is the largest thing the load holds. The
    // gyroscope's become the result's entries directly, their keys beside them.
    std::array<std::size_t, kSensorCount> expected{};
    for (const auto& sample : samples) {
        if (!sample.tag_map) continue;
        for (const auto& [group, table] : *sample.tag_map) {
            const auto sensor = sensor_of(group);
            if (!sensor) continue;
            if (const auto* readings = table.get_vec_vector3_i16(TagKey::Data))
                expected[*sensor] += readings->size();
            else if (const auto* timed = timed_readings(table))
                expected[*sensor] += timed->size();
        }
    }
    std::vector<IMUData> out;
    std::vector<std::int64_t> gyro_keys;
    std::array<std::vector<Reading>, kSensorCount> others;  // accelerometer and magnetometer
    out.reserve(expected[kGyro]);
    gyro_keys.reserve(expected[kGyro]);
    others[kAccl].reserve(expected[kAccl]);
    others[kMagn].reserve(expected[kMagn]);

    // A GoPro movie's readings are placed by its sample table; a raw GPMF stream has none.
    TrackTiming track;
    if (input.camera_type.kind() == CameraType::GoPro && !std::get<GoProInfo>(input.camera_type.info()).is_raw_gpmf)
        track = gopro_track_timing(samples, duration, noted);
    std::array<double, kSensorCount> clock_ms = track.origin_ms;
    std::array<std::size_t, kSensorCount> payload{};  // of each sensor, among those with readings
    std::optional<double> rebase_ms;

    for (const auto& sample : samples) {
        if (!sample.tag_map) continue;
        for (const auto& [group, table] : *sample.tag_map) {
            const auto sensor = sensor_of(group);
            if (!sensor) continue;
            const double scale = scale_of(table);
            const double unit = unit_factor_of(table);
            std::string axes = imu_orientation_for_camera(input.camera_type, orientation_of(table));
            if (orientation) axes = *orientation;
            // Once per tag: an invalid text is reported once, not for each of its readings.
            const std::optional<AxisOrientation> mapping = parse_axis_orientation(axes);

            const auto store = [&](std::int64_t key, double x, double y, double z) {
                const Vector3d scaled{x / scale * unit, y / scale * unit, z / scale * unit};
                const Vector3d value = mapping ? mapping->apply(scaled) : scaled;
                if (*sensor == kGyro) {
                    out.push_back(IMUData{.timestamp_ms = static_cast<double>(key) / 1000.0, .gyro = value, .accl = {}, .magn = {}});
                    gyro_keys.push_back(key);
                } else {
                    others[*sensor].push_back(Reading{key, value});
                }
            };

            if (const auto* readings = table.get_vec_vector3_i16(TagKey::Data)) {
                if (*sensor == kGyro) noted.gyro_readings += readings->size();
                PayloadTimes own{sample.timestamp_ms, sample.duration_ms / static_cast<double>(readings->size())};
                const auto& placed = track.payloads[*sensor];
                const bool by_payload = track.by_table || !placed.empty();
                if (!readings->empty() && payload[*sensor] < placed.size()) own = placed[payload[*sensor]++];
                for (std::size_t i = 0; i < readings->size(); ++i) {
                    const auto& r = (*readings)[i];
                    const double time_ms =
                        by_payload ? own.start_ms + static_cast<double>(i) * own.step_ms : clock_ms[*sensor];
                    // A duration that is no number would give every later reading the time 0.
                    if (std::isfinite(time_ms))
                        store(vbase::ms_to_key_rounded(time_ms), r.x, r.y, r.z);
                    else
                        ++noted.non_finite_times;
                    clock_ms[*sensor] += duration[*sensor].value_or(0.0);
                }
            } else if (const auto* timed = timed_readings(table)) {
                if (*sensor == kGyro) noted.gyro_readings += timed->size();
                std::optional<double> latest;  // of this list, in seconds
                std::uint64_t position = 0;
                for (const auto& r : *timed) {
                    ++position;
                    double time_ms = r.t * 1000.0;
                    // Left out before the rebase: a first time that is no number would make
                    // every time after it none either.
                    if (!std::isfinite(time_ms)) {
                        ++noted.non_finite_times;
                        continue;
                    }
                    if (latest && r.t < *latest) {
                        if (noted.falling_times++ == 0)
                            noted.first_falling = ImuReadingFaults::Falling{kSensorNames[*sensor], position, r.t, *latest};
                        continue;
                    }
                    latest = r.t;
                    if (!accurate) {
                        if (!rebase_ms) rebase_ms = time_ms;
                        time_ms -= *rebase_ms;
                    }
                    store(vbase::ms_to_key_rounded(time_ms), r.x, r.y, r.z);
                }
            }
        }
    }

    // One entry per gyroscope time, ascending, the last reading of a time winning; the other
    // sensors' readings likewise, then taken at the gyroscope's times in one pass.
    const std::size_t stored = out.size();
    settle_gyroscope(out, gyro_keys);
    noted.merged_gyro += stored - out.size();
    for (const std::size_t s : {std::size_t{kAccl}, std::size_t{kMagn}}) {
        settle(others[s]);
        std::size_t next = 0;  // the first reading at or after the entry's time
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto& value = s == kAccl ? out[i].accl : out[i].magn;
            value = reading_at(others[s], gyro_keys[i], next);
        }
    }
    return out;
}

}  // namespace motilog::util
