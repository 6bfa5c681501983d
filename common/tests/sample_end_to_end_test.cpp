// The bundled sample project through the plug-in base against the project loaded into a
// manager directly: the same frames, byte for byte.
#include "base_fixture.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vbase/numeric.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantorix_plugin_base {
namespace {

using testing::BaseTest;
using testing::read_file;
using testing::sample_project_path;
namespace stab = vantorix_core::stabilization;

// One size serves the test frames, the buffers, the host's output and both managers; the byte
// comparison needs them all to agree.
constexpr std::uint64_t kWidth = 320;
constexpr std::uint64_t kHeight = 240;

// A textured frame with detail at every scale, different for every frame.
std::vector<std::uint8_t> test_frame(std::uint64_t index) {
    std::vector<std::uint8_t> rgba(kWidth * kHeight * 4);
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgba[(y * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>((x * 7 + y * 3 + index * 11) & 0xFF);
            // Squares of 8 pixels alternate between 0 and 200. Adding the index stays within a
            // byte for the 48 frames used here: 200 + 47 = 247.
            p[1] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + index);
            p[2] = static_cast<std::uint8_t>((x * y + index) & 0xFF);
            p[3] = 255;
        }
    }
    return rgba;
}

// Renders one test frame on the CPU and returns the output pixels. A failed render is recorded
// with EXPECT, since ASSERT can't be used in a function that returns a value, and the output
// buffer is still returned.
std::vector<std::uint8_t> render(vantorix_core::CoreManager& manager, std::uint64_t index, double fps) {
    std::vector<std::uint8_t> input = test_frame(index);
    std::vector<std::uint8_t> output(input.size(), 0);
    namespace gpu = vantorix_core::gpu;
    gpu::FrameBuffers buffers;
    // The third number is the row length in bytes: 320 pixels of 4 bytes make 1280.
    buffers.input.size = {kWidth, kHeight, kWidth * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{input};
    buffers.output.size = {kWidth, kHeight, kWidth * 4};
    buffers.output.data = gpu::FrameBufferKind::Cpu{output};
    // The timestamp is in microseconds, rounded to the nearest: at 30 fps frame 1 is at 33333.
    const std::int64_t t = vbase::to_i64(vbase::round_half_away(static_cast<double>(index) * 1'000'000.0 / fps));
    auto frame = manager.process_pixels<stab::RGBA8>(t, buffers);
    EXPECT_TRUE(frame) << frame.error().to_string();
    if (frame) {
        EXPECT_EQ(frame->backend, "CPU");
    }
    return output;
}

class SampleEndToEnd : public BaseTest {};

TEST_F(SampleEndToEnd, FramesEqualThoseOfTheDirectProjectLoad) {
    // Set before either manager exists, so that both render on the CPU; render() checks the
    // backend, as results from different backends need not match byte for byte.
    vbase_test::ScopedEnv no_opencl("NO_OPENCL", "1");
    vbase_test::ScopedEnv no_wgpu("NO_WGPU", "1");
    const std::string project = std::filesystem::absolute(sample_project_path()).string();

    // The plug-in: a render request with the timeline's frame size, the host keeping the
    // output size at the clip's.
    host_.values[ParamId::ProjectPath] = project;
    host_.values[ParamId::Interpolation] = std::int32_t{2};  // Bilinear
    host_.output_size = {static_cast<double>(kWidth), static_cast<double>(kHeight)};
    std::string id = "1234";
    BaseInstance base = new_base_instance(id);
    auto plugin = stab_manager_for_key(base, host_, global_, kWidth, kHeight, RequestPath::Render);
    ASSERT_TRUE(plugin) << plugin.error().to_string();

    // The direct load, with the same interpolation and output size.
    vantorix_core::CoreManager direct;
    bool is_preset = false;
    auto imported = vantorix_core::project::import_project_file(direct, read_file(project),
                                                                vantorix_core::filesystem::path_to_url(project),
                                                                vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    ASSERT_TRUE(imported) << imported.error().to_string();
    // The guard returned by write() is a temporary that ends with this statement, so it is no
    // longer held when the calls below run.
    direct.stabilization->write()->interpolation = stab::InterpolationKind::Bilinear;
    direct.set_processing_size(kWidth, kHeight);
    // Comes after the project, interpolation and size are set, so that the computed data reflects
    // all three.
    direct.recompute_all();

    // The first star opens the result, the second the manager handle inside it. The reference is
    // valid only while plugin lives.
    vantorix_core::CoreManager& ours = **plugin;
    // Comparing settings first shows a wrong setting by name instead of as a pile of differing
    // frames.
    EXPECT_EQ(ours.stabilization->read()->interpolation, stab::InterpolationKind::Bilinear);
    EXPECT_EQ(ours.gyro->read()->integration_method, direct.gyro->read()->integration_method);
    const double fps = direct.params->read()->fps;
    const std::uint64_t frames = direct.params->read()->num_frames;
    // Pins the sample's length; with zero frames the loop would compare nothing.
    ASSERT_EQ(frames, 48u);
    std::uint64_t differing = 0;
    std::uint64_t moved = 0;  // frames that the stabilisation changed at all
    for (std::uint64_t i = 0; i < frames; ++i) {
        const auto frame = render(ours, i, fps);
        if (frame != render(direct, i, fps)) ++differing;
        if (frame != test_frame(i)) ++moved;
    }
    EXPECT_EQ(differing, 0u);
    // Equality alone would also hold if both managers copied their input unchanged, so more than
    // 24 of the 48 frames must differ from the source.
    EXPECT_GT(moved, frames / 2);
}

}  // namespace
}  // namespace vantorix_plugin_base
