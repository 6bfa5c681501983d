// What the effect host's path adds to a frame: a 4K 8-bit frame through SmartPreRender and
// SmartRender of the effect, against the core's process_pixels alone on the same manager and
// pixels. Both on the CPU path.
#include "effect_fixture.hpp"
#include "vantorix_adobe/lib/commands.hpp"
#include "vantorix_core/core_manager.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using vantorix_adobe::testing::HostedEffect;
namespace abi = fxhostkit::abi;
using fxhostkit::pf::RawCommand;

constexpr std::int32_t kWidth = 3840;
constexpr std::int32_t kHeight = 2160;

// Owns the host, the effect instance and both frames, so that set-up is paid once. `input` and
// `output` point at worlds that `effect.host` hands out and are good only as long as `effect`
// lives.
struct HostedFrame {
    HostedFrame() {
        ::setenv("NO_OPENCL", "1", 1);
        ::setenv("NO_WGPU", "1", 1);
        // `effect` itself is constructed before this body runs; the two variables above are in
        // place only from its start on.
        effect.start();
        auto& scene = effect.host.scene();
        const std::string path = VANTORIX_SOURCE_DIR "/samples/synthetic/clip.mov";
        const int item = scene.add_footage_item({path.begin(), path.end()}, 320, 240);
        const int comp = scene.add_comp_item(kWidth, kHeight);
        const int layer = scene.add_layer(comp, item);
        // A value over its scale: 1600 / 1000 is 1.6 seconds.
        scene.layers[static_cast<std::size_t>(layer)].duration = {1600, 1000};
        scene.set_effect_layer(layer);
        effect.new_instance();
        input = &effect.host.add_world({.width = kWidth, .height = kHeight});
        output = &effect.host.add_world({.width = kWidth, .height = kHeight});
        // Gives 0, 31, 62 up to 248 at i = 8, then 279 % 251 = 28: a fixed pattern of bytes from 0
        // to 250 that repeats every 251 bytes, so each run renders the same pixels.
        for (std::size_t i = 0; i < input->memory().size(); ++i) input->memory()[i] = static_cast<std::uint8_t>(i * 31 % 251);
        effect.host.in_data().current_time = 7;
    }
    // One frame through the host entry; the manager it rendered with.
    vantorix_plugin_base::ManagerRef frame() {
        auto& pre = effect.host.pre_render_extra({0, 0, kWidth, kHeight}, input);
        if (effect.call(RawCommand::SmartPreRender, &pre) != 0) return nullptr;
        auto* box = vantorix_adobe::render_context_of(pre.output->pre_render_data);
        // Takes its own reference before the pre-render data is released below, as `box` is not to
        // be read after that. Without a box the result is null even if the render succeeds.
        auto manager = box ? box->context.manager : nullptr;
        if (effect.call(RawCommand::SmartRender, &effect.host.smart_render_extra(input, output, pre.output->pre_render_data)) != 0)
            manager = nullptr;
        // A failed SmartRender only clears `manager` rather than returning, so the data is
        // released on that path too.
        effect.host.release_pre_render_data();
        return manager;
    }

    HostedEffect effect{abi::kApplIdAfterEffects};
    testhost::TestWorld* input = nullptr;
    testhost::TestWorld* output = nullptr;
};

HostedFrame& hosted() {
    // Built on the first call and shared by both benchmarks, outside their timed loops.
    static HostedFrame frame;
    return frame;
}

void BM_FrameThroughTheHostEntry(benchmark::State& state) {
    auto& h = hosted();
    for (auto _ : state) {
        if (!h.frame()) {
            state.SkipWithError("the host path rendered nothing");
            return;
        }
    }
    // Items are pixels, 3840 * 2160 = 8,294,400 a frame.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_ProcessPixelsAlone(benchmark::State& state) {
    auto& h = hosted();
    // One untimed frame through the host supplies the manager, which this reference holds
    // throughout the loop.
    const auto manager = h.frame();
    if (!manager) {
        state.SkipWithError("the host path rendered nothing");
        return;
    }
    vantorix_core::gpu::FrameBuffers buffers;
    // Bytes in a row without padding, 3840 * 4 = 15,360; the rows of both worlds must be laid out
    // the same way.
    const auto stride = static_cast<std::uint64_t>(kWidth) * 4;
    buffers.input.size = {kWidth, kHeight, stride};
    buffers.input.rotation = -0.0f;
    buffers.input.data = vantorix_core::gpu::FrameBufferKind::Cpu{h.input->memory()};
    buffers.output.size = {kWidth, kHeight, stride};
    buffers.output.data = vantorix_core::gpu::FrameBufferKind::Cpu{h.output->memory()};
    for (auto _ : state) {
        if (!manager->process_pixels<vantorix_core::stabilization::RGBA8>(233'333, buffers)) {
            state.SkipWithError("process_pixels failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Wall-clock time also covers work done on threads other than the benchmark's own.
BENCHMARK(BM_FrameThroughTheHostEntry)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPixelsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
