/*
 * Reads the text form of the log line by line, picks a layout by message name and line length, and
 * appends its time and axis values to the gyroscope or accelerometer list. Lines that match no
 * layout are passed over, and the first bad number fails the whole read.
 */
#include "motilog/ardupilot/csv.hpp"

#include "motilog/util/csv.hpp"
#include "motilog/util/numbers.hpp"

#include <array>
#include <string_view>

namespace motilog::ardupilot::csv {

namespace {

// Field positions in a line (0 is the message name); 0 marks a sensor the message lacks.
struct LineLayout {
    // The fewest_fields minimum keeps every index in range: IMU uses fields 3 to 5 and 6 to 8, so
    // it needs 9.
    std::string_view name;
    std::size_t gyro;
    std::size_t accel;
    std::size_t fewest_fields;
};

constexpr std::array<LineLayout, 4> kLayouts{{
    {"VSTB", 2, 5, 8},
    {"IMU", 3, 6, 9},
    {"GYR", 4, 0, 7},
    {"ACC", 0, 4, 7},
}};

constexpr double kSecondsPerMicrosecond = 0.000001;

}  // namespace

IoResult<TextLists> read_text_dump(SeekableStream& stream) {
    TextLists lists;
    util::CsvReader reader(stream, util::csv_presets::kArduPilotText);
    for (;;) {
        auto next = reader.next();
        if (!next) return vbase::err(next.error().to_io_error());
        if (*next == nullptr) return lists;
        const util::CsvRecord& row = **next;
        const LineLayout* layout = nullptr;
        for (const auto& l : kLayouts)
            if (row[0] == l.name && row.size() >= l.fewest_fields) layout = &l;
        if (!layout) continue;

        // Failures are gathered here while 0.0 stands in for the value; such a reading never
        // reaches the caller, because the check after the pushes returns an error instead of the
        // lists.
        bool numbers = true;
        const auto number = [&](std::size_t i) {
            const auto v = util::parse_f64(row[i]);
            numbers = numbers && v.has_value();
            return v.value_or(0.0);
        };
        const double t = number(1) * kSecondsPerMicrosecond;
        if (layout->gyro)
            lists.gyroscope.push_back({t, number(layout->gyro), number(layout->gyro + 1), number(layout->gyro + 2)});
        if (layout->accel)
            lists.accelerometer.push_back(
                {t, number(layout->accel), number(layout->accel + 1), number(layout->accel + 2)});
        if (!numbers) return vbase::err(IoError{IoErrorKind::InvalidData, {}, {}});
    }
}

}  // namespace motilog::ardupilot::csv
