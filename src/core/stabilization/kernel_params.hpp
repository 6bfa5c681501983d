#pragma once
// The per-frame parameter block that every remapping engine reads: the CPU path, the
// OpenCL C kernel and the WGSL shaders. Its byte layout is shared with the GPU texts, so
// every offset is fixed and checked at compile time. Together with the block go two float
// arrays: the per-row matrices and the mesh data, whose layouts are described here too.
#include "vantorix_core/gyro_source/mesh_layout.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vantorix_core::stabilization {

// Two and four 32-bit components, laid out like OpenCL's float2/float4 and WGSL's
// vec2<f32>/vec4<f32> members of the block.
struct Vec2f {
    float x = 0.0f;
    float y = 0.0f;
};

struct Vec4f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

// x, y, width, height in pixels.
struct RectI {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
};

// The sampling kernel of a frame. The value is stored in `KernelParams::interpolation`.
enum class InterpolationKind : std::uint8_t {
    Bilinear = 2,
    Bicubic = 4,
    Lanczos4 = 8,
    // Elliptical weighted average with a Mitchell–Netravali cubic; the four differ only
    // in the filter's (B, C) pair.
    RobidouxSharp = 10,
    Robidoux = 11,
    Mitchell = 12,
    CatmullRom = 13,
};

inline constexpr std::array<InterpolationKind, 7> kAllInterpolationKinds = {
    InterpolationKind::Bilinear,      InterpolationKind::Bicubic,  InterpolationKind::Lanczos4,
    InterpolationKind::RobidouxSharp, InterpolationKind::Robidoux, InterpolationKind::Mitchell,
    InterpolationKind::CatmullRom,
};

// The kind for a project file's "interpolation" text: an exact, case-sensitive match of the
// display names; any other text gives Lanczos4.
InterpolationKind interpolation_kind_from_name(std::string_view name);
// The name the kind prints as in logs and in the back-end cache key ("Bilinear", ...).
std::string_view interpolation_kind_name(InterpolationKind kind);
// The kind with this numeric value, if there is one.
std::optional<InterpolationKind> interpolation_kind_from_value(std::int32_t value);

constexpr bool is_ewa(InterpolationKind kind) {
    return static_cast<std::uint8_t>(kind) >= 10 && static_cast<std::uint8_t>(kind) <= 13;
}

// The (B, C) pair of an elliptical-weighted-average kind's cubic filter, as 32-bit floats.
struct CubicFilterBC {
    float b = 0.0f;
    float c = 0.0f;
};
// Indexed by the kind's value - 10.
inline constexpr std::array<CubicFilterBC, 4> kEwaFilterBC = {{
    {0.262014508f, 0.368992686f},  // RobidouxSharp
    {0.3782157f, 0.310892105f},    // Robidoux
    {0.333333313f, 0.333333313f},  // Mitchell: 1/3, one ulp below the nearest f32, as the GPU texts carry it
    {0.0f, 0.5f},                  // CatmullRom
}};

// The cubic filter as polynomial coefficients of 1, t, t², t³: `p` for t < 1 and `q` for
// 1 <= t < 2 (the weight is 0 beyond). Both are 0 for the kinds that are not EWA.
struct EwaCoefficients {
    Vec4f p;
    Vec4f q;
};
EwaCoefficients ewa_coefficients(InterpolationKind kind);
// The same polynomials for any (B, C), in 32-bit arithmetic.
EwaCoefficients ewa_coefficients(CubicFilterBC bc);

// `KernelParams::background_mode`; any value other than 1-3 means a plain colour.
enum class BackgroundMode : std::int32_t {
    SolidColor = 0,
    EdgeRepeat = 1,
    EdgeMirror = 2,
    MarginWithFeather = 3,
};

// Bit values of `KernelParams::flags`.
namespace kernel_flags {
inline constexpr std::int32_t kFixRange = 1;             // limited-range remap after sampling
inline constexpr std::int32_t kHasDigitalLens = 2;       // apply (and undo) the digital lens warp
inline constexpr std::int32_t kFillWithBackground = 4;   // every output pixel is the background
inline constexpr std::int32_t kDrawingEnabled = 8;       // blend the overlay drawing buffer in
inline constexpr std::int32_t kHorizontalRollingShutter = 16;  // matrix row chosen by column
inline constexpr std::int32_t kUsesSourceRect = 32;
inline constexpr std::int32_t kUsesOutputRect = 64;
inline constexpr std::int32_t kFramebufferInverted = 128;  // mesh steps work on height - y
inline constexpr std::int32_t kInCameraStabilization = 256;  // matrix row slots 9-13
inline constexpr std::int32_t kMeshCorrection = 512;
inline constexpr std::int32_t kFocalPlaneDistortion = 1024;
inline constexpr std::int32_t kLightRefraction = 2048;
}  // namespace kernel_flags

// 320 bytes, little-endian, no padding. 2-vectors sit at multiples of 8 and 4-vectors at
// multiples of 16, so the same bytes are a valid OpenCL C struct and a valid WGSL uniform.
struct alignas(16) KernelParams {
    std::int32_t width = 0;          // input frame size in pixels
    std::int32_t height = 0;
    std::int32_t stride = 0;         // input row stride in bytes
    std::int32_t output_width = 0;   // output frame size in pixels
    std::int32_t output_height = 0;
    std::int32_t output_stride = 0;  // output row stride in bytes
    std::int32_t matrix_count = 0;   // per-row matrices; 1 = no rolling-shutter correction
    std::int32_t interpolation = 0;  // InterpolationKind value
    std::int32_t background_mode = 0;  // BackgroundMode value
    std::int32_t flags = 0;            // kernel_flags bit set
    std::int32_t bytes_per_pixel = 0;
    std::int32_t pix_element_count = 0;  // channels per pixel
    Vec4f background;  // RGBA on a 0..1 scale; the engines multiply it by max_pixel_value
    Vec2f f;           // input focal length in pixels
    Vec2f c;           // input lens centre in pixels
    std::array<float, 12> k{};  // distortion coefficients (WGSL: three vec4 k1, k2, k3)
    float fov = 0.0f;           // field-of-view scale; f / fov is the output focal length
    float r_limit = 0.0f;       // radial limit of the lens model; 0 or less: none
    float lens_correction_amount = 0.0f;  // 1 = fully undistorted
    float input_vertical_stretch = 0.0f;    // divides source y when above 0.001
    float input_horizontal_stretch = 0.0f;  // divides source x when above 0.001
    float background_margin = 0.0f;          // mode 3: pull of the margin samples
    float background_margin_feather = 0.0f;  // mode 3: fraction of the input height
    float canvas_scale = 0.0f;               // downscale of the overlay drawing buffer
    float input_rotation = 0.0f;             // degrees
    float output_rotation = 0.0f;            // degrees; not read by the engines
    Vec2f translation2d;  // pixels added to the output position
    Vec4f translation3d;  // added to the rotated ray (x, y, z; w unused)
    RectI source_rect;    // input region that holds the picture
    RectI output_rect;    // output region
    Vec4f digital_lens_params;
    Vec4f safe_area_rect;  // x1, y1, x2, y2 in output pixels
    float max_pixel_value = 0.0f;  // full-scale value of one channel
    std::int32_t distortion_model = 0;  // lens model id; the engines compile it in instead
    std::int32_t digital_lens = 0;      // digital lens id; likewise not read by the engines
    float pixel_value_limit = 0.0f;     // upper clamp of every sampled channel
    float light_refraction_coefficient = 0.0f;
    std::int32_t plane_index = 0;  // 0 selects the luma factor of the range remap
    float reserved1 = 0.0f;
    float reserved2 = 0.0f;
    Vec4f ewa_coeffs_p;  // cubic filter for distances below 1
    Vec4f ewa_coeffs_q;  // cubic filter for distances from 1 up to 2
};

static_assert(std::is_standard_layout_v<KernelParams>);
static_assert(std::is_trivially_copyable_v<KernelParams>);
static_assert(sizeof(KernelParams) == 320);
static_assert(offsetof(KernelParams, width) == 0);
static_assert(offsetof(KernelParams, height) == 4);
static_assert(offsetof(KernelParams, stride) == 8);
static_assert(offsetof(KernelParams, output_width) == 12);
static_assert(offsetof(KernelParams, output_height) == 16);
static_assert(offsetof(KernelParams, output_stride) == 20);
static_assert(offsetof(KernelParams, matrix_count) == 24);
static_assert(offsetof(KernelParams, interpolation) == 28);
static_assert(offsetof(KernelParams, background_mode) == 32);
static_assert(offsetof(KernelParams, flags) == 36);
static_assert(offsetof(KernelParams, bytes_per_pixel) == 40);
static_assert(offsetof(KernelParams, pix_element_count) == 44);
static_assert(offsetof(KernelParams, background) == 48);
static_assert(offsetof(KernelParams, f) == 64);
static_assert(offsetof(KernelParams, c) == 72);
static_assert(offsetof(KernelParams, k) == 80);
static_assert(offsetof(KernelParams, fov) == 128);
static_assert(offsetof(KernelParams, r_limit) == 132);
static_assert(offsetof(KernelParams, lens_correction_amount) == 136);
static_assert(offsetof(KernelParams, input_vertical_stretch) == 140);
static_assert(offsetof(KernelParams, input_horizontal_stretch) == 144);
static_assert(offsetof(KernelParams, background_margin) == 148);
static_assert(offsetof(KernelParams, background_margin_feather) == 152);
static_assert(offsetof(KernelParams, canvas_scale) == 156);
static_assert(offsetof(KernelParams, input_rotation) == 160);
static_assert(offsetof(KernelParams, output_rotation) == 164);
static_assert(offsetof(KernelParams, translation2d) == 168);
static_assert(offsetof(KernelParams, translation3d) == 176);
static_assert(offsetof(KernelParams, source_rect) == 192);
static_assert(offsetof(KernelParams, output_rect) == 208);
static_assert(offsetof(KernelParams, digital_lens_params) == 224);
static_assert(offsetof(KernelParams, safe_area_rect) == 240);
static_assert(offsetof(KernelParams, max_pixel_value) == 256);
static_assert(offsetof(KernelParams, distortion_model) == 260);
static_assert(offsetof(KernelParams, digital_lens) == 264);
static_assert(offsetof(KernelParams, pixel_value_limit) == 268);
static_assert(offsetof(KernelParams, light_refraction_coefficient) == 272);
static_assert(offsetof(KernelParams, plane_index) == 276);
static_assert(offsetof(KernelParams, reserved1) == 280);
static_assert(offsetof(KernelParams, reserved2) == 284);
static_assert(offsetof(KernelParams, ewa_coeffs_p) == 288);
static_assert(offsetof(KernelParams, ewa_coeffs_q) == 304);

// Per-row matrices: `matrix_count` rows of 14 floats (56 bytes), row r at float r × 14.
// Row r serves input line r (column r with horizontal readout).
inline constexpr std::size_t kMatrixRowFloats = 14;
using MatrixRow = std::array<float, kMatrixRowFloats>;
static_assert(sizeof(MatrixRow) == 56);

namespace matrix_slot {
// 0-8: 3 × 3 matrix, row-major: (x', y', w') = M (px, py, 1) + translation3d.xyz.
inline constexpr std::size_t kMatrix = 0;
// In-camera stabilisation terms on the distorted point: (x, y) - (slot 9, slot 10), then a
// rotation by minus the angle in slot 11 (radians), then + (slot 12, slot 13).
inline constexpr std::size_t kShiftSubtractX = 9;
inline constexpr std::size_t kShiftSubtractY = 10;
inline constexpr std::size_t kRotationAngle = 11;
inline constexpr std::size_t kShiftAddX = 12;
inline constexpr std::size_t kShiftAddY = 13;
}  // namespace matrix_slot

// Mesh data: the frame's mesh and focal-plane correction numbers, possibly empty, laid out
// as the mesh list of gyro_source/mesh_layout.hpp (the one definition); the names below are
// the kernels' view of its header and focal-plane block.
namespace mesh_index {
namespace layout = gyro_source::mesh_layout;
// Index o of the focal-plane block; a value above kMeshPresentAbove also marks a mesh.
inline constexpr std::size_t kControl = layout::kBlockIndexEntry;
inline constexpr double kMeshPresentAbove = layout::kMeshPresentAbove;
inline constexpr std::size_t kGridNodesX = layout::kNxEntry;
inline constexpr std::size_t kGridNodesY = layout::kNyEntry;
inline constexpr std::size_t kMeshWidth = layout::kWidthEntry;
inline constexpr std::size_t kMeshHeight = layout::kHeightEntry;
inline constexpr std::size_t kCropOriginX = layout::kOriginXEntry;
inline constexpr std::size_t kCropOriginY = layout::kOriginYEntry;
inline constexpr std::size_t kCropWidth = layout::kCropWidthEntry;
inline constexpr std::size_t kCropHeight = layout::kCropHeightEntry;
inline constexpr std::size_t kHeaderSize = layout::kHeaderSize;
inline constexpr std::size_t kFocalPlaneBands = layout::kFocalPlaneBands;
using layout::focal_plane_end;
using layout::focal_plane_rate_x;
using layout::focal_plane_rate_y;
}  // namespace mesh_index

}  // namespace vantorix_core::stabilization
