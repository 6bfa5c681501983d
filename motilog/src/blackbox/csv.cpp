#include "motilog/blackbox/csv.hpp"

#include <fmt/format.h>

#include <charconv>
#include <map>

namespace motilog::blackbox::csv {

namespace {

using namespace tags_impl;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || static_cast<std::size_t>(end - p) < n) return false;
        std::uint32_t code = n == 1 ? c : c & (0x7Fu >> n);
        for (std::size_t i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMin[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += n;
    }
    return true;
}

// Comma-separated records read through an 8192-byte buffer: '"' quotes a field (a doubled
// quote inside stands for one), CR, LF or CR LF end a record, blank lines are skipped,
// every field is trimmed of ASCII white space, and records may have any number of fields.
class Records {
public:
    explicit Records(SeekableStream& stream) : stream_(stream) {}

    // The next record into `fields`; false at the end of the data.
    IoResult<bool> next(std::vector<std::string>& fields) {
        fields.clear();
        std::string field;
        bool quoted = false;      // inside a quoted part
        bool any = false;         // the record has begun
        while (true) {
            VTRY(const auto c, get());
            if (c < 0) {
                if (!any) return false;
                fields.push_back(std::string(trim(field)));
                break;
            }
            const char ch = static_cast<char>(c);
            if (quoted) {
                if (ch == '"') {
                    VTRY(const auto after, peek());
                    if (after == '"') {
                        (void)get();
                        field += '"';
                    } else {
                        quoted = false;
                    }
                } else {
                    field += ch;
                }
                continue;
            }
            if (ch == '\r' || ch == '\n') {
                if (ch == '\r') {
                    VTRY(const auto after, peek());
                    if (after == '\n') (void)get();
                }
                ++line_;
                if (!any) continue;  // a blank line
                fields.push_back(std::string(trim(field)));
                break;
            }
            any = true;
            if (ch == ',') {
                fields.push_back(std::string(trim(field)));
                field.clear();
            } else if (ch == '"' && trim(field).empty()) {
                field.clear();
                quoted = true;
            } else {
                field += ch;
            }
        }
        ++record_;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!is_utf8(fields[i]))
                return vbase::err(IoError{IoErrorKind::Other,
                                          fmt::format("CSV error: invalid UTF-8 in field {} of record {} (line {})", i,
                                                      record_, line_),
                                          {}});
        return true;
    }

private:
    IoResult<bool> fill() {
        if (at_ < size_) return true;
        VTRY(const auto n, stream_.read(buffer_));
        at_ = 0;
        size_ = n;
        return n > 0;
    }
    IoResult<int> get() {
        VTRY(const bool more, fill());
        if (!more) return -1;
        return static_cast<int>(buffer_[at_++]);
    }
    IoResult<int> peek() {
        VTRY(const bool more, fill());
        if (!more) return -1;
        return static_cast<int>(buffer_[at_]);
    }

    SeekableStream& stream_;
    std::uint8_t buffer_[8192];
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    std::uint64_t record_ = 0;
    std::uint64_t line_ = 1;
};

std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The header value `name` taken out of `pairs` as a number; 1 when it is absent or not a
// number.
double take_scale(std::map<std::string, std::string>& pairs, const std::string& name) {
    const auto found = pairs.find(name);
    if (found == pairs.end()) return 1.0;
    const double value = parse_f64(found->second).value_or(1.0);
    pairs.erase(found);
    return value;
}

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const std::atomic<bool>& cancel,
                                                    const ParseOptions& options) {
    Records records(stream);
    std::map<std::string, std::string> pairs;
    std::optional<ColumnSet> columns;
    std::vector<std::string> fields;
    while (!cancel.load(std::memory_order_relaxed)) {
        VTRY(const bool more, records.next(fields));
        if (!more) break;
        if (fields.size() == 2) {
            pairs[fields[0]] = fields[1];
            continue;
        }
        if (fields[0] == "loopIteration") {
            columns = classify_field(fields);
            continue;
        }
        if (!columns) continue;
        // A row without a whole-number time is skipped.
        if (fields.size() < 2) continue;
        const auto time_us = parse_i64(fields[1]);
        if (!time_us) continue;
        const double t = static_cast<double>(*time_us) / 1'000'000.0;
        const std::size_t n = std::min(fields.size(), columns->columns.size());
        for (std::size_t j = 0; j < n; ++j) {
            const auto& column = columns->columns[j];
            if (column.series == FieldColumn::kNoSeries) continue;
            const double value = parse_f64(fields[j]).value_or(std::numeric_limits<double>::quiet_NaN());
            append_sample(columns->series[column.series], t, value, column.component, options.gyro_and_accel_only);
        }
        if (options.first_sample_only) break;
    }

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
