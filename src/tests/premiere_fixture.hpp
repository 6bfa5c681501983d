/*
 * Sets up two hosts in one process, so that the instance the effect makes in one can be found or
 * restored by the GPU filter running in the other. The constructor loads the clip through a
 * pre-render, keeps the instance's flattened bytes, then builds the filter host's nodes and
 * fetches the filter's function table. A test calls create first, then set_opaque if the filter is
 * to see saved data, then render; the destructor disposes of what create made.
 */
#pragma once
// The sample clip's instance made and loaded by an effect host of the Premiere kind, and the
// GPU filter of the same process rendering the clip in a GPU-filter host.
#include "render_fixture.hpp"
#include "testhost/pr_host.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_adobe/premiere/gpu_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorix_adobe::testing {

namespace pr = cuthostkit::abi;

inline constexpr std::uint32_t kGpuBgra32f = 0x41444340;
inline constexpr std::uint32_t kBgra32f = 0x61724742;
// 254016000000 / 30 = 8467200000 ticks, with no remainder, so frame times are exact multiples.
inline constexpr std::int64_t kTicksPerFrame = 254'016'000'000 / 30;

class PremiereFilter : public ::testing::Test {
protected:
    PremiereFilter() {
        effect.start();
        auto& scene = effect.host.scene();
        const int item = scene.add_footage_item(utf16(kSampleFootage), kClipWidth, kClipHeight);
        const int comp = scene.add_comp_item(kClipWidth, kClipHeight);
        scene.set_effect_layer(scene.add_layer(comp, item));
        id = effect.new_instance();
        auto& world = effect.host.add_world({.width = kClipWidth, .height = kClipHeight});
        auto& extra = effect.host.pre_render_extra({0, 0, kClipWidth, kClipHeight}, &world);
        EXPECT_EQ(effect.call(RawCommand::SmartPreRender, &extra), 0);
        effect.host.release_pre_render_data();
        // Taken after the pre-render, so the bytes describe an instance that has already been
        // loaded; they start with 1, 0 and then the eight bytes of the id.
        flattened = effect.flattened();

        effect_node = host.add_node();
        clip_node = host.add_node();
        media_node = host.add_node();
        // The media node is reached from the effect node through its owner, the clip node, and
        // that node's input 0.
        host.set_owner(effect_node, clip_node);
        host.set_input(clip_node, 0, media_node);
        host.instance().node_id = effect_node;
        host.set_property(media_node, "MediaNode::MediaInstanceString", kSampleFootage);
        // The property holds the ticks of one frame, not frames per second.
        host.set_property(media_node, "MediaNode::StreamFrameRate", std::to_string(kTicksPerFrame));
        // The host counts the effect's parameters from 0, without the input layer.
        host.set_param(index_of(ParamId::StabilizationSpeedRamp) - 1, pr::Param{7, {0}});
        host.set_param(index_of(ParamId::DisableStretch) - 1, pr::Param{7, {0}});
        host.set_param(index_of(ParamId::InputRotation) - 1, testhost::PrHost::param_f64(0.0));
        std::int32_t index = 0;
        EXPECT_EQ(premiere::gpu_filter_entry(0, &index, 1, host.suites_record(), &functions, &info), 0);
    }
    ~PremiereFilter() override {
        if (created) {
            EXPECT_EQ(functions.dispose(&host.instance()), 0);
        }
        // Checked after dispose, so that a filter instance still in use is not reported as a leak.
        EXPECT_THAT(host.leak_report(), ::testing::IsEmpty());
    }
    static std::int32_t index_of(ParamId id) { return static_cast<std::int32_t>(*param_index_of(id)); }

    void create(std::uint32_t framework, void* queue = nullptr) {
        host.device_info.device_framework = framework;
        host.device_info.command_queuePV = queue;
        // A failed assertion returns from here with created still false, so the destructor does
        // not dispose of an instance that was never made.
        ASSERT_EQ(functions.create(&host.instance()), 0);
        created = true;
    }
    void set_opaque(const std::vector<std::uint8_t>& bytes) {
        host.set_property(effect_node, "EffectNode::FilterOpaqueData", testhost::base64_text(bytes));
    }
    // Both frames cover the whole clip with rows of 320 * 16 = 5120 bytes, whatever the format.
    // The default frame 7 gives a clip time of 7 * 8467200000 = 59270400000 ticks.
    std::int32_t render(std::uint32_t format, void* in_memory, void* out_memory, std::int64_t frame = 7) {
        const auto in = host.add_frame({{0, 0, kClipWidth, kClipHeight}, kClipWidth * 16, format, in_memory});
        const auto out = host.add_frame({{0, 0, kClipWidth, kClipHeight}, kClipWidth * 16, format, out_memory});
        pr::RenderParams params{};
        params.clip_time = frame * kTicksPerFrame;
        params.frame_duration = kTicksPerFrame;
        params.render_width = kClipWidth;
        params.render_height = kClipHeight;
        pr::PPixHand out_frame = out;
        return functions.render(&host.instance(), &params, &in, 1, &out_frame);
    }

    HostedEffect effect{abi::kApplIdPremiere};
    std::uint64_t id = 0;
    std::vector<std::uint8_t> flattened;
    testhost::PrHost host;
    pr::FilterFunctions functions{};
    pr::FilterInfo info{};
    pr::NodeId effect_node = 0, clip_node = 0, media_node = 0;
    bool created = false;
};

}  // namespace vantorix_adobe::testing
