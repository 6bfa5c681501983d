#include "fxhostkit/pf/command.hpp"

#include "vbase/failure.hpp"

#include <array>

namespace fxhostkit::pf {

namespace {

struct CommandRow {
    RawCommand raw;
    std::string_view name;
};

constexpr std::array<CommandRow, 29> kCommands{{
    {RawCommand::About, "About"},
    {RawCommand::GlobalSetup, "GlobalSetup"},
    {RawCommand::GlobalSetdown, "GlobalSetdown"},
    {RawCommand::ParamsSetup, "ParamsSetup"},
    {RawCommand::SequenceSetup, "SequenceSetup"},
    {RawCommand::SequenceResetup, "SequenceResetup"},
    {RawCommand::SequenceFlatten, "SequenceFlatten"},
    {RawCommand::SequenceSetdown, "SequenceSetdown"},
    {RawCommand::DoDialog, "DoDialog"},
    {RawCommand::FrameSetup, "FrameSetup"},
    {RawCommand::Render, "Render"},
    {RawCommand::FrameSetdown, "FrameSetdown"},
    {RawCommand::UserChangedParam, "UserChangedParam"},
    {RawCommand::UpdateParamsUi, "UpdateParamsUi"},
    {RawCommand::Event, "Event"},
    {RawCommand::GetExternalDependencies, "GetExternalDependencies"},
    {RawCommand::CompletelyGeneral, "CompletelyGeneral"},
    {RawCommand::QueryDynamicFlags, "QueryDynamicFlags"},
    {RawCommand::AudioRender, "AudioRender"},
    {RawCommand::AudioSetup, "AudioSetup"},
    {RawCommand::AudioSetdown, "AudioSetdown"},
    {RawCommand::ArbitraryCallback, "ArbitraryCallback"},
    {RawCommand::SmartPreRender, "SmartPreRender"},
    {RawCommand::SmartRender, "SmartRender"},
    {RawCommand::GetFlattenedSequenceData, "GetFlattenedSequenceData"},
    {RawCommand::TranslateParamsToPrefs, "TranslateParamsToPrefs"},
    {RawCommand::SmartRenderGpu, "SmartRenderGpu"},
    {RawCommand::GpuDeviceSetup, "GpuDeviceSetup"},
    {RawCommand::GpuDeviceSetdown, "GpuDeviceSetdown"},
}};

// The position of a command in the table is its variant number.
std::size_t position_of(RawCommand raw) {
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        if (kCommands[i].raw == raw) return i;
    vbase::fail(fmt::format("Unknown enum value RawCommand: {}", static_cast<std::uint32_t>(raw)));
}

}  // namespace

bool is_raw_command(std::uint32_t raw) {
    for (const auto& row : kCommands)
        if (static_cast<std::uint32_t>(row.raw) == raw) return true;
    return false;
}

RawCommand raw_command_from_raw(std::uint32_t raw) {
    VCHECK(is_raw_command(raw), "Unknown enum value RawCommand: {}", raw);
    return static_cast<RawCommand>(raw);
}

std::string_view raw_command_name(RawCommand command) { return kCommands[position_of(command)].name; }

Command Command::from_entry(RawCommand raw, abi::InData* in_data, abi::ParamDef** params, abi::World* output,
                            void* extra) {
    const auto kind = static_cast<Kind>(position_of(raw));
    switch (raw) {
        case RawCommand::FrameSetup:
        case RawCommand::Render: {
            VCHECK(output != nullptr, "assertion failed: !layer_ptr.is_null()");
            VCHECK(params != nullptr && params[0] != nullptr, "assertion failed: !params.is_null()");
            return Command(raw, kind,
                           Layers{Layer::borrowed(&params[0]->u.layer, in_data), Layer::borrowed(output, in_data)});
        }
        case RawCommand::UserChangedParam:
            VCHECK(extra != nullptr, "assertion failed: !ae_struct.is_null()");
            return Command(raw, kind, ChangedParam{*static_cast<const std::int32_t*>(extra)});
        case RawCommand::Event:
        case RawCommand::GetExternalDependencies:
        case RawCommand::ArbitraryCallback:
            VCHECK(extra != nullptr, "assertion failed: !ae_struct.is_null()");
            return Command(raw, kind, Extra{extra});
        case RawCommand::GpuDeviceSetup:
        case RawCommand::GpuDeviceSetdown:
            VCHECK(extra != nullptr, "assertion failed: !ptr.is_null()");
            return Command(raw, kind, Extra{extra});
        case RawCommand::TranslateParamsToPrefs: return Command(raw, kind, Extra{extra});
        case RawCommand::SmartPreRender:
            VCHECK(in_data != nullptr, "assertion failed: !in_data_ptr.is_null()");
            VCHECK(extra != nullptr, "assertion failed: !ptr.is_null()");
            return Command(raw, kind, SmartExtra{in_data, extra});
        case RawCommand::SmartRender:
        case RawCommand::SmartRenderGpu:
            VCHECK(extra != nullptr, "assertion failed: !ptr.is_null()");
            return Command(raw, kind, SmartExtra{in_data, extra});
        default: return Command(raw, kind, std::monostate{});
    }
}

}  // namespace fxhostkit::pf
