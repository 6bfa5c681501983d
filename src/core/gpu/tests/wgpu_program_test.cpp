// The WGSL program: its marked sections, and every variant (lens model, digital lens, scalar
// type, form) compiled and built into its pipeline inside the device's error scopes.
#include "vantorix_core/gpu/wgpu_program.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"
#include "wgpu_support.hpp"

#include <fmt/format.h>

namespace {

namespace gpu = vantorix_core::gpu;
namespace st = vantorix_core::stabilization;
namespace wgpu = gpu::wgpu;
using vantorix_core::lens_profile::DistortionModel;

// Each form is checked both ways: its own entry function must be in the text and the other form's
// input must not. A binding left from the other form would be declared in a program whose pipeline
// doesn't supply it.
TEST(WgslSections, EachFormKeepsItsOwnSections) {
    const std::string texture = wgpu::patched_program(0, 11, "f32", wgpu::ProgramForm::Texture);
    const std::string buffer = wgpu::patched_program(0, 11, "u32", wgpu::ProgramForm::Buffer);
    EXPECT_NE(texture.find("fn undistort_fragment"), std::string::npos);
    EXPECT_EQ(texture.find("fn undistort_compute"), std::string::npos);
    EXPECT_EQ(texture.find("input_buffer"), std::string::npos);
    EXPECT_NE(buffer.find("fn undistort_compute"), std::string::npos);
    EXPECT_EQ(buffer.find("input_texture"), std::string::npos);
    EXPECT_NE(buffer.find("array<u32>"), std::string::npos);
    // The markers of the section that was cut must go with it, not only the text between them.
    EXPECT_EQ(texture.find("{buffer_input}"), std::string::npos);
    EXPECT_EQ(buffer.find("{texture_input}"), std::string::npos);
    for (const std::string* text : {&texture, &buffer}) {
        EXPECT_EQ(text->find("SCALAR"), std::string::npos);
        EXPECT_EQ(text->find("LENS_MODEL_FUNCTIONS;"), std::string::npos);
        EXPECT_EQ(text->find('@' + std::string("MESH")), std::string::npos);
    }
}

TEST(WgslSections, RemovalRunsFromEachOpenMarkerToTheFirstCloseMarker) {
    // The first cut runs across lines, from {x} on the first to {/x} on the third, and takes "b"
    // with it. The second cut stays within one line and leaves the two spaces that stood around
    // it.
    std::string text = "a // {x}\nb\n// {/x}\nc // {x} d {/x} e";
    wgpu::remove_sections(text, "{x}", "{/x}");
    EXPECT_EQ(text, "a // \nc //  e");
    // An open marker with no close marker throws, so a damaged program text can't pass on half
    // cut.
    std::string unclosed = "a {x} b";
    EXPECT_THROW(wgpu::remove_sections(unclosed, "{x}", "{/x}"), std::runtime_error);
}

// The table is flat, so the offsets here are its layout: 32 phases of 2 bilinear weights from 0,
// of 4 bicubic weights from 64 and of 8 Lanczos weights from 192, then colours in rows of 4 from
// 448 and opacities from 484. A change to one block's size moves all blocks after it.
TEST(WgslCoefficients, TapWeightsThenColoursThenOpacities) {
    const auto& table = wgpu::coefficient_table();
    // Phase 0 of bilinear is (1, 0); every tap row sums to 1.
    EXPECT_FLOAT_EQ(table[0], 1.0f);
    EXPECT_FLOAT_EQ(table[1], 0.0f);
    for (std::size_t phase = 0; phase < 32; ++phase) {
        float bicubic = 0.0f, lanczos = 0.0f;
        for (std::size_t k = 0; k < 4; ++k) bicubic += table[64 + 4 * phase + k];
        // The last row, phase 31, ends at 192 + 8 * 31 + 7 = 447, just before the colours.
        for (std::size_t k = 0; k < 8; ++k) lanczos += table[192 + 8 * phase + k];
        EXPECT_NEAR(bicubic, 1.0f, 1e-5f) << phase;
        EXPECT_NEAR(lanczos, 1.0f, 1e-5f) << phase;
    }
    EXPECT_FLOAT_EQ(table[448 + 4 * 1 + 0], 255.0f);  // colour 1 is red
    EXPECT_FLOAT_EQ(table[448 + 4 * 4 + 2], 71.0f);
    EXPECT_FLOAT_EQ(table[484], 1.0f);
    EXPECT_FLOAT_EQ(table[487], 0.25f);
}

#if VANTORIX_HAS_WEBGPU

// One test per lens model and digital lens, so that their pipelines build in parallel; every
// flag that the pipeline fixes is set, so that all of the program reaches the device.
class WgslVariants : public ::testing::TestWithParam<std::tuple<std::uint8_t, std::uint8_t>> {
protected:
    void SetUp() override { GPU_TEST_REQUIRE_WGPU(); }
    // As a member it is built before SetUp runs and lives until the test is over, so it covers
    // both the device check and the pipeline builds.
    const gpu_test::AdmitCpuAdapters admit_;
};

TEST_P(WgslVariants, EveryScalarAndFormBuildsItsPipeline) {
    const auto [model, digital] = GetParam();
    // 64 pixels of 16 bytes in 8 rows, 8192 bytes: room for the widest pixel, so the narrower
    // formats can share these buffers.
    std::vector<std::uint8_t> in(64 * 16 * 8), out(64 * 16 * 8);
    gpu::FrameBuffers buffers;
    buffers.input = {.size = {64, 8, 64 * 16}, .rect = {}, .rotation = {}, .texture_copy = false, .data = gpu::FrameBufferKind::Cpu{in}};
    buffers.output = {.size = {64, 8, 64 * 16}, .rect = {}, .rotation = {}, .texture_copy = false, .data = gpu::FrameBufferKind::Cpu{out}};
    st::KernelParams params;
    params.width = params.output_width = 64;
    params.height = params.output_height = 8;
    params.stride = params.output_stride = 64 * 16;
    params.interpolation = 8;
    params.bytes_per_pixel = 16;
    params.pix_element_count = 4;
    params.matrix_count = 1;
    namespace flag = st::kernel_flags;
    params.flags = flag::kFixRange | flag::kHasDigitalLens | flag::kDrawingEnabled | flag::kHorizontalRollingShutter |
                   flag::kUsesSourceRect | flag::kUsesOutputRect | flag::kFramebufferInverted |
                   flag::kInCameraStabilization | flag::kMeshCorrection | flag::kFocalPlaneDistortion |
                   flag::kLightRefraction;
    for (const gpu::WgpuCreationValues& values :
         {st::PixelFormat<st::RGBAf>::kWgpu, st::PixelFormat<st::RGBA16>::kWgpu, st::PixelFormat<st::RGBA8>::kWgpu}) {
        for (const bool buffer_form : {false, true}) {
            // The buffer form holds whole 32-bit elements: 8-bit frames take only textures.
            if (buffer_form && values.format == gpu::TextureFormat::Rgba8Unorm) continue;
            SCOPED_TRACE(fmt::format("scalar {} {}", values.scalar, buffer_form ? "buffer" : "texture"));
            // 512 is the size of the drawing overlay, one byte for each of the 64 x 8 pixels.
            const gpu::BackendInputs inputs{params, static_cast<DistortionModel::Id>(model),
                                            static_cast<DistortionModel::Id>(digital), buffers, 512};
            const auto created = wgpu::detail::create_backend(inputs, values, {.cpu_as_buffers = buffer_form, .extra_program_text = {}, .import_device = {}});
            // This has to be an ASSERT, as the next line dereferences the back end.
            ASSERT_TRUE(created) << created.error().debug_text();
            EXPECT_EQ(wgpu::detail::figures_of(**created)->buffer_form, buffer_form);
        }
    }
}

// 7 lens models times 5 digital lenses give 35 tests, each building five pipelines: three texture
// forms and two buffer forms.
INSTANTIATE_TEST_SUITE_P(LensModels, WgslVariants,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4, 5, 6), ::testing::Values(7, 8, 9, 10, 11)),
                         [](const auto& info) {
                             const auto name = [](std::uint8_t id) {
                                 return std::string(DistortionModel::name(static_cast<DistortionModel::Id>(id)));
                             };
                             const std::uint8_t digital = std::get<1>(info.param);
                             // gtest needs unique names of letters, digits and underscores, so
                             // both halves of the pair go into the name.
                             return name(std::get<0>(info.param)) + "_" +
                                    (digital == DistortionModel::NoDigitalLens ? std::string("no_digital_lens") : name(digital));
                         });

#endif

}  // namespace
