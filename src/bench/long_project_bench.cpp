// The first frame of a project that claims a million or ten million frames at half speed, on the
// thread that renders it: SmartPreRender loads the project and finishes the clip's manager
// there. Reports the peak of the bytes held through operator new while it runs. And the set-up
// of a later frame of a long remapped layer, which reads the layer's timing again.
#include "effect_fixture.hpp"
#include "vantorix_adobe/lib/commands.hpp"
#include "vbase_test/allocation_probe.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using vantorix_adobe::testing::HostedEffect;
namespace abi = fxhostkit::abi;
namespace fs = std::filesystem;
using fxhostkit::pf::RawCommand;

constexpr std::int32_t kWidth = 320;
constexpr std::int32_t kHeight = 240;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The sample clip's project, claiming `frames` frames at speed 0.5 (and, `lasting`, the
// duration of that many frames), beside a link to the clip's frames.
struct LongProject {
    explicit LongProject(std::int64_t frames, bool lasting = false)
        : folder(fs::temp_directory_path() / ("vantorix-long-project-" + std::to_string(::getpid()))) {
        const fs::path sample = VANTORIX_SOURCE_DIR "/samples/synthetic";
        fs::create_directories(folder);
        fs::create_directory_symlink(sample / "frames", folder / "frames");
        std::ifstream in(sample / "clip.vantorix", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string project = replaced(text.str(), "\"num_frames\": 48", fmt::format("\"num_frames\": {}", frames));
        project = replaced(project, "\"video_speed\": 1.0", "\"video_speed\": 0.5");
        if (lasting)
            project = replaced(project, "\"duration_ms\": 1600.0",
                               fmt::format("\"duration_ms\": {}", static_cast<double>(frames) * 1000.0 / 30.0));
        std::ofstream(folder / "clip.vantorix", std::ios::binary) << project;
    }
    ~LongProject() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

void BM_FirstFrameOfALongProject(benchmark::State& state) {
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    const LongProject project(state.range(0));
    const std::string footage = (project.folder / "clip.mov").string();
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HostedEffect effect(abi::kApplIdAfterEffects);
        effect.start();
        auto& scene = effect.host.scene();
        const int item = scene.add_footage_item({footage.begin(), footage.end()}, kWidth, kHeight);
        scene.set_effect_layer(scene.add_layer(scene.add_comp_item(kWidth, kHeight), item));
        effect.new_instance();
        auto* input = &effect.host.add_world({.width = kWidth, .height = kHeight});
        auto& pre = effect.host.pre_render_extra({0, 0, kWidth, kHeight}, input);
        const vbase_test::allocation::PeakWatch watch;
        state.ResumeTiming();
        const std::int32_t status = effect.call(RawCommand::SmartPreRender, &pre);
        state.PauseTiming();
        peak = std::max(peak, watch.peak_bytes());
        const bool loaded = status == 0 && vantorix_adobe::render_context_of(pre.output->pre_render_data) != nullptr;
        effect.host.release_pre_render_data();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("the project did not load");
            return;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}

BENCHMARK(BM_FirstFrameOfALongProject)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// SmartPreRender of a frame of a layer remapped to half speed over the whole of a project that
// claims `frames` frames, after its first frame: what reading the layer's timing at every frame,
// to follow a change the host does not report, costs. Reports the host's reads of the remapping
// for each frame.
void BM_PreRenderOfARemappedLayer(benchmark::State& state) {
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    const LongProject project(state.range(0), true);
    const std::string footage = (project.folder / "clip.mov").string();
    HostedEffect effect(abi::kApplIdAfterEffects);
    effect.start();
    auto& scene = effect.host.scene();
    const int item = scene.add_footage_item({footage.begin(), footage.end()}, kWidth, kHeight);
    const int layer = scene.add_layer(scene.add_comp_item(kWidth, kHeight), item);
    scene.set_effect_layer(layer);
    const double seconds = static_cast<double>(state.range(0)) / 30.0;
    scene.layers[static_cast<std::size_t>(layer)].duration = {static_cast<std::int32_t>(state.range(0)), 30};
    scene.remap_layer(layer, {{0.0, 0.0}, {seconds, seconds / 2.0}});
    effect.new_instance();
    auto* input = &effect.host.add_world({.width = kWidth, .height = kHeight});
    const auto pre_render = [&] {
        auto& pre = effect.host.pre_render_extra({0, 0, kWidth, kHeight}, input);
        const bool done = effect.call(RawCommand::SmartPreRender, &pre) == 0 &&
                          vantorix_adobe::render_context_of(pre.output->pre_render_data) != nullptr;
        effect.host.release_pre_render_data();
        return done;
    };
    if (!pre_render()) {
        state.SkipWithError("the project did not load");
        return;
    }
    scene.forget_calls();
    (void)pre_render();
    state.counters["reads"] = static_cast<double>(std::count(scene.calls.begin(), scene.calls.end(), "Stream.new_stream_value"));
    for (auto _ : state) {
        state.PauseTiming();
        scene.forget_calls();
        state.ResumeTiming();
        if (!pre_render()) {
            state.SkipWithError("the frame's set-up failed");
            return;
        }
    }
}

BENCHMARK(BM_PreRenderOfARemappedLayer)->Arg(48)->Arg(18'000)->Arg(108'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
