#include "motilog/witmotion/txt.hpp"

#include "motilog/util/csv.hpp"
#include "motilog/witmotion/txt_common.hpp"

namespace motilog::witmotion::txt {

namespace {

constexpr txt_common::ColumnNames kNames{
    .accel = {"ax(g)", "ay(g)", "az(g)"},
    .gyro = {"wx(deg/s)", "wy(deg/s)", "wz(deg/s)"},
    .angle = {"AngleX(deg)", "AngleY(deg)", "AngleZ(deg)"},
    .magn = {"hx", "hy", "hz"},
    .quat = {"q0", "q1", "q2", "q3"},
};

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options) {
    util::CsvReader csv(stream, util::csv_presets::kWitmotionText);
    std::optional<std::vector<std::string>> header;
    txt_common::TextSeries series;
    txt_common::Clock clock;
    for (;;) {
        auto next = csv.next();
        if (!next) return vbase::err(next.error().to_io_error());
        const util::CsvRecord* record = *next;
        if (record == nullptr) break;
        if (!header) {
            // Title lines of up to three fields come before the header.
            if (record->size() >= 4) header.emplace(record->begin(), record->end());
            continue;
        }
        const auto row = txt_common::row_map(*header, record->fields());
        const auto chip_time = row.find("ChipTime");
        // A row without the column is timed like one whose value is empty.
        const std::string_view value = chip_time == row.end() ? std::string_view() : chip_time->second;
        if (value.empty()) {
            clock.set(clock.t + 0.005);
        } else {
            // An unreadable time counts as 1970 itself; the row is still read.
            clock.set(txt_common::parse_point_fraction(value).value_or(0.0));
        }
        txt_common::read_blocks(row, kNames, clock.t, series);
    }
    return txt_common::finish(std::move(series), clock, options);
}

}  // namespace motilog::witmotion::txt
