#pragma once
// The fixed texts and layouts of the desktop application's project document (".vantorix"):
// the values the writer always emits, the member names of every section, and the sizes of
// the compact binary forms of motion data. The reader and the writer both name keys from
// here, so a key is spelled in one place.
#include <array>
#include <cstddef>
#include <string_view>

namespace vantorix_core::project {

inline constexpr std::string_view kProjectExtension = ".vantorix";

// Fixed values of the writer; the reader looks at none of them and makes no version check.
inline constexpr std::string_view kTitle = "Vantorix data file";
inline constexpr int kVersion = 3;
inline constexpr std::string_view kAppVersion = "1.6.2";

// A preset with neither a "name" nor a project file to name it after.
inline constexpr std::string_view kUntitledPreset = "Untitled";
// The telemetry source named for motion samples that the project carries itself.
inline constexpr std::string_view kProjectDetectedSource = "Vantorix file";

// Above this amount (percent) the horizon lock is on.
inline constexpr double kHorizonLockOnAbove = 0.000001;

// Compact binary forms of motion data, little-endian, each behind basE91 text of a zlib
// stream: a u64 entry count, then the entries.
inline constexpr std::size_t kCompactCountBytes = 8;
// i64 timestamp (µs), then x, y, z, w as f64.
inline constexpr std::size_t kCompactQuaternionEntryBytes = 40;
// i64 timestamp (µs), then x, y, z as f64.
inline constexpr std::size_t kCompactVectorEntryBytes = 32;

// Top-level members.
namespace key {
inline constexpr std::string_view kTitle = "title";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kAppVersion = "app_version";
inline constexpr std::string_view kVideoFile = "videofile";
inline constexpr std::string_view kCalibrationData = "calibration_data";
inline constexpr std::string_view kDate = "date";
inline constexpr std::string_view kImageSequenceStart = "image_sequence_start";
inline constexpr std::string_view kImageSequenceFps = "image_sequence_fps";
inline constexpr std::string_view kBackgroundColor = "background_color";
inline constexpr std::string_view kBackgroundMode = "background_mode";
inline constexpr std::string_view kBackgroundMargin = "background_margin";
inline constexpr std::string_view kBackgroundMarginFeather = "background_margin_feather";
inline constexpr std::string_view kLightRefractionCoefficient = "light_refraction_coefficient";
inline constexpr std::string_view kVideoInfo = "video_info";
inline constexpr std::string_view kStabilization = "stabilization";
inline constexpr std::string_view kGyroSource = "gyro_source";
inline constexpr std::string_view kOffsets = "offsets";
inline constexpr std::string_view kKeyframes = "keyframes";
inline constexpr std::string_view kTrimRangesMs = "trim_ranges_ms";
// Read only.
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kOutput = "output";
inline constexpr std::string_view kTrimStart = "trim_start";
inline constexpr std::string_view kTrimEnd = "trim_end";
inline constexpr std::string_view kTrimRanges = "trim_ranges";
}  // namespace key

// Members of "video_info".
namespace video_info_key {
inline constexpr std::string_view kWidth = "width";
inline constexpr std::string_view kHeight = "height";
inline constexpr std::string_view kRotation = "rotation";
inline constexpr std::string_view kNumFrames = "num_frames";
inline constexpr std::string_view kFps = "fps";
inline constexpr std::string_view kDurationMs = "duration_ms";
inline constexpr std::string_view kFpsScale = "fps_scale";
inline constexpr std::string_view kVfrFps = "vfr_fps";
inline constexpr std::string_view kVfrDurationMs = "vfr_duration_ms";
inline constexpr std::string_view kCreatedAt = "created_at";
}  // namespace video_info_key

// Members of "stabilization".
namespace stabilization_key {
inline constexpr std::string_view kFov = "fov";
inline constexpr std::string_view kMethod = "method";
inline constexpr std::string_view kSmoothingParams = "smoothing_params";
inline constexpr std::string_view kFrameReadoutTime = "frame_readout_time";
inline constexpr std::string_view kFrameReadoutDirection = "frame_readout_direction";
inline constexpr std::string_view kAdaptiveZoomWindow = "adaptive_zoom_window";
inline constexpr std::string_view kAdaptiveZoomCenterOffset = "adaptive_zoom_center_offset";
inline constexpr std::string_view kAdaptiveZoomMethod = "adaptive_zoom_method";
inline constexpr std::string_view kAdditionalRotation = "additional_rotation";
inline constexpr std::string_view kAdditionalTranslation = "additional_translation";
inline constexpr std::string_view kLensCorrectionAmount = "lens_correction_amount";
inline constexpr std::string_view kHorizonLockAmount = "horizon_lock_amount";
inline constexpr std::string_view kHorizonLockRoll = "horizon_lock_roll";
inline constexpr std::string_view kUseGravityVectors = "use_gravity_vectors";
inline constexpr std::string_view kHorizonLockIntegrationMethod = "horizon_lock_integration_method";
inline constexpr std::string_view kVideoSpeed = "video_speed";
inline constexpr std::string_view kVideoSpeedAffectsSmoothing = "video_speed_affects_smoothing";
inline constexpr std::string_view kVideoSpeedAffectsZooming = "video_speed_affects_zooming";
inline constexpr std::string_view kVideoSpeedAffectsZoomingLimit = "video_speed_affects_zooming_limit";
inline constexpr std::string_view kMaxZoom = "max_zoom";
inline constexpr std::string_view kMaxZoomIterations = "max_zoom_iterations";
inline constexpr std::string_view kFrameOffset = "frame_offset";
// Read only.
inline constexpr std::string_view kHorizontalRs = "horizontal_rs";
inline constexpr std::string_view kAdaptiveZoomFovs = "adaptive_zoom_fovs";
// Members of each "smoothing_params" element.
inline constexpr std::string_view kParamName = "name";
inline constexpr std::string_view kParamValue = "value";
}  // namespace stabilization_key

// Members of "output" (read only).
namespace output_key {
inline constexpr std::string_view kOutputWidth = "output_width";
inline constexpr std::string_view kOutputHeight = "output_height";
inline constexpr std::string_view kInterpolation = "interpolation";
}  // namespace output_key

// Members of "gyro_source".
namespace gyro_key {
inline constexpr std::string_view kFilepath = "filepath";
inline constexpr std::string_view kLpf = "lpf";
inline constexpr std::string_view kMf = "mf";
inline constexpr std::string_view kRotation = "rotation";
inline constexpr std::string_view kAccRotation = "acc_rotation";
inline constexpr std::string_view kImuOrientation = "imu_orientation";
inline constexpr std::string_view kGyroBias = "gyro_bias";
inline constexpr std::string_view kIntegrationMethod = "integration_method";
inline constexpr std::string_view kSampleIndex = "sample_index";
inline constexpr std::string_view kDetectedSource = "detected_source";
inline constexpr std::string_view kFileMetadata = "file_metadata";
// Read only.
inline constexpr std::string_view kRawImu = "raw_imu";
inline constexpr std::string_view kQuaternions = "quaternions";
inline constexpr std::string_view kImageOrientations = "image_orientations";
inline constexpr std::string_view kGravityVectors = "gravity_vectors";
inline constexpr std::string_view kSmoothedQuaternions = "smoothed_quaternions";
}  // namespace gyro_key

// What the import removes from "gyro_source" once it has read the motion data, so that the
// document it returns no longer carries the bulky members.
inline constexpr std::array<std::string_view, 6> kRemovedGyroSourceMembers = {
    gyro_key::kRawImu,           gyro_key::kQuaternions,     gyro_key::kSmoothedQuaternions,
    gyro_key::kImageOrientations, gyro_key::kGravityVectors, gyro_key::kFileMetadata,
};

// Members of each keyframe object.
namespace keyframe_key {
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kEasing = "easing";
}  // namespace keyframe_key

}  // namespace vantorix_core::project
