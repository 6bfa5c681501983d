#pragma once
// The snapshot of a core manager's state that one computation works on, so that it never
// has to take the manager's locks again: copies of the keyframes, the lens profile and the
// stabilization parameters, and a shared handle to the gyro source (which it locks itself).
#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/keyframes.hpp"
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/lens_profile/lens_profile.hpp"
#include "vantorix_core/readout_direction.hpp"
#include "vantorix_core/stabilization_params.hpp"
#include "vbase/quat.hpp"
#include "vbase/rwlock.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vantorix_core {
class CoreManager;
}

namespace vantorix_core::stabilization {

// The lens intrinsics at one instant.
struct FrameLensParams {
    std::array<double, 12> distortion_coeffs{};  // past the available coefficients: 0
    // In pixels of the video frame: (0,0) fx, (1,1) fy, (0,2) cx, (1,2) cy.
    vbase::Mat3 camera_matrix = vbase::Mat3::Zero();
    double radial_distortion_limit = 0.0;  // of the undistorted radius; 0 = none
    double input_horizontal_stretch = 1.0;
    double input_vertical_stretch = 1.0;
    std::optional<double> focal_length;  // millimetres
};

struct ComputeParams {
    // A copy of the manager's store, with its copy of the gyro source's sync offsets.
    keyframes::KeyframeStore keyframes;
    double video_rotation = 0.0;                      // degrees
    std::array<double, 3> additional_rotation{};      // x, y, z in degrees
    std::vector<std::pair<double, double>> trim_ranges;  // (start, end), fractions of the duration
    double duration_ms = 0.0;                         // the parameters' duration over the fps scale
    double fps = 0.0;                                 // video frame rate, the fps scale applied
    double video_speed = 1.0;                         // 1.0 at normal speed
    bool video_speed_affects_smoothing = false;
    // The camera's diagonal field of view in degrees: one value for the whole clip, one per
    // video frame, or none until the caller computes them.
    std::vector<double> camera_fovs;
    // Per video frame, a factor ≤ 1 that weakens the smoothing where the zoom would exceed
    // its limit; empty unless the adaptive zoom has filled it.
    std::vector<double> frame_smoothing_factors;

    // Includes `parsed_interpolations`.
    LensProfile lens;
    std::optional<double> max_zoom = 130.0;
    // Per frame, from the adaptive zoom: up to the last frame that motion data reaches, or one
    // value for all frames of a clip whose view never changes (see `frame_zoom`).
    std::vector<double> fovs;
    std::vector<double> minimal_fovs;
    std::optional<std::vector<double>> digital_lens_params;
    // The manager's own gyro source, shared rather than copied; lock it to read it.
    vbase::Shared<gyro_source::GyroSource> gyro = vbase::make_shared_locked<gyro_source::GyroSource>();
    std::uint64_t num_frames = 0;
    double fov = 1.0;  // the user's field-of-view scale
    // Never 0, so that they can divide.
    std::uint64_t video_width = 1;
    std::uint64_t video_height = 1;
    std::uint64_t output_width = 1;
    std::uint64_t output_height = 1;
    double lens_correction_amount = 1.0;
    double light_refraction_coefficient = 1.0;
    std::array<float, 4> background_color{};  // RGBA, 0-1
    double background_margin = 0.0;
    double background_margin_feather = 0.0;
    double frame_readout_time = 0.0;  // milliseconds; 0 = global shutter
    double adaptive_zoom_window = 4.0;
    std::pair<double, double> adaptive_zoom_center_offset{0.0, 0.0};  // fractions of the frame
    std::array<double, 3> additional_translation{};
    std::uint64_t max_zoom_iterations = 5;
    std::int32_t adaptive_zoom_method = 1;
    float boundary_point_offset = 2.0f;  // added by the zoom search to its border points
    // Makes the zoom search keep every frame's outline for drawing; the core leaves it off.
    bool zoom_debug = false;
    bool fov_overview = false;
    bool video_speed_affects_zooming = true;
    bool video_speed_affects_zooming_limit = true;
    bool framebuffer_inverted = false;
    std::uint8_t background_mode = 0;
    ReadoutDirection frame_readout_direction = ReadoutDirection::TopToBottom;
    DistortionModel::Id distortion_model = DistortionModel::OpenCVFisheye;
    DistortionModel::Id digital_lens = DistortionModel::NoDigitalLens;

    ComputeParams() = default;
    // The snapshot of these parts, which the caller has copied under their locks. A
    // `digital_lens` name that is not one of the digital lenses counts as none (with a
    // warning): a lens model applied to pixel positions would only wreck the frame.
    ComputeParams(vbase::Shared<gyro_source::GyroSource> gyro, LensProfile lens, const StabilizationParams& params,
                  keyframes::KeyframeStore keyframes);

    // The snapshot of a manager: its lens profile, then its stabilization parameters and
    // keyframes with the gyro source's sync offsets, each copied under its read lock; the gyro
    // source itself is shared. Never fails.
    static ComputeParams from_manager(const CoreManager& manager);

    // The intrinsics at a video time: the profile (or its interpolation at the lens position
    // the telemetry reports), the file's per-instant lens data, then the scaling to the
    // video size, the stretch and the digital zoom. Takes the read locks of the gyro source
    // and then of its file metadata; the caller must hold neither.
    FrameLensParams lens_params_at_timestamp(double timestamp_ms, bool flip_principal_point) const;

    // A frame's value in one of the zoom's per-frame lists: its own, or past the list's end the
    // last, up to the clip's last frame; none past the clip or in an empty list.
    std::optional<double> frame_zoom(const std::vector<double>& values, std::uint64_t frame) const {
        if (values.empty() || (frame >= values.size() && frame >= num_frames)) return std::nullopt;
        return values[std::min<std::uint64_t>(frame, values.size() - 1)];
    }

    // Replaces `camera_fovs` by the diagonal field of view in degrees: one value per frame
    // when the file has lens data for two or more instants, else one value at t = 0.
    void calculate_camera_fovs();
};

}  // namespace vantorix_core::stabilization
