/*
 * Drives Command::from_entry with a raw command and the pointers of an entry call, then looks at
 * the kind and payload that come back. The first test walks the raw numbers to fix which ones are
 * commands and in what order their kinds run. The second reads pointers and values back out of the
 * payloads, and the third leaves out one required pointer at a time and compares the failure text.
 * No test host is needed, since plain zeroed structures stand in for the host's data.
 */
#include "fxhostkit/pf/command.hpp"
#include "host_fixture.hpp"

#include <set>

namespace fxhostkit::pf {
namespace {

using fxhostkit::testing::failure_text;

TEST(Commands, EveryRawNumberBecomesItsCommandOrIsRejected) {
    // These numbers are gaps inside the range 0 to 33. Of its 34 numbers 29 remain as commands,
    // which is the count checked after the loop.
    const std::set<std::uint32_t> rejected{2, 25, 26, 27, 30};
    abi::InData in_data{};
    abi::ParamDef input{};
    abi::ParamDef* params[] = {&input};
    abi::World output{};
    // A zeroed block passed as the extra pointer for every command, so that commands which insist
    // on one, or read a value through it, get valid memory.
    std::int32_t extra_words[64] = {};
    int next_variant = 0;
    // Running on to 40 also covers numbers past the last command, 33.
    for (std::uint32_t raw = 0; raw <= 40; ++raw) {
        if (rejected.contains(raw) || raw > 33) {
            EXPECT_FALSE(is_raw_command(raw)) << raw;
            // An unknown number is an internal failure carrying the number, not an error result,
            // so is_raw_command is the way to ask beforehand.
            EXPECT_EQ(failure_text([&] { (void)raw_command_from_raw(raw); }),
                      fmt::format("Unknown enum value RawCommand: {}", raw));
            continue;
        }
        const auto command = Command::from_entry(raw_command_from_raw(raw), &in_data, params, &output, extra_words);
        // Kinds are numbered without the gaps while raw() keeps the host's number. Raw 3 is kind 2
        // because 2 is skipped, and raw 33 is kind 28. Inserting or reordering a variant of
        // Command breaks this match.
        EXPECT_EQ(static_cast<int>(command.kind()), next_variant) << raw;
        EXPECT_EQ(static_cast<std::uint32_t>(command.raw()), raw);
        ++next_variant;
    }
    EXPECT_EQ(next_variant, 29);
    EXPECT_EQ(raw_command_name(raw_command_from_raw(33)), "GpuDeviceSetdown");
    EXPECT_EQ(raw_command_name(raw_command_from_raw(4)), "ParamsSetup");
}

TEST(Commands, PayloadsCarryThePointersEachCommandNeeds) {
    abi::InData in_data{};
    abi::ParamDef input{};
    abi::ParamDef* params[] = {&input};
    abi::World output{};
    std::int32_t changed = -1;

    auto user_changed = Command::from_entry(RawCommand::UserChangedParam, &in_data, params, &output, &changed);
    // The index is read through the extra pointer as a 32-bit integer, so the -1 stored in
    // `changed` must come back with its sign.
    EXPECT_EQ(std::get<Command::ChangedParam>(user_changed.payload()).index, -1);

    auto render = Command::from_entry(RawCommand::Render, &in_data, params, &output, nullptr);
    auto& layers = std::get<Command::Layers>(render.payload());
    // The input layer is the world inside the first definition, 56 bytes into it.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&layers.input.world()),
              reinterpret_cast<const std::uint8_t*>(&input) + 56);
    EXPECT_EQ(&layers.output.world(), &output);
    EXPECT_EQ(layers.input.in_data(), &in_data);

    int extra = 0;
    auto smart = Command::from_entry(RawCommand::SmartRender, &in_data, params, &output, &extra);
    EXPECT_EQ(std::get<Command::SmartExtra>(smart.payload()).in_data, &in_data);
    EXPECT_EQ(std::get<Command::SmartExtra>(smart.payload()).extra, &extra);
    auto event = Command::from_entry(RawCommand::Event, &in_data, params, &output, &extra);
    EXPECT_EQ(std::get<Command::Extra>(event.payload()).extra, &extra);
    // A null extra is accepted for this command and handed on as null, whereas Event with a null
    // extra fails.
    auto translate = Command::from_entry(RawCommand::TranslateParamsToPrefs, &in_data, params, &output, nullptr);
    EXPECT_EQ(std::get<Command::Extra>(translate.payload()).extra, nullptr);
    // About takes nothing from the call, so all four pointers may be null and the payload stays
    // empty.
    auto about = Command::from_entry(RawCommand::About, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(about.payload()));
}

TEST(Commands, PointersTheHostMustSupplyAreChecked) {
    abi::InData in_data{};
    abi::ParamDef input{};
    abi::ParamDef* params[] = {&input};
    int extra = 0;
    struct Case {
        RawCommand command;
        abi::InData* in_data;
        abi::World* output;
        void* extra;
        const char* text;
    };
    abi::World output{};
    // Each row nulls a pointer its command requires, and the text tells which check fired. The
    // output is what FrameSetup and Render miss; the smart and GPU commands report a null extra
    // with other words than Event does.
    const Case cases[] = {
        {RawCommand::FrameSetup, &in_data, nullptr, &extra, "assertion failed: !layer_ptr.is_null()"},
        {RawCommand::Render, &in_data, nullptr, &extra, "assertion failed: !layer_ptr.is_null()"},
        {RawCommand::Event, &in_data, &output, nullptr, "assertion failed: !ae_struct.is_null()"},
        {RawCommand::GetExternalDependencies, &in_data, &output, nullptr, "assertion failed: !ae_struct.is_null()"},
        {RawCommand::ArbitraryCallback, &in_data, &output, nullptr, "assertion failed: !ae_struct.is_null()"},
        {RawCommand::SmartPreRender, nullptr, &output, &extra, "assertion failed: !in_data_ptr.is_null()"},
        {RawCommand::SmartPreRender, &in_data, &output, nullptr, "assertion failed: !ptr.is_null()"},
        {RawCommand::SmartRender, &in_data, &output, nullptr, "assertion failed: !ptr.is_null()"},
        {RawCommand::SmartRenderGpu, &in_data, &output, nullptr, "assertion failed: !ptr.is_null()"},
        {RawCommand::GpuDeviceSetup, &in_data, &output, nullptr, "assertion failed: !ptr.is_null()"},
        {RawCommand::GpuDeviceSetdown, &in_data, &output, nullptr, "assertion failed: !ptr.is_null()"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_text([&] { (void)Command::from_entry(c.command, c.in_data, params, c.output, c.extra); }),
                  c.text)
            << raw_command_name(c.command);
    }
}

}  // namespace
}  // namespace fxhostkit::pf
