#include "vantorix_core/gpu/frame_copy.hpp"

#include "vantorix_core/gpu/cl_api.hpp"
#include "vantorix_core/gpu/wgpu_interop_cuda_memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace vantorix_core::gpu {

namespace {

using K = FrameBufferKind;

// What both buffers hold, `rows` rows of `row_bytes` each, and what the output holds,
// `out_rows` rows of `out_row_bytes`: the part of it outside the first is left transparent black.
struct Overlap {
    std::uint64_t rows = 0;
    std::uint64_t row_bytes = 0;
    std::uint64_t out_rows = 0;
    std::uint64_t out_row_bytes = 0;

    // The bytes from a buffer's start to the end of its last row at `stride`.
    static unsigned __int128 extent(std::uint64_t n, std::uint64_t bytes, std::uint64_t stride) {
        return n == 0 ? 0 : static_cast<unsigned __int128>(n - 1) * stride + bytes;
    }
    unsigned __int128 extent(std::uint64_t stride) const { return extent(rows, row_bytes, stride); }
    unsigned __int128 out_extent(std::uint64_t stride) const { return extent(out_rows, out_row_bytes, stride); }
    bool fills() const { return out_rows > rows || out_row_bytes > row_bytes; }
    // Calls `fill(row, first byte, bytes)` for each stretch of an output row left to fill.
    template <typename Fill>
    void for_each_fill(Fill&& fill) const {
        for (std::uint64_t y = 0; y < out_rows; ++y) {
            const std::uint64_t from = y < rows ? row_bytes : 0;
            if (from < out_row_bytes) fill(y, from, out_row_bytes - from);
        }
    }
};

FrameCopyError failure(std::string message) { return FrameCopyError{std::move(message)}; }

std::string_view kind_name(const K& kind) {
    constexpr std::string_view names[] = {"None", "Cpu", "OpenCL", "DirectX11", "OpenGL", "Vulkan", "CUDABuffer"};
    return names[kind.id()];
}

vbase::Result<Overlap, FrameCopyError> overlap_of(const FrameBuffers& buffers, std::uint64_t bytes_per_pixel) {
    const FrameBufferSize& in = buffers.input.size;
    const FrameBufferSize& out = buffers.output.size;
    const std::uint64_t width = std::min(in.width, out.width);
    const unsigned __int128 row_bytes = static_cast<unsigned __int128>(width) * bytes_per_pixel;
    const unsigned __int128 out_row_bytes = static_cast<unsigned __int128>(out.width) * bytes_per_pixel;
    if (row_bytes > in.stride || out_row_bytes > out.stride) {
        return vbase::err(failure(fmt::format("A row of {} pixels of {} bytes is wider than the strides ({} input, {} output)",
                                              out.width, bytes_per_pixel, in.stride, out.stride)));
    }
    const bool output_has_pixels = out.width > 0 && out.height > 0;
    if (output_has_pixels && (in.width == 0 || in.height == 0)) {
        return vbase::err(failure(fmt::format("An input of {} x {} pixels has nothing to show in an output of {} x {}",
                                              in.width, in.height, out.width, out.height)));
    }
    if (!output_has_pixels) return Overlap{};
    return Overlap{std::min(in.height, out.height), static_cast<std::uint64_t>(row_bytes), out.height,
                   static_cast<std::uint64_t>(out_row_bytes)};
}

vbase::Result<void, FrameCopyError> holds(std::string_view side, std::uint64_t size, unsigned __int128 extent,
                                          std::uint64_t rows, std::uint64_t row_bytes, std::uint64_t stride) {
    if (extent <= size) return {};
    return vbase::err(failure(fmt::format("The {} buffer of {} bytes does not hold {} rows of {} bytes at a stride of {}",
                                          side, size, rows, row_bytes, stride)));
}

vbase::Result<void, FrameCopyError> holds_input(std::uint64_t size, std::uint64_t stride, const Overlap& overlap) {
    return holds("input", size, overlap.extent(stride), overlap.rows, overlap.row_bytes, stride);
}

vbase::Result<void, FrameCopyError> holds_output(std::uint64_t size, std::uint64_t stride, const Overlap& overlap) {
    return holds("output", size, overlap.out_extent(stride), overlap.out_rows, overlap.out_row_bytes, stride);
}

bool in_place(const void* input, const void* output, const FrameBuffers& buffers) {
    return input == output && buffers.input.size.stride == buffers.output.size.stride;
}

vbase::Result<void, FrameCopyError> copy_host(const K::Cpu& input, const K::Cpu& output, const FrameBuffers& buffers,
                                              const Overlap& overlap) {
    const std::uint64_t in_stride = buffers.input.size.stride;
    const std::uint64_t out_stride = buffers.output.size.stride;
    VTRY_VOID(holds_input(input.buffer.size(), in_stride, overlap));
    VTRY_VOID(holds_output(output.buffer.size(), out_stride, overlap));
    if (!in_place(input.buffer.data(), output.buffer.data(), buffers)) {
        for (std::uint64_t y = 0; y < overlap.rows; ++y) {
            std::memmove(output.buffer.data() + y * out_stride, input.buffer.data() + y * in_stride, overlap.row_bytes);
        }
    }
    overlap.for_each_fill([&](std::uint64_t y, std::uint64_t from, std::uint64_t bytes) {
        std::memset(output.buffer.data() + y * out_stride + from, 0, bytes);
    });
    return {};
}

vbase::Result<std::uint64_t, FrameCopyError> mem_size(cl_mem memory) {
    std::size_t size = 0;
    const cl_int status = opencl::cl().get_mem_object_info(memory, CL_MEM_SIZE, sizeof(size), &size, nullptr);
    if (status != CL_SUCCESS) return vbase::err(failure(fmt::format("clGetMemObjectInfo failed: {}", opencl::status_name(status))));
    return static_cast<std::uint64_t>(size);
}

vbase::Result<void, FrameCopyError> copy_opencl(const K::OpenCL& input, const K::OpenCL& output, const FrameBuffers& buffers,
                                                const Overlap& overlap) {
    auto* queue = static_cast<cl_command_queue>(input.queue != nullptr ? input.queue : output.queue);
    if (queue == nullptr) return vbase::err(failure("An OpenCL frame is copied on its command queue, and it has none"));
    auto* source = static_cast<cl_mem>(input.texture);
    auto* destination = static_cast<cl_mem>(output.texture);
    const std::uint64_t in_stride = buffers.input.size.stride;
    const std::uint64_t out_stride = buffers.output.size.stride;
    VTRY(const std::uint64_t in_size, mem_size(source));
    VTRY_VOID(holds_input(in_size, in_stride, overlap));
    VTRY(const std::uint64_t out_size, mem_size(destination));
    VTRY_VOID(holds_output(out_size, out_stride, overlap));
    if (!in_place(source, destination, buffers)) {
        const std::size_t origin[3] = {0, 0, 0};
        const std::size_t region[3] = {overlap.row_bytes, overlap.rows, 1};
        const cl_int status = opencl::cl().enqueue_copy_buffer_rect(queue, source, destination, origin, origin, region,
                                                                    in_stride, 0, out_stride, 0, 0, nullptr, nullptr);
        if (status != CL_SUCCESS) {
            return vbase::err(failure(fmt::format("clEnqueueCopyBufferRect failed: {}", opencl::status_name(status))));
        }
    }
    // The zeros stay until the queue has finished with them, below.
    const std::vector<std::uint8_t> zeros(overlap.fills() ? overlap.out_row_bytes : 0, 0);
    cl_int status = CL_SUCCESS;
    overlap.for_each_fill([&](std::uint64_t y, std::uint64_t from, std::uint64_t bytes) {
        if (status == CL_SUCCESS)
            status = opencl::cl().enqueue_write_buffer(queue, destination, CL_FALSE, y * out_stride + from, bytes,
                                                       zeros.data(), 0, nullptr, nullptr);
    });
    if (status != CL_SUCCESS) {
        (void)opencl::cl().finish(queue);
        return vbase::err(failure(fmt::format("clEnqueueWriteBuffer failed: {}", opencl::status_name(status))));
    }
    status = opencl::cl().finish(queue);
    if (status != CL_SUCCESS) return vbase::err(failure(fmt::format("clFinish failed: {}", opencl::status_name(status))));
    return {};
}

vbase::Result<void, FrameCopyError> copy_cuda(const K::CUDABuffer& input, const K::CUDABuffer& output, const FrameBuffers& buffers,
                                              const Overlap& overlap,
                                              const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& library) {
    if (!library) return vbase::err(failure(fmt::format("No CUDA driver to copy the frame with: {}", library.error().message)));
    const bool copies = !in_place(input.buffer, output.buffer, buffers);
    if (!copies && !overlap.fills()) return {};
    const cuda::CudaLibrary& driver = library.value();
    // The host's earlier work on the input is done before it is read, the copy before the host
    // is handed the output.
    if (!cuda::check_call("cuCtxSynchronize", driver.context_synchronize())) return vbase::err(failure("cuCtxSynchronize failed"));
    const auto destination = reinterpret_cast<cuda::CuDevicePtr>(output.buffer);
    const std::uint64_t out_stride = buffers.output.size.stride;
    if (copies) {
        cuda::Memcpy2D copy;
        copy.src_memory_type = 2;
        copy.src_device = reinterpret_cast<cuda::CuDevicePtr>(input.buffer);
        copy.src_pitch = buffers.input.size.stride;
        copy.dst_memory_type = 2;
        copy.dst_device = destination;
        copy.dst_pitch = out_stride;
        copy.width_in_bytes = overlap.row_bytes;
        copy.height = overlap.rows;
        if (!cuda::check_call("cuMemcpy2D_v2", driver.copy_2d(&copy))) return vbase::err(failure("cuMemcpy2D_v2 failed"));
    }
    // The rest from rows of zeros in host memory, a stretch of up to kZeroRows rows a copy.
    constexpr std::uint64_t kZeroRows = 64;
    const std::vector<std::uint8_t> zeros(overlap.fills() ? overlap.out_row_bytes * std::min(kZeroRows, overlap.out_rows) : 0, 0);
    const auto fill = [&](std::uint64_t x, std::uint64_t y, std::uint64_t bytes, std::uint64_t rows) {
        for (std::uint64_t done = 0; done < rows; done += kZeroRows) {
            cuda::Memcpy2D copy;
            copy.src_memory_type = 1;
            copy.src_host = zeros.data();
            copy.src_pitch = bytes;
            copy.dst_memory_type = 2;
            copy.dst_device = destination;
            copy.dst_pitch = out_stride;
            copy.dst_x_in_bytes = x;
            copy.dst_y = y + done;
            copy.width_in_bytes = bytes;
            copy.height = std::min(kZeroRows, rows - done);
            if (!cuda::check_call("cuMemcpy2D_v2", driver.copy_2d(&copy))) return false;
        }
        return true;
    };
    // Beside the copied rows, then below them.
    if (overlap.out_row_bytes > overlap.row_bytes &&
        !fill(overlap.row_bytes, 0, overlap.out_row_bytes - overlap.row_bytes, overlap.rows))
        return vbase::err(failure("cuMemcpy2D_v2 failed"));
    if (overlap.out_rows > overlap.rows && !fill(0, overlap.rows, overlap.out_row_bytes, overlap.out_rows - overlap.rows))
        return vbase::err(failure("cuMemcpy2D_v2 failed"));
    if (!cuda::check_call("cuCtxSynchronize", driver.context_synchronize())) return vbase::err(failure("cuCtxSynchronize failed"));
    return {};
}

}  // namespace

vbase::Result<void, FrameCopyError> copy_input_to_output(const FrameBuffers& buffers, std::uint64_t bytes_per_pixel,
                                                         const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& cuda) {
    VTRY(const Overlap overlap, overlap_of(buffers, bytes_per_pixel));
    const K& input = buffers.input.data;
    const K& output = buffers.output.data;
    if (input.id() == output.id()) {
        if (overlap.out_rows == 0 || overlap.out_row_bytes == 0) return {};
        if (const auto* in = input.get_if<K::Cpu>()) return copy_host(*in, *output.get_if<K::Cpu>(), buffers, overlap);
        if (const auto* in = input.get_if<K::OpenCL>()) return copy_opencl(*in, *output.get_if<K::OpenCL>(), buffers, overlap);
        if (const auto* in = input.get_if<K::CUDABuffer>()) {
            return copy_cuda(*in, *output.get_if<K::CUDABuffer>(), buffers, overlap, cuda);
        }
    }
    return vbase::err(failure(fmt::format("No copy of a frame from {} into {}", kind_name(input), kind_name(output))));
}

vbase::Result<void, FrameCopyError> copy_input_to_output(const FrameBuffers& buffers, std::uint64_t bytes_per_pixel) {
    return copy_input_to_output(buffers, bytes_per_pixel, cuda::cuda_library());
}

}  // namespace vantorix_core::gpu
