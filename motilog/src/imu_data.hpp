#pragma once
// One motion sample, the record every telemetry reader produces and the gyro data consumes.
#include <array>
#include <optional>

namespace motilog {

using Vector3d = std::array<double, 3>;

struct IMUData {
    double timestamp_ms = 0.0;         // milliseconds
    std::optional<Vector3d> gyro;      // degrees per second (x, y, z)
    std::optional<Vector3d> accl;      // metres per second squared (x, y, z)
    std::optional<Vector3d> magn;      // only the direction is used

    friend bool operator==(const IMUData&, const IMUData&) = default;
};

}  // namespace motilog
