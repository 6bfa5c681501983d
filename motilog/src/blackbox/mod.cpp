/*
 * Recognises black-box logs by marker text, hands them to the binary or CSV reader, and holds the
 * column handling both readers share. A reader first gives its header names to classify_field,
 * which returns the series and, for each name, where its values go. Rows then pass through
 * append_sample value by value in column order, so component 0 must come before the components
 * that complete it. take_back removes the newest row when a later one shows it to be off the line.
 * Last, add_series_tags moves the finished series into the tags.
 */
#include "motilog/blackbox/mod.hpp"

#include "motilog/blackbox/binary.hpp"
#include "motilog/blackbox/csv.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"
#include "vbase/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace motilog::blackbox {

namespace {

using namespace tags_impl;

// The view carries its length, so zero bytes in binary data do not end the search.
bool contains(std::span<const std::uint8_t> buffer, std::string_view needle) {
    const auto* begin = reinterpret_cast<const char*>(buffer.data());
    return std::string_view(begin, buffer.size()).find(needle) != std::string_view::npos;
}

template <typename T>
TagDescription make_tag(TagGroup group, TagKey key, std::string description, T value,
                        std::string (*format)(const T&)) {
    return TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description),
                          LazyValue<T>::from_parsed(std::move(value), format)};
}

// The value kind of a bracketed field's base.
SeriesTag::Values values_for_base(std::string_view base) {
    // The component count is fixed here by name: eight, two, four, or three for any other base.
    // append_sample drops a component beyond it, such as motor[8].
    if (base == "motor" || base == "debug") return std::vector<TimeArray8<double>>{};
    if (base == "GPS_home" || base == "GPS_coord") return std::vector<TimeArray2<double>>{};
    if (base == "setpoint" || base == "rcCommand" || base == "rcCommands") return std::vector<TimeArray4<double>>{};
    return std::vector<TimeVector3<double>>{};
}

// Worked out once per series, so that append_sample need not compare groups for each value.
SeriesTag::Sensor sensor_of(const TagGroup& group) {
    if (group == TagGroup::Gyroscope) return SeriesTag::Sensor::Gyroscope;
    if (group == TagGroup::Accelerometer) return SeriesTag::Sensor::Accelerometer;
    return SeriesTag::Sensor::Other;
}

std::pair<TagGroup, TagKey> place_of(const std::string& name) {
    if (name == "gyroADC") return {TagGroup::Gyroscope, TagKey::Data};
    if (name == "accSmooth") return {TagGroup::Accelerometer, TagKey::Data};
    return {TagGroup::custom(name), TagKey::custom(name)};
}

}  // namespace

std::optional<BlackBoxInfo> detect_file(std::span<const std::uint8_t> buffer) {
    // 18 bytes is the length of the shortest markers below, so a smaller buffer cannot match.
    if (buffer.size() < 18) return std::nullopt;
    // Tested before the CSV header, so a buffer holding both markers counts as binary.
    if (contains(buffer, "H Product:Blackbox"))
        return BlackBoxInfo{util::find_between(buffer, "H Firmware revision:", '\n', 0), false};
    if (contains(buffer, "\"loopIteration\",\"time\"") || contains(buffer, "loopIteration,time"))
        return BlackBoxInfo{util::find_between(buffer, "\"Firmware revision\",\"", '"', 0), true};
    return std::nullopt;
}

IoResult<std::vector<TelemetrySample>> read_samples(bool is_csv, SeekableStream& stream,
                                                    std::shared_ptr<std::atomic<bool>> cancel,
                                                    tags_impl::ParseOptions options, std::string_view file) {
    if (is_csv) {
        // Stands in for a null `cancel`, since the CSV reader takes a reference; static, so it
        // outlives the call.
        static const std::atomic<bool> never(false);
        return csv::read_samples(stream, cancel ? *cancel : never, options, file);
    }
    return binary::read_samples(stream, options, file);
}

IoResult<std::vector<TelemetrySample>> read_for_probe(BlackBoxInfo& info, const ReadInput& in) {
    return read_samples(info.is_csv, in.stream, in.cancel, in.options, in.path);
}

// Moves the members out, which leaves the series spent. The visit makes the tag's value type
// follow the list type chosen in classify_field.
TagDescription SeriesTag::into_description() && {
    return std::visit(
        [&](auto& list) {
            using List = std::decay_t<decltype(list)>;
            return make_tag<List>(std::move(group), std::move(key), std::move(description), std::move(list),
                                  format_as_debug<List>);
        },
        values);
}

// Column i of the result belongs to names[i]. "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]"
// give two series and four columns, the last three pointing at series 1 with components 0, 1 and
// 2.
ColumnSet classify_field(std::span<const std::string> names) {
    ColumnSet out;
    out.columns.reserve(names.size());
    for (const auto& name : names) {
        const auto bracket = name.find('[');
        // A '[' without a digit after it leaves the name a scalar.
        const bool indexed = bracket != std::string::npos && bracket + 1 < name.size() &&
                             name[bracket + 1] >= '0' && name[bracket + 1] <= '9';
        if (!indexed) {
            auto [group, key] = place_of(name);
            out.series.push_back(SeriesTag{std::move(group), std::move(key), name,
                                           std::vector<TimeScalar<std::int64_t>>{}});
            // Taken from the stored series because the local `group` has already been moved from.
            out.series.back().sensor = sensor_of(out.series.back().group);
            out.columns.push_back(FieldColumn{out.series.size() - 1, 0});
            continue;
        }
        const std::string base = name.substr(0, bracket);
        // One digit is read, so a component lies between 0 and 9.
        const auto component = static_cast<unsigned>(name[bracket + 1] - '0');
        // Component 0 opens a series, and later components join the newest series whatever their
        // base name. The header therefore has to list a field's components together, starting at
        // 0.
        if (component == 0) {
            auto [group, key] = place_of(base);
            out.series.push_back(SeriesTag{std::move(group), std::move(key), base, values_for_base(base)});
            out.series.back().sensor = sensor_of(out.series.back().group);
        }
        // A non-zero component ahead of any series gets kNoSeries, which the readers check before
        // they index the series.
        out.columns.push_back(
            FieldColumn{out.series.empty() ? FieldColumn::kNoSeries : out.series.size() - 1, component});
    }
    return out;
}

void append_sample(SeriesTag& series, double time, double value, unsigned component, bool imu_only,
                   std::string_view file) {
    const bool gyro = series.sensor == SeriesTag::Sensor::Gyroscope;
    const bool accel = series.sensor == SeriesTag::Sensor::Accelerometer;
    const auto reject = [&] {
        // Losing component 0 means this row has no element. Closing the row keeps its other
        // components from overwriting the element of the row before: after a gyro x of 4000, y and
        // z are dropped too. A rejected y or z alone stays 0.0 in its element.
        if (component == 0) series.row_open = false;
    };
    if (gyro && std::fabs(value) > 3600.0) {
        VLOG_WARN(kLogTarget, "{}: Rejecting gyro {}", util::file_label(file), value);
        return reject();
    }
    if (accel && std::fabs(value) > 100000.0) {
        VLOG_WARN(kLogTarget, "{}: Rejecting accl {}", util::file_label(file), value);
        return reject();
    }
    // Comes after the limits and before any append, so with `imu_only` the other series stay
    // empty.
    if (imu_only && !gyro && !accel) return;
    std::visit(vbase::Overloaded{
                   [&](std::vector<TimeScalar<std::int64_t>>& list) {
                       // A scalar has no row to complete, so neither the component nor row_open
                       // matters here.
                       list.push_back({time, vbase::to_i64(value)});
                   },
                   [&](std::vector<TimeVector3<double>>& list) {
                       if (component == 0) {
                           list.push_back({time, value, 0.0, 0.0});
                           series.row_open = true;
                       } else if (series.row_open && !list.empty()) {
                           if (component == 1) list.back().y = value;
                           if (component == 2) list.back().z = value;
                       }
                   },
                   [&](auto& list) {
                       using Element = typename std::decay_t<decltype(list)>::value_type;
                       // Serves the two-, four- and eight-component lists. Components that never
                       // arrive keep the zero they are initialised with.
                       if (component == 0) {
                           Element element{time, {}};
                           element.v[0] = value;
                           list.push_back(element);
                           series.row_open = true;
                       } else if (series.row_open && !list.empty() && component < list.back().v.size()) {
                           list.back().v[component] = value;
                       }
                   },
               },
               series.values);
}

// Removes at most one element per series, and only where the time matches exactly: a series that
// rejected the row, or was skipped for `imu_only`, keeps its earlier element. The exact comparison
// works for the binary reader because it passes the very double it appended with.
void take_back(ColumnSet& columns, double time) {
    for (auto& series : columns.series)
        std::visit(
            [&](auto& list) {
                if (!list.empty() && list.back().t == time) list.pop_back();
            },
            series.values);
}

void add_fixed_tags(GroupedTags& tags, vbase::Json metadata, double gyro_scale, double accel_scale,
                    const ParseOptions& options) {
    add_tag(tags, make_tag<Json>(TagGroup::Default, TagKey::Metadata, "Extra metadata", std::move(metadata),
                                 format_as_debug<Json>),
            options);
    add_tag(tags, make_tag<double>(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale", gyro_scale,
                                   format_as_debug<double>),
            options);
    add_tag(tags, make_tag<double>(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", accel_scale,
                                   format_as_debug<double>),
            options);
    add_tag(tags, make_tag<std::string>(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", "g",
                                        format_text_itself),
            options);
}

void add_series_tags(GroupedTags& tags, ColumnSet columns, const ParseOptions& options) {
    // The column indices have no use once the series are moved out. Tags are added in header
    // order.
    columns.columns.clear();
    for (auto& series : columns.series) add_tag(tags, std::move(series).into_description(), options);
}

}  // namespace motilog::blackbox
