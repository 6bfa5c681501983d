#include "vantorix_core/project/export.hpp"

#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/project/export_pvt.hpp"
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/writer.hpp"
#include "vbase/failure.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorix_core::project {

namespace {

using vbase::Json;

// Lens profile members that describe the profile file or the database entry rather than the
// lens, and so stay out of a project.
constexpr std::array<std::string_view, 7> kStrippedLensKeys = {
    "filename", "path_to_file", "optimal_fov", "is_copy", "rating", "checksum", "parsed_interpolations"};

// A local time this far from UTC is a broken time-zone set-up, not a place.
constexpr long kMaxUtcOffsetSeconds = 26L * 3600L;

// Every object of the document is built here from names that are new to it, in the order
// written, so a member is appended: the object's own insertion would look through all the
// members before, which for the offsets and keyframes of a long clip is quadratic.
void put(Json& object, std::string_view key, Json value) {
    vbase::append_member(object, std::string(key), std::move(value));
}

template <typename T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_vector3(const std::optional<std::array<double, 3>>& value) {
    return value ? lens_profile::vector3_to_json(*value) : Json(nullptr);
}

// Taken first and alone: the lens profile comes before every other part in the lock order.
Json calibration_data(const CoreManager& manager) {
    // The derived profiles stay out: there may be tens of thousands of them.
    Json profile = manager.lens->read()->serialize(false);
    if (!profile.is_object()) return Json::object();
    for (const std::string_view key : kStrippedLensKeys) profile.erase(std::string(key));
    return profile;
}

// Of each parameter description only its name and value, in that order.
Json smoothing_params(const smoothing::SmoothingAlgorithm& algorithm) {
    Json descriptions = algorithm.parameters_json();
    if (!descriptions.is_array()) return descriptions;
    for (Json& description : descriptions) {
        if (!description.is_object()) continue;
        const auto name = description.find(std::string(stabilization_key::kParamName));
        const auto value = description.find(std::string(stabilization_key::kParamValue));
        VCHECK(name != description.end() && value != description.end(),
               "smoothing algorithm {} describes a parameter without name or value", algorithm.name());
        Json kept = Json::object();
        put(kept, stabilization_key::kParamName, *name);
        put(kept, stabilization_key::kParamValue, *value);
        description = std::move(kept);
    }
    return descriptions;
}

struct SmoothingCopy {
    std::string method;
    Json params;
    smoothing::HorizonLockSettings horizon_lock;
};

SmoothingCopy copy_smoothing(const CoreManager& manager) {
    const auto smoothing = manager.smoothing->read();
    VCHECK(smoothing->current_id < smoothing->algorithms.size(), "selected smoothing algorithm {} of {}",
           smoothing->current_id, smoothing->algorithms.size());
    const smoothing::SmoothingAlgorithm& algorithm = smoothing->current();
    return SmoothingCopy{algorithm.name(), smoothing_params(algorithm), smoothing->horizon_lock};
}

Json video_info(const StabilizationParams& p) {
    Json out = Json::object();
    namespace k = video_info_key;
    put(out, k::kWidth, p.video_width);
    put(out, k::kHeight, p.video_height);
    put(out, k::kRotation, p.video_rotation);
    put(out, k::kNumFrames, p.num_frames);
    put(out, k::kFps, p.fps);
    put(out, k::kDurationMs, p.duration_ms);
    put(out, k::kFpsScale, optional_json(p.fps_scale));
    put(out, k::kVfrFps, p.fps_scale ? p.fps * *p.fps_scale : p.fps);
    put(out, k::kVfrDurationMs, p.fps_scale ? p.duration_ms / *p.fps_scale : p.duration_ms);
    put(out, k::kCreatedAt, optional_json(p.created_at));
    return out;
}

Json stabilization(const StabilizationParams& p, SmoothingCopy smoothing, const gyro_source::GyroSource& gyro) {
    Json out = Json::object();
    namespace k = stabilization_key;
    put(out, k::kFov, p.fov);
    put(out, k::kMethod, std::move(smoothing.method));
    put(out, k::kSmoothingParams, std::move(smoothing.params));
    put(out, k::kFrameReadoutTime, p.frame_readout_time);
    put(out, k::kFrameReadoutDirection, to_json_value(p.frame_readout_direction));
    put(out, k::kAdaptiveZoomWindow, p.adaptive_zoom_window);
    put(out, k::kAdaptiveZoomCenterOffset,
        Json::array({p.adaptive_zoom_center_offset.first, p.adaptive_zoom_center_offset.second}));
    put(out, k::kAdaptiveZoomMethod, p.adaptive_zoom_method);
    put(out, k::kAdditionalRotation, lens_profile::vector3_to_json(p.additional_rotation));
    put(out, k::kAdditionalTranslation, lens_profile::vector3_to_json(p.additional_translation));
    put(out, k::kLensCorrectionAmount, p.lens_correction_amount);
    // The reader takes an amount of 0 as horizon lock off.
    put(out, k::kHorizonLockAmount, smoothing.horizon_lock.enabled ? smoothing.horizon_lock.amount : 0.0);
    put(out, k::kHorizonLockRoll, smoothing.horizon_lock.roll);
    put(out, k::kUseGravityVectors, gyro.use_gravity_vectors);
    put(out, k::kHorizonLockIntegrationMethod, gyro.horizon_lock_integration_method);
    put(out, k::kVideoSpeed, p.video_speed);
    put(out, k::kVideoSpeedAffectsSmoothing, p.video_speed_affects_smoothing);
    put(out, k::kVideoSpeedAffectsZooming, p.video_speed_affects_zooming);
    put(out, k::kVideoSpeedAffectsZoomingLimit, p.video_speed_affects_zooming_limit);
    put(out, k::kMaxZoom, optional_json(p.max_zoom));
    put(out, k::kMaxZoomIterations, p.max_zoom_iterations);
    put(out, k::kFrameOffset, p.frame_offset);
    return out;
}

// Everything of "gyro_source" but what its file metadata record gives.
Json gyro_source_settings(const gyro_source::GyroSource& gyro) {
    Json out = Json::object();
    namespace k = gyro_key;
    const auto& transforms = gyro.imu_transforms;
    put(out, k::kFilepath, gyro.filepath);
    put(out, k::kLpf, gyro.lpf);
    put(out, k::kMf, gyro.mf);
    put(out, k::kRotation, optional_vector3(transforms.imu_rotation_angles));
    put(out, k::kAccRotation, optional_vector3(transforms.acc_rotation_angles));
    put(out, k::kImuOrientation, optional_json(transforms.imu_orientation));
    put(out, k::kGyroBias, optional_vector3(transforms.gyro_bias));
    put(out, k::kIntegrationMethod, gyro.integration_method);
    put(out, k::kSampleIndex, optional_json(gyro.sample_index));
    return out;
}

Json offsets(const OffsetMap& map) {
    Json out = Json::object();
    for (const auto& [timestamp_us, offset_ms] : map) put(out, std::to_string(timestamp_us), offset_ms);
    return out;
}

// The stored keyframes; a kind left without keyframes is no member at all.
Json keyframes_json(const keyframes::KeyframeStore& store) {
    Json out = Json::object();
    Json all = store.serialize();
    for (auto& [kind, series] : all.items()) {
        if (!series.empty()) put(out, kind, std::move(series));
    }
    return out;
}

Json trim_ranges_ms(const StabilizationParams& p) {
    Json out = Json::array();
    for (const auto& [start, end] : p.trim_ranges) {
        out.push_back(Json::array({start * p.duration_ms, end * p.duration_ms}));
    }
    return out;
}

Json background_color(const std::array<float, 4>& color) {
    Json out = Json::array();
    for (const float channel : color) out.push_back(json_f32(channel));
    return out;
}

}  // namespace

namespace detail {

std::string local_date_text(std::time_t now) {
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) return {};
#else
    if (localtime_r(&now, &local) == nullptr) return {};
#endif
    // The local wall time read as if it were UTC, less the instant itself.
    std::tm wall = local;
#ifdef _WIN32
    const std::time_t local_as_utc = _mkgmtime(&wall);
#else
    const std::time_t local_as_utc = timegm(&wall);
#endif
    if (local_as_utc == static_cast<std::time_t>(-1)) return {};
    const double offset = std::difftime(local_as_utc, now);
    if (!(std::abs(offset) < static_cast<double>(kMaxUtcOffsetSeconds))) return {};
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace detail

vbase::Result<std::string, CoreError> export_project_data(const CoreManager& manager) {
    // Every lock is a read lock and none is taken twice. The lens profile and the input record
    // are each taken alone; then the stabilization parameters and the gyro source stay held
    // while the smoothing state and the keyframe store are read, in the core's lock order,
    // so that the settings, offsets and keyframes written belong together.
    Json calibration = calibration_data(manager);

    std::string video_url;
    std::int32_t image_sequence_start = 0;
    double image_sequence_fps = 0.0;
    {
        const auto input = manager.input->read();
        video_url = input->video_url;
        image_sequence_start = input->image_sequence_start;
        image_sequence_fps = input->image_sequence_fps;
    }

    Json doc = Json::object();
    SharedFileMetadata file_metadata;
    {
        const auto params = manager.params->read();
        SmoothingCopy smoothing = copy_smoothing(manager);
        const auto gyro = manager.gyro->read();
        file_metadata = gyro->file_metadata;

        put(doc, key::kTitle, std::string(kTitle));
        put(doc, key::kVersion, kVersion);
        put(doc, key::kAppVersion, std::string(kAppVersion));
        put(doc, key::kVideoFile, std::move(video_url));
        put(doc, key::kCalibrationData, std::move(calibration));
        put(doc, key::kDate, detail::local_date_text(std::time(nullptr)));
        put(doc, key::kImageSequenceStart, image_sequence_start);
        put(doc, key::kImageSequenceFps, image_sequence_fps);
        put(doc, key::kBackgroundColor, background_color(params->background_color));
        put(doc, key::kBackgroundMode, params->background_mode);
        put(doc, key::kBackgroundMargin, params->background_margin);
        put(doc, key::kBackgroundMarginFeather, params->background_margin_feather);
        put(doc, key::kLightRefractionCoefficient, params->light_refraction_coefficient);
        put(doc, key::kVideoInfo, video_info(*params));
        put(doc, key::kStabilization, stabilization(*params, std::move(smoothing), *gyro));
        put(doc, key::kGyroSource, gyro_source_settings(*gyro));
        put(doc, key::kOffsets, offsets(gyro->offsets));
        put(doc, key::kKeyframes, keyframes_json(*manager.keyframes->read()));
        put(doc, key::kTrimRangesMs, trim_ranges_ms(*params));
    }

    // The record is the one the gyro source held above; records never change once shared.
    // Its encoding takes long for a long clip, so it runs without the gyro source's and the
    // parameters' locks, which would otherwise hold back every writer and, behind a waiting
    // writer, every render thread.
    {
        const auto record = file_metadata->read();
        Json& gyro_object = doc[std::string(key::kGyroSource)];
        put(gyro_object, gyro_key::kDetectedSource, optional_json(record->detected_source));
        if (auto encoded = gyro_source::encode_file_metadata(*record)) {
            put(gyro_object, gyro_key::kFileMetadata, std::move(*encoded));
        }
    }

    auto text = write_pretty_json(doc);
    if (!text) {
        lens_profile::JsonError error{.message = std::move(text).error(), .position = std::nullopt};
        return vbase::err(CoreError(std::move(error)));
    }
    return std::move(text).value();
}

}  // namespace vantorix_core::project
