// The frame-processing entry: buffer checks, the clip time, the stale recomputations, the
// back-end set-up when the frame's key changed, and the frame run through OpenCL, WebGPU or
// the CPU path.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/gpu/frame_copy.hpp"
#include "vantorix_core/gpu/mod.hpp"
#include "vantorix_core/stabilization/cpu_undistort/mapping.hpp"
#include "vantorix_core/stabilization/cpu_undistort/undistort.hpp"
#include "vantorix_core/zooming/fov_iterative.hpp"

#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <chrono>
#include <exception>
#include <new>
#include <cmath>
#include <limits>
#include <utility>

namespace vantorix_core {

namespace {

namespace st = stabilization;
using Kind = gpu::FrameBufferKind;

constexpr std::string_view kLogTarget = "vantorix_core::stabilization";
// Frames lower than this cannot be rendered by any engine.
constexpr std::uint64_t kMinHeight = 4;

bool is_empty_cpu(const gpu::FrameBufferDescription& d) {
    const auto* cpu = d.data.get_if<Kind::Cpu>();
    return cpu && cpu->buffer.empty();
}

using gpu::opencl_takes;
using gpu::wgpu_takes;

std::int32_t to_i32_saturated(unsigned __int128 value) {
    return value > static_cast<unsigned __int128>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(value);
}

// The error a back end's refusal of the frame's descriptions is reported as.
CoreError refusal_error(const gpu::FrameRefusal& refusal) {
    using R = gpu::FrameRefusal::Kind;
    switch (refusal.kind) {
        case R::InvalidStride:
            return CoreError(CoreError::InvalidStride{to_i32_saturated(refusal.found.first), to_i32_saturated(refusal.bound.first)});
        case R::SizeMismatch: return CoreError(CoreError::SizeMismatch{refusal.found, refusal.bound});
        // Buffers the host handed over that no engine here can use: no fault of the device.
        case R::OtherContext: return CoreError(CoreError::InvalidData{});
        case R::NoPixels: return CoreError(CoreError::SizeTooSmall{});
        case R::BufferTooSmall: break;
    }
    return CoreError(CoreError::BufferTooSmall{});
}

// A host buffer must hold every row that its size and stride describe, and its picture
// rectangle must lie inside it: the engines address pixels through these numbers alone. The
// back ends' own check, with the host memory's length.
std::optional<CoreError> check_geometry(const gpu::FrameBufferDescription& d, std::uint64_t bytes_per_pixel,
                                        std::string_view side) {
    gpu::FrameAccess access{.bytes_per_pixel = bytes_per_pixel};
    if (const auto* cpu = d.data.get_if<Kind::Cpu>()) access.buffer_bytes = cpu->buffer.size();
    if (auto refusal = gpu::check_frame_description(d, access, side)) return refusal_error(*refusal);
    return std::nullopt;
}

bool same_rect(const st::RectI& cached, const gpu::FrameBufferDescription& d) {
    const gpu::FrameBufferRect r = d.rect.value_or(gpu::FrameBufferRect{0, 0, d.size.width, d.size.height});
    const auto u32 = [](auto v) { return static_cast<std::uint32_t>(v); };
    return u32(cached.x) == u32(r.x) && u32(cached.y) == u32(r.y) && u32(cached.w) == u32(r.w) &&
           u32(cached.h) == u32(r.h);
}

// The back-end key of a frame of pixel type `Pixel`, as hash and as text.
template <typename Pixel>
std::uint32_t key_hash(const st::Stabilization& s, std::int64_t t, const gpu::FrameBuffers& buffers) {
    return st::backend_cache_key_hash(s, t, buffers, st::PixelFormat<Pixel>::kName);
}
template <typename Pixel>
std::string key_text(const st::Stabilization& s, std::int64_t t, const gpu::FrameBuffers& buffers) {
    return st::backend_cache_key(s, t, buffers, st::PixelFormat<Pixel>::kName);
}

// Keeps the frame transform cached for t when the buffers still match it.
template <typename Pixel>
void refresh_cached_frame(st::Stabilization& s, std::int64_t t, const gpu::FrameBuffers& buffers) {
    if (const st::FrameTransform* cached = s.frame_params_cache.get(t)) {
        const st::KernelParams& k = cached->kernel_params;
        bool rebuild = false;
        const auto in_stride = static_cast<std::int32_t>(buffers.input.size.stride);
        const auto out_stride = static_cast<std::int32_t>(buffers.output.size.stride);
        if (k.stride != in_stride || k.output_stride != out_stride) {
            VLOG_WARN(kLogTarget, "Stride mismatch ({} != {} || {} != {})", k.stride, in_stride, k.output_stride, out_stride);
            rebuild = true;
        }
        if (k.input_rotation != buffers.input.rotation.value_or(0.0f) ||
            k.output_rotation != buffers.output.rotation.value_or(0.0f) || !same_rect(k.source_rect, buffers.input) ||
            !same_rect(k.output_rect, buffers.output)) {
            VLOG_WARN(kLogTarget, "Updating stab params at {}", t);
            rebuild = true;
        }
        if (!rebuild) return;
    }
    s.frame_params_cache.put(t, st::build_kernel_params<Pixel>(s, t, buffers));
}

// After a set-up: the recorded back end must be one this thread's caches hold.
template <typename Pixel>
void verify_thread_caches(st::Stabilization& s, std::int64_t t, const gpu::FrameBuffers& buffers) {
    const std::uint32_t key = key_hash<Pixel>(s, t, buffers);
    const Kind& kind = buffers.input.data;
    if (wgpu_takes(kind) && !st::cached_wgpu().empty()) {
        if (st::cached_wgpu().contains(key)) {
            s.back_end_state = {st::BackEndState::Kind::Wgpu, key};
            return;
        }
        VLOG_WARN(kLogTarget, "Cached wgpu not found, reinitializing. Key: {}", key_text<Pixel>(s, t, buffers));
        s.back_end_state = st::BackEndState::none();
        st::init_backends<Pixel>(s, t, buffers);
    } else if (opencl_takes(kind) && !st::cached_opencl().empty()) {
        if (st::cached_opencl().contains(key)) {
            s.back_end_state = {st::BackEndState::Kind::OpenCL, key};
            return;
        }
        VLOG_WARN(kLogTarget, "Cached OpenCL not found, reinitializing. Key: {}", key_text<Pixel>(s, t, buffers));
        s.back_end_state = st::BackEndState::none();
        st::init_backends<Pixel>(s, t, buffers);
    }
}

template <typename Pixel, st::cpu_undistort::SamplingFamily Family>
bool undistort_on_cpu(const gpu::FrameBuffers& buffers, const st::Stabilization& s, const st::FrameTransform& frame,
                      std::span<const std::uint8_t> drawing) {
    const DistortionModel::Id digital = s.compute_params.digital_lens;
    return st::cpu_undistort::undistort_frame<Pixel, Family>(
        buffers, frame.kernel_params, s.compute_params.distortion_model,
        digital == DistortionModel::NoDigitalLens ? std::nullopt : std::optional<DistortionModel::Id>(digital),
        frame.matrices, drawing, frame.mesh_data);
}

template <typename Pixel>
bool render_on_cpu(const gpu::FrameBuffers& buffers, const st::Stabilization& s, st::FrameTransform& frame,
                   std::span<const std::uint8_t> drawing) {
    // The block may carry another engine's pixel scale (WebGPU reads 8-bit frames as 0..1).
    st::set_pixel_constants<Pixel>(frame.kernel_params, st::BackEndState::Kind::None);
    using F = st::cpu_undistort::SamplingFamily;
    switch (st::cpu_undistort::sampling_family(s.interpolation)) {
        case F::Bilinear: return undistort_on_cpu<Pixel, F::Bilinear>(buffers, s, frame, drawing);
        case F::Bicubic: return undistort_on_cpu<Pixel, F::Bicubic>(buffers, s, frame, drawing);
        case F::Lanczos4: return undistort_on_cpu<Pixel, F::Lanczos4>(buffers, s, frame, drawing);
        case F::Ewa: return undistort_on_cpu<Pixel, F::Ewa>(buffers, s, frame, drawing);
    }
    return false;
}

// Output pixels in each direction that the test of a frame's view maps.
constexpr int kViewGrid = 16;

// What the frame's view shows of its input.
st::cpu_undistort::SourceView view_of_input(const st::FrameTransform& frame, const st::Stabilization& s) {
    const DistortionModel::Id digital = s.compute_params.digital_lens;
    return st::cpu_undistort::shows_source(
        frame.kernel_params, frame.matrices, s.compute_params.distortion_model,
        digital == DistortionModel::NoDigitalLens ? std::nullopt : std::optional<DistortionModel::Id>(digital),
        frame.mesh_data, kViewGrid);
}

ProcessedFrame processed(const st::FrameTransform& frame, std::string_view backend) {
    return ProcessedFrame{.focal_length = frame.focal_length, .backend = backend, .fov = frame.fov, .minimal_fov = frame.minimal_fov};
}

}  // namespace

template <typename Pixel>
vbase::Result<ProcessedFrame, CoreError> CoreManager::process_pixels(std::int64_t timestamp_us,
                                                                     gpu::FrameBuffers& buffers,
                                                                     const FrameInputs* inputs) {
    // The host gets an error for every failure, never an exception across its call.
    try {
        return process_pixels_unguarded<Pixel>(timestamp_us, buffers, inputs);
    } catch (const std::bad_alloc&) {
        VLOG_ERROR(kLogTarget, "Out of memory rendering the frame at {} us", timestamp_us);
        return vbase::err(CoreError(motilog::IoError{motilog::IoErrorKind::OutOfMemory, "out of memory", {}}));
    } catch (const std::exception& e) {
        VLOG_ERROR(kLogTarget, "Failed to render the frame at {} us: {}", timestamp_us, e.what());
        return vbase::err(CoreError(CoreError::Unknown{}));
    }
}

template <typename Pixel>
vbase::Result<ProcessedFrame, CoreError> CoreManager::process_pixels_unguarded(std::int64_t timestamp_us,
                                                                               gpu::FrameBuffers& buffers,
                                                                               const FrameInputs* inputs) {
    // 1. Buffers.
    if (is_empty_cpu(buffers.input)) return vbase::err(CoreError(CoreError::InputBufferEmpty{}));
    if (is_empty_cpu(buffers.output)) return vbase::err(CoreError(CoreError::OutputBufferEmpty{}));
    constexpr auto kBytesPerPixel = static_cast<std::uint64_t>(Pixel::kBytesPerPixel);
    if (auto error = check_geometry(buffers.input, kBytesPerPixel, "input")) return vbase::err(std::move(*error));
    if (auto error = check_geometry(buffers.output, kBytesPerPixel, "output")) return vbase::err(std::move(*error));

    // 2. Results up to date, held so until the frame is done.
    const auto results = hold_ready_results(std::chrono::steady_clock::now() + frame_lock_wait, inputs);
    if (!results) return vbase::err(CoreError(CoreError::Unknown{}));

    // 3. Frame time.
    const std::int64_t t = params->read()->clip_timestamp(timestamp_us);

    // 4. Back-end key check.
    bool key_changed = false;
    {
        const auto s = stabilization->try_read_until(std::chrono::steady_clock::now() + frame_lock_wait);
        if (!s) return vbase::err(CoreError(CoreError::Unknown{}));
        // A thread whose own cache lacks the recorded back end sets its own up.
        key_changed = key_hash<Pixel>(**s, t, buffers) != (*s)->back_end_state.key_hash() ||
                      !st::thread_holds_recorded((*s)->back_end_state) || (*s)->pending_device.has_value();
    }

    // 5. Re-initialisation.
    if (key_changed) {
        auto w = stabilization->try_write_until(std::chrono::steady_clock::now() + frame_lock_wait);
        if (!w) return vbase::err(CoreError(CoreError::Unknown{}));
        st::Stabilization& s = **w;
        if (const std::optional<std::int64_t> device = std::exchange(s.pending_device, std::nullopt)) {
            st::set_device(s, *device, t, buffers, st::PixelFormat<Pixel>::kName);
        }
        draw_overlays(s.overlay_buffer.buffer);
        st::init_backends<Pixel>(s, t, buffers);
        refresh_cached_frame<Pixel>(s, t, buffers);
        verify_thread_caches<Pixel>(s, t, buffers);
    }

    // 6. Render.
    const auto guard = stabilization->try_read_until(std::chrono::steady_clock::now() + frame_lock_wait);
    if (!guard) return vbase::err(CoreError(CoreError::Unknown{}));
    const st::Stabilization& s = **guard;
    if (buffers.input.size.height < kMinHeight || buffers.output.size.height < kMinHeight) {
        return vbase::err(CoreError(CoreError::SizeTooSmall{}));
    }
    st::FrameTransform frame = st::build_kernel_params<Pixel>(s, t, buffers);
    // Through a transform that is not finite every pixel would come out as background, and a
    // view turned away from the whole input shows nothing of it either: such a frame is not
    // stabilised. Its output shows the input unchanged, as where there is nothing to
    // stabilise, and the caller learns that it is not the stabilised frame. The cause is
    // logged for the first such frame only.
    const auto unstabilised = [&](std::string_view cause) -> vbase::Result<ProcessedFrame, CoreError> {
        if (!unstabilised_frame_reported.exchange(true, std::memory_order_acq_rel)) {
            VLOG_WARN(kLogTarget, "Frame at {} us not stabilised, {} (further such frames are not reported)", t, cause);
            *unstabilised_cause.write() = cause;
        }
        if (const auto shown = gpu::copy_input_to_output(buffers, kBytesPerPixel); !shown) {
            VLOG_DEBUG(kLogTarget, "Input of the frame at {} us not shown: {}", t, shown.error().message);
        }
        return vbase::err(CoreError(CoreError::NoStabilizationData{t}));
    };
    // Before the transform's own check: a zoom of NaN leaves no matrix finite either.
    if (zooming::fov_iterative::finds_no_view(s.compute_params, st::frame_index_at(s, t))) {
        return unstabilised("its zoom found none of the input frame in view");
    }
    if (const std::string fault = frame.fault(); !fault.empty()) {
        return unstabilised("its transform is not finite: " + fault);
    }
    if (!frame.no_motion.empty()) return unstabilised(frame.no_motion);

    // The overlay goes to the engine while it has content, and once more after it emptied.
    const gpu::DrawingBuffer& overlay = s.overlay_buffer.buffer;
    const bool handed_over_empty = s.overlay_buffer.handed_over_empty.load(std::memory_order_acquire);
    const std::span<const std::uint8_t> drawing =
        !overlay.dirty && handed_over_empty ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(overlay.data);
    s.overlay_buffer.handed_over_empty.exchange(!overlay.dirty, std::memory_order_acq_rel);

    const st::KernelParams& k = frame.kernel_params;
    const CoreError::SizePair block_input{static_cast<std::uint64_t>(std::int64_t{k.width}),
                                          static_cast<std::uint64_t>(std::int64_t{k.height})};
    const CoreError::SizePair block_output{static_cast<std::uint64_t>(std::int64_t{k.output_width}),
                                           static_cast<std::uint64_t>(std::int64_t{k.output_height})};
    if (block_input != s.input_size) {
        return vbase::err(CoreError(CoreError::SizeMismatch{s.input_size, block_input}));
    }
    if (block_output != s.output_size) {
        return vbase::err(CoreError(CoreError::SizeMismatch{s.output_size, block_output}));
    }
    // A stride is in bytes: a row of the buffer needs width × bytes per pixel.
    const auto stride_bound = [&](const gpu::FrameBufferDescription& d) {
        return to_i32_saturated(static_cast<unsigned __int128>(d.size.width) * kBytesPerPixel);
    };
    if (k.stride < stride_bound(buffers.input)) {
        return vbase::err(CoreError(CoreError::InvalidStride{k.stride, stride_bound(buffers.input)}));
    }
    if (k.output_stride < stride_bound(buffers.output)) {
        return vbase::err(CoreError(CoreError::InvalidStride{k.output_stride, stride_bound(buffers.output)}));
    }
    switch (view_of_input(frame, s)) {
        case st::cpu_undistort::SourceView::None: return unstabilised("its view shows none of the input frame");
        case st::cpu_undistort::SourceView::UnderAPixel:
            return unstabilised("its view shows less than a pixel of the input frame");
        case st::cpu_undistort::SourceView::Picture: break;
    }

    const gpu::FrameData data{.params = frame.kernel_params, .matrices = frame.matrices, .mesh = frame.mesh_data,
                              .drawing = drawing};
    const Kind& kind = buffers.input.data;
    const bool cpu_buffers = kind.is<Kind::Cpu>() && buffers.output.data.is<Kind::Cpu>();
    // A back end that failed has not written the output: host memory can still be rendered here.
    // A frame it refused keeps the back end, and the refusal is the host's answer for frames
    // in its GPU memory.
    const auto after_gpu_failure = [&](const std::optional<gpu::FrameRefusal>& refusal) -> vbase::Result<ProcessedFrame, CoreError> {
        if (cpu_buffers && render_on_cpu<Pixel>(buffers, s, frame, drawing)) return processed(frame, "CPU");
        return vbase::err(refusal ? refusal_error(*refusal) : CoreError(CoreError::Unknown{}));
    };
    if (opencl_takes(kind) || wgpu_takes(kind)) {
        const std::uint32_t key = key_hash<Pixel>(s, t, buffers);
        if (opencl_takes(kind)) {
            if (gpu::OpenClBackend* backend = st::cached_opencl().find(key)) {
                st::set_pixel_constants<Pixel>(frame.kernel_params, st::BackEndState::Kind::OpenCL);
                const auto run = backend->undistort_frame(buffers, data);
                if (run) return processed(frame, "OpenCL");
                VLOG_ERROR(kLogTarget, "OpenCL error undistort: {}", run.error().debug_text());
                if (!run.error().refusal) st::cached_opencl().retire(key);
                return after_gpu_failure(run.error().refusal);
            }
        }
        if (wgpu_takes(kind)) {
            if (gpu::WgpuBackend* backend = st::cached_wgpu().find(key)) {
                st::set_pixel_constants<Pixel>(frame.kernel_params, st::BackEndState::Kind::Wgpu);
                const auto run = backend->undistort_frame(buffers, data);
                if (run) return processed(frame, "wgpu");
                VLOG_ERROR(kLogTarget, "wgpu error undistort: {}", run.error().debug_text());
                if (!run.error().refusal) st::cached_wgpu().retire(key);
                return after_gpu_failure(run.error().refusal);
            }
            // Only a frame that set-up gave to WebGPU misses it: where no back end came up, the
            // CPU path is the plan, and an error on every frame would bury the real ones.
            if (gpu::wgpu_compiled_in() && s.back_end_state.kind == st::BackEndState::Kind::Wgpu &&
                !st::cached_wgpu().retired(key)) {
                VLOG_ERROR(kLogTarget, "No cached wgpu found for key: {}", key_text<Pixel>(s, t, buffers));
            }
        }
    }

    // 8. CPU.
    if (render_on_cpu<Pixel>(buffers, s, frame, drawing)) return processed(frame, "CPU");
    // GPU memory that the set-up's back ends refused to take.
    if (s.back_end_state.refusal && s.back_end_state.key_hash() == key_hash<Pixel>(s, t, buffers)) {
        return vbase::err(refusal_error(*s.back_end_state.refusal));
    }
    return vbase::err(CoreError(CoreError::Unknown{}));
}

template vbase::Result<ProcessedFrame, CoreError> CoreManager::process_pixels<st::RGBA8>(std::int64_t, gpu::FrameBuffers&,
                                                                                       const FrameInputs*);
template vbase::Result<ProcessedFrame, CoreError> CoreManager::process_pixels<st::RGBA16>(std::int64_t, gpu::FrameBuffers&,
                                                                                       const FrameInputs*);
template vbase::Result<ProcessedFrame, CoreError> CoreManager::process_pixels<st::RGBAf16>(std::int64_t, gpu::FrameBuffers&,
                                                                                       const FrameInputs*);
template vbase::Result<ProcessedFrame, CoreError> CoreManager::process_pixels<st::RGBAf>(std::int64_t, gpu::FrameBuffers&,
                                                                                       const FrameInputs*);

}  // namespace vantorix_core
