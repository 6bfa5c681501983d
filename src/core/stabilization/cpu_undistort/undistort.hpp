#pragma once
// CPU undistortion of one frame: for every output pixel, the position in the input frame
// (mapping.hpp), the sample there (sampling.hpp, ewa.hpp), the background rules, the
// margin-with-feather blend and the optional colour-range remap, stored in the output's pixel
// type. Tiles of rows run in parallel on the process-wide worker pool; each row of a tile in
// increasing x.
//
// One specialisation per pixel type and sampling family; the caller picks it from the frame's
// pixel type and `InterpolationKind` (sampling_family()). The lens model and digital lens are
// fixed per frame inside.
//
// Contract with the caller (the core's frame entry checks it once per frame, before this
// call): the kernel parameters' sizes match the buffers, `stride` covers a row of the input
// and every pixel inside `source_rect` lies inside the input buffer; `matrix_count` rows of
// matrices are given; the buffers are not aliased. This path trusts those, but stays memory
// safe when they are broken: it reads no input byte outside the buffer (such taps are the
// background), no matrix row past the list and no mesh entry past the list (such pixels have
// no position), and writes only inside the output buffer, whole pixels only.
#include <cstdint>
#include <optional>
#include <span>

#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vantorix_core/lens_profile/distortion_model_id.hpp"
#include "vantorix_core/stabilization/cpu_undistort/pixel_types.hpp"
#include "vantorix_core/stabilization/cpu_undistort/sampling.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"

namespace vantorix_core::stabilization::cpu_undistort {

// Constants of a frame that every row shares.
struct FrameConstants {
    Float4 background;  // `background` × `max_pixel_value`, per channel
    float r_limit_sq = 0.0f;
    Vec2f out_c;
    Vec2f out_f;
    bool fill = false;       // every output pixel is the background
    bool fix_range = false;  // limited-range remap after sampling
    bool luma = false;       // the luma plane: remap factor 219/255 rather than 224/255
};
FrameConstants frame_constants(const KernelParams& params);

// Renders the frame into the output buffer. False, logging nothing, when either buffer is not
// in host memory; false with one error line ("buffers.output_size: (w, h, 0)") for an output
// stride of 0. A `bytes_per_pixel` other than the pixel type's size is a broken invariant and
// ends the call with an internal failure. The overlay drawing buffer is not read: frames
// rendered here carry no overlay. Returns after every row has been written.
template <typename Pixel, SamplingFamily Family>
bool undistort_frame(const gpu::FrameBuffers& buffers, const KernelParams& params, DistortionModel::Id lens_model,
                     std::optional<DistortionModel::Id> digital_lens, std::span<const MatrixRow> matrices,
                     std::span<const std::uint8_t> drawing, std::span<const float> mesh_data);

#define VANTORIX_CPU_UNDISTORT_DECLARE(PIXEL)                                                                  \
    extern template bool undistort_frame<PIXEL, SamplingFamily::Bilinear>(                                     \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id, std::optional<DistortionModel::Id>, \
        std::span<const MatrixRow>, std::span<const std::uint8_t>, std::span<const float>);                     \
    extern template bool undistort_frame<PIXEL, SamplingFamily::Bicubic>(                                      \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id, std::optional<DistortionModel::Id>, \
        std::span<const MatrixRow>, std::span<const std::uint8_t>, std::span<const float>);                     \
    extern template bool undistort_frame<PIXEL, SamplingFamily::Lanczos4>(                                     \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id, std::optional<DistortionModel::Id>, \
        std::span<const MatrixRow>, std::span<const std::uint8_t>, std::span<const float>);                     \
    extern template bool undistort_frame<PIXEL, SamplingFamily::Ewa>(                                          \
        const gpu::FrameBuffers&, const KernelParams&, DistortionModel::Id, std::optional<DistortionModel::Id>, \
        std::span<const MatrixRow>, std::span<const std::uint8_t>, std::span<const float>);
VANTORIX_CPU_UNDISTORT_DECLARE(RGBA8)
VANTORIX_CPU_UNDISTORT_DECLARE(RGBA16)
VANTORIX_CPU_UNDISTORT_DECLARE(RGBAf16)
VANTORIX_CPU_UNDISTORT_DECLARE(RGBAf)
#undef VANTORIX_CPU_UNDISTORT_DECLARE

}  // namespace vantorix_core::stabilization::cpu_undistort
