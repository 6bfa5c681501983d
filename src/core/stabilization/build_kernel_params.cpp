// The per-frame parameter block: what the frame transform leaves to the buffers, the pixel
// type and the display state, and the flag bits.
#include "vantorix_core/gyro_source/mesh_layout.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/numeric.hpp"

#include <span>

namespace vantorix_core::stabilization {

namespace {

using keyframes::KeyframeType;

// A description whose picture is not the whole buffer of the expected size.
bool uses_rect(const gpu::FrameBufferDescription& d, std::pair<std::uint64_t, std::uint64_t> size) {
    // A rect counts even when it covers the whole buffer. Without one, any difference in size is
    // enough, such as a buffer 1088 rows high where 1080 are expected.
    return d.rect.has_value() || d.size.width != size.first || d.size.height != size.second;
}

// Gives x, y, width and height. Without a rect the picture is the whole buffer from the origin, so
// the parameter block has real numbers in its rects even when the matching flag is off.
RectI rect_of(const gpu::FrameBufferDescription& d) {
    if (d.rect) {
        return {static_cast<std::int32_t>(d.rect->x), static_cast<std::int32_t>(d.rect->y),
                static_cast<std::int32_t>(d.rect->w), static_cast<std::int32_t>(d.rect->h)};
    }
    return {0, 0, static_cast<std::int32_t>(d.size.width), static_cast<std::int32_t>(d.size.height)};
}

// Output pixels outside this rectangle are darkened: in overview mode it marks the part of
// the zoomed-out view that the normal view shows.
Vec4f safe_area(const Stabilization& stabilization, double t_ms) {
    const ComputeParams& p = stabilization.compute_params;
    const auto w = static_cast<float>(p.output_width);
    const auto h = static_cast<float>(p.output_height);
    // Outside overview mode the rectangle is the entire output, so no pixel falls outside it.
    if (!p.fov_overview) return {0.0f, 0.0f, w, h};
    const auto v = static_cast<float>(p.keyframes.value_at_video_timestamp(KeyframeType::Fov, t_ms).value_or(p.fov));
    // With a zoom window of 0.0 the scale is fixed at 2; otherwise it follows the fov in force at
    // this instant. A fov of 0.5 gives s = 3, so of a 1920 wide output the middle 640 columns stay
    // clear.
    const float s = p.adaptive_zoom_window == 0.0 ? 2.0f : 1.0f / v + 1.0f;
    const float mx = (w - w / s) * 0.5f;
    const float my = (h - h / s) * 0.5f;
    // These are the left, top, right and bottom edges, not a position and a size: in the case
    // above the x edges are 640 and 1280.
    return {mx, my, w - mx, h - my};
}

}  // namespace

// Rounds to the nearest frame, with halves going away from zero: 50000 µs at 30 fps is 1.5 frames
// and gives 2.
std::uint64_t frame_index_at(const Stabilization& stabilization, std::int64_t timestamp_us) {
    const double t_ms = static_cast<double>(timestamp_us) / 1000.0;
    const std::int32_t frame =
        vbase::to_i32(vbase::round_half_away(t_ms * stabilization.compute_params.fps / 1000.0));
    // A negative frame is sign-extended into a huge index (-1 becomes 2^64 - 1), so it fails the
    // `frame < size()` tests on the per-frame lists.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(frame));
}

std::int32_t compute_kernel_flags(const Stabilization& stabilization, std::uint64_t frame,
                                  const gpu::FrameBuffers& buffers) {
    namespace flag = kernel_flags;
    const ComputeParams& p = stabilization.compute_params;
    std::int32_t flags = 0;
    if (p.digital_lens != DistortionModel::NoDigitalLens) flags |= flag::kHasDigitalLens;
    if (is_horizontal(p.frame_readout_direction)) flags |= flag::kHorizontalRollingShutter;
    if (uses_rect(buffers.input, stabilization.input_size)) flags |= flag::kUsesSourceRect;
    if (uses_rect(buffers.output, stabilization.output_size)) flags |= flag::kUsesOutputRect;
    if (p.framebuffer_inverted) flags |= flag::kFramebufferInverted;
    const double refraction = p.light_refraction_coefficient;
    // A coefficient of 1.0, of zero or below zero leaves the flag off. A keyframed coefficient
    // turns it on for all frames, because its value at this instant is not looked up here.
    if ((refraction != 1.0 && refraction > 0.0) || p.keyframes.is_keyframed(KeyframeType::LightRefractionCoeff)) {
        flags |= flag::kLightRefraction;
    }

    // Both guards have to outlive `mesh`, which is a view into the metadata and owns nothing.
    const auto gyro = p.gyro->read();
    const auto metadata = gyro->file_metadata->read();
    if (frame < metadata->mesh_correction.size()) {
        const std::span<const float> mesh = metadata->mesh_correction[frame].second;
        namespace layout = gyro_source::mesh_layout;
        // The engines read the whole grid for the mesh, and all eight bands of the focal-plane
        // block: a list that ends early (file data) switches neither on.
        if (!mesh.empty() && mesh[layout::kBlockIndexEntry] > layout::kMeshPresentAbove && layout::read_grid(mesh)) {
            flags |= flag::kMeshCorrection;
        }
        if (!mesh.empty() && mesh[layout::kBlockIndexEntry] > 0.0f) {
            // The entry is itself the offset of the focal-plane block. The offset is compared with
            // the list's size before `mesh[o]` is read, so the order of the tests matters: an
            // entry of 9 in a list of 9 floats stops at the first test and leaves the flag off.
            const std::uint64_t o = vbase::to_u64(static_cast<double>(mesh[layout::kBlockIndexEntry]));
            if (o < mesh.size() && mesh[o] > 0.0f && layout::focal_plane_end(o) <= mesh.size()) {
                flags |= flag::kFocalPlaneDistortion;
            }
        }
    }
    if (frame < metadata->camera_stab_data.size()) flags |= flag::kInCameraStabilization;
    return flags;
}

// The range depends on the engine as well as the pixel type: a type marked as normalised 8-bit
// works in 0 to 1 under Wgpu, but keeps its own maximum and limit under the other engines.
template <typename Pixel>
void set_pixel_constants(KernelParams& params, BackEndState::Kind engine) {
    const bool normalised = PixelFormat<Pixel>::kWgpu.normalised_8bit && engine == BackEndState::Kind::Wgpu;
    params.max_pixel_value = normalised ? 1.0f : PixelFormat<Pixel>::kMaxPixelValue;
    params.pixel_value_limit = normalised ? 1.0f : PixelFormat<Pixel>::kPixelValueLimit;
}

template <typename Pixel>
FrameTransform build_kernel_params(const Stabilization& stabilization, std::int64_t timestamp_us,
                                   const gpu::FrameBuffers& buffers) {
    const ComputeParams& p = stabilization.compute_params;
    const double t_ms = static_cast<double>(timestamp_us) / 1000.0;
    // The index is worked out once and shared by the transform and the flags, so both describe the
    // same frame.
    const std::uint64_t frame = frame_index_at(stabilization, timestamp_us);
    FrameTransform transform = FrameTransform::at_timestamp(p, t_ms, frame);

    KernelParams& k = transform.kernel_params;
    set_pixel_constants<Pixel>(k, stabilization.back_end_state.kind);
    k.bytes_per_pixel = Pixel::kBytesPerPixel;
    k.pix_element_count = 4;

    k.interpolation = static_cast<std::int32_t>(stabilization.interpolation);
    // The picture sizes come from the stabilization and the strides further down from the buffers;
    // a mismatch between the two sizes is what raises the rect flags.
    k.width = static_cast<std::int32_t>(stabilization.input_size.first);
    k.height = static_cast<std::int32_t>(stabilization.input_size.second);
    k.output_width = static_cast<std::int32_t>(stabilization.output_size.first);
    k.output_height = static_cast<std::int32_t>(stabilization.output_size.second);
    k.background = {p.background_color[0], p.background_color[1], p.background_color[2], p.background_color[3]};
    k.canvas_scale = static_cast<float>(stabilization.overlay_buffer.buffer.scale);
    k.flags = compute_kernel_flags(stabilization, frame, buffers);
    k.stride = static_cast<std::int32_t>(buffers.input.size.stride);
    k.output_stride = static_cast<std::int32_t>(buffers.output.size.stride);

    if (static_cast<std::int32_t>(stabilization.interpolation) > 8) {
        // The filter table starts at interpolation 10, so 10 reads entry 0. A value of 9 wraps
        // round to a huge index, fails the bounds test and gets the default filter.
        const std::size_t index = static_cast<std::size_t>(stabilization.interpolation) - 10;
        const CubicFilterBC bc = index < kEwaFilterBC.size() ? kEwaFilterBC[index] : CubicFilterBC{};
        const EwaCoefficients ewa = ewa_coefficients(bc);
        k.ewa_coeffs_p = ewa.p;
        k.ewa_coeffs_q = ewa.q;
    }

    k.safe_area_rect = safe_area(stabilization, t_ms);
    k.input_rotation = buffers.input.rotation.value_or(0.0f);
    k.output_rotation = buffers.output.rotation.value_or(0.0f);
    k.source_rect = rect_of(buffers.input);
    k.output_rect = rect_of(buffers.output);
    return transform;
}

// The template bodies live in this source file, so other files can link only against the pixel
// types instantiated here. A new pixel type needs its own line below.
#define VANTORIX_BUILD_KERNEL_PARAMS(PIXEL)                                                                  \
    template FrameTransform build_kernel_params<PIXEL>(const Stabilization&, std::int64_t,                \
                                                       const gpu::FrameBuffers&);                          \
    template void set_pixel_constants<PIXEL>(KernelParams&, BackEndState::Kind);
VANTORIX_BUILD_KERNEL_PARAMS(RGBA8)
VANTORIX_BUILD_KERNEL_PARAMS(RGBA16)
VANTORIX_BUILD_KERNEL_PARAMS(RGBAf16)
VANTORIX_BUILD_KERNEL_PARAMS(RGBAf)
#undef VANTORIX_BUILD_KERNEL_PARAMS

}  // namespace vantorix_core::stabilization
