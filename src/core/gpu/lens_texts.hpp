#pragma once
// The lens-model and digital-lens functions of the GPU programs, as OpenCL C and WGSL texts.
// Each text is the twin of a model of stabilization/distortion_models/ and computes what the
// C++ model computes, step for step, in 32-bit floats; a change to a model there is made to
// its two texts here too.
//
// Lens-model texts (ids 0-6) define
//   distort_point(x, y, z)         camera ray -> distorted point in focal lengths
//   undistort_point(p, found)      distorted point -> undistorted point; *found false when
//                                  the inverse has no result (the caller keeps its point)
// digital-lens texts (ids 7-10, 11 for none) define
//   digital_undistort_point(uv, found), digital_distort_point(uv, found)   in pixels
// OpenCL functions take the parameter block as their last-but-one argument
// (`__global const KernelParams* params`); WGSL functions read the uniform `params` and take
// `found` as `ptr<function, bool>`.
#include "vantorix_core/lens_profile/distortion_model_id.hpp"

#include <string>
#include <string_view>

namespace vantorix_core::gpu {

enum class ShaderLanguage : std::uint8_t { OpenCl, Wgsl };

// The model table (ids 0-10; 7-10 give digital-lens texts, which leave the lens functions
// undefined) and the digital table (ids 0-11). An id past a table gives an empty text.
std::string_view lens_model_text(ShaderLanguage language, std::uint8_t id);
std::string_view digital_lens_text(ShaderLanguage language, std::uint8_t id);

// What replaces "LENS_MODEL_FUNCTIONS;": the model's text directly followed by the digital
// lens's.
std::string lens_functions_text(ShaderLanguage language, std::uint8_t distortion_model, std::uint8_t digital_lens);

}  // namespace vantorix_core::gpu
