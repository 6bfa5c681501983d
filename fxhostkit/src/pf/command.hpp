#pragma once
// The host's command selector and the typed command of one entry call.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/pf/layer.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace fxhostkit::pf {

enum class RawCommand : std::uint32_t {
    About = 0,
    GlobalSetup = 1,
    GlobalSetdown = 3,
    ParamsSetup = 4,
    SequenceSetup = 5,
    SequenceResetup = 6,
    SequenceFlatten = 7,
    SequenceSetdown = 8,
    DoDialog = 9,
    FrameSetup = 10,
    Render = 11,
    FrameSetdown = 12,
    UserChangedParam = 13,
    UpdateParamsUi = 14,
    Event = 15,
    GetExternalDependencies = 16,
    CompletelyGeneral = 17,
    QueryDynamicFlags = 18,
    AudioRender = 19,
    AudioSetup = 20,
    AudioSetdown = 21,
    ArbitraryCallback = 22,
    SmartPreRender = 23,
    SmartRender = 24,
    GetFlattenedSequenceData = 28,
    TranslateParamsToPrefs = 29,
    SmartRenderGpu = 31,
    GpuDeviceSetup = 32,
    GpuDeviceSetdown = 33,
};

// The command of a raw number; any other number is rejected as an internal failure.
RawCommand raw_command_from_raw(std::uint32_t raw);
// Whether the number is a command, without failing.
bool is_raw_command(std::uint32_t raw);
std::string_view raw_command_name(RawCommand command);

class Command {
public:
    // Variant numbers, in the order of the raw commands.
    enum class Kind : std::uint8_t {
        About, GlobalSetup, GlobalSetdown, ParamsSetup, SequenceSetup, SequenceResetup, SequenceFlatten,
        SequenceSetdown, DoDialog, FrameSetup, Render, FrameSetdown, UserChangedParam, UpdateParamsUi, Event,
        GetExternalDependencies, CompletelyGeneral, QueryDynamicFlags, AudioRender, AudioSetup, AudioSetdown,
        ArbitraryCallback, SmartPreRender, SmartRender, GetFlattenedSequenceData, TranslateParamsToPrefs,
        SmartRenderGpu, GpuDeviceSetup, GpuDeviceSetdown,
    };

    struct Layers {
        Layer input;
        Layer output;
    };
    struct Extra {
        void* extra;
    };
    struct SmartExtra {
        abi::InData* in_data;
        void* extra;
    };
    struct ChangedParam {
        std::int32_t index;
    };
    using Payload = std::variant<std::monostate, Layers, ChangedParam, Extra, SmartExtra>;

    // Maps a validated raw command and the entry call's pointers to the command. Pointers the
    // host must supply are checked as internal invariants.
    static Command from_entry(RawCommand raw, abi::InData* in_data, abi::ParamDef** params, abi::World* output,
                              void* extra);

    Kind kind() const { return kind_; }
    RawCommand raw() const { return raw_; }
    Payload& payload() { return payload_; }
    const Payload& payload() const { return payload_; }

private:
    Command(RawCommand raw, Kind kind, Payload payload) : raw_(raw), kind_(kind), payload_(std::move(payload)) {}

    RawCommand raw_;
    Kind kind_;
    Payload payload_;
};

}  // namespace fxhostkit::pf
