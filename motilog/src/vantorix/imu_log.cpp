#include "motilog/vantorix/imu_log.hpp"

#include "motilog/tags_impl.hpp"
#include "motilog/util/csv.hpp"
#include "motilog/util/numbers.hpp"
#include "motilog/util/parsed_tag.hpp"
#include "motilog/util/text.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace motilog::vantorix {

namespace {

using namespace tags_impl;

constexpr std::string_view kLogTarget = "motilog::vantorix";
constexpr std::string_view kFirstLine = "VANTORIX IMU LOG";
constexpr std::string_view kOtherFirstLine = "CAMERA IMU LOG";
constexpr std::size_t kDetectWindow = 500;  // bytes of the buffer the detector reads
constexpr double kReadoutDirectionOffset = 10000.0;
constexpr double kDefaultTimeScale = 0.001;  // seconds per unit of the time column
constexpr std::string_view kDefaultTimeScaleText = "0.001";

using HeaderMap = std::map<std::string, std::string, std::less<>>;

bool begins_with(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

// Rows are checked here, not by the tokenizer, whose errors end the whole input.
util::CsvSettings csv_settings() {
    util::CsvSettings settings = util::csv_presets::kVantorixImuLog;
    settings.require_utf8 = false;
    return settings;
}

bool is_valid_text(const util::CsvRecord& row) {
    return std::ranges::all_of(row, [](std::string_view f) { return !util::find_invalid_utf8(f).has_value(); });
}

std::string_view value_or(const HeaderMap& header, std::string_view key, std::string_view fallback) {
    const auto found = header.find(key);
    return found == header.end() ? fallback : std::string_view(found->second);
}

// Readout direction codes: the sign gives top-to-bottom or back, the offset horizontal.
std::optional<double> frame_readout(std::string_view direction, double m) {
    if (direction == "0" || direction == "TopToBottom") return m;
    if (direction == "1" || direction == "180" || direction == "BottomToTop") return -m;
    if (direction == "2" || direction == "270" || direction == "LeftToRight") return m + kReadoutDirectionOffset;
    if (direction == "3" || direction == "90" || direction == "RightToLeft") return -(m + kReadoutDirectionOffset);
    return std::nullopt;
}

// A header number that is absent or not a number takes its default.
double header_number(const HeaderMap& header, std::string_view key, double fallback) {
    const auto found = header.find(key);
    if (found == header.end()) return fallback;
    return util::parse_f64(found->second).value_or(fallback);
}

using Readings = std::vector<TimeVector3<double>>;
using Vector3 = std::array<double, 3>;

// The first and last finite time of the lists from `from` on, in the file's units.
std::optional<std::pair<double, double>> time_range(const std::array<const Readings*, 3>& lists,
                                                    const std::array<std::size_t, 3>& from) {
    std::optional<std::pair<double, double>> range;
    for (std::size_t s = 0; s < lists.size(); ++s) {
        for (std::size_t i = from[s]; i < lists[s]->size(); ++i) {
            const double t = (*lists[s])[i].t;
            if (!std::isfinite(t)) continue;
            if (!range) range = std::pair{t, t};
            range->first = std::min(range->first, t);
            range->second = std::max(range->second, t);
        }
    }
    return range;
}

// A scale of 0 or NaN would put every row at one instant, a negative one run time backwards,
// an infinite one put every row at infinity: such a scale, or one that is no number at all,
// is refused for the default. So is one that spreads the rows' times (`range`, in the file's
// units) over more than a day or, when they differ, less than a microsecond: no log records
// that, and the readings would pile up on one instant or lie days apart.
double time_scale(const HeaderMap& header, const std::optional<std::pair<double, double>>& range) {
    constexpr double kLongestSpanS = 86400.0;
    constexpr double kShortestSpanS = 1e-6;
    const auto found = header.find("tscale");
    if (found == header.end()) return kDefaultTimeScale;
    const auto scale = util::parse_f64(found->second);
    if (!scale || !std::isfinite(*scale) || !(*scale > 0.0)) {
        VLOG_WARN(kLogTarget, "The time scale \"{}\" is no positive number of seconds: {} is taken", found->second,
                  kDefaultTimeScaleText);
        return kDefaultTimeScale;
    }
    if (range && range->second > range->first) {
        const double span_s = (range->second - range->first) * *scale;
        if (!(span_s <= kLongestSpanS) || span_s < kShortestSpanS) {
            VLOG_WARN(kLogTarget, "The time scale \"{}\" spreads the log's rows over {} s, {}: {} is taken",
                      found->second, span_s, span_s < kShortestSpanS ? "less than a microsecond" : "more than a day",
                      kDefaultTimeScaleText);
            return kDefaultTimeScale;
        }
    }
    return *scale;
}

}  // namespace

std::optional<DesktopImuLogInfo> detect_file(std::span<const std::uint8_t> buffer) {
    if (!begins_with(buffer, kFirstLine) && !begins_with(buffer, kOtherFirstLine)) return std::nullopt;
    auto window = MemoryStream::borrowing(buffer.first(std::min(buffer.size(), kDetectWindow)));
    util::CsvReader reader(window, csv_settings());
    HeaderMap header;
    for (;;) {
        auto row = reader.next();
        if (!row || *row == nullptr) break;  // a memory stream fails never; the end ends the scan
        const util::CsvRecord& fields = **row;
        if (!is_valid_text(fields)) return std::nullopt;
        if (fields.size() == 2)
            header.insert_or_assign(std::string(fields[0]), std::string(fields[1]));
        else if (!fields.empty() && fields[0] == "t")
            break;
    }
    DesktopImuLogInfo info;
    info.id = value_or(header, "id", "NoID");
    std::ranges::replace(info.id, '_', ' ');
    info.vendor = value_or(header, "vendor", "vcsv");
    if (const auto time = header.find("frame_readout_time"); time != header.end())
        info.frame_readout =
            frame_readout(value_or(header, "frame_readout_direction", "0"), util::parse_f64(time->second).value_or(0.0));
    return info;
}

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, const CancelFlag&,
                                                    const ParseOptions& options, std::string_view file) {
    HeaderMap header;
    util::LeftOutRows left_out;
    util::RowTimeLine times;
    Readings gyro, accel, magnet;
    // Rows before the column header row take the default scale; the rows after it keep the
    // file's units until the whole span shows whether the header's scale is sound.
    double scale = kDefaultTimeScale;
    bool header_mode = true;
    std::optional<std::array<std::size_t, 3>> unscaled_from;

    util::CsvReader reader(stream, csv_settings());
    for (;;) {
        auto next = reader.next();
        if (!next || *next == nullptr) break;  // a failing stream ends the rows; what was read stays
        const util::CsvRecord& row = **next;
        if (!is_valid_text(row) || row.size() <= 1) continue;
        if (row.size() == 2 && header_mode) {
            header.insert_or_assign(std::string(row[0]), std::string(row[1]));
            continue;
        }
        if (row[0] == "t" || row[0] == "time") {
            // A later column header row takes the same scale: the header pairs end at the first.
            if (!unscaled_from) unscaled_from = {gyro.size(), accel.size(), magnet.size()};
            scale = 1.0;
            header_mode = false;
            times = util::RowTimeLine{};  // the rows' units change here
            continue;
        }
        const auto t = util::parse_f64(row[0]);
        if (!t) {
            VLOG_ERROR(kLogTarget, "Failed to parse time: {} - {}", row.fields(),
                       row[0].empty() ? "empty text" : "not a decimal number");
            continue;
        }
        // The row's readings, as many as its fields give (the time, then three values a
        // reading), each value a number. A reading whose three fields are all empty is absent,
        // as a logger without that sensor writes it; a row without a gyroscope reading, or
        // with another value that is empty or no number, is left out, as a zero in its place
        // would be a reading the file does not hold. So is one that the end of the data may
        // have cut inside a value of its readings.
        const std::size_t readings = (std::min<std::size_t>(row.size(), 10) - 1) / 3;
        if (row.unended() && readings > 0 && row.size() <= readings * 3 + 1 && !row[row.size() - 1].empty()) {
            left_out.note_cut(row);
            continue;
        }
        std::array<std::optional<Vector3>, 3> values;
        bool whole = readings > 0;
        for (std::size_t r = 0; r < readings && whole; ++r) {
            const auto fields = std::span(row.fields()).subspan(1 + 3 * r, 3);
            if (r > 0 && std::ranges::all_of(fields, [](std::string_view f) { return f.empty(); })) continue;
            Vector3 v{};
            for (std::size_t i = 0; i < 3 && whole; ++i) {
                const auto value = util::parse_f64(fields[i]);
                whole = value.has_value();
                v[i] = value.value_or(0.0);
            }
            values[r] = v;
        }
        if (!whole) {
            left_out.note(row);
            continue;
        }
        const double time = *t * scale;
        if (const auto off = times.next(time, row, left_out))
            for (Readings* list : {&gyro, &accel, &magnet})
                if (!list->empty() && list->back().t == *off) list->pop_back();
        Readings* const lists[] = {&gyro, &accel, &magnet};
        for (std::size_t r = 0; r < 3; ++r)
            if (values[r]) lists[r]->push_back({time, (*values[r])[0], (*values[r])[1], (*values[r])[2]});
    }
    left_out.warn(kLogTarget, file);

    if (unscaled_from) {
        const std::array<Readings*, 3> lists = {&gyro, &accel, &magnet};
        const double file_scale = time_scale(header, time_range({&gyro, &accel, &magnet}, *unscaled_from));
        for (std::size_t s = 0; s < lists.size(); ++s)
            for (std::size_t i = (*unscaled_from)[s]; i < lists[s]->size(); ++i) (*lists[s])[i].t *= file_scale;
    }

    const double gscale = header_number(header, "gscale", 1.0);
    const double ascale = header_number(header, "ascale", 1.0);
    const double mscale = header_number(header, "mscale", 1.0);
    const std::string orientation(value_or(header, "orientation", "xzY"));

    Json metadata = Json::object();
    for (const auto& [key, value] : header) metadata[key] = value;

    GroupedTags tags;
    const auto add = [&](TagDescription description) { add_tag(tags, std::move(description), options); };
    if (const auto lens = header.find("lensprofile"); lens != header.end())
        add(util::parsed_tag(TagGroup::Lens, TagKey::Name, "Lens profile", lens->second));
    add(util::parsed_tag(TagGroup::Default, TagKey::Metadata, "Extra metadata", std::move(metadata)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(accel)));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(gyro)));
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Data, "Magnetometer data", std::move(magnet)));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string("deg/s")));
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", std::string("\u03bcT")));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale", (1.0 / gscale) * std::numbers::pi / 180.0));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", 1.0 / ascale));
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Scale, "Magnetometer scale", 100.0 / mscale));
    add(util::parsed_tag(TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", orientation));
    add(util::parsed_tag(TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", orientation));
    add(util::parsed_tag(TagGroup::Magnetometer, TagKey::Orientation, "IMU orientation", orientation));

    return util::one_sample(std::move(tags));
}

}  // namespace motilog::vantorix
