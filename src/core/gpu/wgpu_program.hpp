#pragma once
// The WGSL program of the WebGPU back end: the text with its placeholders (SCALAR,
// "LENS_MODEL_FUNCTIONS;") and marked sections, the coefficient table it reads from binding 2,
// and the patching that specialises it for one back end.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorix_core::gpu::wgpu {

// The two forms of the program: a render pipeline over an input texture, or a compute
// pipeline over raw input and output buffers.
enum class ProgramForm : std::uint8_t { Texture, Buffer };

// The program text before patching.
const std::string& program_text();

// Tap weights (bilinear, bicubic, Lanczos4; 32 phases each, six decimals), the 9 overlay
// colours on the 0-255 scale, then the 4 overlay opacities.
inline constexpr std::size_t kCoefficientFloats = 488;
const std::array<float, kCoefficientFloats>& coefficient_table();

// Removes every section from an open marker to its close marker (searched from the start of
// the text). Throws std::runtime_error for an open marker without a close marker.
void remove_sections(std::string& text, std::string_view open, std::string_view close);

// The program of one back end: lens functions inserted, SCALAR replaced, the other form's
// sections removed.
std::string patched_program(std::uint8_t distortion_model, std::uint8_t digital_lens, std::string_view scalar,
                            ProgramForm form);

}  // namespace vantorix_core::gpu::wgpu
