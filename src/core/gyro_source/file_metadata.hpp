#pragma once
// The parsed telemetry of one file. A record never changes once it is shared: a new parse
// or decode always comes in a new holder.
#include "motilog/imu_data.hpp"
#include "vantorix_core/camera_identifier.hpp"
#include "vantorix_core/gyro_source/imu_sample_list.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vantorix_core/readout_direction.hpp"
#include "vbase/json.hpp"
#include "vbase/rwlock.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorix_core {

// Lens and sensor geometry at one timestamp.
struct LensParams {
    std::optional<float> focal_length;                                  // millimetres
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_pitch;  // x, y; ÷ 10^6 in mm
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sensor_size_px;  // width, height
    std::optional<std::pair<float, float>> capture_area_origin;         // sensor pixels
    std::optional<std::pair<float, float>> capture_area_size;           // sensor pixels
    std::optional<float> pixel_focal_length;                            // video pixels
    std::vector<double> distortion_coefficients;
    std::optional<float> focus_distance;

    friend bool operator==(const LensParams&, const LensParams&) = default;
};

// A uniform Catmull-Rom curve through points in ascending position (readout rows).
struct StabSpline {
    struct Point {
        double position = 0.0;
        std::array<double, 3> value{};
        friend bool operator==(const Point&, const Point&) = default;
    };
    std::vector<Point> points;

    friend bool operator==(const StabSpline&, const StabSpline&) = default;
};

// In-camera sensor (IBIS) and lens (OIS) shift during one frame's readout.
struct CameraStabData {
    double offset = 0.0;  // readout rows from the window's first sample to the frame's first row
    std::pair<std::uint32_t, std::uint32_t> sensor_size{0, 0};  // width, height
    std::array<float, 4> crop_area{};                            // x, y, width, height
    std::pair<std::uint32_t, std::uint32_t> pixel_pitch{0, 0};
    StabSpline ibis_spline;  // (x shift, y shift, rotation in 1/1000 degree)
    StabSpline ois_spline;   // (x shift, y shift, 0)

    friend bool operator==(const CameraStabData&, const CameraStabData&) = default;
};

using Vector3Map = std::map<std::int64_t, std::array<double, 3>>;

// Fields in declaration order, which is also the order of the compact form's keys.
struct TelemetryFileMetadata {
    std::optional<std::string> imu_orientation;
    ImuSampleList raw_imu;  // shared by the record's copies
    OrientationMap quaternions;
    std::optional<Vector3Map> gravity_vectors;
    std::optional<OrientationMap> image_orientations;
    std::optional<std::string> detected_source;
    std::optional<double> frame_readout_time;  // milliseconds
    ReadoutDirection frame_readout_direction = ReadoutDirection::TopToBottom;
    std::optional<double> frame_rate;
    std::optional<CameraIdentifier> camera_identifier;
    std::optional<vbase::Json> lens_profile;
    std::map<std::int64_t, double> lens_positions;
    std::map<std::int64_t, LensParams> lens_params;
    std::optional<double> digital_zoom;
    bool has_accurate_timestamps = false;
    vbase::Json additional_data;  // null unless a loader made the record
    std::vector<double> per_frame_time_offsets;  // milliseconds, per frame
    std::vector<CameraStabData> camera_stab_data;  // per frame
    std::vector<std::pair<std::vector<double>, std::vector<float>>> mesh_correction;  // per frame

    // Samples per second of the motion data (raw samples, else orientations); 0 when it
    // cannot be told.
    double imu_sample_rate() const;
    // The duration of the motion data in ms, as a load measures it: of the raw samples where
    // they span any time, else of the orientations; 0 when neither does.
    double motion_duration_ms() const;

    friend bool operator==(const TelemetryFileMetadata&, const TelemetryFileMetadata&) = default;
};

using SharedFileMetadata = vbase::Shared<TelemetryFileMetadata>;

inline SharedFileMetadata new_shared_file_metadata(TelemetryFileMetadata record = {}) {
    return vbase::make_shared_locked<TelemetryFileMetadata>(std::move(record));
}

}  // namespace vantorix_core
