/*
 * Drives an effect library through a host's order of commands: start() first, then add_effect(),
 * whose sequence handle goes to render(), flatten() and set_down_effect(), and set_down() last.
 * Every command, the text values' callbacks included, passes through call(), which puts the
 * session's global data and the given sequence into the in data. Answers in the out data last only
 * until the next command clears it.
 */
#include "testhost/effect_session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>

namespace testhost {

namespace abi = fxhostkit::abi;
using fxhostkit::pf::RawCommand;

SampleFacts read_sample_facts(const std::filesystem::path& dir) {
    std::ifstream file(dir / "clip.json");
    if (!file) throw SessionFailure("no clip.json in " + dir.string());
    const auto json = nlohmann::json::parse(file);
    // The directory is made absolute so that footage paths built from it do not depend on the
    // working directory. A fractional duration is rounded: 2002.6 becomes 2003.
    return {std::filesystem::absolute(dir), json.at("width").get<std::int32_t>(), json.at("height").get<std::int32_t>(),
            static_cast<std::int32_t>(std::lround(json.at("duration_ms").get<double>()))};
}

// The values keep a reference to the host's parameters and a callback that captures this session,
// so host_ must be declared before values_. The library is held by reference and must outlive the
// session.
EffectSession::EffectSession(const EffectLibrary& library, std::uint32_t appl_id)
    : host_(appl_id), library_(library), values_(host_.params(), [this](abi::ArbCallbackExtra& extra) {
          return call(RawCommand::ArbitraryCallback, nullptr, &extra);
      }) {
    // A million units to the second, so render() can use microseconds as the current time
    // unchanged: 500'000 is half a second.
    host_.in_data().time_scale = 1'000'000;
}

EffectSession::~EffectSession() {
    // After set_down() the flag is false, so the values are not disposed twice. The result is
    // dropped, as a destructor has no caller to report it to.
    if (values_adopted_ && global_ != nullptr) (void)values_.dispose_all();
}

std::int32_t EffectSession::call(RawCommand command, abi::Handle sequence, void* extra) {
    host_.activate();
    auto& in = host_.in_data();
    in.global_data = global_;
    in.sequence_data = sequence;
    // Cleared so that a handle left by the previous command cannot pass for this one's answer.
    std::memset(&host_.out_data(), 0, sizeof(abi::OutData));
    auto pointers = host_.params().pointers();
    const std::int32_t result = library_.effect_main(static_cast<std::uint32_t>(command), &in, &host_.out_data(),
                                                     pointers.size() > 1 ? pointers.data() : nullptr, nullptr, extra);
    // Taken only after these two commands: the out data starts zeroed, so after any other command
    // an unset field would replace the global data with null.
    if (command == RawCommand::GlobalSetup || command == RawCommand::GlobalSetdown) global_ = host_.out_data().global_data;
    return result;
}

void EffectSession::expect(RawCommand command, abi::Handle sequence, void* extra) {
    if (const auto code = call(command, sequence, extra); code != 0)
        throw SessionFailure(fmt::format("{} answered {}", fxhostkit::pf::raw_command_name(command), code));
}

void EffectSession::start() {
    expect(RawCommand::GlobalSetup);
    expect(RawCommand::ParamsSetup);
    if (values_.adopt_defaults() != 0) throw SessionFailure("the text parameters got no values");
    // Set last, so that after a failed start neither the destructor nor set_down() disposes values
    // that were not fully adopted.
    values_adopted_ = true;
}

abi::Handle EffectSession::add_effect(const SampleFacts& clip) {
    auto& scene = host_.scene();
    const auto footage = (clip.dir / "clip.mov").u16string();
    const int layer = scene.add_layer(scene.add_comp_item(clip.width, clip.height),
                                      scene.add_footage_item(footage, clip.width, clip.height));
    scene.set_effect_layer(layer);
    scene.layers[static_cast<std::size_t>(layer)].duration = {clip.duration_ms, 1000};
    expect(RawCommand::SequenceSetup);
    return host_.out_data().sequence_data;
}

void EffectSession::render(abi::Handle sequence, const SampleFacts& clip, std::int32_t time_us) {
    host_.in_data().current_time = time_us;
    auto& input = host_.add_world({.width = clip.width, .height = clip.height, .sentinel = 0x40});
    auto& output = host_.add_world({.width = clip.width, .height = clip.height});
    auto& pre_render = host_.pre_render_extra({0, 0, clip.width, clip.height}, &input);
    expect(RawCommand::SmartPreRender, sequence, &pre_render);
    auto& smart = host_.smart_render_extra(&input, &output, pre_render.output->pre_render_data);
    const auto rendered = call(RawCommand::SmartRender, sequence, &smart);
    // Released before the result is checked, so that a failed SmartRender does not keep the
    // pre-render data.
    host_.release_pre_render_data();
    if (rendered != 0) throw SessionFailure(fmt::format("SmartRender answered {}", rendered));
    if (output.untouched()) throw SessionFailure("SmartRender left the output untouched");
}

std::vector<std::uint8_t> EffectSession::flatten(abi::Handle sequence) {
    expect(RawCommand::GetFlattenedSequenceData, sequence);
    const auto handle = host_.out_data().sequence_data;
    if (handle == nullptr) throw SessionFailure("GetFlattenedSequenceData handed back nothing");
    // The bytes are copied out before the handle is disposed; the caller's own sequence handle
    // stays as it was.
    auto bytes = host_.heap().bytes_of(handle);
    host_.heap().dispose(handle);
    return bytes;
}

void EffectSession::set_down_effect(abi::Handle sequence) { expect(RawCommand::SequenceSetdown, sequence); }

void EffectSession::set_down() {
    // The values go before GlobalSetdown, because disposing them calls the effect with its global
    // data.
    if (values_adopted_) {
        if (values_.dispose_all() != 0) throw SessionFailure("the text values could not be disposed of");
        values_adopted_ = false;
    }
    expect(RawCommand::GlobalSetdown);
}

}  // namespace testhost
