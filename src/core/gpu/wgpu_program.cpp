/*
 * Builds the WGSL program text and the table of floats that goes with it. The text is made in two
 * stages: program_text fills the marks of the program body with the C++ constants once and caches
 * the result, then patched_program copies it and fits the copy to a lens model, a scalar type and
 * one form of input. coefficient_table packs the interpolation coefficients and the overlay
 * colours and alphas into one cached array. The assertions at the top stop the build when a C++
 * value or offset checked there changes.
 */
#include "vantorix_core/gpu/wgpu_program.hpp"

#include "vantorix_core/gpu/lens_texts.hpp"
#include "vantorix_core/gpu/opencl_program.hpp"
#include "vantorix_core/gpu/wgpu_program_pvt.hpp"
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/stabilization/cpu_undistort/coefficients.hpp"
#include "vantorix_core/stabilization/cpu_undistort/ewa.hpp"
#include "vantorix_core/stabilization/cpu_undistort/row_loop_pvt.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace vantorix_core::gpu::wgpu {

namespace {

namespace st = stabilization;
namespace cu = stabilization::cpu_undistort;
namespace layout = gyro_source::mesh_layout;

// The uniform block's members that the program reads at fixed places: WGSL's uniform layout
// puts them at these offsets, which must be those of the C++ block.
static_assert(offsetof(st::KernelParams, background) == 48);
// A member inserted ahead of any of these shifts it: four more bytes before `fov`, for example,
// would move it from 128 to 132, and the program would read the wrong bytes without any error at
// run time.
static_assert(offsetof(st::KernelParams, k) == 80);
static_assert(offsetof(st::KernelParams, fov) == 128);
static_assert(offsetof(st::KernelParams, translation2d) == 168);
static_assert(offsetof(st::KernelParams, translation3d) == 176);
static_assert(offsetof(st::KernelParams, source_rect) == 192);
static_assert(offsetof(st::KernelParams, safe_area_rect) == 240);
static_assert(offsetof(st::KernelParams, max_pixel_value) == 256);
static_assert(offsetof(st::KernelParams, ewa_coeffs_p) == 288);
static_assert(st::kMatrixRowFloats == 14);
// The two belong together: 1 << 5 is 32.
static_assert(cu::kInterBits == 5 && cu::kInterTabSize == 32);
static_assert(layout::kMaxNodes == 9);

// `from` must not be empty, because an empty string is found at every position and the loop would
// not end. The search resumes behind the inserted text, so a replacement that contains `from` is
// not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

std::string mesh_constants() {
    std::string text;
    const auto define = [&text](std::string_view name, std::size_t value) {
        text += fmt::format("const {}: u32 = {}u;\n", name, value);
    };
    // A value of 9 is written as `9u`, the unsigned literal that matches the declared u32.
    for (const auto& entry : layout::kProgramConstants) define(entry.name, entry.value);
    text += fmt::format("const MESH_PRESENT_ABOVE: f32 = {:.1f};", layout::kMeshPresentAbove);
    return text;
}

// Writes the flags and limits into the text from the C++ constants, so the two sides cannot drift
// apart. Nine significant digits are enough to give back a float exactly, while the `.1f` values
// keep one decimal only, so a finer constant would be rounded.
std::string make_program_text() {
    namespace flag = st::kernel_flags;
    std::string text(detail::kProgramBody);
    const std::pair<std::string_view, std::string> marks[] = {
        {"@MESH_CONSTANTS@", mesh_constants()},
        {"@JACOBIAN_STEP@", fmt::format("{:.9g}", cu::kJacobianStep)},
        {"@EWA_MAX_MARGIN@", fmt::format("{:.1f}", cu::kEwaMaxMargin)},
        {"@F_FIX_RANGE@", fmt::format("{}", flag::kFixRange)},
        {"@F_DIGITAL_LENS@", fmt::format("{}", flag::kHasDigitalLens)},
        {"@F_DRAWING@", fmt::format("{}", flag::kDrawingEnabled)},
        {"@F_HORIZONTAL_RS@", fmt::format("{}", flag::kHorizontalRollingShutter)},
        {"@F_OUTPUT_RECT@", fmt::format("{}", flag::kUsesOutputRect)},
        {"@F_INVERTED@", fmt::format("{}", flag::kFramebufferInverted)},
        {"@F_MESH@", fmt::format("{}", flag::kMeshCorrection)},
        {"@F_FOCAL_PLANE@", fmt::format("{}", flag::kFocalPlaneDistortion)},
        {"@F_REFRACTION@", fmt::format("{}", flag::kLightRefraction)},
    };
    static_assert(flag::kFillWithBackground == 4, "the one flag the program reads from the uniform");
    for (const auto& [mark, value] : marks) replace_all(text, mark, value);
    return text;
}

// Row n lands at float 448 + 4n of the coefficient table. The alphas start at 484, right behind
// the ninth row, so another row here would need that offset and the loop bound changed too.
constexpr float kOverlayColours[9][4] = {
    {0, 0, 0, 0},         {255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},   {254, 251, 71, 255},
    {200, 200, 0, 255},   {255, 0, 255, 255}, {0, 128, 255, 255}, {0, 200, 200, 255},
};
constexpr float kOverlayAlphas[4] = {1.0f, 0.75f, 0.5f, 0.25f};

}  // namespace

const std::string& program_text() {
    // Built on the first call; C++ makes the initialization of a static local safe when several
    // threads get here together.
    static const std::string text = make_program_text();
    return text;
}

const std::array<float, kCoefficientFloats>& coefficient_table() {
    static const std::array<float, kCoefficientFloats> table = [] {
        std::array<float, kCoefficientFloats> out{};
        static_assert(cu::kCoefficientCount == 448);
        for (std::size_t i = 0; i < cu::kCoefficientCount; ++i) {
            // Rounds to six decimals, in double so that the scaling adds no float error: 0.0234567
            // becomes 23456.7, then 23457, then 0.023457.
            out[i] = static_cast<float>(std::round(double{cu::kInterpolationCoefficients[i]} * 1e6) / 1e6);
        }
        for (std::size_t n = 0; n < 9; ++n) {
            for (std::size_t k = 0; k < 4; ++k) out[448 + 4 * n + k] = kOverlayColours[n][k];
        }
        // The colours end at 448 + 4 * 8 + 3 = 483, so the alphas fill 484 to 487.
        for (std::size_t k = 0; k < 4; ++k) out[484 + k] = kOverlayAlphas[k];
        return out;
    }();
    return table;
}

// Removes every section together with its markers: with {x} and {/x}, "a{x}b{/x}c" becomes "ac".
// Text without an opening marker is left unchanged.
void remove_sections(std::string& text, std::string_view open, std::string_view close) {
    for (;;) {
        const std::size_t begin = text.find(open);
        if (begin == std::string::npos) return;
        // Searched from the start of the text, so a closing marker that stands before the first
        // opening one also counts as an error.
        const std::size_t end = text.find(close);
        if (end == std::string::npos || end < begin) {
            throw std::runtime_error(fmt::format("program section {} is not closed", open));
        }
        text.erase(begin, end + close.size() - begin);
    }
}

std::string patched_program(std::uint8_t distortion_model, std::uint8_t digital_lens, std::string_view scalar,
                            ProgramForm form) {
    std::string text = program_text();
    // Comes before the SCALAR replacement, so that SCALAR inside the inserted lens functions is
    // replaced as well.
    replace_all(text, "LENS_MODEL_FUNCTIONS;", lens_functions_text(ShaderLanguage::Wgsl, distortion_model, digital_lens));
    replace_all(text, "SCALAR", scalar);
    // Removes the input section of the other form; any form but Buffer keeps the texture input.
    if (form == ProgramForm::Buffer) {
        remove_sections(text, "{texture_input}", "{/texture_input}");
    } else {
        remove_sections(text, "{buffer_input}", "{/buffer_input}");
    }
    return text;
}

}  // namespace vantorix_core::gpu::wgpu
