#pragma once
// Film it's MP4 videos: timed-metadata tracks whose "mett" sample entries name their sensor
// by a MIME text ("application/gyro", "application/accel"), each sample one reading of three
// big-endian 32-bit floats (rad/s, m/s²) timed on the track's own time line.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"

#include <cstdint>
#include <vector>

namespace motilog::phone_apps::filmit {

// The 0-based track numbers that carry each sensor, from the "mett" entries of a box scan
// from the stream's position; 2 and 3 when no entry names a sensor.
struct SensorTracks {
    std::int64_t gyro = 2;
    std::int64_t accel = 3;
};
IoResult<SensorTracks> scan_sensor_tracks(SeekableStream& stream);

IoResult<std::vector<TelemetrySample>> read_samples(SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    ParseOptions options);

}  // namespace motilog::phone_apps::filmit
