// Several render threads and the interface thread on one instance at once, as the host
// drives them; run under ThreadSanitizer by the `tsan` preset.
#include "render_fixture.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantorix_adobe::testing {
namespace {

// Each render thread's own worlds, reached by the callbacks, which carry no context.
struct ThreadWorlds {
    abi::World* input = nullptr;
    abi::World* output = nullptr;
};
thread_local ThreadWorlds t_worlds;

std::int32_t checkout_layer(abi::EffectRef, std::int32_t, std::int32_t, const abi::RenderRequest*, std::int32_t,
                            std::int32_t, std::uint32_t, abi::CheckoutResult* result) {
    *result = abi::CheckoutResult{};
    result->ref_width = kClipWidth;
    result->ref_height = kClipHeight;
    result->result_rect = result->max_result_rect = {0, 0, kClipWidth, kClipHeight};
    return 0;
}
std::int32_t checkout_pixels(abi::EffectRef, std::int32_t, abi::World** out) {
    *out = t_worlds.input;
    return 0;
}
std::int32_t checkin_pixels(abi::EffectRef, std::int32_t) { return 0; }
std::int32_t checkout_output(abi::EffectRef, abi::World** out) {
    *out = t_worlds.output;
    return 0;
}

std::int32_t call(RawCommand command, abi::InData& in, abi::ParamDef** params, void* extra) {
    abi::OutData out{};
    return effect_main(static_cast<std::uint32_t>(command), &in, &out, params, nullptr, extra);
}

// One frame: SmartPreRender, SmartRender, then the host's release of the pre-render data.
bool render_frame(abi::InData in, std::int32_t frame) {
    in.current_time = frame;
    abi::PreRenderInput pre_in{};
    pre_in.output_request.rect = {0, 0, kClipWidth, kClipHeight};
    abi::PreRenderOutput pre_out{};
    abi::PreRenderCallbacks pre_callbacks{&checkout_layer, {}};
    abi::PreRenderExtra pre{&pre_in, &pre_out, &pre_callbacks};
    if (call(RawCommand::SmartPreRender, in, nullptr, &pre) != 0) return false;
    abi::SmartRenderInput smart_in{};
    smart_in.pre_render_data = pre_out.pre_render_data;
    abi::SmartRenderCallbacks smart_callbacks{&checkout_pixels, &checkin_pixels, &checkout_output};
    abi::SmartRenderExtra smart{&smart_in, &smart_callbacks};
    const bool rendered = call(RawCommand::SmartRender, in, nullptr, &smart) == 0;
    if (pre_out.delete_pre_render_data != nullptr) pre_out.delete_pre_render_data(pre_out.pre_render_data);
    return rendered;
}

TEST_F(SampleRender, RenderThreadsAndParameterChangesOnOneInstance) {
    constexpr int kRenderThreads = 4;
    constexpr int kFrames = 3;
    // Small outputs: the effect renders at the output size its parameters give.
    constexpr std::int32_t kOutWidth = 64, kOutHeight = 48;
    {
        auto params = (*find_instance(id))->read()->params->write();
        params->source_width = kOutWidth;
        params->source_height = kOutHeight;
    }
    std::vector<testhost::TestWorld*> inputs, outputs;
    for (int t = 0; t < kRenderThreads; ++t) {
        inputs.push_back(&world(kArgb32));
        fill_pattern(*inputs.back(), kArgb32);
        outputs.push_back(&world(kArgb32, false, 0, kOutWidth, kOutHeight));
    }
    abi::InData in = effect.host.in_data();
    in.global_data = effect.global;
    in.sequence_data = effect.sequence;
    // The interface thread works on its own copy of the parameter list, as a host hands it.
    std::vector<abi::ParamDef> records;
    for (std::size_t i = 0; i < effect.host.params().count(); ++i) records.push_back(effect.host.params().record(i));
    std::vector<abi::ParamDef*> pointers;
    for (auto& record : records) pointers.push_back(&record);
    const auto change = [&](ParamId id) {
        std::int32_t index = static_cast<std::int32_t>(*param_index_of(id));
        return call(RawCommand::UserChangedParam, in, pointers.data(), &index);
    };
    // The first change claims the instance's identity before the threads start.
    ASSERT_EQ(change(ParamId::Fov), 0);
    ASSERT_TRUE(render_frame(in, 0));

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRenderThreads; ++t) {
        threads.emplace_back([&, t] {
            t_worlds = {&inputs[static_cast<std::size_t>(t)]->world(), &outputs[static_cast<std::size_t>(t)]->world()};
            for (int i = 0; i < kFrames; ++i)
                if (!render_frame(in, (t * kFrames + i) % 48)) ++failures;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kFrames; ++i) {
            records[static_cast<std::size_t>(*param_index_of(ParamId::Smoothness))].u.float_slider.value = 0.1 * (i + 1);
            if (change(ParamId::Smoothness) != 0) ++failures;
            if (change(ParamId::Fov) != 0) ++failures;
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto* output : outputs) EXPECT_FALSE(output->untouched());
}

}  // namespace
}  // namespace vantorix_adobe::testing
