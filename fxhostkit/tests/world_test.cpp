/*
 * Checks the views over a host's pixel worlds, the translation of raw format and framework values,
 * and the suites that report on them, all against a simulated host. Worlds are wrapped in a Layer,
 * either borrowed or owned with a release callback whose runs are counted. Bad raw values and null
 * pointers are recognised by the text of the internal failure, so these tests also fix its
 * wording. The background colour tests run in fresh processes, because the first answer is kept
 * for the whole process and would otherwise reach the next test.
 */
#include "fxhostkit/pf/gpu.hpp"
#include "fxhostkit/pf/layer.hpp"
#include "fxhostkit/pf/pixel_format.hpp"
#include "fxhostkit/pf/suites/app.hpp"
#include "fxhostkit/pf/suites/render.hpp"
#include "host_fixture.hpp"
#include "vbase_test/fresh_process.hpp"

namespace fxhostkit::pf {
namespace {

using namespace ::testing;
using fxhostkit::testing::failure_text;
using fxhostkit::testing::HostTest;

class Worlds : public HostTest {};

TEST_F(Worlds, BufferOfTopDownAndBottomUpWorlds) {
    struct Case {
        std::int32_t height, bytes_per_pixel, width, padding;
        bool bottom_up;
        // Distance in bytes from the world's data pointer to the start of the buffer. It is
        // negative for a bottom-up world, whose data pointer is at the top row, the last one in
        // memory.
        std::ptrdiff_t start;
        std::size_t length;
    };
    // In the first case a row is 100 * 4 = 400 bytes, so the buffer starts 99 rows back at -39,600
    // and spans 40,000. In the last a row is 5 * 4 + 12 = 32 bytes and the length 3 * 32 = 96:
    // padding counts for the final row too.
    const Case cases[] = {
        {100, 4, 100, 0, true, -39'600, 40'000},
        {1, 4, 100, 0, false, 0, 400},
        {1080, 16, 480, 0, true, -7680 * 1079, 7680u * 1080},
        {3, 4, 5, 12, false, 0, 96},
    };
    for (const auto& c : cases) {
        auto& world = host.add_world({.width = c.width, .height = c.height, .bytes_per_pixel = c.bytes_per_pixel,
                                      .padding = c.padding, .bottom_up = c.bottom_up});
        const auto layer = Layer::borrowed(&world.world(), &host.in_data());
        const auto buffer = layer.buffer();
        EXPECT_EQ(buffer.start - static_cast<std::uint8_t*>(world.world().data), c.start);
        EXPECT_EQ(buffer.length, c.length);
        // Whatever the row direction, the buffer begins at the lowest address of the world's
        // memory.
        EXPECT_EQ(buffer.start, world.memory().data());
    }
}

TEST_F(Worlds, ZeroRowBytesNullPixelsAndUnknownFlagsAreInternalFailures) {
    abi::World world{};
    world.height = 2;
    // Any non-null address will do, since the row size of 0 makes buffer() fail.
    world.data = &world;
    auto layer = Layer::borrowed(&world, nullptr);
    EXPECT_EQ(failure_text([&] { (void)layer.buffer(); }), "assertion failed: self.row_bytes().abs() > 0");
    // The layer is borrowed, so changes to the world show in its next call without wrapping it
    // again.
    world.row_bytes = 4;
    world.data = nullptr;
    EXPECT_EQ(failure_text([&] { (void)layer.buffer(); }), "assertion failed: !self.layer.data.is_null()");
    // A combination of known bits is accepted and returned whole; the unknown bit 0x4 below is
    // not.
    world.world_flags = abi::kWorldFlagDeep | abi::kWorldFlagFloat;
    EXPECT_EQ(layer.flags(), abi::kWorldFlagDeep | abi::kWorldFlagFloat);
    world.world_flags = 0x4;
    EXPECT_EQ(failure_text([&] { (void)layer.flags(); }), "Unknown enum value WorldFlags: 4");
}

TEST_F(Worlds, AnOwnedCopyRunsItsReleaseWhenTheViewEnds) {
    int released = 0;
    {
        abi::World copy{};
        auto layer = Layer::owned(copy, &host.in_data(), [&] { ++released; });
        // The move hands the release over. Both objects die at the end of the block, but the
        // callback runs once, not twice.
        auto moved = std::move(layer);
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);
}

TEST(PixelFormats, TheElevenFormatsAndTheRest) {
    const std::pair<std::uint32_t, const char*> formats[] = {
        {0x62677261, "Argb32"},   {0x36316561, "Argb64"},   {0x32336561, "Argb128"},
        {0x41444340, "GpuBgra128"}, {0x61726762, "Bgra32"}, {0x61797576, "Vuya32"},
        {0x326E7664, "NtscDv25"}, {0x32707664, "PalDv25"}, {0x61444340, "Reserved"},
        {0xFFFFFFFF, "ForceLongInt"}, {0x66646162, "Invalid"},
    };
    for (const auto& [value, name] : formats) EXPECT_EQ(pixel_format_name(pixel_format_from_raw(value)), name);
    // The message prints the raw value in decimal: 0x41524742 is 1095911234.
    EXPECT_EQ(failure_text([] { (void)pixel_format_from_raw(0x41524742); }),
              "Unknown enum value PixelFormat: 1095911234");
}

TEST(GpuFrameworks, ValuesBelowFourAndTheExtrasThatCarryThem) {
    EXPECT_EQ(gpu_framework_from_raw(3), GpuFramework::Cuda);
    EXPECT_EQ(gpu_framework_name(GpuFramework::OpenCl), "OpenCl");
    // 3 is the highest value accepted, so 4 is the first one past the range.
    EXPECT_EQ(failure_text([] { (void)gpu_framework_from_raw(4); }), "Unknown enum value GpuFramework: 4");

    abi::SmartRenderInput input{};
    input.what_gpu = 1;
    input.device_index = 2;
    // The extra only points to the input, so the input has to stay alive while it is queried.
    abi::SmartRenderExtra extra{&input, nullptr};
    EXPECT_EQ(what_gpu(extra), GpuFramework::OpenCl);
    EXPECT_EQ(device_index(extra), 2u);
    abi::GpuDeviceSetupInput setup{3, 1};
    EXPECT_EQ(what_gpu(abi::GpuDeviceSetupExtra{&setup, nullptr}), GpuFramework::Cuda);
    // A value-initialised extra has a null input pointer, which is caught before the framework is
    // read.
    EXPECT_EQ(failure_text([] { (void)what_gpu(abi::SmartRenderExtra{}); }),
              "assertion failed: !self.as_ref().input.is_null()");
}

TEST_F(Worlds, DeviceInformationAndGpuWorldData) {
    host.device_info.device_framework = 1;
    host.device_info.compatibleB = 1;
    // A recognisable address that is only printed, not followed.
    host.device_info.command_queuePV = reinterpret_cast<void*>(0x1234);
    auto suite = suites::GpuDeviceSuite::acquire();
    ASSERT_TRUE(suite);
    const auto info = suite->device_info(host.in_data().effect_ref, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(debug_text(*info),
              "PF_GPUDeviceInfo { device_framework: 1, compatibleB: 1, platformPV: 0x0, devicePV: 0x0, contextPV: 0x0, "
              "command_queuePV: 0x1234, offscreen_opengl_contextPV: 0x0, offscreen_opengl_devicePV: 0x0 }");

    auto& world = host.add_world({});
    int released = 0;
    // The layer is handed over as a temporary, so its release has run by the end of this
    // statement.
    const auto data =
        suite->gpu_world_data(host.in_data().effect_ref, Layer::owned(world.world(), &host.in_data(), [&] { ++released; }));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(data.value(), world.world().data);
    // From here the simulated host answers this call with 4, which reaches the caller as
    // OutOfMemory.
    host.failures["GpuDevice.gpu_world_data"] = 4;
    EXPECT_EQ(suite->gpu_world_data(host.in_data().effect_ref, Layer::owned(world.world(), nullptr, [&] { ++released; }))
                  .error(),
              Error::OutOfMemory);
    // The layer is released on the failing path as well, which makes two releases for two calls.
    EXPECT_EQ(released, 2);
}

TEST_F(Worlds, PixelFormatsOfWorldsThroughTheSuites) {
    auto& world = host.add_world({.pixel_format = 0x32336561, .premiere_format = 0x61724742});
    auto world_suite = suites::WorldSuite::acquire();
    ASSERT_TRUE(world_suite);
    EXPECT_EQ(world_suite->pixel_format(world.world()).value(), PixelFormat::Argb128);
    auto formats = suites::PixelFormatSuite::acquire();
    ASSERT_TRUE(formats);
    // This format comes back as the raw number; 0x61724742 is not among the values in the
    // PixelFormats table above.
    EXPECT_EQ(formats->premiere_pixel_format(world.world()).value(), 0x61724742u);
    ASSERT_TRUE(formats->clear_supported_formats(host.in_data().effect_ref));
    ASSERT_TRUE(formats->add_supported_format(host.in_data().effect_ref, 0x61726762));
    EXPECT_THAT(host.supported_formats, ElementsAre(0x61726762u));
}

TEST(BackgroundColour, TheHostsColourScaledToOne) {
    vbase_test::in_fresh_process([] {
        testhost::AeHost host;
        BasicSuiteScope scope(host.in_data().basic_suite);
        // Channels are divided by 65535, so 32768 becomes about 0.500008. The host supplies three
        // channels and alpha is always expected to be 1.
        host.bg_color = {65535, 0, 32768};
        const auto colour = suites::AppSuite::bg_color();
        EXPECT_FLOAT_EQ(colour.red, 1.0f);
        EXPECT_FLOAT_EQ(colour.green, 0.0f);
        EXPECT_FLOAT_EQ(colour.blue, 32768.0f / 65535.0f);
        EXPECT_FLOAT_EQ(colour.alpha, 1.0f);
        // Kept for the process: the host is not asked again.
        host.bg_color = {0, 0, 0};
        EXPECT_FLOAT_EQ(suites::AppSuite::bg_color().red, 1.0f);
        // Two calls to bg_color(), one acquisition.
        EXPECT_EQ(host.registry().acquisitions("PF AE App Suite", 6), 1);
    });
}

TEST(BackgroundColour, GreyWithoutTheAppSuite) {
    vbase_test::in_fresh_process([] {
        testhost::AeHost host;
        BasicSuiteScope scope(host.in_data().basic_suite);
        host.registry().set_absent("PF AE App Suite", 6);
        // bg_color() returns a plain colour, so a missing suite shows only as this fallback grey
        // and not as an error.
        const auto colour = suites::AppSuite::bg_color();
        EXPECT_FLOAT_EQ(colour.red, 0.14999619f);
        EXPECT_FLOAT_EQ(colour.green, 0.14999619f);
        EXPECT_FLOAT_EQ(colour.blue, 0.14999619f);
        EXPECT_FLOAT_EQ(colour.alpha, 1.0f);
    });
}

}  // namespace
}  // namespace fxhostkit::pf
