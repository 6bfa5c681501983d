/*
 * Checks the parameter block that build_kernel_params fills for a frame: flags, sizes, pixel
 * constants, filter coefficients and safe area. Each test edits a Scene, turns it into a
 * Stabilization with state(), and passes that with a timestamp and the Scene's buffers to the
 * builder. The flag rules run as a table of cases that compare the whole flags word. The remaining
 * tests pin single fields and the conversion from a timestamp to a frame index, on which the
 * per-frame flags depend.
 */
#include "stabilization_test_support.hpp"

#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/stabilization/mod.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace flag = vantorix_core::stabilization::kernel_flags;
using vantorix_core::CameraStabData;
using vantorix_core::ReadoutDirection;
using vantorix_core::gpu::FrameBufferDescription;
using vantorix_core::gpu::FrameBufferKind;
using vantorix_core::gpu::FrameBufferRect;
using vantorix_core::gpu::FrameBuffers;
using vantorix_core::keyframes::KeyframeType;
using namespace stabilization_test;

// Allocates 4 bytes per pixel with no padding, so a width of 1920 gives a stride of 7680. The
// storage belongs to the caller, and it is sized before the description is made from it.
FrameBufferDescription cpu_buffer(std::uint64_t w, std::uint64_t h, std::vector<std::uint8_t>& bytes) {
    bytes.assign(w * h * 4, 0);
    FrameBufferDescription d;
    d.size = {w, h, w * 4};
    d.data = FrameBufferKind::Cpu{bytes};
    return d;
}

// A rendering state for the clip, 1920 × 1080 in and out.
struct Scene {
    Clip clip;
    std::vector<std::uint8_t> in_bytes, out_bytes;
    FrameBuffers buffers;
    st::InterpolationKind interpolation = st::InterpolationKind::Bilinear;

    Scene() {
        buffers.input = cpu_buffer(1920, 1080, in_bytes);
        buffers.output = cpu_buffer(1920, 1080, out_bytes);
    }
    // Builds a new state from the clip as it is now, so edits to clip or interpolation count only
    // if made before this call.
    st::Stabilization state() const {
        st::Stabilization s;
        s.compute_params = clip.make();
        s.input_size = {1920, 1080};
        s.output_size = {1920, 1080};
        s.interpolation = interpolation;
        return s;
    }
};

// A mesh list of a 9 × 9 grid with an active focal-plane block after it.
std::vector<float> full_mesh(bool focal_plane) {
    namespace layout = vantorix_core::gyro_source::mesh_layout;
    const layout::Grid grid{9, 9};
    // The list is long enough for the grid and the whole focal-plane block behind it, so neither
    // is rejected for its length.
    std::vector<float> mesh(layout::focal_plane_end(grid.end()), 0.0f);
    mesh[layout::kBlockIndexEntry] = static_cast<float>(grid.end());
    mesh[layout::kNxEntry] = 9.0f;
    mesh[layout::kNyEntry] = 9.0f;
    // The first entry of the block decides whether it is active: 8 turns the focal-plane flag on,
    // and 0 leaves it off although the block is there.
    mesh[grid.end()] = focal_plane ? 8.0f : 0.0f;
    return mesh;
}

// One row of the flag table: change edits a fresh Scene, and expected is the complete flags word
// at timestamp_us, so a flag set by mistake fails the case as well.
struct FlagCase {
    const char* name;
    std::function<void(Scene&)> change;
    std::int64_t timestamp_us;
    std::int32_t expected;
};

// GoogleTest finds this through the namespace of FlagCase and uses it in messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class KernelFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(KernelFlags, SetExactlyWhenTheirConditionHolds) {
    const FlagCase& c = GetParam();
    Scene setup;
    c.change(setup);
    const st::Stabilization s = setup.state();
    const st::FrameTransform ft = st::build_kernel_params<st::RGBA8>(s, c.timestamp_us, setup.buffers);
    EXPECT_EQ(ft.kernel_params.flags, c.expected);
}

// Stores the same mesh for three frames, in double and in float, so frame 0 has an entry whichever
// form is read.
void set_mesh(Scene& s, std::vector<float> mesh) {
    std::vector<double> wide(mesh.begin(), mesh.end());
    s.clip.metadata.mesh_correction.assign(3, {wide, mesh});
}

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores. At 30 fps, 33'333 µs rounds to frame 1, inside a two-entry list, and 66'667 µs
// to frame 2, just past it. A time of -33'333 µs gives frame -1, which must match no entry. A rect
// sets its flag by being present, even when it covers the whole frame.
INSTANTIATE_TEST_SUITE_P(
    Rules, KernelFlags,
    ::testing::Values(
        FlagCase{"none", [](Scene&) {}, 0, 0},
        FlagCase{"digital_lens", [](Scene& s) { s.clip.lens.digital_lens = "gopro_superview"; }, 0, flag::kHasDigitalLens},
        FlagCase{"unknown_digital_lens_is_none", [](Scene& s) { s.clip.lens.digital_lens = "poly3"; }, 0, 0},
        FlagCase{"horizontal_readout",
                 [](Scene& s) { s.clip.params.frame_readout_direction = ReadoutDirection::RightToLeft; }, 0,
                 flag::kHorizontalRollingShutter},
        FlagCase{"whole_frame_rect_still_counts",
                 [](Scene& s) { s.buffers.input.rect = FrameBufferRect{0, 0, 1920, 1080}; }, 0, flag::kUsesSourceRect},
        FlagCase{"other_output_size", [](Scene& s) { s.buffers.output.size.width = 1280; }, 0, flag::kUsesOutputRect},
        FlagCase{"inverted", [](Scene& s) { s.clip.params.framebuffer_inverted = true; }, 0, flag::kFramebufferInverted},
        FlagCase{"refraction", [](Scene& s) { s.clip.params.light_refraction_coefficient = 1.33; }, 0,
                 flag::kLightRefraction},
        FlagCase{"refraction_not_positive", [](Scene& s) { s.clip.params.light_refraction_coefficient = -1.0; }, 0, 0},
        FlagCase{"refraction_keyframed",
                 [](Scene& s) { s.clip.keyframes.set(KeyframeType::LightRefractionCoeff, 0, 1.0); }, 0,
                 flag::kLightRefraction},
        FlagCase{"camera_stab_frame_inside", [](Scene& s) { s.clip.metadata.camera_stab_data.resize(2); }, 33'333,
                 flag::kInCameraStabilization},
        FlagCase{"camera_stab_frame_past_the_list", [](Scene& s) { s.clip.metadata.camera_stab_data.resize(2); },
                 66'667, 0},
        FlagCase{"negative_frame_matches_no_entry", [](Scene& s) { s.clip.metadata.camera_stab_data.resize(2); },
                 -33'333, 0},
        FlagCase{"mesh_and_focal_plane", [](Scene& s) { set_mesh(s, full_mesh(true)); }, 0,
                 flag::kMeshCorrection | flag::kFocalPlaneDistortion},
        FlagCase{"mesh_without_focal_plane", [](Scene& s) { set_mesh(s, full_mesh(false)); }, 0, flag::kMeshCorrection},
        FlagCase{"mesh_list_cut_short",
                 [](Scene& s) {
                     std::vector<float> mesh = full_mesh(false);
                     // The header still describes a 9 × 9 grid, but the list now ends before that
                     // grid does, so the mesh is ignored.
                     mesh.resize(500);
                     set_mesh(s, mesh);
                 },
                 0, 0},
        FlagCase{"mesh_grid_too_large",
                 [](Scene& s) {
                     std::vector<float> mesh = full_mesh(false);
                     mesh[1] = 40.0f;
                     set_mesh(s, mesh);
                 },
                 0, 0},
        FlagCase{"focal_plane_block_past_the_end",
                 [](Scene& s) {
                     // The block would take entries 20 to 39, and this list stops at 29, so the
                     // flag stays off although entry 20 is 8.
                     std::vector<float> mesh(30, 0.0f);
                     mesh[0] = 20.0f;  // a block at 20 needs 20 entries
                     mesh[20] = 8.0f;
                     set_mesh(s, mesh);
                 },
                 0, 0},
        FlagCase{"focal_plane_block_inside",
                 [](Scene& s) {
                     // Forty entries are the smallest list that holds a block at 20. The grid
                     // counts are zero, so the focal-plane flag appears without the mesh flag.
                     std::vector<float> mesh(40, 0.0f);
                     mesh[0] = 20.0f;
                     mesh[20] = 8.0f;
                     set_mesh(s, mesh);
                 },
                 0, flag::kFocalPlaneDistortion}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelParams, BufferAndPixelTypeFields) {
    Scene setup;
    setup.clip.params.background_color = {0.1f, 0.2f, 0.3f, 1.0f};
    setup.buffers.input.rotation = 90.0f;
    setup.buffers.output.rect = FrameBufferRect{10, 20, 1280, 720};
    // Differs from 1920 * 4 = 7680, so the expected 8192 can only come from the buffer description
    // and not from the width.
    setup.buffers.input.size.stride = 8192;
    st::Stabilization s = setup.state();
    s.overlay_buffer.buffer.scale = 3;

    const auto k8 = st::build_kernel_params<st::RGBA8>(s, 0, setup.buffers).kernel_params;
    EXPECT_EQ(k8.width, 1920);
    EXPECT_EQ(k8.height, 1080);
    EXPECT_EQ(k8.stride, 8192);
    EXPECT_EQ(k8.output_stride, 1920 * 4);
    EXPECT_EQ(k8.bytes_per_pixel, 4);
    EXPECT_EQ(k8.pix_element_count, 4);
    EXPECT_EQ(k8.max_pixel_value, 255.0f);
    EXPECT_EQ(k8.pixel_value_limit, 255.0f);
    EXPECT_EQ(k8.interpolation, 2);
    EXPECT_FLOAT_EQ(k8.background.y, 0.2f);
    EXPECT_EQ(k8.canvas_scale, 3.0f);
    EXPECT_EQ(k8.input_rotation, 90.0f);
    EXPECT_EQ(k8.output_rotation, 0.0f);
    // The input has no rect, so the source rect falls back to the full frame.
    EXPECT_EQ(k8.source_rect.w, 1920);
    EXPECT_EQ(k8.source_rect.h, 1080);
    EXPECT_EQ(k8.output_rect.x, 10);
    EXPECT_EQ(k8.output_rect.y, 20);
    EXPECT_EQ(k8.output_rect.w, 1280);
    // z and w are the right and bottom edges, not a size. Outside the overview the area is the
    // full 1920 × 1080, even with a smaller output rect.
    EXPECT_EQ(k8.safe_area_rect.z, 1920.0f);
    EXPECT_EQ(k8.safe_area_rect.w, 1080.0f);
    EXPECT_EQ(k8.ewa_coeffs_p.x, 0.0f);

    // max and limit agree for the integer formats and part for the floating-point ones, where max
    // is 1.0 and limit is the largest float.
    struct Expected {
        std::int32_t bytes;
        float max, limit;
    };
    // The argument only carries its type, which decltype turns into the template parameter. Four
    // channels of two bytes give 8 bytes per pixel, four of four bytes give 16.
    const auto check = [&](auto pixel, Expected e) {
        const auto k = st::build_kernel_params<decltype(pixel)>(s, 0, setup.buffers).kernel_params;
        EXPECT_EQ(k.bytes_per_pixel, e.bytes);
        EXPECT_EQ(k.max_pixel_value, e.max);
        EXPECT_EQ(k.pixel_value_limit, e.limit);
    };
    check(st::RGBA16{}, {8, 65535.0f, 65535.0f});
    check(st::RGBAf16{}, {8, 1.0f, std::numeric_limits<float>::max()});
    check(st::RGBAf{}, {16, 1.0f, std::numeric_limits<float>::max()});

    // WebGPU reads 8-bit frames normalised; only 8-bit blocks follow it.
    s.back_end_state = {st::BackEndState::Kind::Wgpu, 77};
    EXPECT_EQ(st::build_kernel_params<st::RGBA8>(s, 0, setup.buffers).kernel_params.max_pixel_value, 1.0f);
    EXPECT_EQ(st::build_kernel_params<st::RGBA16>(s, 0, setup.buffers).kernel_params.max_pixel_value, 65535.0f);
    // The engine that renders decides: OpenCL and the CPU path read 8-bit frames as 0..255.
    auto k = st::build_kernel_params<st::RGBA8>(s, 0, setup.buffers).kernel_params;
    // Overwrites the constants in a finished block: k was built with WebGPU recorded and held 1.0,
    // and becomes 255 without a rebuild.
    st::set_pixel_constants<st::RGBA8>(k, st::BackEndState::Kind::OpenCL);
    EXPECT_EQ(k.max_pixel_value, 255.0f);
    EXPECT_EQ(k.pixel_value_limit, 255.0f);
    st::set_pixel_constants<st::RGBA8>(k, st::BackEndState::Kind::Wgpu);
    EXPECT_EQ(k.max_pixel_value, 1.0f);
    st::set_pixel_constants<st::RGBAf16>(k, st::BackEndState::Kind::Wgpu);
    EXPECT_EQ(k.max_pixel_value, 1.0f);
    EXPECT_EQ(k.pixel_value_limit, std::numeric_limits<float>::max());
}

// The expected numbers are the Mitchell cubic with B = C = 1/3. p holds the piece for distances
// below 1 and q the piece from 1 to 2, in rising powers: p.x = (6 - 2B) / 6 = 0.8889 and q.x = (8B
// + 24C) / 6 = 1.7778. The pieces meet at 1, where both give 0.0556, and q reaches 0 at 2.
TEST(KernelParams, EwaFilterOfTheInterpolation) {
    Scene setup;
    setup.interpolation = st::InterpolationKind::Mitchell;
    const auto k = st::build_kernel_params<st::RGBAf>(setup.state(), 0, setup.buffers).kernel_params;
    EXPECT_NEAR(k.ewa_coeffs_p.x, 0.8888889f, 1e-6);
    EXPECT_EQ(k.ewa_coeffs_p.y, 0.0f);
    EXPECT_NEAR(k.ewa_coeffs_p.z, -2.0f, 1e-6);
    EXPECT_NEAR(k.ewa_coeffs_p.w, 1.1666666f, 1e-6);
    EXPECT_NEAR(k.ewa_coeffs_q.x, 1.7777778f, 1e-6);
    EXPECT_NEAR(k.ewa_coeffs_q.y, -3.3333333f, 1e-6);
    EXPECT_NEAR(k.ewa_coeffs_q.z, 2.0f, 1e-6);
    EXPECT_NEAR(k.ewa_coeffs_q.w, -0.3888889f, 1e-6);
    EXPECT_EQ(k.interpolation, 12);
}

TEST(KernelParams, SafeAreaInOverview) {
    Scene setup;
    setup.clip.params.fov_overview = true;
    // Builds the state anew on every call, so the later edits to fov and adaptive_zoom_window take
    // effect.
    const auto rect = [&] { return st::build_kernel_params<st::RGBA8>(setup.state(), 0, setup.buffers).kernel_params.safe_area_rect; };
    const auto with_fov_1 = rect();
    // At a field of view of 1 the marked width is 1920 / (1 / 1 + 1) = 960. Centred, it runs from
    // (1920 - 960) / 2 = 480 to 1440; the height of 540 runs from 270 to 810.
    EXPECT_EQ(with_fov_1.x, 480.0f);
    EXPECT_EQ(with_fov_1.y, 270.0f);
    EXPECT_EQ(with_fov_1.z, 1440.0f);
    EXPECT_EQ(with_fov_1.w, 810.0f);

    // Without a zoom window the half-size view is marked whatever the field of view.
    setup.clip.params.fov = 3.0;
    setup.clip.params.adaptive_zoom_window = 0.0;
    EXPECT_EQ(rect().x, 480.0f);
    setup.clip.params.adaptive_zoom_window = 4.0;
    // With a zoom window the field of view counts: 1920 / (1/3 + 1) = 1440 leaves a margin of
    // about 240. The value is computed in float steps because 1/3 is not exact and the comparison
    // is.
    EXPECT_EQ(rect().x, (1920.0f - 1920.0f / (1.0f / 3.0f + 1.0f)) * 0.5f);
}

TEST(KernelParams, FrameIndexOfATime) {
    Scene setup;
    const st::Stabilization s = setup.state();  // 30 fps
    EXPECT_EQ(st::frame_index_at(s, 0), 0u);
    EXPECT_EQ(st::frame_index_at(s, 50'000), 2u);  // 1.5 frames rounds away from zero
    // Frame -1 wraps to the largest 64-bit value, which lies past the end of any per-frame list.
    EXPECT_EQ(st::frame_index_at(s, -33'333), static_cast<std::uint64_t>(-1));
    // Huge times are capped at 2147483647, the largest 32-bit signed value, instead of overflowing
    // in the conversion.
    EXPECT_EQ(st::frame_index_at(s, std::numeric_limits<std::int64_t>::max()),
              static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
}

}  // namespace
