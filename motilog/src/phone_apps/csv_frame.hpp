#pragma once
// What the phone apps' CSV readers share: a header-to-field lookup in which the later of two
// equal names wins, a time origin at the first non-zero time, one list of readings per sensor,
// the tags made from those lists, and the single sample of the whole recording.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"
#include "motilog/util/csv.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motilog::phone_apps {

using Readings = std::vector<tags_impl::TimeVector3<double>>;

enum class Sensor : std::uint8_t { Accelerometer, Gyroscope, Magnetometer };

// A sensor fed by three columns of a row.
struct SensorColumns {
    Sensor sensor;
    std::string_view x, y, z;
};

struct FrameParams {
    std::string_view time_column;
    std::span<const SensorColumns> sensors;  // tried in this order for every row
    double time_scale = 1.0;                 // from the time column's unit to seconds
};

// Shared by every file of one read.
struct FrameState {
    double origin = 0.0;
    double last_time = 0.0;
    std::array<Readings, 3> lists;  // by `Sensor`

    Readings& list(Sensor sensor) { return lists[static_cast<std::size_t>(sensor)]; }
    // A row's time: the first non-zero one is the origin. A time that is no number is none: as
    // the origin it would make every time after it none too.
    void take_time(double time) {
        if (!std::isfinite(time)) return;
        if (origin == 0.0) origin = time;
        last_time = time;
    }
};

// Finds a column's field in a record by the header's names. Only the fields that the record
// has count: for a short record, a name whose later twin lies past its end reads the earlier.
class RowLookup {
public:
    explicit RowLookup(std::vector<std::string> header) : header_(std::move(header)) {}
    std::optional<std::string_view> find(const util::CsvRecord& record, std::string_view name) const;
    const std::vector<std::string>& header() const { return header_; }

private:
    std::vector<std::string> header_;
};

// Reads the header row and every record of `source` into `state`. Fails with the CSV reader's
// error as kind Other.
IoResult<void> read_frame(ByteSource& source, const util::CsvSettings& settings, const FrameParams& params,
                          FrameState& state);
// The rows of an opened reader whose header is `lookup`.
IoResult<void> read_frame_rows(util::CsvReader& reader, const RowLookup& lookup, const FrameParams& params,
                               FrameState& state);

struct TagItem;

// A reader of one CSV file on the frame: its rows read with `settings` and `params`, then the
// tags of `items` in order, in the frame's one sample.
IoResult<std::vector<TelemetrySample>> read_csv_recording(ByteSource& source, const util::CsvSettings& settings,
                                                          const FrameParams& params, std::span<const TagItem> items,
                                                          const tags_impl::ParseOptions& options);

// One tag of a reader's list: a sensor's readings, its unit or its axis orientation ("XYZ").
struct TagItem {
    enum class What : std::uint8_t { Data, Unit, Orientation };
    Sensor sensor;
    What what;
};

void add_sensor_tag(tags_impl::GroupedTags& tags, TagItem item, Readings readings,
                    const tags_impl::ParseOptions& options);
// Every item in order, the readings taken from `state`.
tags_impl::GroupedTags frame_tags(std::span<const TagItem> items, FrameState& state,
                                  const tags_impl::ParseOptions& options);

// The recording's one sample: timestamp the origin, duration the last time less the origin,
// both in the time column's unit.
std::vector<TelemetrySample> frame_result(tags_impl::GroupedTags tags, const FrameState& state);

namespace tag_lists {
using W = TagItem::What;
using S = Sensor;
// Sensor Logger and Sensor Record.
inline constexpr std::array<TagItem, 8> kSensorLogger{{{S::Accelerometer, W::Data},
                                                       {S::Accelerometer, W::Unit},
                                                       {S::Gyroscope, W::Data},
                                                       {S::Gyroscope, W::Unit},
                                                       {S::Accelerometer, W::Orientation},
                                                       {S::Gyroscope, W::Orientation},
                                                       {S::Magnetometer, W::Data},
                                                       {S::Magnetometer, W::Unit}}};
// Sensor Logger Android and OpenCamera Sensors.
inline constexpr std::array<TagItem, 9> kSensorFolder{{{S::Accelerometer, W::Data},
                                                       {S::Gyroscope, W::Data},
                                                       {S::Magnetometer, W::Data},
                                                       {S::Accelerometer, W::Unit},
                                                       {S::Gyroscope, W::Unit},
                                                       {S::Magnetometer, W::Unit},
                                                       {S::Gyroscope, W::Orientation},
                                                       {S::Accelerometer, W::Orientation},
                                                       {S::Magnetometer, W::Orientation}}};
}  // namespace tag_lists

}  // namespace motilog::phone_apps
