#pragma once
// One clip's motion data: the parsed telemetry of its file, the user's corrections and
// filter settings, the integrated and smoothed orientations and the sync offsets between
// video time and sensor time.
//
// The core manager keeps it behind a reader-writer lock. Callers change fields directly
// under the write lock and then run `apply_transforms`, `integrate` or `recompute_offsets`;
// render threads call the lookups under the read lock.
#include "motilog/imu_data.hpp"
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vantorix_core/gyro_source/imu_transforms.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vbase/quat.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorix_core::stabilization {
struct ComputeParams;
}
namespace vantorix_core::smoothing {
class SmoothingAlgorithm;
struct HorizonLockSettings;
}  // namespace vantorix_core::smoothing

namespace vantorix_core::gyro_source {

// Integration methods, the same numbers as the effect's popup and the project files.
inline constexpr std::size_t kIntegrationNone = 0;
inline constexpr std::size_t kIntegrationComplementary = 1;
inline constexpr std::size_t kIntegrationVqf = 2;
inline constexpr std::size_t kIntegrationSimpleGyro = 3;
inline constexpr std::size_t kIntegrationSimpleGyroAccel = 4;
inline constexpr std::size_t kIntegrationMahony = 5;
inline constexpr std::size_t kIntegrationMadgwick = 6;

struct SmoothingResult {
    // Per timestamp, the correction conj(smoothed) ⊗ measured.
    OrientationMap smoothed_quaternions;
    std::array<double, 3> max_angles{};  // roll, pitch, yaw in degrees, inside the trim ranges
};

struct GyroSource {
    std::optional<std::size_t> sample_index;  // kept for the project file only
    imu_transforms::ImuTransforms imu_transforms;
    double lpf = 0.0;       // low-pass cutoff in hertz; ≤ 0 is off
    std::int32_t mf = 0;    // median window in samples; ≤ 0 is off
    // The file's raw samples after transforms and filters; empty when none is active.
    std::vector<motilog::IMUData> filtered_imu;
    std::string filepath;
    // Never absent; replaced whole on load, never changed in place.
    SharedFileMetadata file_metadata = new_shared_file_metadata();
    double duration_ms = 0.0;
    std::size_t integration_method = kIntegrationNone;
    OrientationMap quaternions;           // camera orientation per sensor timestamp
    OrientationMap smoothed_quaternions;  // corrections of the last smoothing run
    std::array<double, 3> max_angles{};   // degrees
    OffsetMap offsets;                    // keyed by sensor time; video = sensor + offset
    OffsetMap offsets_by_video_time;      // the same, keyed by video time
    std::int32_t horizon_lock_integration_method = 0;
    bool use_gravity_vectors = false;

    // Resets the per-file state; the user's settings stay.
    void clear();
    // Takes over a freshly parsed or decoded file, then filters and integrates it. False,
    // with an error logged, when the load fails: a duration that is not positive and finite
    // refuses it and changes nothing; motion samples of which none is usable, without a
    // recorded orientation, are taken over but give no orientation.
    bool load_from_telemetry(TelemetryFileMetadata metadata);

    // Sets (or, with all three angles 0, clears) the rotation; whether one is now set. The
    // caller runs `apply_transforms` afterwards.
    static bool set_imu_rotation(imu_transforms::ImuTransforms& transforms, double a, double b, double c);
    static bool set_acc_rotation(imu_transforms::ImuTransforms& transforms, double a, double b, double c);

    // Rebuilds `filtered_imu` from the file's raw samples, then integrates.
    void apply_transforms();
    // Rebuilds `quaternions` by `integration_method`.
    void integrate();
    bool has_motion_data() const;

    void recompute_offsets();
    // The offset (ms) at a time (ms): linear between the points, extrapolated beyond them.
    static double offset_at_timestamp(const OffsetMap& offsets, double timestamp_ms);
    // The orientation of `map` at a video time (ms), through `offsets_by_video_time`.
    // Allocation-free; safe from many threads under the read lock.
    vbase::Quat quat_at_timestamp(const OrientationMap& map, double timestamp_ms) const;
    // Where a video time (ms) lies farther from the camera's orientations than their spacing
    // there bridges (kGapPeriods of it), and not between two of them that a bridged loss of
    // samples lies between (bridged_loss), so that the camera's motion at it is not known: the
    // distance (ms) to the nearest one. Nothing where it lies within, or where there are none
    // at all (a clip without motion data is drawn without rotation). Allocation-free.
    std::optional<double> beyond_motion_ms(double timestamp_ms) const;
    // Whether a video time (ms) beyond the motion data (as `beyond_motion_ms` has it) lies
    // before its first orientation or after its last; `Within` for any other, a time inside a
    // gap in it and every time of a clip without motion data among them.
    enum class MotionReach { Before, Within, After };
    MotionReach motion_reach(double timestamp_ms) const;

    // Additional rotation, horizon lock, the algorithm, then the corrections. Changes
    // nothing; the caller stores the result.
    SmoothingResult recompute_smoothness(const smoothing::SmoothingAlgorithm& algorithm,
                                         const smoothing::HorizonLockSettings& horizon_lock,
                                         const stabilization::ComputeParams& params) const;
};

}  // namespace vantorix_core::gyro_source
