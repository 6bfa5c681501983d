#pragma once
// The frame the four WitMotion text layouts share: a row's fields paired with the header by
// name, the five column blocks, the time origin and the one result sample. Layouts 2 to 4
// also share reading the whole text and its lines; each passes its own parameters.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/witmotion/series.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace motilog::witmotion::txt_common {

// Column name to the row's text; a later column of the same name wins.
using RowMap = std::map<std::string_view, std::string_view>;

RowMap row_map(const std::vector<std::string>& header, const std::vector<std::string_view>& fields);

struct ColumnNames {
    std::array<std::string_view, 3> accel;
    std::array<std::string_view, 3> gyro;
    std::array<std::string_view, 3> angle;
    std::array<std::string_view, 3> magn;
    std::array<std::string_view, 4> quat;
};

using TextSeries = Series<tags_impl::TimeArray4<double>>;

// Seconds since 1970 and the first non-zero of them.
struct Clock {
    double t = 0.0;
    double origin = 0.0;  // 0.0: not set yet

    void set(double time) {
        t = time;
        if (origin == 0.0) origin = t;
    }
};

// Appends one element per block whose columns are all present and readable at time `t`.
void read_blocks(const RowMap& row, const ColumnNames& names, double t, TextSeries& series);

std::vector<TelemetrySample> finish(TextSeries series, const Clock& clock, const ParseOptions& options);

// Seconds since 1970 of a date-time text, or nothing.
using TimeParser = std::optional<double> (*)(std::string_view text);
std::optional<double> parse_point_fraction(std::string_view text);  // "%Y-%m-%d %H:%M:%S%.3f"
std::optional<double> parse_colon_millis(std::string_view text);    // "%Y-%m-%d %-H:%-M:%-S:%3f"

// Layouts 2 to 4: what sets them apart.
struct LineLayout {
    bool split_at_tabs = false;       // else at runs of ASCII white space
    bool skip_start_time = true;      // "Start time" lines are no header
    std::string_view time_column;     // the time text's column
    std::string_view date_column;     // when set, its text, a blank, then the time column's
    TimeParser parse_time = nullptr;  // a line whose time does not parse is dropped
    ColumnNames names;
};

// The whole stream's bytes; `size` only sizes the first reservation.
IoResult<std::string> read_all(ByteSource& stream, std::uint64_t size);

// Reads lines of `text` (already checked UTF-8) by `layout`.
std::vector<TelemetrySample> read_lines(std::string_view text, const LineLayout& layout, const ParseOptions& options);

// Layouts 2 and 3: the whole stream as UTF-8 text, then `read_lines`.
IoResult<std::vector<TelemetrySample>> read_text(ByteSource& stream, std::uint64_t size, const LineLayout& layout,
                                                 const ParseOptions& options);

}  // namespace motilog::witmotion::txt_common
