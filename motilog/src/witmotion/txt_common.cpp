/*
 * Turns the text of a log into five timed series and one sample. `read_text` loads and checks the
 * whole stream and `read_lines` walks it: the first long enough line becomes the header, and each
 * later line is split, paired with the header by `row_map`, timed through the layout's parser and
 * given to `read_blocks`. The clock carries the first and latest times to `finish`. Fields and
 * rows are views, so the text and the header must outlive them.
 */
#include "motilog/witmotion/txt_common.hpp"

#include "motilog/util/calendar.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/text.hpp"
#include "motilog/util/unicode.hpp"

#include <algorithm>

namespace motilog::witmotion::txt_common {

namespace {

// A size from a header is a hint only: a lying one must not reserve gigabytes up front.
constexpr std::uint64_t kMaxReservation = 64u << 20;

// Works on a copy because the field is a view of the log's text: "1,5" is parsed as "1.5".
std::optional<double> float_value(std::string_view text) {
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), ',', '.');  // a comma serves as the decimal point
    return util::parse_f64(copy);
}

// All or nothing: one absent or unreadable column gives up the whole block, so no zero stands in
// for a lost axis.
template <std::size_t N>
std::optional<std::array<double, N>> floats(const RowMap& row, const std::array<std::string_view, N>& names) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto found = row.find(names[i]);
        if (found == row.end()) return std::nullopt;
        const auto value = float_value(found->second);
        if (!value) return std::nullopt;
        out[i] = *value;
    }
    return out;
}

// Divides as a double to keep the milliseconds: 1500 gives 1.5.
double seconds(const util::DateTime& time) { return static_cast<double>(util::unix_millis(time)) / 1000.0; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// At tabs, empty fields are kept so that later ones stay under their header names: "a", two tabs
// and "b" give three fields, the middle one empty. At blanks, a run counts as one separator and no
// empty field arises, so an empty value there shifts those after it to the left.
std::vector<std::string_view> split_fields(std::string_view line, bool at_tabs) {
    std::vector<std::string_view> fields;
    if (at_tabs) {
        for (;;) {
            const auto tab = line.find('\t');
            // In the last field `tab` is `npos`, and `substr` then takes all that is left.
            fields.push_back(util::trim_white_space(line.substr(0, tab)));
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        return fields;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        const auto start = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        if (i > start) {
            const auto word = util::trim_white_space(line.substr(start, i - start));
            if (!word.empty()) fields.push_back(word);
        }
    }
    return fields;
}

}  // namespace

// Pairs by position up to the shorter list. A short row simply lacks the trailing names, and
// surplus fields are dropped.
RowMap row_map(const std::vector<std::string>& header, const std::vector<std::string_view>& fields) {
    RowMap row;
    const auto n = std::min(header.size(), fields.size());
    for (std::size_t i = 0; i < n; ++i) row.insert_or_assign(std::string_view(header[i]), fields[i]);
    return row;
}

// The blocks stand alone: a row with a bad gyro value still adds its acceleration, so the series
// may differ in length and each element carries its own time.
void read_blocks(const RowMap& row, const ColumnNames& names, double t, TextSeries& series) {
    if (const auto v = floats(row, names.accel)) series.accel.push_back({t, (*v)[0], (*v)[1], (*v)[2]});
    if (const auto v = floats(row, names.gyro)) series.gyro.push_back({t, (*v)[0], (*v)[1], (*v)[2]});
    if (const auto v = floats(row, names.angle)) series.angle.push_back({t, (*v)[0], (*v)[1], (*v)[2]});
    // Magnetometer counts are whole numbers, with no comma rewrite.
    std::array<std::int64_t, 3> m{};
    bool all = true;
    for (std::size_t i = 0; i < 3 && all; ++i) {
        const auto found = row.find(names.magn[i]);
        const auto value = found == row.end() ? std::nullopt : util::parse_i64(found->second);
        if (value) m[i] = *value;
        else all = false;
    }
    if (all) series.magn.push_back({t, m[0], m[1], m[2]});
    if (const auto v = floats(row, names.quat)) series.quat.push_back({t, *v});
}

// With a first time of 100.0 and a last of 102.5 the sample starts at 100.0 and lasts 2.5. With no
// timed row both are 0.0, and a sample is still returned.
std::vector<TelemetrySample> finish(TextSeries series, const Clock& clock, const ParseOptions& options) {
    return series_sample(std::move(series), clock.origin, clock.t - clock.origin, options);
}

std::optional<double> parse_point_fraction(std::string_view text) {
    const auto time = util::parse_date_time(text);
    if (!time) return std::nullopt;
    return seconds(*time);
}

std::optional<double> parse_colon_millis(std::string_view text) {
    const auto time = util::parse_date_time_colon_millis(text);
    if (!time) return std::nullopt;
    return seconds(*time);
}

IoResult<std::string> read_all(ByteSource& stream, std::uint64_t size) {
    std::vector<std::uint8_t> bytes;
    // The cap bounds the reservation, not the reading: the vector grows past it for a longer
    // stream. The minimum is taken in 64 bits, before the cast could cut a large size.
    bytes.reserve(static_cast<std::size_t>(std::min(size, kMaxReservation)));
    if (auto r = stream.read_to_end(bytes); !r) return vbase::err(std::move(r.error()));
    return std::string(bytes.begin(), bytes.end());
}

std::vector<TelemetrySample> read_lines(std::string_view text, const LineLayout& layout, const ParseOptions& options) {
    std::optional<std::vector<std::string>> header;
    TextSeries series;
    Clock clock;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (!header) {
            // Counts bytes and applies only until a header is found: a line of 40 is passed over,
            // one of 41 can be the header. Later rows may be of any length.
            if (line.size() <= 40) continue;
            if (layout.skip_start_time && line.starts_with("Start time")) continue;
            const auto fields = split_fields(line, layout.split_at_tabs);
            header.emplace(fields.begin(), fields.end());
            continue;
        }
        const auto row = row_map(*header, split_fields(line, layout.split_at_tabs));
        // An absent column reads as empty text, which leaves it to the time parser to refuse the
        // row.
        const auto text_of = [&row](std::string_view name) {
            const auto found = row.find(name);
            return found == row.end() ? std::string_view() : found->second;
        };
        std::string time_text;
        if (!layout.date_column.empty()) {
            time_text = text_of(layout.date_column);
            time_text += ' ';
        }
        time_text += text_of(layout.time_column);
        const auto t = layout.parse_time(time_text);
        // Leaves before the clock is set, so a dropped line moves neither the origin nor the end
        // time.
        if (!t) continue;
        clock.set(*t);
        read_blocks(row, layout.names, clock.t, series);
    }
    return finish(std::move(series), clock, options);
}

IoResult<std::vector<TelemetrySample>> read_text(ByteSource& stream, std::uint64_t size, const LineLayout& layout,
                                                 const ParseOptions& options) {
    auto text = read_all(stream, size);
    if (!text) return vbase::err(std::move(text.error()));
    // One invalid sequence fails the whole read before any line is looked at. Layout 4 has bytes
    // to rewrite first, so it calls `read_all` and `read_lines` itself.
    if (util::find_invalid_utf8(*text))
        return vbase::err(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8", {}});
    return read_lines(*text, layout, options);
}

}  // namespace motilog::witmotion::txt_common
