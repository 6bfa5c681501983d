// Failures inside the core's entries come back as errors: sizes no video has are refused at
// the import, and an allocation that fails while a frame renders is an error, not an
// exception that crosses into the host.
#include "project_import_support.hpp"

#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"
#include "vantorix_core/util/base91.hpp"
#include "vantorix_core/util/zlib_stream.hpp"
#include "vbase_test/allocation_probe.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
using project_test::CoreManager;
using project_test::Json;

// A preset of a few hundred bytes as a user could hand it over: a rolling-shutter readout
// builds one matrix per video line of every frame.
Json preset(std::uint64_t width, std::uint64_t height, std::uint64_t output_width = 1920,
            std::uint64_t output_height = 1080) {
    return Json::parse(fmt::format(R"({{
        "title": "Vantorix data file", "version": 3,
        "video_info": {{"width": {}, "height": {}, "fps": 30.0, "duration_ms": 1000.0, "num_frames": 30}},
        "calibration_data": {{"calib_dimension": {{"w": 1920, "h": 1080}},
                              "fisheye_params": {{"camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
                                                  "distortion_coeffs": [0.02, 0, 0, 0]}}}},
        "stabilization": {{"frame_readout_time": 20.0}},
        "output": {{"output_width": {}, "output_height": {}}}}})",
                                   width, height, output_width, output_height));
}

TEST(CoreEntryFailures, SizesNoVideoHasAreRefusedWithTheValueAndTheBound) {
    struct Case {
        Json document;
        const char* message;
    };
    const Case cases[] = {
        {preset(1920, 100'000'000),
         "invalid value: integer `100000000`, expected a video height of at most 65535 pixels"},
        {preset(65'536, 1080), "invalid value: integer `65536`, expected a video width of at most 65535 pixels"},
        {preset(1920, 1080, 1920, 4'000'000'000),
         "invalid value: integer `4000000000`, expected an output height of at most 65535 pixels"},
    };
    for (const Case& c : cases) {
        const std::string text = c.document.dump();
        EXPECT_LT(text.size(), 600u);
        CoreManager m;
        bool is_preset = false;
        const auto result = vantorix_core::project::import_project_file(
            m, text, std::nullopt, vantorix_core::gyro_source::new_cancel_flag(), is_preset);
        ASSERT_FALSE(result) << text;
        EXPECT_TRUE(std::holds_alternative<vantorix_core::CoreError::JSONError>(result.error().value));
        EXPECT_EQ(result.error().source(), c.message) << result.error().to_string();
        // Refused before any section changed the manager.
        const auto p = m.params->read();
        EXPECT_EQ(p->video_width, 0u);
        EXPECT_EQ(p->video_height, 0u);
        EXPECT_EQ(p->frame_readout_time, 0.0);
    }
    // The largest size a video can have still imports.
    CoreManager m;
    project_test::import_json(m, preset(65'535, 65'535, 65'535, 65'535));
    EXPECT_EQ(m.params->read()->video_height, 65'535u);
}

// The compact samples of a project are inflated once for the whole import: the probe for
// motion data and the motion data itself share the result.
TEST(CoreEntryFailures, CompactSamplesAreInflatedOnce) {
    // 4 MiB that inflate well but hold no sample list.
    const std::vector<std::uint8_t> payload(std::size_t{4} << 20, 0);
    const std::string text = vantorix_core::util::base91_encode(*vantorix_core::util::zlib_deflate(payload, 9));
    const Json document = {{"videofile", "/absent/clip.mp4"},
                           {"gyro_source", {{"filepath", "/absent/clip.csv"}, {"raw_imu", text}}}};
    // Every decode reserves this much for the text's bytes, a size nothing else asks for.
    const vbase_test::allocation::SizeWatch decodes(text.size() * 14 / 16 + 1);
    CoreManager m;
    project_test::import_json(m, document);
    EXPECT_EQ(decodes.count(), 1u);
}

constexpr std::uint64_t kW = 64;
constexpr std::uint64_t kH = 48;

TEST(CoreEntryFailures, AnAllocationFailureWhileAFrameRendersIsAnError) {
    // A small clip with a rolling-shutter readout, still camera, from a preset.
    const auto m = std::make_unique<CoreManager>();
    project_test::import_json(*m, preset(kW, kH, kW, kH));
    ASSERT_EQ(m->params->read()->frame_readout_time, 20.0);
    std::vector<std::uint8_t> in(kW * kH * 4, 128), out(kW * kH * 4, 0);
    gpu::FrameBuffers buffers;
    buffers.input.size = {kW, kH, kW * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    buffers.output.size = {kW, kH, kW * 4};
    buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    ASSERT_TRUE(m->process_pixels<st::RGBA8>(0, buffers));

    // The frame's matrix rows, one per video line, are the request that fails.
    vbase_test::allocation::fail_next_request_of_at_least(kH * sizeof(st::MatrixRow));
    const auto failed = m->process_pixels<st::RGBA8>(33'333, buffers);
    vbase_test::allocation::disarm();
    ASSERT_FALSE(failed);
    const auto* io = std::get_if<vantorix_core::CoreError::IOError>(&failed.error().value);
    ASSERT_NE(io, nullptr) << failed.error().debug_text();
    EXPECT_EQ(io->error.kind, motilog::IoErrorKind::OutOfMemory);

    // The manager renders the next frame as before.
    EXPECT_TRUE(m->process_pixels<st::RGBA8>(66'666, buffers));
}

}  // namespace
