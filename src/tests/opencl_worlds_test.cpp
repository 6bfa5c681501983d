// GPU worlds in the host's OpenCL memory (PoCL's device, admitted through the device
// selection's test seam): the smart render of the effect host and the Premiere filter render
// into the host's memory objects what the CPU path renders from the same pixels.
#include "premiere_fixture.hpp"
#include "vantorix_adobe/lib/render.hpp"
#include "../core/gpu/tests/gpu_test_support.hpp"
#include "vbase/log.hpp"
#include "vbase_test/scoped_env.hpp"

#include <CL/cl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vantorix_adobe::testing {
namespace {

namespace st = vantorix_core::stabilization;
// The two comparisons with the CPU path render this frame on both sides; the time passed to the
// CPU render has to name the same frame, or the two would sample different motion.
constexpr std::int32_t kFrame = 7;
// On a 0..255 scale, as the OpenCL back end's own comparison with the CPU path allows, with a
// few pixels where the two round a sampling position to different sides.
constexpr float kTolerance = 2.0f;
// As many of the worst pixels as this are left out by difference(), whatever their error; one more
// bad pixel than this decides the result.
constexpr std::size_t kOutliers = 2;

// Four float channels a pixel, values 0..1 varying over the frame.
std::vector<std::uint8_t> float_pattern() {
    // The values stay between 0.1 and 0.9, since 0.5 is moved by at most 0.4, so neither path
    // meets a value outside 0..1 in the input. The phase depends on the channel, so that swapped
    // channels would differ and not pass as equal.
    std::vector<float> values(static_cast<std::size_t>(kClipWidth * kClipHeight * 4));
    for (std::int32_t y = 0; y < kClipHeight; ++y)
        for (std::int32_t x = 0; x < kClipWidth; ++x)
            for (int c = 0; c < 4; ++c)
                values[static_cast<std::size_t>((y * kClipWidth + x) * 4 + c)] =
                    0.5f + 0.4f * std::sin(0.3f * static_cast<float>(x) + static_cast<float>(c)) *
                               std::cos(0.25f * static_cast<float>(y) + 0.5f * static_cast<float>(c));
    // Worlds and buffers are filled with raw bytes, four for each float, so a pixel takes 16
    // bytes; that is the stride unit used throughout these tests.
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The core's CPU path on the same pixels.
std::vector<std::uint8_t> cpu_render(const ManagerRef& manager, std::vector<std::uint8_t> input, std::int64_t t_us,
                                     std::optional<vantorix_core::gpu::FrameBufferRect> output_rect) {
    // Set before process_pixels runs and held by the guard to the end of this function, so that
    // the expected image does not come from the OpenCL back end under test.
    vbase_test::ScopedEnv no_opencl("NO_OPENCL", "1");
    std::vector<std::uint8_t> output(input.size(), 0);
    vantorix_core::gpu::FrameBuffers buffers;
    const auto w = static_cast<std::uint64_t>(kClipWidth), h = static_cast<std::uint64_t>(kClipHeight);
    // The third number is the row stride in bytes: four floats of four bytes a pixel, with no
    // padding between rows, as float_pattern() lays them out.
    buffers.input.size = {w, h, w * 16};
    buffers.input.rotation = -0.0f;
    buffers.input.data = vantorix_core::gpu::FrameBufferKind::Cpu{input};
    buffers.output.size = {w, h, w * 16};
    buffers.output.rect = output_rect;
    buffers.output.data = vantorix_core::gpu::FrameBufferKind::Cpu{output};
    const auto result = manager->process_pixels<st::RGBAf>(t_us, buffers);
    // The streamed error text is evaluated only when the expectation fails, so result.error() is
    // not touched on success. The function still returns a buffer after a failure, and the
    // caller's comparison then runs on it.
    EXPECT_TRUE(result) << result.error().debug_text();
    return output;
}

// The largest channel difference on a 0..255 scale over every pixel but the worst few.
float difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Each pixel is reduced to its worst channel before sorting, so an outlier is a pixel and not
    // a channel. With sorted values ending in 1.5, 40 and 90, the last two are dropped and the
    // result is 1.5. The images must hold at least three pixels, and b must be as long as a.
    std::vector<float> per_pixel;
    for (std::size_t p = 0; p + 16 <= a.size(); p += 16) {
        float worst = 0.0f;
        for (int c = 0; c < 4; ++c) {
            float x = 0.0f, y = 0.0f;
            std::memcpy(&x, a.data() + p + 4 * c, 4);
            std::memcpy(&y, b.data() + p + 4 * c, 4);
            const float d = std::fabs(x - y) * 255.0f;
            // std::max(worst, d) returns worst when d is not a number, which would hide such a
            // pixel; it is counted as a huge difference instead.
            worst = std::isnan(d) ? 1e9f : std::max(worst, d);
        }
        per_pixel.push_back(worst);
    }
    std::sort(per_pixel.begin(), per_pixel.end());
    return per_pixel[per_pixel.size() - 1 - kOutliers];
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and so has
// to be expanded in the test body. The do/while makes it one statement that takes a semicolon.
#define REQUIRE_OPENCL(cl)                                               \
    do {                                                                 \
        if ((cl).queue == nullptr) GTEST_SKIP() << "no OpenCL device here"; \
    } while (false)

class OpenClWorlds : public SampleRender {
protected:
    // A skip in SetUp keeps the test body from running at all, so no test of this fixture has to
    // check for the sanitizer itself.
    void SetUp() override {
        if (kThreadSanitizer) GTEST_SKIP() << "pixel comparisons on one thread";
    }
    // Declared before cl, so it is constructed first and destroyed last: the CPU device is
    // admitted for as long as the host's OpenCL objects exist.
    gpu_test::AdmitCpuDevices admit;
    gpu_test::HostOpenCl cl;
};

TEST_F(OpenClWorlds, SmartRenderOfOpenClWorldsEqualsTheCpuPath) {
    REQUIRE_OPENCL(cl);
    const WorldFormat gpu_format{"GpuBgra128", 0x41444340, 16};
    auto& in = world(gpu_format);
    auto& out = world(gpu_format);
    const auto pixels = float_pattern();
    // For a GPU world the data pointer carries a cl_mem handle and not the address of pixels,
    // which is why the result is fetched through cl.read and not by dereferencing it.
    in.world().data = cl.buffer(pixels);
    out.world().data = cl.buffer(std::vector<std::uint8_t>(pixels.size(), 0));
    effect.host.device_info.device_framework = 1;
    effect.host.device_info.command_queuePV = cl.queue;
    effect.host.in_data().current_time = kFrame;
    auto* box = pre_render(in);
    // An assertion that ends the test, because box is dereferenced further down.
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(smart_render(&in, &out, box, true, 1), 0);
    EXPECT_EQ(effect.host.pixel_checkins, 1);
    const auto rendered = cl.read(static_cast<cl_mem>(out.world().data), pixels.size());
    // The CPU path uses the manager the pre-render put into its box, so both sides render the same
    // loaded project. The box is still read here, so the pre-render data may be released only
    // afterwards.
    const auto expected = cpu_render(box->context.manager, pixels, snap_to_frame(host_time_us(kFrame, 30), 30.0), std::nullopt);
    EXPECT_LE(difference(rendered, expected), kTolerance);
    // Rules out a plain copy of the input, which smart_render also reports with 0 when it has no
    // render context.
    EXPECT_NE(rendered, pixels);
    effect.host.release_pre_render_data();
}

// Without a render context (no clip yet) the frame shows the input, copied within the host's
// memory on its queue: whole where the sizes agree, and with the rest of a larger output
// transparent black.
TEST_F(OpenClWorlds, WithoutARenderContextTheGpuFrameShowsTheInput) {
    REQUIRE_OPENCL(cl);
    const WorldFormat gpu_format{"GpuBgra128", 0x41444340, 16};
    effect.host.device_info.device_framework = 1;
    effect.host.device_info.command_queuePV = cl.queue;
    const auto pixels = float_pattern();
    // The first size equals the output and tests the whole copy; the second is half of it each way
    // and leaves a right and a lower part to be cleared.
    for (const auto& [w, h] : {std::pair{kClipWidth, kClipHeight}, std::pair{kClipWidth / 2, kClipHeight / 2}}) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        auto& in = world(gpu_format, false, 0, w, h);
        auto& out = world(gpu_format);
        // The top left corner of the pattern, repacked row by row so that its stride is w * 16 and
        // not that of the full frame.
        std::vector<std::uint8_t> input(static_cast<std::size_t>(w * h * 16));
        for (std::int32_t y = 0; y < h; ++y)
            std::memcpy(input.data() + static_cast<std::size_t>(y * w * 16), pixels.data() + static_cast<std::size_t>(y * kClipWidth * 16),
                        static_cast<std::size_t>(w * 16));
        in.world().data = cl.buffer(input);
        // Filled with a non-zero byte, so that the zeros expected outside the input must have been
        // written by the render and cannot be left over from the buffer.
        out.world().data = cl.buffer(std::vector<std::uint8_t>(pixels.size(), 0xCD));
        // The null box stands for a frame without a render context.
        ASSERT_EQ(smart_render(&in, &out, nullptr, true, 1), 0);
        const auto shown = cl.read(static_cast<cl_mem>(out.world().data), pixels.size());
        for (std::int32_t y = 0; y < kClipHeight; ++y) {
            const auto* row = shown.data() + static_cast<std::size_t>(y * kClipWidth * 16);
            // Bytes of this row that come from the input. Below the input it is 0, so the whole
            // row is checked for zeros; at full size it is the whole row and the check for zeros
            // runs over an empty range.
            const std::size_t copied = y < h ? static_cast<std::size_t>(w * 16) : 0;
            if (copied > 0) {
                EXPECT_EQ(std::memcmp(row, input.data() + static_cast<std::size_t>(y * w * 16), copied), 0) << y;
            }
            EXPECT_TRUE(std::all_of(row + copied, row + kClipWidth * 16, [](std::uint8_t b) { return b == 0; })) << y;
        }
    }
    // Counted over both rounds: each checkout of pixels has to be matched by a checkin on this
    // path too.
    EXPECT_EQ(effect.host.pixel_checkouts, effect.host.pixel_checkins);
}

class OpenClPremiere : public PremiereFilter {
protected:
    void SetUp() override {
        if (kThreadSanitizer) GTEST_SKIP() << "pixel comparisons on one thread";
    }
    gpu_test::AdmitCpuDevices admit;
    gpu_test::HostOpenCl cl;
};

TEST_F(OpenClPremiere, FilterRenderOfOpenClFramesEqualsTheCpuPath) {
    REQUIRE_OPENCL(cl);
    create(1, cl.queue);
    set_opaque(flattened);
    const auto pixels = float_pattern();
    cl_mem in = cl.buffer(pixels);
    cl_mem out = cl.buffer(std::vector<std::uint8_t>(pixels.size(), 0));
    ASSERT_EQ(render(kGpuBgra32f, in, out, kFrame), 0);
    const auto rendered = cl.read(out, pixels.size());
    // Looked up after the render, when the instance has to hold a manager. The callback keeps the
    // last one visited, and the assertion below catches an instance that holds none.
    ManagerRef manager;
    (*find_instance(id))->read()->vantorix->managers.for_each([&](const std::string&, const ManagerRef& m) { manager = m; });
    ASSERT_TRUE(manager);
    // Frame 7 at 30 frames a second: 7 * 33,333.33 rounds to 233,333 microseconds.
    const auto t_us = static_cast<std::int64_t>(std::llround(1'000'000.0 / 30.0 * kFrame));
    const auto expected = cpu_render(manager, pixels, t_us, vantorix_core::gpu::FrameBufferRect{0, 0, 320, 240});
    EXPECT_LE(difference(rendered, expected), kTolerance);
    EXPECT_NE(rendered, pixels);
}

// Nothing to stabilise with yet: the filter copies the input into the output on the host's
// queue and reports the frame as rendered.
TEST_F(OpenClPremiere, AFrameWithNothingToStabiliseWithShowsTheInput) {
    REQUIRE_OPENCL(cl);
    // One frame that must pass through: the opaque data to set, or none to leave what create() set
    // up, the clip's media path, and how many instances the render is expected to add.
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> opaque;
        std::string footage;
        std::size_t instances_made;
    };
    const Case cases[] = {
        {"no opaque data, a fresh clip", std::nullopt, kSampleFootage, 0},
        {"two bytes of opaque data", std::vector<std::uint8_t>{1, 0}, kSampleFootage, 0},
        // Undecodable data: a fresh instance, which takes the clip's footage.
        {"footage without a project", std::vector<std::uint8_t>{1, 0, 0xFF}, "/nonexistent/clip.mov", 1},
    };
    create(1, cl.queue);
    const auto pixels = float_pattern();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.opaque) set_opaque(*c.opaque);
        host.set_property(media_node, "MediaNode::MediaInstanceString", c.footage);
        // Taken anew in each round, so that an instance made by an earlier case is not counted
        // again.
        const std::size_t before = instance_count();
        cl_mem in = cl.buffer(pixels);
        cl_mem out = cl.buffer(std::vector<std::uint8_t>(pixels.size(), 0xCD));
        // Opened before the render and separately for each case; a return of 0 alone would not
        // show that the filter had logged the frame as not rendered.
        vbase::log::ScopedCapture capture;
        EXPECT_EQ(render(kGpuBgra32f, in, out, kFrame), 0);
        EXPECT_EQ(cl.read(out, pixels.size()), pixels);
        EXPECT_THAT(capture.find("Frame not rendered: "), ::testing::IsEmpty());
        EXPECT_EQ(instance_count(), before + c.instances_made);
    }
    // A smaller input frame: the rest of the output is transparent black.
    set_opaque({1, 0});
    const std::int32_t w = kClipWidth / 2, h = kClipHeight / 2;
    // The first w * h * 16 bytes of the pattern, read as a packed half-size frame: two of its rows
    // make up one row of the pattern. The comparison below therefore steps through pixels by w *
    // 16 and not by the full width.
    cl_mem in = cl.buffer(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + w * h * 16));
    cl_mem out = cl.buffer(std::vector<std::uint8_t>(pixels.size(), 0xCD));
    // Both frames are registered by hand with their own bounds and row bytes, since the input and
    // output sizes have to differ here.
    const auto in_frame = host.add_frame({{0, 0, w, h}, w * 16, kGpuBgra32f, in});
    const auto out_frame = host.add_frame({{0, 0, kClipWidth, kClipHeight}, kClipWidth * 16, kGpuBgra32f, out});
    pr::RenderParams params{};
    params.clip_time = kFrame * kTicksPerFrame;
    params.frame_duration = kTicksPerFrame;
    params.render_width = kClipWidth;
    params.render_height = kClipHeight;
    // The output handle is passed by address and out_frame is const, so a writable copy is handed
    // over.
    pr::PPixHand out_handle = out_frame;
    ASSERT_EQ(functions.render(&host.instance(), &params, &in_frame, 1, &out_handle), 0);
    const auto shown = cl.read(out, pixels.size());
    for (std::int32_t y = 0; y < kClipHeight; ++y) {
        const auto* row = shown.data() + static_cast<std::size_t>(y * kClipWidth * 16);
        const std::size_t copied = y < h ? static_cast<std::size_t>(w * 16) : 0;
        if (copied > 0) {
            EXPECT_EQ(std::memcmp(row, pixels.data() + static_cast<std::size_t>(y * w * 16), copied), 0) << y;
        }
        EXPECT_TRUE(std::all_of(row + copied, row + kClipWidth * 16, [](std::uint8_t b) { return b == 0; })) << y;
    }
}

}  // namespace
}  // namespace vantorix_adobe::testing
