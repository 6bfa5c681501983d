#pragma once
// The OpenCL back end: one program built for one stabilization, pixel type and set of frame
// buffers, its device buffers, and the frame run. Creation takes the context from the
// process-wide cache (mod.hpp) and holds the cache's write lock throughout, so creations run
// one at a time. Host frames that already live in OpenCL, Direct3D 11 or OpenGL memory are
// shared on the device, not copied through host memory.
#include "vantorix_core/gpu/backends.hpp"
#include "vantorix_core/gpu/cl_api.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantorix_core::gpu::opencl {

// Creates the back end for `inputs` with the pixel type's type texts. Fails with
// FrameTooSmall (fewer than 4 rows, a stride of 0, no context), NoUsableDevice, Build (with
// the build log), Unsupported (a buffer kind it does not handle) or Runtime.
vbase::Result<std::unique_ptr<OpenClBackend>, OpenClError> create_backend(const BackendInputs& inputs,
                                                                          const OpenClTypeTexts& types);

// What a created back end holds, for the tests.
struct BackendInfo {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::size_t src_bytes = 0;
    std::size_t dst_bytes = 0;
    std::size_t drawing_bytes = 0;
    std::size_t matrix_floats = 0;
    std::string program;  // the patched program text
    std::size_t eight_lane_frames = 0;  // frames that took the eight-pixel kernel
};
BackendInfo backend_info(const OpenClBackend& backend);

}  // namespace vantorix_core::gpu::opencl
