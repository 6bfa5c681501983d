#pragma once
// Values between the host's parameters and a core manager: the adjustable parameters as
// keyframes of the instance, the loaded project's values written back into the parameters
// once per load, and the controls that follow whether a clip is loaded.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_plugin_base/base_instance.hpp"
#include "vantorix_plugin_base/host_params.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace vantorix_plugin_base {

// The controls that the loaded state enables or greys out, in the order they are switched.
inline constexpr std::array<ParamId, 18> kLoadedStateControls = {
    ParamId::Fov,           ParamId::Smoothness,           ParamId::ZoomLimit,      ParamId::LensCorrectionStrength,
    ParamId::HorizonLockAmount, ParamId::HorizonLockRoll,  ParamId::AdditionalPitch, ParamId::AdditionalYaw,
    ParamId::Rotation,      ParamId::VideoSpeed,           ParamId::DisableStretch, ParamId::IntegrationMethod,
    ParamId::ToggleOverview, ParamId::ReloadProject,       ParamId::OutputWidth,    ParamId::OutputHeight,
    ParamId::OutputSizeToTimeline, ParamId::OutputSizeSwap,
};

// The controls, Status ("OK" or "Project not loaded") and the OpenVantorix button ("Open
// in Vantorix" or "Open Vantorix"). Host errors are dropped.
void set_loaded_state(HostParams& host, bool loaded);
// The controls and the OpenVantorix button alone.
void set_loaded_controls(HostParams& host, bool loaded);
// The Status text of the loaded state.
std::string_view loaded_status(bool loaded);

// The controls whose values the write-back of a loaded project writes, and the video rotation's
// InputRotation.
inline constexpr std::array<ParamId, 15> kWrittenBackControls = {
    ParamId::Fov,          ParamId::Smoothness,      ParamId::ZoomLimit,         ParamId::LensCorrectionStrength,
    ParamId::HorizonLockAmount, ParamId::HorizonLockRoll, ParamId::AdditionalYaw, ParamId::AdditionalPitch,
    ParamId::Rotation,     ParamId::InputRotation,   ParamId::IntegrationMethod, ParamId::OutputWidth,
    ParamId::OutputHeight, ParamId::Interpolation,   ParamId::UseVantorixsKeyframes,
};

// A frame count comes from a project file; past this many frames (about 155 hours at 30 fps)
// a per-frame table would only exhaust memory or hang the host, so the rest is left out.
inline constexpr std::uint64_t kMaxCachedFrames = std::uint64_t{1} << 24;

// A fingerprint of what `cache_keyframed_params` with these arguments reads, short of the
// per-frame values of keyframed parameters: which are keyframed, and the others' values.
std::uint64_t keyframe_signature(const BaseInstance& base, HostParams& host, bool use_project_keyframes,
                                 std::uint64_t frame_count, double fps);

// Whether a keyframed parameter's host value at `frame` differs from the instance's latest
// caching of it: its keyframes changed without a change the host reported. One host read per
// keyframed parameter; a failed read, or a frame the caching holds no value of, counts as no
// change. `fps`: as the caching was given it.
bool keyframes_changed_at(const BaseInstance& base, HostParams& host, std::uint64_t frame, double fps);

// Reads the ten adjustable parameters into a fresh keyframe store (one value per frame for
// keyframed ones while `cache_keyframes_every_frame` is set, else one value at time 0) and
// makes it the instance's latest caching, with a new version and the reads' signature. The
// managers take it when they are given it (`install_keyframe_store`). Read errors are dropped.
// `fps`: at least 1.
void cache_keyframed_params(BaseInstance& base, HostParams& host, bool use_project_keyframes,
                            std::uint64_t frame_count, double fps);

// A project's value that its control holds otherwise: a control holds a value within its
// range, and the frames use what it holds.
struct HeldValue {
    ParamId id;
    double project = 0.0;
    double held = 0.0;
};

// Writes the project's values of a freshly loaded manager into the host parameters; the
// first failing write ends it. Parameters the user animated keep their keyframes, and those
// the user set while the write-back was due (`BaseInstance::set_by_user`) their values. The
// adjustable values that their controls hold otherwise come back.
ParamResult<std::vector<HeldValue>> write_back_project_values(const BaseInstance& base, HostParams& host,
                                                              const vantorix_core::CoreManager& manager);

// The Status of a loaded project some of whose values the controls hold otherwise, naming each
// ("FOV 4 held at 3").
std::string held_values_status(HostParams& host, const std::vector<HeldValue>& held);
// Whether a Status is one of those.
bool names_held_values(std::string_view status);

// A value written into a parameter unless the host says it is animated: a host keeps the write
// of an animated value as a keyframe at the current time, which replaces the user's own.
ParamResult<void> set_unless_keyframed(HostParams& host, ParamId id, double value);
ParamResult<void> set_unless_keyframed(HostParams& host, ParamId id, std::int32_t value);
ParamResult<void> set_unless_keyframed(HostParams& host, ParamId id, bool value);

// The input rotation for a video rotation: (360 − rotation) modulo 360, with the sign of
// the dividend.
double input_rotation_for(double video_rotation);

// Rebuilds the speed timestamp table from the constant speed and the VideoSpeed keyframes:
// per frame, clip time against played time (µs); `invert` plays 1 / speed, `clip_to_played`
// keys the table by clip time. Nothing changes while there are no VideoSpeed keyframes and
// the constant speed is exactly 1.
void update_speed_timestamps(vantorix_core::StabilizationParams& params,
                             const vantorix_core::keyframes::KeyframeStore& keyframes, bool invert,
                             bool clip_to_played);

// Whether a ProjectPath names a ".vantorix" project (exact, case-sensitive suffix).
bool is_project_path(std::string_view path);

// The IntegrationMethod popup's index into the gyro source, integrated again at once. A
// negative index is as unknown to the integrator as one past the list.
void set_integration_method(vantorix_core::CoreManager& manager, std::int32_t index);

}  // namespace vantorix_plugin_base
