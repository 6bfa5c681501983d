#include "motilog/blackbox/csv.hpp"

#include "motilog/util/csv.hpp"
#include "motilog/util/numbers.hpp"

#include <limits>
#include <map>

namespace motilog::blackbox::csv {

namespace {

using namespace tags_impl;

// The header value `name` taken out of `pairs` as a number; 1 when it is absent or not a
// number.
double take_scale(std::map<std::string, std::string>& pairs, const std::string& name) {
    const auto found = pairs.find(name);
    if (found == pairs.end()) return 1.0;
    const double value = util::parse_f64(found->second).value_or(1.0);
    pairs.erase(found);
    return value;
}

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const std::atomic<bool>& cancel,
                                                    const ParseOptions& options, std::string_view file) {
    util::CsvReader records(stream, util::csv_presets::kBlackboxExport);
    std::map<std::string, std::string> pairs;
    std::optional<ColumnSet> columns;
    std::vector<double> values;  // of one row, in field order
    util::LeftOutRows left_out;
    util::RowTimeLine times;
    while (!cancel.load(std::memory_order_relaxed)) {
        auto next = records.next();
        if (!next) return vbase::err(next.error().to_io_error());
        const util::CsvRecord* record = *next;
        if (!record) break;
        const util::CsvRecord& fields = *record;
        if (fields.size() == 2) {
            pairs[std::string(fields[0])] = std::string(fields[1]);
            continue;
        }
        if (!fields.empty() && fields[0] == "loopIteration") {
            const std::vector<std::string> names(fields.begin(), fields.end());
            columns = classify_field(names);
            times = util::RowTimeLine{};
            continue;
        }
        if (!columns) continue;
        // A comment line holds no reading to leave out.
        if (!fields.empty() && fields[0].starts_with('#')) continue;
        // A row whose time, or a gyroscope or accelerometer value, is missing or no number is
        // left out: its missing values would become readings the file does not hold. The
        // other columns are read as far as the row's fields go (a header that ends in a
        // comma names one column more than its rows hold); their values that are no number
        // stay NaN. A last row that the end of the data may have cut inside a value of its
        // readings is left out too: the cut can only have shortened its last field (a row of
        // two fields, which ends in its time, is read as a header pair above).
        const std::size_t n = std::min(fields.size(), columns->columns.size());
        const auto of_reading = [&](std::size_t j) {
            const auto& column = columns->columns[j];
            return column.series != FieldColumn::kNoSeries &&
                   columns->series[column.series].sensor != SeriesTag::Sensor::Other;
        };
        if (fields.unended() && !fields.empty() && fields.size() <= columns->columns.size() &&
            of_reading(fields.size() - 1)) {
            left_out.note_cut(fields);
            continue;
        }
        const auto time_us = fields.size() < 2 ? std::nullopt : util::parse_i64(fields[1]);
        bool whole = time_us.has_value();
        values.clear();
        for (std::size_t j = 0; j < columns->columns.size() && whole; ++j) {
            const auto value = j < n ? util::parse_f64(fields[j]) : std::nullopt;
            if (!value && of_reading(j)) whole = false;
            if (j < n) values.push_back(value.value_or(std::numeric_limits<double>::quiet_NaN()));
        }
        if (!whole) {
            left_out.note(fields);
            continue;
        }
        const double t = static_cast<double>(*time_us) / 1'000'000.0;
        if (const auto off = times.next(t, fields, left_out)) take_back(*columns, *off);
        for (std::size_t j = 0; j < n; ++j) {
            const auto& column = columns->columns[j];
            if (column.series == FieldColumn::kNoSeries) continue;
            append_sample(columns->series[column.series], t, values[j], column.component, options.gyro_and_accel_only,
                          file);
        }
        if (options.first_sample_only) break;
    }

    left_out.warn(kLogTarget, file);

    const double accel_scale = take_scale(pairs, "acc_1G");
    const double gyro_scale = take_scale(pairs, "gyro_scale");
    vbase::Json metadata = vbase::Json::object();
    for (const auto& [name, value] : pairs) metadata[name] = value;  // in ascending byte order
    GroupedTags tags;
    add_fixed_tags(tags, std::move(metadata), gyro_scale, accel_scale, options);
    if (!columns) return vbase::err(IoError{IoErrorKind::InvalidInput, "", {}});
    add_series_tags(tags, std::move(*columns), options);

    TelemetrySample sample;
    sample.tag_map = std::move(tags);
    std::vector<TelemetrySample> out;
    out.push_back(std::move(sample));
    return out;
}

}  // namespace motilog::blackbox::csv
