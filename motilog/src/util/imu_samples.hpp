#pragma once
// One time-ordered list of IMU samples from the gyroscope, accelerometer and magnetometer
// tags of all samples of a parsed file: one entry per gyroscope reading, the other two
// sensors resampled onto its timestamps, values in degrees per second and metres per
// second squared, axes remapped into one frame.
#include "motilog/imu_data.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motilog::util {

// What the normaliser left out or merged of a file's readings: the load says so once for the
// file, which the normaliser cannot name.
struct ImuReadingFaults {
    std::uint64_t gyro_readings = 0;     // gyroscope readings met, whatever their times
    std::uint64_t non_finite_times = 0;  // readings of any sensor whose time is no finite number
    // Readings whose time falls below the latest one kept of their list: a list's times do
    // not go back, and a clock that does is not to be believed.
    std::uint64_t falling_times = 0;
    struct Falling {
        std::string_view sensor;  // "gyroscope", "accelerometer" or "magnetometer"
        std::uint64_t position;   // in its list, from 1
        double time_s;
        double latest_s;  // the latest time kept before it
    };
    std::optional<Falling> first_falling;
    std::uint64_t merged_gyro = 0;  // gyroscope readings on the microsecond of a later one, which replaces them
    // A GoPro track whose readings, counted at the rate its stamps give, stray from the times
    // its sample table gives their payloads: every payload's readings are then spread over
    // the payload's own span in the table. Or a stamp that lies off the line of its
    // neighbours': that payload's readings are spread over its span. The first payload:
    struct Strayed {
        std::string_view sensor;
        std::uint64_t payload;  // its sample index
        bool at_end;            // its readings would end, rather than start, away from the table's time
        double counted_ms;      // or where its stamp puts them
        double table_ms;
        bool stamp_off_line = false;  // the payload's own stamp, not the count, strays
    };
    std::optional<Strayed> timed_by_table;
    // GoPro payload stamps that step off the line of the payloads before them (recordings
    // joined, a part cut out, the table running on): each run of payloads on one line is set
    // on the table where it starts. The first step, and how many its sensor has:
    struct Step {
        std::string_view sensor;
        std::uint64_t payload;  // the sample index of the first payload after it
        double by_ms;           // its stamp less where the payload before puts it
    };
    std::optional<Step> first_step;
    std::uint64_t steps = 0;
};

// `orientation`, when given, replaces the orientation of every sensor group; the gyro
// loader passes "XYZ" to keep the sensor's own axes. The error alternative is never taken.
// Readings whose time is no finite number, or falls back within its list, are left out and
// counted in `faults`. The readings of a GoPro track whose payloads are stamped lie on the line
// of their stamps, set on the table afresh where the stamps step (noted); a payload whose stamp
// is off that line, or every payload of a track whose count strays from its table's times where
// the stamps form no line, is placed by the table (noted in `faults`).
IoResult<std::vector<IMUData>> normalise_imu_samples(const TelemetryInput& input,
                                                     std::optional<std::string> orientation,
                                                     ImuReadingFaults* faults = nullptr);

// Whether the times inside the camera type's timed readings are used as they are (else
// they are rebased to start at 0).
bool has_accurate_timestamps(const CameraType& camera_type);

// The orientation text a camera type implies for a tag's text.
std::string imu_orientation_for_camera(const CameraType& camera_type, std::string orientation);

// The reading duration in milliseconds of one sensor group from its packets' time stamps.
std::optional<double> sample_period_from_timestamps(std::span<const TelemetrySample> samples,
                                                    const tags_impl::TagGroup& group);

// The reading at `at_us`, linearly interpolated between its neighbours; nothing before the
// first or after the last key.
std::optional<Vector3d> value_at_timestamp(const std::map<std::int64_t, Vector3d>& readings, std::int64_t at_us);

}  // namespace motilog::util
