/*
 * Reads a flight record row by row into four growing lists and packs them into a single sample at
 * the end. The first record with more than three fields names the columns; each later one becomes
 * a map from name to text, from which the sensors' numbers are looked up. A sensor with incomplete
 * fields in a row is left out of that row without affecting the others, so the lists can differ in
 * length and must not be matched by index.
 */
#include "motilog/dji/csv.hpp"

#include "motilog/dji/tags.hpp"
#include "motilog/util/csv.hpp"
#include "motilog/util/numbers.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace motilog::dji::csv {

namespace {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;
using Vector3s = std::vector<tags_impl::TimeVector3<double>>;
using Quaternions = std::vector<tags_impl::TimeQuaternion<double>>;

// Records of this many fields or fewer come before the header row and are passed over.
constexpr std::size_t kMaxPreambleFields = 3;

using Row = std::unordered_map<std::string_view, std::string_view>;

// None both for an absent column and for text that parse_f64 refuses, so callers treat a missing
// sensor and an unreadable field alike.
std::optional<double> number(const Row& row, std::string_view column) {
    const auto found = row.find(column);
    if (found == row.end()) return std::nullopt;
    return util::parse_f64(found->second);
}

// All N or none: one missing number gives up the whole set, so the zeros that `out` starts with do
// not reach a caller as readings.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const Row& row, const std::array<std::string_view, N>& columns) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto v = number(row, columns[i]);
        if (!v) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

void append_vector(Vector3s& list, double t, const Row& row, const std::array<std::string_view, 3>& columns) {
    if (const auto v = numbers(row, columns)) list.push_back({t, (*v)[0], (*v)[1], (*v)[2]});
}

// Looked up by exact name, in the order in which append_vector stores x, y and z.
constexpr std::array<std::string_view, 3> kAccel{"IMU_ATTI(0):accelX", "IMU_ATTI(0):accelY", "IMU_ATTI(0):accelZ"};
constexpr std::array<std::string_view, 3> kGyro{"IMU_ATTI(0):gyroX", "IMU_ATTI(0):gyroY", "IMU_ATTI(0):gyroZ"};
constexpr std::array<std::string_view, 3> kMag{"IMU_ATTI(0):magX", "IMU_ATTI(0):magY", "IMU_ATTI(0):magZ"};
// w must stay first: read_samples unpacks the four numbers as w, x, y, z.
constexpr std::array<std::string_view, 4> kQuat{"IMU_ATTI(0):quatW:D", "IMU_ATTI(0):quatX:D", "IMU_ATTI(0):quatY:D",
                                                "IMU_ATTI(0):quatZ:D"};

}  // namespace

IoResult<std::vector<TelemetrySample>> read_samples(ByteSource& stream, const ParseOptions& options) {
    util::CsvSettings settings = util::csv_presets::kDjiFlightRecord;
    settings.buffer_size = 8192;
    util::CsvReader reader(stream, settings);

    // None until the header row is met. The names are copied because `row` keeps views of them
    // while the reader moves on to later records.
    std::optional<std::vector<std::string>> columns;
    Vector3s accel, gyro, mag;
    Quaternions quats;
    double first_time = 0.0, last_time = 0.0;
    Row row;
    for (;;) {
        auto next = reader.next();
        if (!next) return vbase::err(next.error().to_io_error());
        const util::CsvRecord* record = *next;
        if (!record) break;
        if (!columns) {
            if (record->size() > kMaxPreambleFields) columns.emplace(record->begin(), record->end());
            continue;
        }
        // A repeated column name keeps its last field.
        row.clear();
        // A short record leaves its last columns out of the map, and a long one loses its extra
        // fields. The values are views of this record's text, so the map is refilled on each pass.
        const std::size_t n = std::min(columns->size(), record->size());
        for (std::size_t i = 0; i < n; ++i) row[(*columns)[i]] = (*record)[i];
        if (row.empty()) continue;
        const auto time_field = row.find("Clock:offsetTime");
        // A row without a clock field cannot be placed in time; a file that lacks the column gives
        // four empty lists.
        if (time_field == row.end()) continue;
        const double t = util::parse_f64(time_field->second).value_or(0.0);
        if (first_time == 0.0) first_time = t;
        last_time = t;

        append_vector(accel, t, row, kAccel);
        append_vector(gyro, t, row, kGyro);
        append_vector(mag, t, row, kMag);
        if (const auto q = numbers(row, kQuat)) {
            // The product is written out term by term: q = (1, 0, 0, 0) becomes (0.5, -0.5, -0.5,
            // 0.5). A clock of 2.5 is stored as 2500 here but stays 2.5 in the vector lists.
            const auto [w, x, y, z] = *q;
            // q ⊗ (0.5, -0.5, -0.5, 0.5): the recorder's body frame into ours.
            quats.push_back({t * 1000.0,
                             {0.5 * (w + x + y - z), 0.5 * (-w + x + y + z), 0.5 * (-w - x + y - z),
                              0.5 * (w - x + y + z)}});
        }
    }

    tags_impl::GroupedTags tags;
    using detail::add_parsed_tag;
    // The formatter for the unit and orientation strings; the calls for the data lists leave that
    // argument out.
    const auto text = tags_impl::format_text_itself;
    add_parsed_tag<TagValueKind::Vec_TimeVector3_f64>(tags, TagGroup::Accelerometer, TagKey::Data, "Accelerometer data",
                                                      std::move(accel), options);
    add_parsed_tag<TagValueKind::Vec_TimeVector3_f64>(tags, TagGroup::Gyroscope, TagKey::Data, "Gyroscope data",
                                                      std::move(gyro), options);
    add_parsed_tag<TagValueKind::String>(tags, TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", "g",
                                         options, text);
    add_parsed_tag<TagValueKind::String>(tags, TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", "deg/s", options,
                                         text);
    add_parsed_tag<TagValueKind::String>(tags, TagGroup::Gyroscope, TagKey::Orientation, "IMU orientation", "zyx",
                                         options, text);
    add_parsed_tag<TagValueKind::String>(tags, TagGroup::Accelerometer, TagKey::Orientation, "IMU orientation", "zyx",
                                         options, text);
    // Empty lists are handed over as well: a file without magnetometer columns comes here with no
    // entries, and its unit is still added.
    add_parsed_tag<TagValueKind::Vec_TimeVector3_f64>(tags, TagGroup::Magnetometer, TagKey::Data, "Magnetometer data",
                                                      std::move(mag), options);
    add_parsed_tag<TagValueKind::String>(tags, TagGroup::Magnetometer, TagKey::Unit, "Magnetometer unit", "μT",
                                         options, text);
    add_parsed_tag<TagValueKind::Vec_TimeQuaternion_f64>(tags, TagGroup::Quaternion, TagKey::Data, "Quaternion data",
                                                         std::move(quats), options);

    std::vector<TelemetrySample> out(1);
    out[0].tag_map = std::move(tags);
    out[0].timestamp_ms = first_time;
    out[0].duration_ms = last_time - first_time;
    return out;
}

}  // namespace motilog::dji::csv
