/*
 * Turns CSV rows of sensor readings into one telemetry sample for the whole recording. Fields are
 * looked up by header name and gathered in a FrameState, which holds the time origin, the last
 * time and a list per sensor; the tags are then built from those lists. Rows must be read before
 * tags are made, because making the tags moves the lists out of the state. The final sample needs
 * only the two times that stay behind.
 */
#include "motilog/phone_apps/csv_frame.hpp"

#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/util/numbers.hpp"

#include <utility>

namespace motilog::phone_apps {

using namespace tags_impl;

std::optional<std::string_view> RowLookup::find(const util::CsvRecord& record, std::string_view name) const {
    const std::size_t n = std::min(header_.size(), record.size());
    // Runs from the back so that the later of two equal names is met first. With the header
    // Time,X,X a record of three fields gives field 2 for X, a record of two fields gives field 1.
    // An empty record makes n zero and the loop never starts.
    for (std::size_t i = n; i-- > 0;)
        if (header_[i] == name) return record[i];
    return std::nullopt;
}

IoResult<void> read_frame_rows(util::CsvReader& reader, const RowLookup& lookup, const FrameParams& params,
                               FrameState& state) {
    for (;;) {
        auto next = reader.next();
        if (!next) return vbase::err(next.error().to_io_error());
        const util::CsvRecord* record = *next;
        if (!record) return {};
        // A missing column or a text that is no number counts as 0.0, which cannot become the
        // origin.
        const double time = util::parse_f64(lookup.find(*record, params.time_column).value_or("0.0")).value_or(0.0);
        // Has to run before t is computed, since the first non-zero time sets the origin used
        // there. With a scale of 0.001, times 5000 and 5020 give t = 0 and 0.02.
        state.take_time(time);
        const double t = (time - state.origin) * params.time_scale;
        for (const SensorColumns& sensor : params.sensors) {
            const auto value = [&](std::string_view column) -> std::optional<double> {
                const auto field = lookup.find(*record, column);
                return field ? util::parse_f64(*field) : std::nullopt;
            };
            const auto x = value(sensor.x);
            const auto y = value(sensor.y);
            const auto z = value(sensor.z);
            // A reading needs all three axes; an absent or unreadable field drops this sensor for
            // this row only, so the lists can differ in length.
            if (x && y && z) state.list(sensor.sensor).push_back({t, *x, *y, *z});
        }
    }
}

IoResult<void> read_frame(ByteSource& source, const util::CsvSettings& settings, const FrameParams& params,
                          FrameState& state) {
    util::CsvReader reader(source, settings);
    auto header = reader.header();
    if (!header) return vbase::err(header.error().to_io_error());
    const RowLookup lookup(std::move(header).value());
    return read_frame_rows(reader, lookup, params, state);
}

namespace {

struct SensorTexts {
    TagGroup group;
    const char* data;
    const char* unit_description;
    const char* unit;
};

SensorTexts texts_of(Sensor sensor) {
    switch (sensor) {
        case Sensor::Accelerometer:
            return {TagGroup::Accelerometer, "Accelerometer data", "Accelerometer unit", "m/s\u00b2"};
        case Sensor::Gyroscope: return {TagGroup::Gyroscope, "Gyroscope data", "Gyroscope unit", "rad/s"};
        case Sensor::Magnetometer: break;
    }
    // The magnetometer's texts stand after the switch so that every path returns a value.
    return {TagGroup::Magnetometer, "Magnetometer data", "Magnetometer unit", "\u03bcT"};
}

TagDescription text_tag(TagGroup group, TagKey key, std::string description, std::string value) {
    return TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description),
                          LazyValue<std::string>::from_parsed(std::move(value), format_text_itself)};
}

}  // namespace

void add_sensor_tag(GroupedTags& tags, TagItem item, Readings readings, const ParseOptions& options) {
    SensorTexts texts = texts_of(item.sensor);
    switch (item.what) {
        case TagItem::What::Data:
            add_tag(tags,
                    TagDescription{std::move(texts.group), TagKey::Data, std::nullopt, texts.data,
                                   LazyValue<Readings>::from_parsed(std::move(readings), format_as_debug<Readings>)},
                    options);
            return;
        case TagItem::What::Unit:
            add_tag(tags, text_tag(std::move(texts.group), TagKey::Unit, texts.unit_description, texts.unit), options);
            return;
        case TagItem::What::Orientation:
            add_tag(tags, text_tag(std::move(texts.group), TagKey::Orientation, "IMU orientation", "XYZ"), options);
            return;
    }
}

GroupedTags frame_tags(std::span<const TagItem> items, FrameState& state, const ParseOptions& options) {
    GroupedTags tags;
    // A Data item moves the sensor's list out of the state, so an item list should name each
    // sensor's data once; a second one would find no readings.
    for (const TagItem& item : items)
        add_sensor_tag(tags, item, item.what == TagItem::What::Data ? std::move(state.list(item.sensor)) : Readings{},
                       options);
    return tags;
}

std::vector<TelemetrySample> frame_result(GroupedTags tags, const FrameState& state) {
    std::vector<TelemetrySample> out(1);
    out[0].tag_map = std::move(tags);
    out[0].timestamp_ms = state.origin;
    out[0].duration_ms = state.last_time - state.origin;
    return out;
}

IoResult<std::vector<TelemetrySample>> read_csv_recording(ByteSource& source, const util::CsvSettings& settings,
                                                          const FrameParams& params, std::span<const TagItem> items,
                                                          const ParseOptions& options) {
    FrameState state;
    VTRY_VOID(read_frame(source, settings, params, state));
    return frame_result(frame_tags(items, state, options), state);
}

}  // namespace motilog::phone_apps
