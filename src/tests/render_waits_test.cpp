// The host's interface thread beside eight render threads of one instance: a draw of the control
// panel waits for no render and shows the instance's state as it is, a parameter change waits for
// the one frame that renders and not for every frame queued, and the layer streams that every
// render reads (a time-remapped layer) are read by all of them at once.
#include "render_threads.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

namespace vantorix_adobe::testing {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kRenderThreads = 8;

using Clock = std::chrono::steady_clock;
double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class RenderWaits : public SampleRender {
protected:
    // The records of a call on a render thread, for the frame at `time` (in frames at 30 fps).
    abi::InData in_data(std::int32_t time = 7) {
        abi::InData in = effect.host.in_data();
        in.global_data = effect.global;
        in.sequence_data = effect.sequence;
        in.current_time = time;
        return in;
    }
    // Input and output worlds for each render thread, the output of `width` × `height`.
    void make_worlds(std::int32_t width, std::int32_t height) {
        for (std::size_t t = 0; t <= kRenderThreads; ++t) {
            auto& input = world(kArgb32);
            fill_pattern(input, kArgb32);
            worlds_.push_back({&input, &world(kArgb32, false, 0, width, height)});
        }
    }
    std::vector<std::uint8_t> render_on(std::size_t thread, const abi::InData& in) {
        const auto& [input, output] = worlds_.at(thread);
        std::fill(output->memory().begin(), output->memory().end(), std::uint8_t{0xCD});
        if (!render_on_this_thread(in, {0, 0, output->spec().width, output->spec().height},
                                   {&input->world(), &output->world()}))
            return {};
        return picture(*output);
    }
    abi::ParamDef& record(ParamId id) { return effect.host.params().record(*param_index_of(id)); }
    std::int32_t change(ParamId id) {
        std::int32_t index = static_cast<std::int32_t>(*param_index_of(id));
        return effect.call(RawCommand::UserChangedParam, &index);
    }
    // The host draws the Status row; the texts drawn.
    std::vector<std::string> draw_status() {
        abi::EventExtra extra{};
        extra.context = this;
        extra.e_type = abi::kEventDraw;
        extra.param_index = static_cast<std::int32_t>(*param_index_of(ParamId::Status));
        extra.area = abi::kEventAreaControl;
        extra.current_frame = {0, 0, 300, 60};
        EXPECT_EQ(effect.call(RawCommand::Event, &extra), 0);
        std::vector<std::string> texts;
        for (const auto& call : effect.host.draw().calls)
            if (call.op == "draw_string") texts.push_back(call.text);
        effect.host.draw().calls.clear();
        return texts;
    }

    std::vector<std::pair<testhost::TestWorld*, testhost::TestWorld*>> worlds_;
};

// Eight threads render 3840 × 2160 frames (smaller ones under the sanitizers, where timing means
// nothing) while the interface thread draws the panel and changes Smoothness: no draw takes more
// than half a frame's time and no change more than two (a frame's time: the wave's wall time
// over its frames), and every draw shows the loaded project.
TEST_F(RenderWaits, PanelDrawsAndChangesAmongEightRenderThreadsWaitForNoQueuedFrame) {
    const std::int32_t width = kSanitized ? 320 : 3840, height = kSanitized ? 240 : 2160;
    // The comp's size is the output size the effect renders.
    auto& scene = effect.host.scene();
    auto& l = scene.layers[static_cast<std::size_t>(layer)];
    auto& comp_item = scene.items[static_cast<std::size_t>(scene.comps[static_cast<std::size_t>(l.parent_comp)].item)];
    comp_item.width = width;
    comp_item.height = height;
    l.duration = {48, 30};
    id = effect.new_instance();
    make_worlds(width, height);
    ASSERT_FALSE(render_on(kRenderThreads, in_data()).empty());
    // The identity claimed, as a user's first change does (the sequence data names a copy).
    ASSERT_EQ(change(ParamId::Fov), 0);

    std::atomic<bool> rendering{true};
    std::atomic<int> frames{0}, failed{0};
    std::barrier start(kRenderThreads + 1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kRenderThreads; ++t) {
        threads.emplace_back([&, t, in = in_data()] {
            start.arrive_and_wait();
            while (rendering.load()) {
                if (render_on(t, in).empty()) {
                    ++failed;
                } else {
                    ++frames;
                }
            }
        });
    }
    start.arrive_and_wait();
    const auto wave_start = Clock::now();
    std::vector<double> draws, changes;
    std::vector<std::string> shown;
    const int rounds = kSanitized ? 3 : 12;
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSanitized ? 20 : 60 + 17 * (round % 4)));
        const auto before_draw = Clock::now();
        const auto texts = draw_status();
        draws.push_back(milliseconds(Clock::now() - before_draw));
        shown.push_back(fmt::format("{}", fmt::join(texts, " | ")));
        EXPECT_GE(texts.size(), 2u);
        if (texts.size() >= 2) {
            EXPECT_EQ(texts[0], "OK") << "draw " << round;
            EXPECT_EQ(texts[1], "Project: clip.vantorix") << "draw " << round;
        }
        if (round % 3 == 2) {
            record(ParamId::Smoothness).u.float_slider.value = 40.0 + round;
            const auto before_change = Clock::now();
            EXPECT_EQ(change(ParamId::Smoothness), 0);
            changes.push_back(milliseconds(Clock::now() - before_change));
        }
    }
    rendering = false;
    for (auto& thread : threads) thread.join();
    const double wall = milliseconds(Clock::now() - wave_start);
    EXPECT_EQ(failed.load(), 0);
    ASSERT_GT(frames.load(), 0);
    const double frame_time = wall / frames.load();
    const double longest_draw = *std::max_element(draws.begin(), draws.end());
    const double longest_change = *std::max_element(changes.begin(), changes.end());
    RecordProperty("frame_ms", fmt::format("{:.1f}", frame_time));
    RecordProperty("longest_draw_ms", fmt::format("{:.2f}", longest_draw));
    RecordProperty("longest_change_ms", fmt::format("{:.1f}", longest_change));
    if (kSanitized) return;
    EXPECT_LE(longest_draw, frame_time / 2) << "a frame's time " << frame_time << " ms over " << frames.load()
                                            << " frames";
    EXPECT_LE(longest_change, 2 * frame_time) << "a frame's time " << frame_time << " ms over " << frames.load()
                                              << " frames";
}

// A half-speed layer: every render reads its time remapping through the host's layer streams.
// Eight threads at a time render eight frames of it, each the one-thread frame of its time.
TEST_F(RenderWaits, AHalfSpeedLayerRendersOnEightThreadsAtOnce) {
    effect.host.scene().layers[static_cast<std::size_t>(layer)].duration = {48, 30};
    effect.host.scene().remap_layer(layer, {{0.0, 0.0}, {1.6, 0.8}});
    id = effect.new_instance();
    (*find_instance(id))->read()->params->write()->i32_values[ParamId::Interpolation] = 2;
    make_worlds(64, 48);
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t t = 0; t < kRenderThreads; ++t) {
        expected.push_back(render_on(kRenderThreads, in_data(static_cast<std::int32_t>(5 * t))));
        ASSERT_FALSE(expected.back().empty());
    }
    ASSERT_NE(expected[1], expected[5]);
    const int steps = kSanitized ? 40 : 4000;
    std::atomic<int> wrong{0};
    std::barrier step(kRenderThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kRenderThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int s = 0; s < steps; ++s) {
                const std::size_t which = (t + static_cast<std::size_t>(s)) % kRenderThreads;
                step.arrive_and_wait();
                wrong += render_on(t, in_data(static_cast<std::int32_t>(5 * which))) != expected[which];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << steps * kRenderThreads << " frames are not their time's one-thread frame";
    EXPECT_TRUE(effect.host.scene().leak_report().empty());
}

}  // namespace
}  // namespace vantorix_adobe::testing
