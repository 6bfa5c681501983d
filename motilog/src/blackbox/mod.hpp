#pragma once
// Flight-controller black-box logs: the binary logs, which the avionlog decoder splits into
// logs and frames, and their CSV exports. Every field becomes one tag whose value lists the
// field's values over time, as logged: "gyroADC" in Gyroscope/Data, "accSmooth" in
// Accelerometer/Data, any other field under its own name. The axes ("ZYx") come from the
// camera type, not from a tag.
#include "motilog/format_table.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace motilog::blackbox {

inline constexpr const char* kLogTarget = "motilog::blackbox";

// Whether the probe's head-and-tail bytes are a binary log (its marker anywhere) or a CSV
// export (its header row), with the firmware revision named in the file.
std::optional<BlackBoxInfo> detect_file(std::span<const std::uint8_t> buffer);

// Reads the file from the stream's position to its end: a binary log gives one sample per
// log that is not turned away, a CSV export one sample. `cancel` is read before each CSV
// record; `options.gyro_and_accel_only` keeps only the IMU values (the other series stay
// empty), `options.first_sample_only` stops after the first row, frame and log. `file`
// names the file in the warnings.
IoResult<std::vector<TelemetrySample>> read_samples(bool is_csv, SeekableStream& stream,
                                                    std::shared_ptr<std::atomic<bool>> cancel,
                                                    tags_impl::ParseOptions options, std::string_view file = {});

// `read_samples` as the probe's format table calls it, for the row
//   reading_row<blackbox::detect_file, blackbox::read_for_probe>(CameraType::BlackBox, …)
IoResult<std::vector<TelemetrySample>> read_for_probe(BlackBoxInfo& info, const ReadInput& in);

// One tag being filled while frames are read.
struct SeriesTag {
    using Values = std::variant<std::vector<tags_impl::TimeScalar<std::int64_t>>,
                                std::vector<tags_impl::TimeVector3<double>>,
                                std::vector<tags_impl::TimeArray2<double>>, std::vector<tags_impl::TimeArray4<double>>,
                                std::vector<tags_impl::TimeArray8<double>>>;
    tags_impl::TagGroup group;
    tags_impl::TagKey key;
    std::string description;
    Values values;
    // Whether the current row's component 0 opened an element; later components of the
    // row complete only an element it opened.
    bool row_open = false;
    // The group's range check, settled once: values are appended per field and frame.
    enum class Sensor : std::uint8_t { Gyroscope, Accelerometer, Other } sensor = Sensor::Other;

    tags_impl::TagDescription into_description() &&;
};

// A field's place: the series it feeds (none for a component above 0 before any series)
// and its component, 0 to 9.
struct FieldColumn {
    static constexpr std::size_t kNoSeries = static_cast<std::size_t>(-1);
    std::size_t series = kNoSeries;  // index in the series list
    unsigned component = 0;
};

struct ColumnSet {
    std::vector<FieldColumn> columns;
    std::vector<SeriesTag> series;  // in order of creation
};

ColumnSet classify_field(std::span<const std::string> names);

// Stores `value` at `time` (seconds) in `series`, unless it is out of range for its group
// (gyroscope beyond ±3600, accelerometer beyond ±100000: logged and dropped) or `imu_only`
// excludes the group. `file` names the file in the warning.
void append_sample(SeriesTag& series, double time, double value, unsigned component, bool imu_only,
                   std::string_view file = {});

// Takes back the values stored at `time` (seconds) by the last row or frame, from every series
// whose last value has that time: the row turned out to lie off the line of its neighbours.
void take_back(ColumnSet& columns, double time);

// The four tags every sample starts with: "Extra metadata", "Gyroscope scale",
// "Accelerometer scale" and "Accelerometer unit".
void add_fixed_tags(tags_impl::GroupedTags& tags, vbase::Json metadata, double gyro_scale, double accel_scale,
                    const tags_impl::ParseOptions& options);

// Files every series tag, in order of creation.
void add_series_tags(tags_impl::GroupedTags& tags, ColumnSet columns, const tags_impl::ParseOptions& options);

}  // namespace motilog::blackbox
