#pragma once
// An instance on the sample clip, as a composition of the clip's own size shows it, with worlds
// of any format filled with a pattern, and the core run directly on copies of the same bytes.
#include "effect_fixture.hpp"
#include "vantorix_adobe/lib/commands.hpp"
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_core/core_manager.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantorix_adobe::testing {

inline const std::string kSampleFootage = VANTORIX_SOURCE_DIR "/samples/synthetic/clip.mov";
inline constexpr std::int32_t kClipWidth = 320;
inline constexpr std::int32_t kClipHeight = 240;

inline std::u16string utf16(const std::string& text) { return {text.begin(), text.end()}; }

// Host pixel formats and bytes per pixel of the three CPU depths.
struct WorldFormat {
    const char* name;
    std::uint32_t pixel_format;
    std::int32_t bytes_per_pixel;
};
inline constexpr WorldFormat kArgb32{"Argb32", 0x62677261, 4};
inline constexpr WorldFormat kArgb64{"Argb64", 0x36316561, 8};
inline constexpr WorldFormat kArgb128{"Argb128", 0x32336561, 16};

// Frames through the CPU path take seconds each under ThreadSanitizer; the tests that compare
// pixels on one thread run in the other builds, the thread test with small frames here.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

class SampleRender : public ::testing::Test {
protected:
    SampleRender() {
        effect.start();
        auto& scene = effect.host.scene();
        const int item = scene.add_footage_item(utf16(kSampleFootage), kClipWidth, kClipHeight);
        const int comp = scene.add_comp_item(kClipWidth, kClipHeight);
        layer = scene.add_layer(comp, item);
        scene.set_effect_layer(layer);
        id = effect.new_instance();
        // Bilinear sampling: the frames cost a sixteenth of the default's, which keeps the
        // tests quick under the sanitizers; the main job renders with the default.
        (*find_instance(id))->read()->params->write()->i32_values[ParamId::Interpolation] = 2;
    }

    testhost::TestWorld& world(const WorldFormat& format, bool bottom_up = false, std::int32_t padding = 0,
                               std::int32_t width = kClipWidth, std::int32_t height = kClipHeight) {
        return effect.host.add_world({.width = width,
                                      .height = height,
                                      .bytes_per_pixel = format.bytes_per_pixel,
                                      .padding = padding,
                                      .bottom_up = bottom_up,
                                      .pixel_format = format.pixel_format});
    }
    // A picture whose every channel varies over the frame; float worlds get values in 0..1.
    static void fill_pattern(testhost::TestWorld& w, const WorldFormat& format) {
        const auto& spec = w.spec();
        for (std::int32_t y = 0; y < spec.height; ++y) {
            std::uint8_t* row = w.row(y);
            for (std::int32_t x = 0; x < spec.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const std::uint32_t v = static_cast<std::uint32_t>((x * 7 + y * 13 + c * 61 + (x ^ y) * 3) % 256);
                    std::uint8_t* px = row + static_cast<std::ptrdiff_t>(x) * format.bytes_per_pixel;
                    if (format.bytes_per_pixel == 4) {
                        px[c] = static_cast<std::uint8_t>(v);
                    } else if (format.bytes_per_pixel == 8) {
                        const auto value = static_cast<std::uint16_t>(v * 257u);
                        std::memcpy(px + 2 * c, &value, 2);
                    } else {
                        const float value = static_cast<float>(v) / 255.0f;
                        std::memcpy(px + 4 * c, &value, 4);
                    }
                }
            }
        }
    }
    // The picture as image rows, top first, without padding.
    static std::vector<std::uint8_t> picture(testhost::TestWorld& w) {
        const auto& spec = w.spec();
        const std::size_t row_bytes = static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.bytes_per_pixel);
        std::vector<std::uint8_t> out;
        for (std::int32_t y = 0; y < spec.height; ++y) out.insert(out.end(), w.row(y), w.row(y) + row_bytes);
        return out;
    }

    // SmartPreRender for `input`; the render context it leaves.
    RenderContextBox* pre_render(testhost::TestWorld& input) {
        auto& extra = effect.host.pre_render_extra({0, 0, input.spec().width, input.spec().height}, &input);
        EXPECT_EQ(effect.call(RawCommand::SmartPreRender, &extra), 0);
        return render_context_of(extra.output->pre_render_data);
    }
    std::int32_t smart_render(testhost::TestWorld* input, testhost::TestWorld* output, void* pre_render_data,
                              bool gpu = false, std::uint32_t what_gpu = 0) {
        auto& extra = effect.host.smart_render_extra(input, output, pre_render_data, what_gpu);
        return effect.call(gpu ? RawCommand::SmartRenderGpu : RawCommand::SmartRender, &extra);
    }
    // The legacy Render with `input` as the layer parameter and `frame_data` as left by FrameSetup.
    std::int32_t legacy_render(testhost::TestWorld& input, testhost::TestWorld& output, void* frame_data) {
        effect.host.params().record(0).u.layer = input.world();
        effect.host.in_data().frame_data = frame_data;
        const auto result = effect.call(RawCommand::Render, nullptr, &output.world());
        effect.host.in_data().frame_data = nullptr;
        return result;
    }

    // The core run directly, from a copy of the input's bytes into a copy of the output's.
    template <typename Pixel>
    std::vector<std::uint8_t> direct(const ManagerRef& manager, testhost::TestWorld& input, testhost::TestWorld& output,
                                     std::int64_t t_us, std::optional<float> rotation,
                                     std::optional<vantorix_core::gpu::FrameBufferRect> rect = std::nullopt) {
        auto in_copy = std::vector<std::uint8_t>(input.memory().begin(), input.memory().end());
        auto out_copy = std::vector<std::uint8_t>(output.memory().begin(), output.memory().end());
        vantorix_core::gpu::FrameBuffers buffers;
        buffers.input.size = {static_cast<std::uint64_t>(input.spec().width), static_cast<std::uint64_t>(input.spec().height),
                              static_cast<std::uint64_t>(input.stride())};
        buffers.input.rotation = rotation;
        buffers.input.rect = rect;
        buffers.input.data = vantorix_core::gpu::FrameBufferKind::Cpu{in_copy};
        buffers.output.size = {static_cast<std::uint64_t>(output.spec().width),
                               static_cast<std::uint64_t>(output.spec().height), static_cast<std::uint64_t>(output.stride())};
        buffers.output.data = vantorix_core::gpu::FrameBufferKind::Cpu{out_copy};
        const auto result = manager->template process_pixels<Pixel>(t_us, buffers);
        EXPECT_TRUE(result) << result.error().debug_text();
        return out_copy;
    }

    HostedEffect effect{abi::kApplIdAfterEffects};
    int layer = -1;
    std::uint64_t id = 0;
};

}  // namespace vantorix_adobe::testing
