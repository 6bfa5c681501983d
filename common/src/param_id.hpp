#pragma once
// The effect's parameter identifiers: their numbers (what binary records store), their
// names (what texts, host parameter ids and logs use) and the lookup of one by name.
#include "vbase/result.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorix_plugin_base {

enum class ParamId : std::uint32_t {
    Logo = 0,
    InstanceId = 1,
    ProjectData = 2,
    EmbeddedLensProfile = 3,
    EmbeddedPreset = 4,
    ProjectGroup = 5,
    ProjectGroupEnd = 6,
    LoadCurrent = 7,
    ProjectPath = 8,
    Browse = 9,
    LoadLens = 10,
    OpenVantorix = 11,
    ReloadProject = 12,
    OpenRecentProject = 13,
    Status = 14,
    AdjustGroup = 15,
    AdjustGroupEnd = 16,
    Fov = 17,
    Smoothness = 18,
    ZoomLimit = 19,
    LensCorrectionStrength = 20,
    HorizonLockAmount = 21,
    HorizonLockRoll = 22,
    AdditionalPitch = 23,
    AdditionalYaw = 24,
    InputRotation = 25,
    Rotation = 26,
    VideoSpeed = 27,
    DisableStretch = 28,
    IntegrationMethod = 29,
    KeyframesGroup = 30,
    KeyframesGroupEnd = 31,
    UseVantorixsKeyframes = 32,
    RecalculateKeyframes = 33,
    OutputSizeGroup = 34,
    OutputSizeGroupEnd = 35,
    OutputWidth = 36,
    OutputHeight = 37,
    OutputSizeToTimeline = 38,
    OutputSizeSwap = 39,
    ToggleOverview = 40,
    DontDrawOutside = 41,
    IncludeProjectData = 42,
    StabilizationSpeedRamp = 43,
    InfoGroup = 44,
    InfoGroupEnd = 45,
    LoadedProject = 46,
    LoadedPreset = 47,
    LoadedLens = 48,
    CreateCamera = 49,
    Interpolation = 50,
    FusionStartFrame = 51,
};

inline constexpr std::uint32_t kParamIdCount = 52;

// Every name, indexed by number.
const std::array<std::string_view, kParamIdCount>& param_id_names();
std::string_view param_id_name(ParamId id);

// Exact, case-sensitive. Any other text fails with a message that names it and lists all
// 52 names in order.
vbase::Result<ParamId, std::string> param_id_from_name(std::string_view name);

// The binary form: the number as an unsigned 32-bit little-endian integer.
std::array<std::uint8_t, 4> param_id_to_bytes(ParamId id);
// Reads one identifier from the front of `bytes` and advances past it. Fails when fewer
// than 4 bytes remain, or for a number outside 0-51.
vbase::Result<ParamId, std::string> read_param_id(std::span<const std::uint8_t>& bytes);

}  // namespace vantorix_plugin_base

template <>
struct fmt::formatter<vantorix_plugin_base::ParamId> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(vantorix_plugin_base::ParamId id, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(vantorix_plugin_base::param_id_name(id), ctx);
    }
};
