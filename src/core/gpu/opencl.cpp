/*
 * Renders frames with a generated OpenCL program. Creation starts from the cached context,
 * switches to the host's own queue or context where a buffer brings one, then makes the buffers,
 * builds the program and binds its arguments. Each frame is checked against what creation fixed,
 * its pixels and parameters are uploaded, copied or bound, one kernel is enqueued and the result
 * goes back to the host's buffer. Creation holds the context cache's mutex exclusively while it
 * works on the shared record; a frame uses the references that its back end owns.
 */
#include "vantorix_core/gpu/opencl.hpp"

#include "vantorix_core/gpu/mod.hpp"
#include "vantorix_core/gpu/opencl_program.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::gpu {

namespace opencl {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::gpu::opencl";
constexpr std::int32_t kMinRows = 4;
constexpr cl_uint kGlTexture2d = 0x0DE1;

// Flags of the device buffers.
constexpr cl_mem_flags kUploadOnly = CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY;                            // 0x84
// Written by the host too: see `covers_buffer`.
constexpr cl_mem_flags kReadBack = CL_MEM_WRITE_ONLY | CL_MEM_ALLOC_HOST_PTR;                              // 0x12
// The host may not read, write or map buffers with these flags: pixels get in and out by copies
// made on the device, from a memory object or a shared image.
constexpr cl_mem_flags kDeviceInput = CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS;                            // 0x204
constexpr cl_mem_flags kDeviceOutput = CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS;                          // 0x201

OpenClError runtime(std::string_view call, cl_int status) {
    return OpenClError{.kind = OpenClError::Kind::Runtime, .message = fmt::format("{}: {}", call, status_name(status))};
}

// The two numbers share a unit that depends on the caller: floats for matrices and mesh, bytes for
// the others.
OpenClError mismatch(std::string_view what, std::size_t buffer, std::size_t data) {
    VLOG_ERROR(kLogTarget, "Buffer size mismatch {}! {} vs {}", what, buffer, data);
    return OpenClError{.kind = OpenClError::Kind::ParamCheck,
                       .message = fmt::format("Buffer size mismatch {}! {} vs {}", what, buffer, data)};
}

// An owned OpenCL object, released with its release call.
template <typename Handle>
class Owned {
public:
    using Release = cl_int(CL_API_CALL*)(Handle);
    Owned() = default;
    // Takes over a reference that the caller already holds and does not retain one. A borrowed
    // handle must be retained first, as adopt does, or the release here would use up somebody
    // else's reference.
    Owned(Handle handle, Release release) : handle_(handle), release_(release) {}
    // The source is emptied so that its reference is released once. Declaring the moves also rules
    // out copies, which would release it twice.
    Owned(Owned&& other) noexcept : handle_(other.handle_), release_(other.release_) { other.handle_ = nullptr; }
    Owned& operator=(Owned&& other) noexcept {
        // Without this test a self-move would release the handle and then keep nothing.
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            release_ = other.release_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    ~Owned() { reset(); }
    void reset() {
        if (handle_ != nullptr && release_ != nullptr) release_(handle_);
        handle_ = nullptr;
    }
    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    Handle handle_ = nullptr;
    Release release_ = nullptr;
};

using Mem = Owned<cl_mem>;

struct DeviceBuffer {
    Mem mem;
    // The size asked for. It can be 0 while the OpenCL object behind it has 1 byte.
    std::size_t bytes = 0;
};

struct SharedImage {
    Mem mem;
    std::uint32_t gl_texture = 0;  // the OpenGL texture name it was made from
    std::size_t bytes = 0;         // pixels × bytes per pixel
};

// OpenCL refuses a buffer of 0 bytes, so at least 1 is allocated, while the requested size is
// recorded. The later size checks therefore compare against 0 and not against the padding byte.
vbase::Result<DeviceBuffer, OpenClError> new_buffer(cl_context context, cl_mem_flags flags, std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    cl_mem mem = cl().create_buffer(context, flags, std::max<std::size_t>(bytes, 1), nullptr, &status);
    if (status != CL_SUCCESS || mem == nullptr) return vbase::err(runtime("clCreateBuffer", status));
    return DeviceBuffer{Mem(mem, cl().release_mem_object), bytes};
}

// Pixels of an image (width, × height, × depth when not 1-D or 2-D).
vbase::Result<std::size_t, OpenClError> image_pixels(cl_mem image) {
    // OpenCL reports 0 for the dimensions an image does not have. Counting those as 1 keeps the
    // product right: 1920 x 1080 with depth 0 gives 2,073,600 pixels.
    std::size_t width = 0, height = 0, depth = 0;
    for (auto [param, out] : {std::pair{CL_IMAGE_WIDTH, &width}, {CL_IMAGE_HEIGHT, &height}, {CL_IMAGE_DEPTH, &depth}}) {
        const cl_int status = cl().get_image_info(image, param, sizeof(std::size_t), out, nullptr);
        if (status != CL_SUCCESS) return vbase::err(runtime("clGetImageInfo", status));
    }
    return width * std::max<std::size_t>(height, 1) * std::max<std::size_t>(depth, 1);
}

// The whole of a 2-D (or 1-D) image, for copies between it and a buffer.
struct ImageRegion {
    std::size_t origin[3] = {0, 0, 0};
    std::size_t region[3] = {1, 1, 1};
};
// Copies need each extent to be at least 1, so a 1-D image, whose height is reported as 0, gets
// one row. The depth stays at its initial 1.
ImageRegion image_region(cl_mem image) {
    ImageRegion r;
    cl().get_image_info(image, CL_IMAGE_WIDTH, sizeof(std::size_t), &r.region[0], nullptr);
    cl().get_image_info(image, CL_IMAGE_HEIGHT, sizeof(std::size_t), &r.region[1], nullptr);
    r.region[1] = std::max<std::size_t>(r.region[1], 1);
    return r;
}

// Tries the KHR name first and the NV name after it. When the platform has neither, the result is
// null, which import_buffer tests before it creates an image and with_image before it acquires
// one.
template <typename Fn>
Fn d3d11_entry(cl_platform_id platform, const char* khr, const char* nv) {
    void* entry = cl().get_extension_function_address_for_platform(platform, khr);
    if (entry == nullptr) entry = cl().get_extension_function_address_for_platform(platform, nv);
    return reinterpret_cast<Fn>(entry);
}

// Looked up once per back end from the platform, because extension functions are not exported like
// the core calls.
struct D3d11Entries {
    ClCreateFromD3d11Texture2D create = nullptr;
    ClEnqueueD3d11Objects acquire = nullptr;
    ClEnqueueD3d11Objects release = nullptr;
};

D3d11Entries d3d11_entries(cl_platform_id platform) {
    return {d3d11_entry<ClCreateFromD3d11Texture2D>(platform, "clCreateFromD3D11Texture2DKHR", "clCreateFromD3D11Texture2DNV"),
            d3d11_entry<ClEnqueueD3d11Objects>(platform, "clEnqueueAcquireD3D11ObjectsKHR", "clEnqueueAcquireD3D11ObjectsNV"),
            d3d11_entry<ClEnqueueD3d11Objects>(platform, "clEnqueueReleaseD3D11ObjectsKHR", "clEnqueueReleaseD3D11ObjectsNV")};
}

// Wraps mip level 0 of the texture. The byte count comes from the size OpenCL reports for the
// image, not from the frame description, which lets undistort_frame compare the two.
vbase::Result<SharedImage, OpenClError> gl_image(cl_context context, cl_mem_flags flags, std::uint32_t texture,
                                                  std::int32_t bytes_per_pixel) {
    cl_int status = CL_SUCCESS;
    cl_mem mem = cl().create_from_gl_texture(context, flags, kGlTexture2d, 0, texture, &status);
    if (status != CL_SUCCESS || mem == nullptr) return vbase::err(runtime("clCreateFromGLTexture", status));
    // The handle gets its owner before the size query, so that a failure there releases the image.
    SharedImage image{Mem(mem, cl().release_mem_object), texture, 0};
    VTRY(const std::size_t pixels, image_pixels(mem));
    image.bytes = pixels * static_cast<std::size_t>(bytes_per_pixel);
    return image;
}

// Whether the program writes every byte of a host output buffer. It writes the pixels of the
// output area only; the read-back copies the whole device buffer, whose other bytes (outside
// an output rectangle, row padding) must then hold the host's own.
bool covers_buffer(const FrameBufferDescription& d, const stabilization::KernelParams& k) {
    // For 1920 x 1080 pixels of 4 bytes, a stride of 7680 with a full output rectangle is covered;
    // a stride of 7936 leaves 256 bytes per row unwritten and is not. A negative rectangle size
    // turns into a huge unsigned number, matches nothing and so counts as not covered, which costs
    // an upload but loses no host bytes.
    const stabilization::RectI& r = k.output_rect;
    const bool whole_rect = r.x == 0 && r.y == 0 && static_cast<std::uint64_t>(r.w) == d.size.width &&
                            static_cast<std::uint64_t>(r.h) == d.size.height;
    return k.width >= 1 && whole_rect && d.size.stride == d.size.width * static_cast<std::uint64_t>(k.bytes_per_pixel) &&
           static_cast<std::uint64_t>(k.output_width) == d.size.width && static_cast<std::uint64_t>(k.output_height) == d.size.height;
}

OpenClError refused(FrameRefusal refusal) {
    VLOG_ERROR(kLogTarget, "{}", refusal.message);
    // The members are initialised in the order written, so the message is copied before the
    // refusal is moved from.
    return OpenClError{.kind = OpenClError::Kind::ParamCheck, .message = refusal.message, .refusal = std::move(refusal)};
}

// How the program reaches a side's pixels, for the frame check: through the host's memory
// (its slice, or its memory object, bound or copied whole), or through a buffer of the back
// end's own that an image copy fills (`own_bytes`, 0 before there is one).
vbase::Result<FrameAccess, OpenClError> access_of(const FrameBufferDescription& d, bool is_input, std::int32_t bytes_per_pixel,
                                                  std::size_t own_bytes) {
    // The clamp keeps a negative pixel size from wrapping to a huge unsigned one.
    FrameAccess access{.bytes_per_pixel = static_cast<std::uint64_t>(std::max(bytes_per_pixel, 0))};
    if (const auto* cpu = d.data.get_if<FrameBufferKind::Cpu>()) {
        access.buffer_bytes = cpu->buffer.size();
    } else if (const auto* ocl = d.data.get_if<FrameBufferKind::OpenCL>()) {
        // The real size is asked of OpenCL, since the host's description carries the handle and
        // not the length of its memory.
        std::size_t size = 0;
        const cl_int status =
            cl().get_mem_object_info(static_cast<cl_mem>(ocl->texture), CL_MEM_SIZE, sizeof(size), &size, nullptr);
        if (status != CL_SUCCESS) return vbase::err(runtime("clGetMemObjectInfo", status));
        access.buffer_bytes = size;
        // The copy of an input takes stride × height bytes.
        access.whole_rows = is_input && d.texture_copy;
    } else if (own_bytes > 0) {
        access.buffer_bytes = own_bytes;
    }
    return access;
}

// The context an OpenCL memory object was made in.
vbase::Result<cl_context, OpenClError> mem_context(cl_mem mem) {
    cl_context context = nullptr;
    const cl_int status = cl().get_mem_object_info(mem, CL_MEM_CONTEXT, sizeof(context), &context, nullptr);
    if (status != CL_SUCCESS) return vbase::err(runtime("clGetMemObjectInfo", status));
    return context;
}

// A kernel reads and writes only memory of its own context: the host's memory objects, and
// the back end's own (`own`, null where there is none), must be of the one it works in.
vbase::Result<std::optional<FrameRefusal>, OpenClError> other_context(const FrameBuffers& buffers, cl_context context,
                                                                       std::span<const cl_mem> own = {}) {
    // A refusal is an ordinary value here, apart from the error of a failed query: callers must
    // test both the result and the optional in it.
    const auto elsewhere = [](std::string message) {
        return std::optional<FrameRefusal>(FrameRefusal{.kind = FrameRefusal::Kind::OtherContext, .message = std::move(message)});
    };
    for (const auto& [d, side] : {std::pair{&buffers.input, "input"}, std::pair{&buffers.output, "output"}}) {
        const auto* ocl = d->data.get_if<FrameBufferKind::OpenCL>();
        if (ocl == nullptr) continue;
        VTRY(const cl_context owner, mem_context(static_cast<cl_mem>(ocl->texture)));
        if (owner != context) {
            return elsewhere(fmt::format("The {} memory object is of another OpenCL context than the back end's", side));
        }
    }
    for (const cl_mem mem : own) {
        // Slots are null where a side has no shared image.
        if (mem == nullptr) continue;
        VTRY(const cl_context owner, mem_context(mem));
        if (owner != context) return elsewhere("A frame buffer of the back end's own is of another OpenCL context than it works in");
    }
    return std::optional<FrameRefusal>();
}

class Backend final : public OpenClBackend {
public:
    // Declared first and so destroyed last: buffers, images, kernels, program and queue are
    // released before the context they were made in.
    Owned<cl_context> context;
    Owned<cl_command_queue> queue;
    Owned<cl_program> program;
    Owned<cl_kernel> kernel;
    Owned<cl_kernel> kernel8;  // undistort_image8, when the program carries it
    // Counts the frames sent to kernel8; backend_info reports it.
    std::size_t eight_lane_frames = 0;
    cl_platform_id platform = nullptr;
    DeviceBuffer src, dst, params, matrices, drawing, mesh;
    SharedImage src_image, dst_image;
    // Input and output are the same DirectX texture. dst_image is then empty, and the result is
    // copied back through src_image.
    bool dst_shares_src_image = false;
    D3d11Entries d3d11;
    // The work size of `kernel`, one item per output pixel. It is fixed at creation, so
    // undistort_frame refuses an output of another size.
    std::size_t global[2] = {0, 0};
    // The work size of `kernel8`: eight pixels per item across, one row per item down.
    std::size_t global8[2] = {0, 0};
    std::int32_t bytes_per_pixel = 0;
    bool unaligned_rows = false;  // the program reads and writes pixels byte by byte
    bool adopted_host_context = false;  // the context is the host's
    std::string program_text;

    vbase::Result<void, OpenClError> undistort_frame(FrameBuffers& buffers, const FrameData& frame) override;

private:
    // Blocking, so the caller's memory may change or go away once this returns. That is what lets
    // undistort_frame pass temporary vectors and the frame's own parameters.
    vbase::Result<void, OpenClError> write(const DeviceBuffer& buffer, const void* data, std::size_t bytes) {
        const cl_int status = cl().enqueue_write_buffer(queue.get(), buffer.mem.get(), CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
        if (status != CL_SUCCESS) return vbase::err(runtime("clEnqueueWriteBuffer", status));
        return {};
    }
    vbase::Result<void, OpenClError> with_image(cl_mem image, bool gl, const std::function<cl_int()>& copy);
    // A host buffer as argument 0 (input) or 1 (output) of both kernels.
    vbase::Result<void, OpenClError> bind_host_mem(cl_uint index, cl_mem host) {
        // Both kernels are bound because either may be chosen for the frame. The binding stays
        // with the kernels after the call.
        for (const Owned<cl_kernel>* k : {&kernel, &kernel8}) {
            if (!*k) continue;
            const cl_int status = cl().set_kernel_arg(k->get(), index, sizeof(cl_mem), &host);
            if (status != CL_SUCCESS) return vbase::err(runtime("clSetKernelArg", status));
        }
        return {};
    }
    // An image of another OpenGL texture than the one the back end was made with, for one frame.
    vbase::Result<SharedImage, OpenClError> texture_image(std::uint32_t texture, cl_mem_flags flags) {
        // The queue is asked for its context, so the image belongs to the context in which the
        // copy will run.
        cl_context ctx = nullptr;
        cl().get_command_queue_info(queue.get(), CL_QUEUE_CONTEXT, sizeof(ctx), &ctx, nullptr);
        return gl_image(ctx, flags, texture, bytes_per_pixel);
    }
};

// Shared images may be used by OpenCL only between an acquire and a release. The release is
// enqueued even when the copy failed, so that the image is not left in OpenCL's hands; the copy's
// error is then the one reported, since it came first.
vbase::Result<void, OpenClError> Backend::with_image(cl_mem image, bool gl, const std::function<cl_int()>& copy) {
    cl_int status = gl ? cl().enqueue_acquire_gl_objects(queue.get(), 1, &image, 0, nullptr, nullptr)
                       : (d3d11.acquire ? d3d11.acquire(queue.get(), 1, &image, 0, nullptr, nullptr) : CL_INVALID_OPERATION);
    if (status != CL_SUCCESS) return vbase::err(runtime(gl ? "clEnqueueAcquireGLObjects" : "clEnqueueAcquireD3D11Objects", status));
    const cl_int copied = copy();
    status = gl ? cl().enqueue_release_gl_objects(queue.get(), 1, &image, 0, nullptr, nullptr)
                : d3d11.release(queue.get(), 1, &image, 0, nullptr, nullptr);
    if (copied != CL_SUCCESS) return vbase::err(runtime("image copy", copied));
    if (status != CL_SUCCESS) return vbase::err(runtime(gl ? "clEnqueueReleaseGLObjects" : "clEnqueueReleaseD3D11Objects", status));
    return {};
}

// The checks of layout, context, size, pixel width and matrices come before the first write, so a
// frame refused by them leaves the device buffers as they were. Then come drawing and mesh, the
// input pixels, the output binding, parameters and matrices, the kernel, and last the way back to
// the host. That order matters: the kernel reads what the earlier steps enqueued.
vbase::Result<void, OpenClError> Backend::undistort_frame(FrameBuffers& buffers, const FrameData& frame) {
    using K = FrameBufferKind;
    const stabilization::KernelParams& k = frame.params;
    {
        // A program of aligned rows reads pixels as whole vectors, at multiples of their size.
        VTRY(FrameAccess in, access_of(buffers.input, true, bytes_per_pixel, src_image.mem ? src.bytes : 0));
        // With a shared texture there is no dst_image, but dst still receives the pixels, so its
        // size counts in that case too.
        VTRY(FrameAccess out, access_of(buffers.output, false, bytes_per_pixel, dst_image.mem || dst_shares_src_image ? dst.bytes : 0));
        // A program that reads byte by byte takes any stride, so the demand for whole multiples is
        // set for the other kind alone.
        if (!unaligned_rows) in.stride_multiple = out.stride_multiple = static_cast<std::uint64_t>(std::max(bytes_per_pixel, 1));
        if (auto refusal = check_frame(buffers, k, in, out)) return vbase::err(refused(std::move(*refusal)));
        // Creation made the same check, but each frame may bring other memory objects.
        VTRY(std::optional<FrameRefusal> elsewhere, other_context(buffers, context.get()));
        if (elsewhere) return vbase::err(refused(std::move(*elsewhere)));
        // The work size and the width argument of kernel8 were set at creation; another output
        // size would be rendered only in part or past its edge.
        if (buffers.output.size.width != global[0] || buffers.output.size.height != global[1]) {
            return vbase::err(refused(FrameRefusal{
                .kind = FrameRefusal::Kind::SizeMismatch,
                .found = {buffers.output.size.width, buffers.output.size.height},
                .bound = {global[0], global[1]},
                .message = fmt::format("An output of {} x {} for a back end that renders {} x {}", buffers.output.size.width,
                                       buffers.output.size.height, global[0], global[1])}));
        }
    }
    if (k.bytes_per_pixel != bytes_per_pixel) {
        return vbase::err(OpenClError{.kind = OpenClError::Kind::ParamCheck,
                                      .message = fmt::format("bytes per pixel {} for a program of {}", k.bytes_per_pixel,
                                                             bytes_per_pixel)});
    }
    // The program reads `matrix_count` rows: the frame must carry them and the buffer hold them.
    const std::size_t rows = std::max<std::int32_t>(k.matrix_count, 0);
    // Counted from the rows the frame carries, not from matrix_count: this is the amount uploaded
    // below.
    const std::size_t floats = frame.matrices.size() * stabilization::kMatrixRowFloats;
    // Three limits: the carried rows fit the buffer, the announced rows fit the buffer, and no
    // more rows are announced than carried. With 1080 announced and 1079 carried, the last row
    // would come from an earlier frame, so the frame is refused.
    if (matrices.bytes / sizeof(float) < floats || rows * stabilization::kMatrixRowFloats > matrices.bytes / sizeof(float) ||
        rows > frame.matrices.size()) {
        return vbase::err(mismatch("matrices", matrices.bytes / sizeof(float),
                                   std::max(floats, rows * stabilization::kMatrixRowFloats)));
    }
    // Image copies pack rows without padding. An OpenGL buffer is sized stride x height, so
    // padding shows up here: 1920 x 1080 at 4 bytes is 8,294,400 bytes as an image, but 8,570,880
    // with a stride of 7936.
    if (src_image.mem && src_image.bytes != src.bytes) return vbase::err(mismatch("image_src", src_image.bytes, src.bytes));
    if (dst_image.mem && !dst_shares_src_image && dst_image.bytes != dst.bytes) return vbase::err(mismatch("image_dst", dst_image.bytes, dst.bytes));
    // A frame without a drawing keeps the one uploaded last, or the zeros written at creation. One
    // that is given must fill the buffer exactly.
    if (!frame.drawing.empty()) {
        if (frame.drawing.size() != drawing.bytes) return vbase::err(mismatch("drawing_buffer", drawing.bytes, frame.drawing.size()));
        VTRY_VOID(write(drawing, frame.drawing.data(), drawing.bytes));
    }
    // An empty mesh likewise leaves the earlier content in place.
    if (!frame.mesh.empty()) {
        const std::size_t capacity = mesh.bytes / sizeof(float);
        if (capacity < frame.mesh.size()) return vbase::err(mismatch("buf_mesh_data", capacity, frame.mesh.size()));
        // The whole buffer, so that no entry of an earlier, longer list stays behind.
        std::vector<float> padded(capacity, 0.0f);
        std::copy(frame.mesh.begin(), frame.mesh.end(), padded.begin());
        VTRY_VOID(write(mesh, padded.data(), mesh.bytes));
    }

    const K& input = buffers.input.data;
    // Nothing is uploaded for this kind; the kernel reads whatever is bound as argument 0.
    if (input.is<K::None>()) {
    } else if (const auto* cpu = input.get_if<K::Cpu>()) {
        // The upload reads src.bytes from the host's slice, so a shorter slice would be read past
        // its end.
        if (cpu->buffer.size() != src.bytes) return vbase::err(mismatch("input", src.bytes, cpu->buffer.size()));
        VTRY_VOID(write(src, cpu->buffer.data(), src.bytes));
    } else if (const auto* ocl = input.get_if<K::OpenCL>()) {
        cl_mem host = static_cast<cl_mem>(ocl->texture);
        // A copy leaves argument 0 on the back end's own buffer; without one the kernel reads the
        // host's memory object directly and src goes unused.
        if (buffers.input.texture_copy) {
            const cl_int status = cl().enqueue_copy_buffer(queue.get(), host, src.mem.get(), 0, 0, src.bytes, 0, nullptr, nullptr);
            if (status != CL_SUCCESS) return vbase::err(runtime("clEnqueueCopyBuffer", status));
        } else {
            VTRY_VOID(bind_host_mem(0, host));
        }
    } else if (input.is<K::DirectX11>() && src_image.mem) {
        cl_mem image = src_image.mem.get();
        const ImageRegion r = image_region(image);
        VTRY_VOID(with_image(image, false, [&] {
            return cl().enqueue_copy_image_to_buffer(queue.get(), image, src.mem.get(), r.origin, r.region, 0, 0, nullptr, nullptr);
        }));
    } else if (const auto* gl = input.get_if<K::OpenGL>(); gl && src_image.mem) {
        // A host that hands over a different texture each frame gets an image for this frame
        // alone. It is released at the end of the block, and OpenCL keeps the object until the
        // commands queued on it have finished.
        SharedImage temporary;
        if (gl->texture != src_image.gl_texture) {
            VTRY(temporary, texture_image(gl->texture, CL_MEM_READ_ONLY));
        }
        // When the texture is the one from creation, the image made then is reused.
        cl_mem image = temporary.mem ? temporary.mem.get() : src_image.mem.get();
        const ImageRegion r = image_region(image);
        VTRY_VOID(with_image(image, true, [&] {
            return cl().enqueue_copy_image_to_buffer(queue.get(), image, src.mem.get(), r.origin, r.region, 0, 0, nullptr, nullptr);
        }));
    } else {
        return vbase::err(OpenClError{.kind = OpenClError::Kind::Unsupported,
                                      .message = fmt::format("Unsupported input buffer {}", input.debug_text())});
    }

    const K& output = buffers.output.data;
    if (const auto* ocl = output.get_if<K::OpenCL>()) {
        // The kernel writes straight into the host's memory object, so this kind needs no copy
        // afterwards.
        VTRY_VOID(bind_host_mem(1, static_cast<cl_mem>(ocl->texture)));
    }
    const auto* cpu_out = output.get_if<K::Cpu>();
    // Tested ahead of both the upload and the read-back, which each move dst.bytes between this
    // slice and the device.
    if (cpu_out && cpu_out->buffer.size() != dst.bytes) return vbase::err(mismatch("output", dst.bytes, cpu_out->buffer.size()));

    // The host's present bytes go up first when the program leaves some of dst unwritten;
    // otherwise the read-back would overwrite them with stale device data. A frame that covers the
    // buffer saves this transfer.
    if (cpu_out && !covers_buffer(buffers.output, k)) VTRY_VOID(write(dst, cpu_out->buffer.data(), dst.bytes));
    VTRY_VOID(write(params, &k, sizeof(k)));
    // Just the carried rows are sent. Older rows may remain behind them, but the check above keeps
    // matrix_count from reaching those. With no rows there is nothing to send and the pointer may
    // be null.
    if (floats > 0) VTRY_VOID(write(matrices, frame.matrices.data(), floats * sizeof(float)));
    // Chosen anew for each frame from its parameters. Both kernels take the same first six
    // arguments, so switching between them needs no rebinding.
    const bool eight_lanes = kernel8 && eight_lane_frame(k);
    cl_int status = cl().enqueue_nd_range_kernel(queue.get(), eight_lanes ? kernel8.get() : kernel.get(), 2, nullptr,
                                                 eight_lanes ? global8 : global, nullptr, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) return vbase::err(runtime("clEnqueueNDRangeKernel", status));
    if (eight_lanes) ++eight_lane_frames;

    if (cpu_out) {
        // The blocking read also serves as the wait for the kernel: when it returns, the host's
        // slice holds the finished frame.
        status = cl().enqueue_read_buffer(queue.get(), dst.mem.get(), CL_TRUE, 0, dst.bytes, cpu_out->buffer.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) return vbase::err(runtime("clEnqueueReadBuffer", status));
    } else if (const auto* ocl = output.get_if<K::OpenCL>(); ocl && ocl->queue == nullptr) {
        // A host without a queue of its own cannot wait for the back end's: the frame is done
        // when the call returns.
        status = cl().finish(queue.get());
        if (status != CL_SUCCESS) return vbase::err(runtime("clFinish", status));
    } else if ((output.is<K::DirectX11>() || output.is<K::OpenGL>()) && (dst_image.mem || dst_shares_src_image)) {
        SharedImage temporary;
        const auto* gl = output.get_if<K::OpenGL>();
        if (gl && gl->texture != dst_image.gl_texture) {
            VTRY(temporary, texture_image(gl->texture, CL_MEM_WRITE_ONLY));
        }
        // A replacement texture comes first, then the image shared with the input, then the
        // output's own. The shared case is DirectX alone, where no temporary is ever made.
        cl_mem image = temporary.mem ? temporary.mem.get() : (dst_shares_src_image ? src_image.mem.get() : dst_image.mem.get());
        const ImageRegion r = image_region(image);
        VTRY_VOID(with_image(image, gl != nullptr, [&] {
            return cl().enqueue_copy_buffer_to_image(queue.get(), dst.mem.get(), image, 0, r.origin, r.region, 0, nullptr, nullptr);
        }));
    }
    // For shared textures, and for a memory object that comes with a queue, the work has been
    // enqueued but not waited for.
    return {};
}

struct Target {
    cl_context context;
    cl_device_id device;
};

// The host's context, device and queue become the back end's, and the context and device the
// cache's.
void adopt(cl_context context, cl_device_id device, Owned<cl_command_queue> queue, Backend& backend,
           CachedOpenClContext& record) {
    const ClApi& api = cl();
    // The cache's reference, which it holds already when it holds this context (`record` is the
    // cache's record: another back end, or another side of this one, adopted it before); it
    // releases the context it held only when that is another.
    if (record.context != context) api.retain_context(context);
    // Two owners need two references: for a context new to the cache it is retained twice, once
    // for the record and once for the back end; for the context already cached, once. Both are
    // taken before store, which may release the old context.
    api.retain_context(context);  // the back end's
    // Starting from the old record keeps its platform and key, so the next back end for the same
    // buffers finds this context without ranking devices again.
    CachedOpenClContext next = record;
    next.device = device;
    next.context = context;
    opencl_context_cache().store(next);
    // `record` is the caller's copy. create_locked reads the device from it afterwards and would
    // otherwise build for the former one.
    record = next;
    // The assignments release the context and queue the back end held before.
    backend.context = Owned<cl_context>(context, api.release_context);
    backend.queue = std::move(queue);
    backend.adopted_host_context = true;
}

// Adopts the host's queue, its device and context.
vbase::Result<void, OpenClError> adopt_host_queue(cl_command_queue host, Backend& backend, CachedOpenClContext& record) {
    const ClApi& api = cl();
    cl_int status = api.retain_command_queue(host);
    if (status != CL_SUCCESS) return vbase::err(runtime("clRetainCommandQueue", status));
    // The owner takes over the reference just retained, so the early returns below give it back.
    Owned<cl_command_queue> adopted(host, api.release_command_queue);
    cl_device_id device = nullptr;
    std::size_t size = 0;
    status = api.get_command_queue_info(host, CL_QUEUE_DEVICE, sizeof(device), &device, &size);
    if (status != CL_SUCCESS || size != sizeof(device)) return vbase::err(runtime("clGetCommandQueueInfo", status));
    cl_context context = nullptr;
    status = api.get_command_queue_info(host, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
    if (status != CL_SUCCESS) return vbase::err(runtime("clGetCommandQueueInfo", status));
    adopt(context, device, std::move(adopted), backend, record);
    return {};
}

// Adopts the context of a host memory object that comes without a queue, with a queue of the
// back end's own on the cache's device when the context holds it, else on its first device.
vbase::Result<void, OpenClError> adopt_host_context(cl_context host, Backend& backend, CachedOpenClContext& record) {
    const ClApi& api = cl();
    std::size_t size = 0;
    cl_int status = api.get_context_info(host, CL_CONTEXT_DEVICES, 0, nullptr, &size);
    if (status != CL_SUCCESS) return vbase::err(runtime("clGetContextInfo", status));
    // Sized from the byte count of the first call: 16 bytes with 8-byte handles make two devices.
    std::vector<cl_device_id> devices(size / sizeof(cl_device_id));
    if (devices.empty()) return vbase::err(OpenClError{.kind = OpenClError::Kind::NoUsableDevice, .message = {}});
    status = api.get_context_info(host, CL_CONTEXT_DEVICES, devices.size() * sizeof(cl_device_id), devices.data(), nullptr);
    if (status != CL_SUCCESS) return vbase::err(runtime("clGetContextInfo", status));
    // Keeping the cached device when possible keeps to the one that selection chose, where the
    // host's context spans several.
    const bool has_cached = std::find(devices.begin(), devices.end(), record.device) != devices.end();
    const cl_device_id device = has_cached ? record.device : devices.front();
    cl_command_queue queue = api.create_command_queue(host, device, 0, &status);
    if (status != CL_SUCCESS || queue == nullptr) return vbase::err(runtime("clCreateCommandQueue", status));
    adopt(host, device, Owned<cl_command_queue>(queue, api.release_command_queue), backend, record);
    return {};
}

struct Imported {
    DeviceBuffer buffer;
    SharedImage image;
    bool shares_input_image = false;
};

// The context and queue the frame runs in, settled before the back end makes any buffer in
// them: the host's, where a side is a memory object of the host's with its queue, or of
// another context than the cache's without one (the input's first; an output without a
// queue must then be of the context the input settled on).
vbase::Result<void, OpenClError> settle_context(const FrameBuffers& buffers, Backend& backend, CachedOpenClContext& record) {
    for (const FrameBufferDescription* d : {&buffers.input, &buffers.output}) {
        const auto* ocl = d->data.get_if<FrameBufferKind::OpenCL>();
        if (ocl == nullptr) continue;
        // A queue takes precedence over an earlier adoption. When the output brings a queue other
        // than the input's, the back end ends up on the output's; if that is of another context,
        // the other_context check in create_locked refuses the pair.
        if (ocl->queue != nullptr && static_cast<cl_command_queue>(ocl->queue) != backend.queue.get()) {
            VTRY_VOID(adopt_host_queue(static_cast<cl_command_queue>(ocl->queue), backend, record));
        } else if (ocl->queue == nullptr && !backend.adopted_host_context) {
            // Reached only while the back end still uses its own context. A memory object that
            // already belongs to it needs no adoption.
            VTRY(const cl_context owner, mem_context(static_cast<cl_mem>(ocl->texture)));
            if (owner != backend.context.get()) VTRY_VOID(adopt_host_context(owner, backend, record));
        }
    }
    return {};
}

// The buffer (and shared image) of one side, in the settled context.
vbase::Result<Imported, OpenClError> import_buffer(const FrameBufferDescription& d, bool is_input, Backend& backend,
                                                    const SharedImage* input_image,
                                                    const FrameBufferDescription* input_description) {
    using K = FrameBufferKind;
    // The size of a side including row padding, used for memory objects and OpenGL textures.
    const std::size_t stride_rows = static_cast<std::size_t>(d.size.stride) * static_cast<std::size_t>(d.size.height);
    if (const auto* cpu = d.data.get_if<K::Cpu>()) {
        // Takes the length of the host's slice as it is. Later frames must bring slices of exactly
        // this length.
        VTRY(DeviceBuffer buffer, new_buffer(backend.context.get(), is_input ? kUploadOnly : kReadBack, cpu->buffer.size()));
        return Imported{std::move(buffer), {}, false};
    }
    if (d.data.is<K::OpenCL>()) {
        // The kernel uses this buffer for an input with texture_copy set; otherwise
        // undistort_frame binds the host's own object in its place.
        VTRY(DeviceBuffer buffer, new_buffer(backend.context.get(), is_input ? kDeviceInput : kDeviceOutput, stride_rows));
        return Imported{std::move(buffer), {}, false};
    }
    if (const auto* dx = d.data.get_if<K::DirectX11>()) {
        Imported out;
        // Looks for one texture used as both input and output. The sharing extension refuses a
        // second image of the same texture, so the output must reuse the input's.
        if (!is_input && input_image != nullptr && input_image->mem && input_description != nullptr) {
            const auto* in_dx = input_description->data.get_if<K::DirectX11>();
            if (in_dx != nullptr && in_dx->texture == dx->texture) out.shares_input_image = true;
        }
        std::size_t pixels = 0;
        if (out.shares_input_image) {
            // Undoes the multiplication made for the input's image: 8,294,400 bytes at 4 per pixel
            // are 2,073,600 pixels again.
            pixels = input_image->bytes / static_cast<std::size_t>(backend.bytes_per_pixel);
        } else {
            if (backend.d3d11.create == nullptr) {
                return vbase::err(runtime("clGetExtensionFunctionAddressForPlatform", CL_INVALID_OPERATION));
            }
            cl_int status = CL_SUCCESS;
            cl_mem mem = backend.d3d11.create(backend.context.get(), is_input ? CL_MEM_READ_ONLY : CL_MEM_WRITE_ONLY,
                                              dx->texture, 0, &status);
            if (status != CL_SUCCESS || mem == nullptr) return vbase::err(runtime("clCreateFromD3D11Texture2D", status));
            out.image = SharedImage{Mem(mem, cl().release_mem_object), 0, 0};
            VTRY(pixels, image_pixels(mem));
            out.image.bytes = pixels * static_cast<std::size_t>(backend.bytes_per_pixel);
        }
        // Sized from the image's pixels and not from the described stride, because the copy
        // between image and buffer packs the rows.
        VTRY(out.buffer, new_buffer(backend.context.get(), is_input ? kDeviceInput : kDeviceOutput,
                                    pixels * static_cast<std::size_t>(backend.bytes_per_pixel)));
        return out;
    }
    if (const auto* gl = d.data.get_if<K::OpenGL>()) {
        Imported out;
        VTRY(out.image, gl_image(backend.context.get(), is_input ? CL_MEM_READ_ONLY : CL_MEM_WRITE_ONLY, gl->texture,
                                 backend.bytes_per_pixel));
        VTRY(out.buffer, new_buffer(backend.context.get(), is_input ? kDeviceInput : kDeviceOutput, stride_rows));
        return out;
    }
    return vbase::err(OpenClError{.kind = OpenClError::Kind::Unsupported,
                                  .message = fmt::format("Unsupported buffer {}", d.data.debug_text())});
}

// Best effort: a log that cannot be read gives an empty text, and the build error is still
// reported with it.
std::string build_log(cl_program program, cl_device_id device) {
    std::size_t size = 0;
    if (cl().get_program_build_info(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) return {};
    std::string log(size, '\0');
    if (size > 0) cl().get_program_build_info(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// Whether the device lists an extension.
bool has_extension(cl_device_id device, std::string_view extension) {
    std::size_t size = 0;
    if (cl().get_device_info(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size) != CL_SUCCESS || size == 0) return false;
    std::string list(size, '\0');
    if (cl().get_device_info(device, CL_DEVICE_EXTENSIONS, size, list.data(), nullptr) != CL_SUCCESS) return false;
    // Cut at the first NUL, so that the last name in the list is compared without its terminator.
    list.resize(list.find('\0') == std::string::npos ? list.size() : list.find('\0'));
    // Compares whole names, since a plain search would also find one name inside a longer one. In
    // "cl_khr_fp16 cl_khr_fp64" the first name spans 0 to 11 and the next starts at 12.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(' ', at), list.size());
        if (std::string_view(list).substr(at, end - at) == extension) return true;
        at = end + 1;
    }
    return false;
}

// The caller holds the cache's mutex exclusively for the whole call, because settle_context may
// replace the cached record; creations in the process thus run one after another. Whatever has
// been made when a step fails is released with the half-built back end.
vbase::Result<std::unique_ptr<OpenClBackend>, OpenClError> create_locked(const BackendInputs& inputs,
                                                                         const OpenClTypeTexts& types,
                                                                         CachedOpenClContext& record) {
    const ClApi& api = cl();
    const stabilization::KernelParams& k = inputs.params;
    // What the back-end key fixes: the layout. The buffers' lengths are the frames' to check.
    const FrameAccess layout{.bytes_per_pixel = static_cast<std::uint64_t>(std::max(k.bytes_per_pixel, 0))};
    if (auto refusal = check_frame(inputs.buffers, k, layout, layout)) return vbase::err(refused(std::move(*refusal)));
    // The half-float program does not build without the extension: no build, no compiler
    // errors for every new key, the frames go to the next engine.
    if (types.data_type == "half4" && !has_extension(record.device, "cl_khr_fp16")) {
        return vbase::err(OpenClError{.kind = OpenClError::Kind::Unsupported,
                                      .message = "half-float frames on a device without cl_khr_fp16"});
    }
    auto backend = std::make_unique<Backend>();
    backend->bytes_per_pixel = k.bytes_per_pixel;
    backend->platform = record.platform;
    backend->d3d11 = d3d11_entries(record.platform);
    // The least drawing size of 4 bytes is used again for the drawing buffer below. The two must
    // stay equal, so that the program text and the buffer agree.
    backend->program_text = program_text(k, types, inputs.lens_model, inputs.digital_lens, std::max<std::size_t>(inputs.drawing_len, 4));
    backend->unaligned_rows = unaligned_rows(k);
    if (backend->unaligned_rows) {
        VLOG_INFO(kLogTarget, "Rows {} and {} bytes apart hold pixels of {} bytes at any byte: the program reads and writes them byte by byte",
                  k.stride, k.output_stride, k.bytes_per_pixel);
    }

    cl_uint references = 0;
    cl_int status = api.get_context_info(record.context, CL_CONTEXT_REFERENCE_COUNT, sizeof(references), &references, nullptr);
    if (status != CL_SUCCESS) return vbase::err(runtime("clGetContextInfo", status));
    // The cache keeps its own reference, so the back end can outlive a change of the cached
    // record.
    api.retain_context(record.context);
    backend->context = Owned<cl_context>(record.context, api.release_context);
    // Made without properties, hence in order: commands run in the order they are enqueued, and
    // the frame steps need no events between them. settle_context may replace it with the host's
    // queue.
    cl_command_queue queue = api.create_command_queue(record.context, record.device, 0, &status);
    if (status != CL_SUCCESS || queue == nullptr) return vbase::err(runtime("clCreateCommandQueue", status));
    backend->queue = Owned<cl_command_queue>(queue, api.release_command_queue);

    // Every buffer of the frame is made in the context it runs in: an output of the host's
    // context moves the frame there even when the input is in host memory.
    VTRY_VOID(settle_context(inputs.buffers, *backend, record));
    VTRY(Imported in, import_buffer(inputs.buffers.input, true, *backend, nullptr, nullptr));
    backend->src = std::move(in.buffer);
    backend->src_image = std::move(in.image);
    // The output comes second because it needs the input's image to recognise a shared texture.
    VTRY(Imported out, import_buffer(inputs.buffers.output, false, *backend, &backend->src_image, &inputs.buffers.input));
    backend->dst = std::move(out.buffer);
    backend->dst_image = std::move(out.image);
    backend->dst_shares_src_image = out.shares_input_image;
    // The host's memory objects and the back end's own must all be of that context (an input
    // and an output of two cannot be).
    const cl_mem own[] = {backend->src.mem.get(), backend->dst.mem.get(), backend->src_image.mem.get(),
                          backend->dst_image.mem.get()};
    VTRY(std::optional<FrameRefusal> elsewhere, other_context(inputs.buffers, backend->context.get(), own));
    if (elsewhere) return vbase::err(refused(std::move(*elsewhere)));

    // Read after settle_context, which may have changed the device along with the context.
    cl_device_id device = record.device;
    const char* source = backend->program_text.c_str();
    const std::size_t length = backend->program_text.size();
    cl_program program = api.create_program_with_source(backend->context.get(), 1, &source, &length, &status);
    if (status != CL_SUCCESS || program == nullptr) return vbase::err(runtime("clCreateProgramWithSource", status));
    backend->program = Owned<cl_program>(program, api.release_program);
    status = api.build_program(program, 1, &device, nullptr, nullptr, nullptr);
    if (status != CL_SUCCESS) {
        // The compiler's log becomes the error's message.
        return vbase::err(OpenClError{.kind = OpenClError::Kind::Build, .message = build_log(program, device)});
    }

    // One matrix row per line of the image, or per column with horizontal rolling shutter: 1920 x
    // 1080 takes 1080 rows, or 1920 with the flag. A negative size counts as 0.
    const std::size_t rows = static_cast<std::size_t>(
        std::max<std::int32_t>((k.flags & stabilization::kernel_flags::kHorizontalRollingShutter) ? k.width : k.height, 0));
    VTRY(backend->params, new_buffer(backend->context.get(), kUploadOnly, sizeof(stabilization::KernelParams)));
    VTRY(backend->drawing, new_buffer(backend->context.get(), kUploadOnly, std::max<std::size_t>(inputs.drawing_len, 4)));
    VTRY(backend->matrices, new_buffer(backend->context.get(), kUploadOnly, rows * stabilization::kMatrixRowFloats * sizeof(float)));
    VTRY(backend->mesh, new_buffer(backend->context.get(), kUploadOnly, mesh_buffer_floats() * sizeof(float)));

    cl_kernel kernel = api.create_kernel(program, "undistort_image", &status);
    if (status != CL_SUCCESS || kernel == nullptr) return vbase::err(runtime("clCreateKernel", status));
    backend->kernel = Owned<cl_kernel>(kernel, api.release_kernel);
    backend->global[0] = static_cast<std::size_t>(inputs.buffers.output.size.width);
    backend->global[1] = static_cast<std::size_t>(inputs.buffers.output.size.height);
    // Zero work items in a dimension cannot be enqueued as a range, so this ends as a frame that
    // is too small.
    if (backend->global[0] == 0 || backend->global[1] == 0) {
        return vbase::err(OpenClError{.kind = OpenClError::Kind::FrameTooSmall, .message = {}});
    }
    // The order is the kernels' parameter order, with input and output at 0 and 1 as bind_host_mem
    // expects. Kernels do not retain their arguments, so the back end's members must keep these
    // buffers alive.
    const cl_mem args[] = {backend->src.mem.get(),      backend->dst.mem.get(),     backend->params.mem.get(),
                           backend->matrices.mem.get(), backend->drawing.mem.get(), backend->mesh.mem.get()};
    for (cl_uint i = 0; i < 6; ++i) {
        status = api.set_kernel_arg(kernel, i, sizeof(cl_mem), &args[i]);
        if (status != CL_SUCCESS) return vbase::err(runtime("clSetKernelArg", status));
    }
    // The width limit leaves room for 7 more in a cl_int: the last item of a row may compute
    // columns up to 7 past its first one, and the width itself goes in as a cl_int argument.
    if (eight_lane_program(k, types, inputs.lens_model) &&
        backend->global[0] <= static_cast<std::size_t>(std::numeric_limits<cl_int>::max() - 7)) {
        cl_kernel kernel8 = api.create_kernel(program, "undistort_image8", &status);
        if (status != CL_SUCCESS || kernel8 == nullptr) return vbase::err(runtime("clCreateKernel", status));
        backend->kernel8 = Owned<cl_kernel>(kernel8, api.release_kernel);
        for (cl_uint i = 0; i < 6; ++i) {
            status = api.set_kernel_arg(kernel8, i, sizeof(cl_mem), &args[i]);
            if (status != CL_SUCCESS) return vbase::err(runtime("clSetKernelArg", status));
        }
        // The output width bounds the last work item of a row, whose lanes may reach past it.
        const cl_int columns = static_cast<cl_int>(backend->global[0]);
        status = api.set_kernel_arg(kernel8, 6, sizeof(columns), &columns);
        if (status != CL_SUCCESS) return vbase::err(runtime("clSetKernelArg", status));
        // Rounded up so that a partial group at the end of a row gets an item: 1920 columns make
        // 240 items, 1921 make 241.
        backend->global8[0] = (backend->global[0] + 7) / 8;
        backend->global8[1] = backend->global[1];
    }
    // New OpenCL buffers have undefined content. Zeros give frames without a drawing something
    // definite to read, and the same goes for the mesh below.
    const std::vector<std::uint8_t> zeros(backend->drawing.bytes, 0);
    status = api.enqueue_write_buffer(backend->queue.get(), backend->drawing.mem.get(), CL_TRUE, 0, zeros.size(), zeros.data(), 0,
                                      nullptr, nullptr);
    if (status != CL_SUCCESS) return vbase::err(runtime("clEnqueueWriteBuffer", status));
    const std::vector<float> mesh_zeros(mesh_buffer_floats(), 0.0f);
    status = api.enqueue_write_buffer(backend->queue.get(), backend->mesh.mem.get(), CL_TRUE, 0, backend->mesh.bytes,
                                      mesh_zeros.data(), 0, nullptr, nullptr);
    if (status != CL_SUCCESS) return vbase::err(runtime("clEnqueueWriteBuffer", status));
    return std::unique_ptr<OpenClBackend>(std::move(backend));
}

}  // namespace

// The small-frame test comes first, so such input never touches the cache or the driver. The cache
// is looked up by the key of the buffers; on a miss, for instance after start-up stored a context
// under key 0 for no buffers, devices are ranked anew and a context is made for these.
vbase::Result<std::unique_ptr<OpenClBackend>, OpenClError> create_backend(const BackendInputs& inputs,
                                                                          const OpenClTypeTexts& types) {
    const stabilization::KernelParams& k = inputs.params;
    if (k.height < kMinRows || k.output_height < kMinRows || k.stride < 1) {
        return vbase::err(OpenClError{.kind = OpenClError::Kind::FrameTooSmall, .message = {}});
    }
    OpenClContextCache& cache = opencl_context_cache();
    const std::uint32_t key = frame_buffers_key(inputs.buffers);
    bool cached = false;
    {
        // Shared and confined to this block: rank_opencl_devices locks the same mutex exclusively,
        // and holding it across that call would deadlock.
        const std::shared_lock lock(cache.mutex);
        cached = cache.record && cache.record->key == key;
    }
    if (!cached) {
        VTRY(const auto ranked, rank_opencl_devices(&inputs.buffers));
        (void)ranked;
    }
    // Exclusive and held until creation has finished, since adopting a host's context writes the
    // record.
    const std::unique_lock lock(cache.mutex);
    if (!cache.record) return vbase::err(OpenClError{.kind = OpenClError::Kind::FrameTooSmall, .message = {}});
    // Works on a copy. adopt writes changes to the cache through store, which compares the old
    // context with the new one to settle the references.
    CachedOpenClContext record = *cache.record;
    return create_locked(inputs, types, record);
}

// Gives an empty result for an implementation other than Backend. The context and queue are handed
// out without a new reference, so they must not be used after the back end is gone.
BackendInfo backend_info(const OpenClBackend& backend) {
    const auto* b = dynamic_cast<const Backend*>(&backend);
    if (b == nullptr) return {};
    return BackendInfo{b->context.get(), b->queue.get(), b->src.bytes, b->dst.bytes, b->drawing.bytes,
                       b->matrices.bytes / sizeof(float), b->program_text, b->eight_lane_frames};
}

}  // namespace opencl

vbase::Result<std::unique_ptr<OpenClBackend>, OpenClError> create_opencl_backend(const BackendInputs& inputs,
                                                                                  const OpenClTypeTexts& types) {
    return opencl::create_backend(inputs, types);
}

}  // namespace vantorix_core::gpu
