#pragma once
// One motion sample, the record every telemetry reader produces and the gyro data consumes,
// and the two forms in which project files carry lists of it.
#include "vbase/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motilog {

using Vector3d = std::array<double, 3>;

// "invalid type: …, expected …", "missing field `timestamp_ms`", …
struct ImuJsonError {
    std::string message;
};

// "unexpected end of data …", "invalid value … for the presence of …"
struct ImuDecodeError {
    std::string message;
};

struct IMUData {
    double timestamp_ms = 0.0;         // milliseconds
    std::optional<Vector3d> gyro;      // degrees per second (x, y, z)
    std::optional<Vector3d> accl;      // metres per second squared (x, y, z)
    std::optional<Vector3d> magn;      // only the direction is used

    friend bool operator==(const IMUData&, const IMUData&) = default;

    // A JSON array of samples, each an object {"timestamp_ms", "gyro", "accl", "magn"} or an
    // array [timestamp_ms, gyro, accl, magn]; a vector is null or three numbers.
    static vbase::Result<std::vector<IMUData>, ImuJsonError> deserialize(nlohmann::ordered_json value);
};

// The compact binary list: a little-endian u64 count, then per sample the f64 time and for
// each of gyro, accl, magn a presence byte (0 or 1) and, when present, three f64.
vbase::Result<std::vector<IMUData>, ImuDecodeError> read_compact_imu_list(std::span<const std::uint8_t> bytes);

}  // namespace motilog
