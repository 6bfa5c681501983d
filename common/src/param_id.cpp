/*
 * Converts a parameter identifier to and from its name and its four-byte record form. One table,
 * indexed by the enumerator's number, serves both directions of the name conversion, so a printed
 * name can be looked up again. Both readers return an identifier only for a number inside the
 * table and answer anything else with an error text.
 */
#include "vantorix_plugin_base/param_id.hpp"

#include <fmt/format.h>

namespace vantorix_plugin_base {

const std::array<std::string_view, kParamIdCount>& param_id_names() {
    // The order must follow the enumerator numbers: entry 17 is "Fov" because `ParamId::Fov` is
    // 17. An entry too many does not compile, but one too few leaves an empty name at the end, and
    // a swapped pair compiles too.
    static constexpr std::array<std::string_view, kParamIdCount> kNames = {
        "Logo",
        "InstanceId",
        "ProjectData",
        "EmbeddedLensProfile",
        "EmbeddedPreset",
        "ProjectGroup",
        "ProjectGroupEnd",
        "LoadCurrent",
        "ProjectPath",
        "Browse",
        "LoadLens",
        "OpenVantorix",
        "ReloadProject",
        "OpenRecentProject",
        "Status",
        "AdjustGroup",
        "AdjustGroupEnd",
        "Fov",
        "Smoothness",
        "ZoomLimit",
        "LensCorrectionStrength",
        "HorizonLockAmount",
        "HorizonLockRoll",
        "AdditionalPitch",
        "AdditionalYaw",
        "InputRotation",
        "Rotation",
        "VideoSpeed",
        "DisableStretch",
        "IntegrationMethod",
        "KeyframesGroup",
        "KeyframesGroupEnd",
        "UseVantorixsKeyframes",
        "RecalculateKeyframes",
        "OutputSizeGroup",
        "OutputSizeGroupEnd",
        "OutputWidth",
        "OutputHeight",
        "OutputSizeToTimeline",
        "OutputSizeSwap",
        "ToggleOverview",
        "DontDrawOutside",
        "IncludeProjectData",
        "StabilizationSpeedRamp",
        "InfoGroup",
        "InfoGroupEnd",
        "LoadedProject",
        "LoadedPreset",
        "LoadedLens",
        "CreateCamera",
        "Interpolation",
        "FusionStartFrame",
    };
    return kNames;
}

std::string_view param_id_name(ParamId id) {
    const auto index = static_cast<std::uint32_t>(id);
    // A number past the table, which a cast can produce, gives an empty view instead of an
    // out-of-range read.
    return index < kParamIdCount ? param_id_names()[index] : std::string_view();
}

vbase::Result<ParamId, std::string> param_id_from_name(std::string_view name) {
    const auto& names = param_id_names();
    for (std::uint32_t i = 0; i < kParamIdCount; ++i) {
        if (names[i] == name) return static_cast<ParamId>(i);
    }
    // Assembled after the search has failed, so a match does not pay for the list.
    std::string expected;
    for (std::uint32_t i = 0; i < kParamIdCount; ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", names[i]);
    }
    return vbase::err(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

std::array<std::uint8_t, 4> param_id_to_bytes(ParamId id) {
    const auto n = static_cast<std::uint32_t>(id);
    // Shifts make the order independent of the machine: `FusionStartFrame`, 51, becomes 33 00 00
    // 00 in hex.
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
}

vbase::Result<ParamId, std::string> read_param_id(std::span<const std::uint8_t>& bytes) {
    if (bytes.size() < 4) return vbase::err(std::string("unexpected end of input"));
    // Each byte is widened to unsigned 32 bits before its shift, so a high top byte cannot run
    // into a sign bit.
    const std::uint32_t n = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                            std::uint32_t{bytes[3]} << 24;
    if (n >= kParamIdCount) {
        return vbase::err(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", n, kParamIdCount));
    }
    // The span moves after both checks, so a failed read leaves the caller's position where it
    // was.
    bytes = bytes.subspan(4);
    return static_cast<ParamId>(n);
}

}  // namespace vantorix_plugin_base
