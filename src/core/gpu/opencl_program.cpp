/*
 * Builds the source text of the OpenCL program in two stages. `program_template` copies the
 * program body and fills its "@" marks from the host's own constants: the parameter struct, the
 * mesh layout, the tap weights and the flag tests. `program_text` then specialises that template
 * for one pixel type, lens model, interpolation and set of flags by plain text replacement, so the
 * order of its steps matters. Compile-time checks hold the generated struct to the host's layout.
 * `eight_lane_program` decides while the text is made whether the eight-pixel kernel is included;
 * `eight_lane_frame` holds the conditions that depend on one frame's parameters.
 */
#include "vantorix_core/gpu/opencl_program.hpp"

#include "vantorix_core/gpu/lens_texts.hpp"
#include "vantorix_core/gpu/opencl_program_pvt.hpp"
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/stabilization/cpu_undistort/coefficients.hpp"
#include "vantorix_core/stabilization/cpu_undistort/ewa.hpp"
#include "vantorix_core/stabilization/cpu_undistort/row_loop_pvt.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace vantorix_core::gpu::opencl {

namespace {

namespace st = stabilization;
namespace cu = stabilization::cpu_undistort;
namespace layout = gyro_source::mesh_layout;

// The OpenCL C declaration of a member type of the parameter block.
template <typename T>
struct ClType;
// The general template has no definition, so a KernelParams member of a type without a
// specialisation here stops the compilation instead of getting a wrong declaration.
template <>
struct ClType<std::int32_t> {
    static constexpr std::string_view name = "int";
    static constexpr std::size_t count = 0;
};
template <>
struct ClType<float> {
    static constexpr std::string_view name = "float";
    static constexpr std::size_t count = 0;
};
template <>
struct ClType<st::Vec2f> {
    static constexpr std::string_view name = "float2";
    static constexpr std::size_t count = 0;
};
// OpenCL C aligns a float4 to 16 bytes, while a host struct of four floats may need only 4.
// `fields_cover_block` therefore checks the offset itself and does not rely on the host type's
// alignment.
template <>
struct ClType<st::Vec4f> {
    static constexpr std::string_view name = "float4";
    static constexpr std::size_t count = 0;
};
// The last two members change names on the device: the program reads a rectangle's width as .z and
// its height as .w, as `tap_column_inside` does with `source_rect.z`.
template <>
struct ClType<st::RectI> {  // x, y, w, h as .x, .y, .z, .w
    static constexpr std::string_view name = "int4";
    static constexpr std::size_t count = 0;
};
// An array stays an array of scalars in OpenCL C and so needs only 4-byte alignment, unlike a
// vector of the same size.
template <std::size_t N>
struct ClType<std::array<float, N>> {
    static constexpr std::string_view name = "float";
    static constexpr std::size_t count = N;
};

// One member of the parameter block, seen from both sides: type, count and name feed the
// declaration in `params_struct`, offset and size feed the layout check.
struct Field {
    std::string_view type;
    std::size_t count;  // 0: no array
    std::string_view name;
    std::size_t offset;
    // Bytes of the whole member, so for an array all its elements together.
    std::size_t size;
};

// The member's name is used as text too: `#member` becomes the name in the OpenCL struct, and the
// program body reads it as `params->member`. Renaming a member on the host therefore means
// renaming it in the body as well, which the host compiler does not notice.
#define VANTORIX_FIELD(member)                                                                        \
    Field {                                                                                           \
        ClType<decltype(st::KernelParams::member)>::name, ClType<decltype(st::KernelParams::member)>::count, \
            #member, offsetof(st::KernelParams, member), sizeof(st::KernelParams::member)               \
    }
// In declaration order; the check below holds every member to its offset and size.
constexpr std::array kFields = {
    VANTORIX_FIELD(width), VANTORIX_FIELD(height), VANTORIX_FIELD(stride), VANTORIX_FIELD(output_width),
    VANTORIX_FIELD(output_height), VANTORIX_FIELD(output_stride), VANTORIX_FIELD(matrix_count),
    VANTORIX_FIELD(interpolation), VANTORIX_FIELD(background_mode), VANTORIX_FIELD(flags),
    VANTORIX_FIELD(bytes_per_pixel), VANTORIX_FIELD(pix_element_count), VANTORIX_FIELD(background), VANTORIX_FIELD(f),
    VANTORIX_FIELD(c), VANTORIX_FIELD(k), VANTORIX_FIELD(fov), VANTORIX_FIELD(r_limit),
    VANTORIX_FIELD(lens_correction_amount), VANTORIX_FIELD(input_vertical_stretch),
    VANTORIX_FIELD(input_horizontal_stretch), VANTORIX_FIELD(background_margin),
    VANTORIX_FIELD(background_margin_feather), VANTORIX_FIELD(canvas_scale), VANTORIX_FIELD(input_rotation),
    VANTORIX_FIELD(output_rotation), VANTORIX_FIELD(translation2d), VANTORIX_FIELD(translation3d),
    VANTORIX_FIELD(source_rect), VANTORIX_FIELD(output_rect), VANTORIX_FIELD(digital_lens_params),
    VANTORIX_FIELD(safe_area_rect), VANTORIX_FIELD(max_pixel_value), VANTORIX_FIELD(distortion_model),
    VANTORIX_FIELD(digital_lens), VANTORIX_FIELD(pixel_value_limit), VANTORIX_FIELD(light_refraction_coefficient),
    VANTORIX_FIELD(plane_index), VANTORIX_FIELD(reserved1), VANTORIX_FIELD(reserved2), VANTORIX_FIELD(ewa_coeffs_p),
    VANTORIX_FIELD(ewa_coeffs_q),
};
#undef VANTORIX_FIELD

// The members follow each other without gaps and fill the block: with OpenCL C's alignment
// (a vector at a multiple of its size) the declaration has the same layout.
constexpr bool fields_cover_block() {
    // End of the members seen so far, which is where the next one has to begin.
    std::size_t at = 0;
    for (const Field& f : kFields) {
        // Fails on padding between two members, on a member left out of the list and on two
        // members listed in the wrong order.
        if (f.offset != at) return false;
        // A scalar or vector is aligned to its own size, so a float2 must start at a multiple of 8
        // and an int4 at a multiple of 16; an array needs just the 4 bytes of its float elements.
        // At any other offset the OpenCL compiler would insert padding, and all later members
        // would be read from the wrong place.
        const std::size_t align = f.count == 0 ? f.size : 4;
        if (f.offset % align != 0) return false;
        at += f.size;
    }
    // Catches what the loop can't see: members missing at the end of the list, or padding after
    // the last one.
    return at == sizeof(st::KernelParams);
}
// Adding, moving or resizing a member of KernelParams without a matching change to `kFields` stops
// the build here, before host and device can disagree about the block.
static_assert(fields_cover_block());

// Writes one line per entry of `kFields`, in list order; `source_rect`, for example, gives "
// int4 source_rect;". Offsets aren't written out: the device compiler derives them, and
// `fields_cover_block` guarantees that they come out the same.
std::string params_struct() {
    std::string text = "typedef struct {\n";
    for (const Field& f : kFields) {
        if (f.count == 0) {
            text += fmt::format("    {} {};\n", f.type, f.name);
        } else {
            text += fmt::format("    {} {}[{}];\n", f.type, f.name, f.count);
        }
    }
    text += "} KernelParams;\n";
    return text;
}

// Gives the program the host's sizes and mesh positions as #define lines, so that a layout change
// on the host reaches the device code without an edit to the body.
std::string mesh_defines() {
    const layout::Grid full{layout::kMaxNodes, layout::kMaxNodes};
    std::string text;
    // The value is written as it formats by default, so a floating-point constant that needs a
    // decimal point and an f suffix has to be passed as ready text.
    const auto define = [&text](std::string_view name, auto value) { text += fmt::format("#define {} {}\n", name, value); };
    define("MATRIX_ROW_FLOATS", st::kMatrixRowFloats);
    define("INTER_BITS", cu::kInterBits);
    define("INTER_TAB_SIZE", cu::kInterTabSize);
    // The program compares the end of a focal-plane block with this bound before it reads the
    // block, so it has to be the length of the device's mesh buffer.
    define("MESH_LEN", mesh_buffer_floats());
    for (const auto& entry : layout::kProgramConstants) define(entry.name, entry.value);
    // The fixed decimal keeps the literal valid: "9.0f" is a float in OpenCL C, "9f" is an error.
    // It also means that the constant reaches the device rounded to one decimal.
    define("MESH_PRESENT_ABOVE", fmt::format("{:.1f}f", layout::kMeshPresentAbove));
    // The spline code in the program finds the coefficients a, b, c and d of an interval
    // `MESH_MAX_NODES` floats apart within a row. That holds only while a row is exactly one full
    // set of nodes per coefficient kind, whatever the actual grid size.
    static_assert(layout::kRowStride == layout::kCoefficientKinds * layout::kMaxNodes);
    (void)full;
    return text;
}

// Formats `count` table entries from `offset` on as the initialiser list of a `__constant` array.
// Six decimals hold the bilinear weights exactly, since multiples of 1/32 need at most five (1/32
// = 0.03125); weights with more digits are rounded to the sixth decimal.
std::string weights(std::size_t offset, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("{:.6f}f", cu::kInterpolationCoefficients[offset + i]);
    }
    return text;
}

// The one spelling of a flag test, shared by `program_template`, which writes it, and
// `program_text`, which searches for it; a difference of a single space would leave the test in
// the program. The closing parenthesis is part of the match, so the test of 1 does not match
// inside "(params->flags & 16)".
std::string flag_test(std::int32_t flag) { return fmt::format("(params->flags & {})", flag); }

// Replaces each occurrence from left to right, in place. `from` must not be empty: an empty text
// is found at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains `from` is not
        // replaced again without end.
        at += to.size();
    }
}

}  // namespace

// The focal-plane block follows the node data, so its end for the largest grid is the most that a
// list can take. The same figure goes into the program as `MESH_LEN`.
std::size_t mesh_buffer_floats() {
    return layout::focal_plane_end(layout::Grid{layout::kMaxNodes, layout::kMaxNodes}.end());
}

// First stage: depends on the shared constants and `drawing_len` but on no frame parameters. The
// placeholders for pixel type, lens model and interpolation are left in the text, and flag tests
// are still written as run-time tests.
std::string program_template(std::size_t drawing_len) {
    namespace flag = st::kernel_flags;
    // The body is a shared constant, so the marks are filled in on a copy.
    std::string text(detail::kProgramBody);
    // The three weight tables are slices of one array in the order bilinear, bicubic, Lanczos4;
    // each count is the next table's offset minus its own, and the last one runs to the end of the
    // array. Reordering the tables would break these differences. The Jacobian step is printed
    // with nine significant digits, which is enough to give any single-precision value back
    // exactly.
    const std::pair<std::string_view, std::string> marks[] = {
        {"@PARAMS_STRUCT@", params_struct()},
        {"@MESH_DEFINES@", mesh_defines()},
        {"@DRAWING_LEN@", fmt::format("{}", drawing_len)},
        {"@JACOBIAN_STEP@", fmt::format("{:.9g}f", cu::kJacobianStep)},
        {"@EWA_MAX_MARGIN@", fmt::format("{:.1f}f", cu::kEwaMaxMargin)},
        {"@BILINEAR_COUNT@", fmt::format("{}", cu::kBicubicTableOffset - cu::kBilinearTableOffset)},
        {"@BILINEAR@", weights(cu::kBilinearTableOffset, cu::kBicubicTableOffset - cu::kBilinearTableOffset)},
        {"@BICUBIC_COUNT@", fmt::format("{}", cu::kLanczos4TableOffset - cu::kBicubicTableOffset)},
        {"@BICUBIC@", weights(cu::kBicubicTableOffset, cu::kLanczos4TableOffset - cu::kBicubicTableOffset)},
        {"@LANCZOS4_COUNT@", fmt::format("{}", cu::kCoefficientCount - cu::kLanczos4TableOffset)},
        {"@LANCZOS4@", weights(cu::kLanczos4TableOffset, cu::kCoefficientCount - cu::kLanczos4TableOffset)},
        {"@F_FIX_RANGE@", flag_test(flag::kFixRange)},
        {"@F_DIGITAL_LENS@", flag_test(flag::kHasDigitalLens)},
        {"@F_DRAWING@", flag_test(flag::kDrawingEnabled)},
        {"@F_HORIZONTAL_RS@", flag_test(flag::kHorizontalRollingShutter)},
        {"@F_INVERTED@", flag_test(flag::kFramebufferInverted)},
        {"@F_MESH@", flag_test(flag::kMeshCorrection)},
        {"@F_FOCAL_PLANE@", flag_test(flag::kFocalPlaneDistortion)},
        {"@F_REFRACTION@", flag_test(flag::kLightRefraction)},
    };
    // The body spells this test with the number 4 instead of a mark, and `program_text` leaves out
    // bit 2 (1 << 2 = 4) when it settles the flags. Both rely on this value.
    static_assert(flag::kFillWithBackground == 4, "the one flag the program tests at run time");
    // The order of the marks does not matter: each is closed by its own "@", so "@BILINEAR@" does
    // not match inside "@BILINEAR_COUNT@".
    for (const auto& [mark, value] : marks) replace_all(text, mark, value);
    return text;
}

// Goes by what the text is built for. A true result only adds the kernel to the program;
// `undistort_image` is there in both cases and covers the frames that `eight_lane_frame` turns
// down.
bool eight_lane_program(const st::KernelParams& params, const OpenClTypeTexts& types, std::uint8_t distortion_model) {
    namespace flag = st::kernel_flags;
    // Work for which `undistort_image8` has no code. Refraction, horizontal rolling shutter and
    // the range remap are not in the mask because that kernel does them itself; the inverted
    // framebuffer isn't either, because the body tests it only in the crop mapping of the mesh and
    // focal-plane steps, which are excluded here.
    constexpr std::int32_t kOwnWork =
        flag::kHasDigitalLens | flag::kDrawingEnabled | flag::kMeshCorrection | flag::kFocalPlaneDistortion;
    // Type and size are both required because the kernel loads and stores each pixel as one 4-byte
    // word. The lens model is compared by number, so a model numbered at or below Sony counts as
    // eligible, and its lens text then has to supply the `distort_point8` that the kernel calls.
    return types.data_type == "uchar4" && params.bytes_per_pixel == 4 &&
           params.interpolation == static_cast<std::int32_t>(st::InterpolationKind::Bilinear) &&
           distortion_model <= DistortionModel::Sony && (params.flags & kOwnWork) == 0;
}

// These values can change from frame to frame without a new program, so they are tested apart from
// `eight_lane_program`.
bool eight_lane_frame(const st::KernelParams& params) {
    // The negated comparison lets a NaN amount through, in line with `undistort_image`, which
    // blends only if the amount is below 1. The kernel reads matrix row 0 without a check of its
    // own, hence at least one row. It also clamps tap positions to the source rectangle: with a
    // width of 0 the upper bound x - 1 would lie below the lower bound x, for which clamp has no
    // defined result.
    return !(params.lens_correction_amount < 1.0f) &&
           params.background_mode != static_cast<std::int32_t>(st::BackgroundMode::MarginWithFeather) && params.matrix_count >= 1 &&
           params.source_rect.w > 0 && params.source_rect.h > 0;
}

// With 4-byte pixels a stride of 1920 keeps each row start at a multiple of 4, while 1922 leaves a
// remainder of 2 and puts every second row off by two bytes.
bool unaligned_rows(const st::KernelParams& params) {
    const std::int64_t size = params.bytes_per_pixel;
    // The size is tested first because a remainder by 0 is undefined; a pixel size of 0 or less
    // gives false.
    return size > 0 && (params.stride % size != 0 || params.output_stride % size != 0);
}

// Second stage: turns the template into the text to compile. Pixel type, pixel size, interpolation
// and all flags but one end up as constants in it, so the result fits only parameters that agree
// in these; a change to one of them needs a new program text.
std::string program_text(const st::KernelParams& params, const OpenClTypeTexts& types, std::uint8_t distortion_model,
                         std::uint8_t digital_lens, std::size_t drawing_len) {
    std::string text = program_template(drawing_len);
    // Inserted at the very front, because a #define has to precede the #if or #ifdef that tests
    // it. The kernel's whole section disappears in the preprocessor when the name is not defined.
    if (eight_lane_program(params, types, distortion_model)) text.insert(0, "#define EIGHT_LANES 1\n");
    // Without this line `#if UNALIGNED_ROWS` sees an undefined name, which the preprocessor takes
    // as 0, and the direct pixel loads and stores are used.
    if (unaligned_rows(params)) text.insert(0, "#define UNALIGNED_ROWS 1\n");
    // Comes before the other replacements so that they cover the lens functions too: placeholders
    // and flag tests in the inserted text are resolved along with those of the body.
    replace_all(text, "LENS_MODEL_FUNCTIONS;", lens_functions_text(ShaderLanguage::OpenCl, distortion_model, digital_lens));
    std::string extensions;
    // Half-float pixels need the extension switched on before the type may be used, and the two
    // conversions that the pixel macros call. Storing rounds to the nearest value, ties to even.
    // For other pixel types the placeholder is simply removed.
    if (types.data_convert == "convert_half4") {
        extensions =
            "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
            "half4 convert_half4(float4 v) { half4 out = (half4)(0.0h); vstore_half4_rte(v, 0, (half*)&out); return out; }\n"
            "float4 convert_half4_to_float4(half4 v) { return vload_half4(0, (const half*)&v); }\n";
    }
    replace_all(text, "EXTENSIONS;", extensions);
    // The names ending in F must go before their shorter forms. With DATA_TYPE replaced first,
    // DATA_TYPEF would turn into "uchar4F" for a uchar4 pixel, and the later search for it would
    // find nothing.
    replace_all(text, "DATA_CONVERTF", types.data_convertf);
    replace_all(text, "DATA_TYPEF", types.data_typef);
    replace_all(text, "DATA_CONVERT", types.data_convert);
    // Also completes names built around the placeholder: `as_DATA_TYPE` becomes `as_uchar4` for a
    // uchar4 pixel.
    replace_all(text, "DATA_TYPE", types.data_type);
    // The number is also glued into built-in names: with 4 bytes `vloadPIXEL_BYTES` becomes
    // `vload4` and `as_ucharPIXEL_BYTES` becomes `as_uchar4`. In the byte-by-byte branch the size
    // must therefore be a vector width that OpenCL C has.
    replace_all(text, "PIXEL_BYTES", fmt::format("{}", params.bytes_per_pixel));
    // Becomes a literal inside the preprocessor lines, as in "#if 2 == 2", and so selects the tap
    // count and weight table, or for values above 8 the elliptical sampler with its Jacobian.
    replace_all(text, "INTERPOLATION", fmt::format("{}", params.interpolation));
    // Stops at bit 30, the highest that is positive in a signed 32-bit integer. Bits without a
    // test in the text cost one search and change nothing.
    for (int k = 0; k <= 30; ++k) {
        // Bit 2 is the fill-with-background flag. Its test stays in the kernels and reads the
        // parameter block, so the flag may change between frames of the same program.
        if (k == 2) continue;
        const std::int32_t bit = std::int32_t{1} << k;
        // With flags = 9, the tests of 1 and 8 become "true" and the test of 16 becomes "false",
        // so the device compiler can drop the branches that don't apply.
        replace_all(text, flag_test(bit), (params.flags & bit) != 0 ? "true" : "false");
    }
    return text;
}

}  // namespace vantorix_core::gpu::opencl
