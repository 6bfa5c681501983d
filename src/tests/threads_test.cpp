// Several render threads and the interface thread on one instance at once, as the host
// drives them; run under ThreadSanitizer by the `tsan` preset.
#include "render_threads.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantorix_adobe::testing {
namespace {

// One frame of the clip's size.
bool render_frame(abi::InData in, std::int32_t frame, ThreadWorlds worlds = {}) {
    in.current_time = frame;
    return render_on_this_thread(in, {0, 0, kClipWidth, kClipHeight}, worlds);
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
        return call_on_this_thread(RawCommand::UserChangedParam, in, pointers.data(), &index);
    };
    // The first change claims the instance's identity before the threads start.
    ASSERT_EQ(change(ParamId::Fov), 0);
    ASSERT_TRUE(render_frame(in, 0));

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRenderThreads; ++t) {
        threads.emplace_back([&, t] {
            const ThreadWorlds worlds{&inputs[static_cast<std::size_t>(t)]->world(),
                                      &outputs[static_cast<std::size_t>(t)]->world()};
            for (int i = 0; i < kFrames; ++i)
                if (!render_frame(in, (t * kFrames + i) % 48, worlds)) ++failures;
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
