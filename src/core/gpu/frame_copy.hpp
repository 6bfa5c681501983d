#pragma once
// A frame's input copied unchanged into its output, in the memory the host handed over: what
// the host is shown for a frame that there is nothing to stabilise with yet.
#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vantorix_core/gpu/wgpu_interop_cuda.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <string>

namespace vantorix_core::gpu {

struct FrameCopyError {
    std::string message;
};

// Copies the rows that both buffers have, each as far as both are wide (`bytes_per_pixel` a
// pixel), top-left onto top-left; the rest of a larger output becomes transparent black (zero
// bytes), as a host's own copy of a smaller picture leaves it, so that every pixel of the
// output is written. Both buffers are of one kind: host memory, OpenCL memory objects (copied
// on the input's command queue, else the output's, and finished there) or CUDA device memory
// (copied by `cuda` in the calling thread's current context, synchronised). An output that is
// the input, at the same stride, already shows it. An output of no pixels needs nothing.
// Fails, before anything is written, for an input of no pixels into an output of some, any
// other kind, a row wider than its stride, a buffer that does not hold its rows, no OpenCL
// queue or no CUDA driver; and fails when a copy call fails.
vbase::Result<void, FrameCopyError> copy_input_to_output(const FrameBuffers& buffers, std::uint64_t bytes_per_pixel,
                                                         const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& cuda);

// The same with the process's CUDA driver.
vbase::Result<void, FrameCopyError> copy_input_to_output(const FrameBuffers& buffers, std::uint64_t bytes_per_pixel);

}  // namespace vantorix_core::gpu
