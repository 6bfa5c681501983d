/*
 * Turns the text form of the lens data into telemetry samples. read_samples loads the stream, cuts
 * it at blank lines and passes the blocks, parsed to JSON, to one Reader. The Reader adds a
 * record's tags to the open sample first and only then compares timecodes, so the record that
 * brings a new timecode is the last one in the sample it closes. Sensor clocks and calibrations
 * outlive the samples, and a calibration acts only on the raw records after it.
 */
#include "motilog/cooke/mod.hpp"

#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"
#include "motilog/util/unicode.hpp"
#include "motilog/util/yaml_json.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <string_view>

namespace motilog::cooke {
namespace {

using tags_impl::GroupedTags;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TimeVector3;
using Json = vbase::Json;

constexpr std::string_view kLogTarget = "motilog::cooke";
constexpr double kTicksPerSecond = 150000.0;
// The sensors' tick counter wraps at 16 bits; the recorder counts a wrap as 0xFFFF ticks.
constexpr std::int64_t kTickWrap = 0xFFFF;

// The values index kSensors, clocks_ and calibrations_, so the rows of kSensors must keep this
// order and kSensorCount must stay last.
enum Sensor : std::uint8_t { Accelerometer, Gyroscope, Magnetometer, kSensorCount };

struct SensorSpec {
    TagGroup group;
    const char* data;
    const char* unit_description;
    const char* unit;
    // Coefficients in one calibration row: 4 is three factors and an offset, 7 puts three factors
    // for the squares before the offset.
    std::size_t row_width;
};
const std::array<SensorSpec, kSensorCount> kSensors{{
    {TagGroup::Accelerometer, "Accelerometer data", "Accelerometer unit", "m/s²", 4},
    {TagGroup::Gyroscope, "Gyroscope data", "Gyroscope unit", "rad/s", 7},
    {TagGroup::Magnetometer, "Magnetometer data", "Magnetometer unit", "T", 4},
}};

std::optional<Sensor> raw_sensor(std::string_view type) {
    if (type == "rt.temporal.lens.accelerometer.raw") return Accelerometer;
    if (type == "rt.temporal.lens.gyro.raw") return Gyroscope;
    if (type == "rt.temporal.lens.magnetometer.raw") return Magnetometer;
    return std::nullopt;
}

std::optional<Sensor> calibration_sensor(std::string_view type) {
    if (type == "rt.header.lens.cal.accelerometer") return Accelerometer;
    if (type == "rt.header.lens.cal.gyro") return Gyroscope;
    if (type == "rt.header.lens.cal.magnetometer") return Magnetometer;
    return std::nullopt;
}

// A record type that is kept whole: the record's JSON itself becomes the value of one tag.
struct RecordTag {
    std::string_view type;
    TagGroup group;
    TagKey::Kind key;
    const char* description;
};
const std::array<RecordTag, 5> kRecordTags{{
    {"rt.header.lens.info", TagGroup::Lens, TagKey::Metadata, "Lens info"},
    {"rt.header.lens.shading", TagGroup::Lens, TagKey::Shading, "Lens shading"},
    {"rt.header.lens.distortion", TagGroup::Lens, TagKey::Distortion, "Lens distortion"},
    {"rt.header.recorder.info", TagGroup::Default, TagKey::Metadata, "Recorder info"},
    {"rt.temporal.lens.general", TagGroup::Lens, TagKey::Data, "Lens data"},
}};

// None for a floating-point value, and for an unsigned value above the int64 maximum, which the
// cast would turn negative.
std::optional<std::int64_t> signed_integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> number(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// Null both when `object` is no mapping and when the key is missing. The pointer reaches into
// `object` and must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A calibration row r gives output axis r from the raw axes.
Reading calibrate(const std::vector<std::vector<double>>& rows, const Reading& r) {
    const auto axis = [&](const std::vector<double>& c) {
        // The length picks the formula; read_calibration_rows pads each row to its full width, so
        // it is 4 or 7 here. With {2, 0, 0, 0.5} and x = 3 the axis gives 2 * 3 + 0.5 = 6.5.
        if (c.size() == 7)
            return c[0] * r.x + c[1] * r.y + c[2] * r.z + c[3] * r.x * r.x + c[4] * r.y * r.y + c[5] * r.z * r.z + c[6];
        return c[0] * r.x + c[1] * r.y + c[2] * r.z + c[3];
    };
    return {axis(rows[0]), axis(rows[1]), axis(rows[2])};
}

// One sensor's wrapping counter unrolled into a running count. Each kind has its own, since a
// `last` shared between kinds could show false wraps.
struct SensorClock {
    std::int64_t last = 0;
    std::int64_t accumulated = 0;
    std::int64_t before = 0;  // the accumulated count before the current record
};

class Reader {
public:
    Reader(const ParseOptions& options) : options_(options) {}

    // One record; false when it is not a record this reader knows.
    bool handle(const Json& record) {
        const Json* type_value = member(record, "RecordType");
        if (!type_value || !type_value->is_string()) return false;
        const std::string& type = type_value->get_ref<const std::string&>();
        const auto sensor = raw_sensor(type);
        const auto calibration = calibration_sensor(type);
        const auto tag = std::find_if(kRecordTags.begin(), kRecordTags.end(), [&](const RecordTag& t) { return t.type == type; });
        if (!sensor && !calibration && tag == kRecordTags.end()) return false;

        // The clock goes first: add_readings needs the span that ends at this record. It advances
        // even when the Datavals are unusable, so the next record's readings do not spread over
        // that time too.
        if (sensor) update_clock(*sensor, record);
        // A calibration record that cannot be read stores none, which drops an earlier calibration
        // of that sensor; its later readings then go out as recorded.
        if (tag != kRecordTags.end())
            add(util::parsed_tag(tag->group, tag->key, tag->description, record));
        else if (calibration)
            calibrations_[*calibration] = read_calibration_rows(record, kSensors[*calibration].row_width);
        else
            add_readings(*sensor, record);
        return true;
    }

    // Closes the current sample when the timecode changed since the previous record.
    void group(const std::optional<std::string>& timecode) {
        // A missing timecode counts as a value of its own: after "01:00:00:00" it closes the
        // sample too. Header records at the start, if they carry none, match the initial none and
        // stay open until the first record with a timecode.
        if (timecode == previous_timecode_) return;
        close();
        previous_timecode_ = timecode;
    }

    // The tags still open become the last sample.
    std::vector<TelemetrySample> finish() {
        // No empty sample is added when the last record closed its own. The samples are moved out,
        // so this must be the last call on a Reader.
        if (!current_.empty()) close();
        return std::move(samples_);
    }

private:
    void update_clock(Sensor sensor, const Json& record) {
        SensorClock& clock = clocks_[sensor];
        // Set before the early returns: a record without a usable Timestamp then has a span of 0,
        // and its readings all fall on the previous end time.
        clock.before = clock.accumulated;
        const Json* stamp = member(record, "Timestamp");
        if (!stamp) return;
        const auto now = signed_integer(*stamp);
        if (!now) return;
        // Wrapping arithmetic: a hostile file must not overflow the counters.
        auto sum = static_cast<std::uint64_t>(clock.accumulated) + static_cast<std::uint64_t>(*now) -
                   static_cast<std::uint64_t>(clock.last);
        // From 65000 to 500 the counter went back, so the step is 500 - 65000 + 65535 = 1035
        // ticks. The first record starts from last = 0, so its stamp is taken in full as the
        // count.
        if (*now < clock.last) sum += kTickWrap;
        clock.accumulated = static_cast<std::int64_t>(sum);
        clock.last = *now;
    }

    void add_readings(Sensor sensor, const Json& record) {
        auto values = read_datavals(record);
        if (!values) return;
        const SensorClock& clock = clocks_[sensor];
        const double t_end = static_cast<double>(clock.accumulated);
        // Converted before subtracting, since an int64 difference of two wrapped counters could
        // overflow.
        const double span = static_cast<double>(clock.accumulated) - static_cast<double>(clock.before);
        const double n = static_cast<double>(values->size());
        std::vector<TimeVector3<double>> readings;
        readings.reserve(values->size());
        // With before = 0, accumulated = 3000 and four values the ticks are 750, 1500, 2250 and
        // 3000, the last being 0.02 s. An empty list skips the loop, and with it the division by n
        // = 0.
        for (std::size_t i = 0; i < values->size(); ++i) {
            Reading r = (*values)[i];
            if (calibrations_[sensor]) r = calibrate(*calibrations_[sensor], r);
            // Evenly spread over the time since the kind's previous record, the last at its end.
            const double ticks = t_end - (n - 1.0 - static_cast<double>(i)) * span / n;
            readings.push_back({ticks / kTicksPerSecond, r.x, r.y, r.z});
        }
        const SensorSpec& spec = kSensors[sensor];
        add(util::parsed_tag(spec.group, TagKey::Data, spec.data, std::move(readings)));
        add(util::parsed_tag(spec.group, TagKey::Unit, spec.unit_description, std::string(spec.unit)));
        add(util::parsed_tag(spec.group, TagKey::Orientation, "IMU orientation", std::string("XYZ")));
    }

    void add(tags_impl::TagDescription tag) { tags_impl::add_tag(current_, std::move(tag), options_); }

    void close() {
        TelemetrySample sample;
        sample.tag_map = std::move(current_);
        sample.sample_index = samples_.size();
        samples_.push_back(std::move(sample));
        current_ = {};
    }

    // Held by reference: the caller's options must outlive the Reader.
    const ParseOptions& options_;
    std::array<SensorClock, kSensorCount> clocks_{};
    std::array<std::optional<std::vector<std::vector<double>>>, kSensorCount> calibrations_{};
    GroupedTags current_;
    std::optional<std::string> previous_timecode_;
    std::vector<TelemetrySample> samples_;
};

}  // namespace

std::optional<CookeInfo> detect_file(std::span<const std::uint8_t> buffer) {
    const auto holds = [&](std::string_view text) {
        return std::search(buffer.begin(), buffer.end(), text.begin(), text.end()) != buffer.end();
    };
    if (!holds("RecordType: rt.header.lens.info") && !holds("RecordType: rt.header.recorder.info")) return std::nullopt;
    return CookeInfo{std::string(kTextModel)};
}

std::optional<std::string> read_timecode(const vbase::Json& record) {
    const Json* timecode = member(record, "Timecode");
    if (!timecode || !timecode->is_object()) return std::nullopt;
    std::string text;
    // One missing or non-integer field makes the whole timecode none; 1, 2, 3, 4 gives
    // "01:02:03:04".
    for (const char* field : {"hh", "mm", "ss", "ff"}) {
        const Json* v = member(*timecode, field);
        if (!v) return std::nullopt;
        const auto n = signed_integer(*v);
        if (!n) return std::nullopt;
        if (!text.empty()) text += ':';
        text += fmt::format("{:02}", *n);
    }
    return text;
}

std::optional<std::vector<Reading>> read_datavals(const vbase::Json& record) {
    const Json* values = member(record, "Datavals");
    if (!values || !(values->is_array() || values->is_object())) return std::nullopt;
    const auto one = [](const Json& v) -> std::optional<Reading> {
        const Json* x = member(v, "X");
        const Json* y = member(v, "Y");
        const Json* z = member(v, "Z");
        if (!x || !y || !z) return std::nullopt;
        const auto nx = number(*x), ny = number(*y), nz = number(*z);
        if (!nx || !ny || !nz) return std::nullopt;
        return Reading{*nx, *ny, *nz};
    };
    std::vector<Reading> out;
    if (values->is_object()) {
        const auto r = one(*values);
        if (!r) return std::nullopt;
        out.push_back(*r);
        return out;
    }
    out.reserve(values->size());
    for (const Json& v : *values) {
        const auto r = one(v);
        // One bad entry rejects the entire list: times are spread by count, so dropping a reading
        // would shift the others. An empty list is accepted.
        if (!r) return std::nullopt;
        out.push_back(*r);
    }
    return out;
}

std::optional<std::vector<std::vector<double>>> read_calibration_rows(const vbase::Json& record, std::size_t width) {
    std::vector<std::vector<double>> rows;
    for (const char* name : {"Row_1", "Row_2", "Row_3"}) {
        const Json* row = member(record, name);
        // A row longer than its width is as unusable as one holding a non-number.
        if (!row || !row->is_array() || row->size() > width) return std::nullopt;
        // Starting from zeros pads a short row at its end: {1, 0, 0} at width 4 gets an offset of
        // 0. Position decides the meaning, so a fourth number at width 7 is the x² factor, not the
        // offset.
        std::vector<double> coefficients(width, 0.0);
        for (std::size_t i = 0; i < row->size(); ++i) {
            const auto v = number((*row)[i]);
            if (!v) return std::nullopt;
            coefficients[i] = *v;
        }
        rows.push_back(std::move(coefficients));
    }
    return rows;
}

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const CancelFlag& cancel,
                                                    const ParseOptions& options) {
    std::vector<std::uint8_t> bytes;
    VTRY_VOID(stream.read_to_end(bytes));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (util::find_invalid_utf8(text))
        return vbase::err(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8", {}});

    Reader reader(options);
    std::size_t begin = 0;
    while (begin <= text.size()) {
        // After the last blank line find gives npos and the block runs to the end of the text.
        // `begin` then lies past the size, which ends the loop before substr could throw.
        const std::size_t end = std::min(text.find("\n\n", begin), text.size());
        const std::string_view block = text.substr(begin, end - begin);
        begin = end + 2;
        if (util::trim_white_space(block).empty()) continue;
        // Cancelling is no error: the samples read so far are returned.
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        auto record = util::yaml_to_json(block);
        if (!record) {
            VLOG_ERROR(kLogTarget, "Failed to parse YAML: {}", record.error());
            break;
        }
        if (!reader.handle(*record)) {
            VLOG_WARN(kLogTarget, "Unknown record: {}", record->dump());
            // Passes over group, so an unknown record's timecode neither closes the sample nor is
            // remembered.
            continue;
        }
        reader.group(read_timecode(*record));
    }
    return reader.finish();
}

}  // namespace motilog::cooke
