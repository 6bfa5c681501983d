#pragma once
// The OpenCL C program of the OpenCL back end: a template generated from the one definition of
// every shared layout (the parameter block and its flag bits, the mesh list, the tap weights),
// and the text substitution that specialises it for one back end.
#include "vantorix_core/gpu/backends.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorix_core::gpu::opencl {

// Floats of the device copy of the mesh list: a full 9 × 9 list with its focal-plane block.
std::size_t mesh_buffer_floats();

// The template: placeholders EXTENSIONS;, LENS_MODEL_FUNCTIONS;, DATA_TYPE, DATA_TYPEF,
// DATA_CONVERT, DATA_CONVERTF, PIXEL_BYTES and INTERPOLATION, and every flag test written as
// "(params->flags & N)". `drawing_len` bounds the overlay reads.
std::string program_template(std::size_t drawing_len);

// Whether the program of a back end carries the eight-pixel kernel `undistort_image8`: 8-bit
// pixels, bilinear taps, a lens model without digital lens, no overlay, mesh or focal-plane
// correction. A frame of such a back end takes it when `eight_lane_frame` holds as well.
bool eight_lane_program(const stabilization::KernelParams& params, const OpenClTypeTexts& types,
                        std::uint8_t distortion_model);
// The frame's own part: the full lens correction, no margin blend, matrix rows and a
// non-empty source rectangle.
bool eight_lane_frame(const stabilization::KernelParams& params);

// Whether a stride of the frame (input or output) is no multiple of the pixel's size, so that
// pixels may start at any byte: the program then reads and writes them byte by byte.
bool unaligned_rows(const stabilization::KernelParams& params);

// The program of one back end: the template filled in. Every flag test but the one of
// "fill with the background" becomes "true" or "false" for `flags`.
std::string program_text(const stabilization::KernelParams& params, const OpenClTypeTexts& types,
                         std::uint8_t distortion_model, std::uint8_t digital_lens, std::size_t drawing_len);

}  // namespace vantorix_core::gpu::opencl
