#pragma once
// GPU start-up and OpenCL device selection, with the process-wide state they own: the cached
// OpenCL context (one at a time, for the frame buffers it was made for) and the list of
// selectable device names. Also which buffer kinds each path takes.
#include "vantorix_core/gpu/backends.hpp"
#include "vantorix_core/gpu/cl_api.hpp"
#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantorix_core::gpu {

// The input kinds each path takes; the core looks only at the input's kind when it chooses.
struct AcceptedKinds {
    bool none, cpu, opencl, directx11, opengl, vulkan, cuda_buffer;
    bool takes(const FrameBufferKind& kind) const {
        const bool by_id[] = {none, cpu, opencl, directx11, opengl, vulkan, cuda_buffer};
        return by_id[kind.id()];
    }
};
inline constexpr AcceptedKinds kOpenClKinds{false, true, true, true, true, false, false};
inline constexpr AcceptedKinds kWgpuKinds{false, true, false, true, false, true, true};
inline bool opencl_takes(const FrameBufferKind& kind) { return kOpenClKinds.takes(kind); }
inline bool wgpu_takes(const FrameBufferKind& kind) { return kWgpuKinds.takes(kind); }

// CRC-32 of the input's and then the output's buffer hash, each as 4 little-endian bytes:
// the key of the cached OpenCL context.
std::uint32_t frame_buffers_key(const FrameBuffers& buffers);

// The OpenCL context of the process, with the device and platform it was made for.
struct CachedOpenClContext {
    cl_device_id device = nullptr;
    cl_context context = nullptr;  // owned
    cl_platform_id platform = nullptr;
    std::uint32_t key = 0;  // frame_buffers_key of its frame buffers; 0 for none
};

class OpenClContextCache {
public:
    std::shared_mutex mutex;  // blocking, no time-out
    std::optional<CachedOpenClContext> record;

    // Replaces the record, releasing the context it held. The caller holds `mutex` for
    // writing.
    void store(const CachedOpenClContext& next);
};
OpenClContextCache& opencl_context_cache();

// Selectable device names ("[OpenCL] ..." or "[wgpu] ..."); nothing in this system fills it.
struct GpuDeviceNames {
    std::shared_mutex mutex;
    std::vector<std::string> names;
};
GpuDeviceNames& gpu_device_names();

// Brings OpenCL up, or WebGPU when OpenCL does not come up (each unless its environment
// variable switches it off); the chosen device's description and list text, or nothing.
// Failures are logged.
std::optional<std::pair<std::string, std::string>> initialize_gpu_backends();

// Chooses the OpenCL device (by keyword rank, then the first GPU), makes its context for the
// frame buffers and stores it in the cache. Gives "vendor name" and "[OpenCL] platform name".
vbase::Result<std::pair<std::string, std::string>, OpenClError> rank_opencl_devices(const FrameBuffers* buffers);

// The context properties for sharing with the input's GPU world (terminated by 0, or empty).
std::vector<cl_context_properties> opencl_context_properties(const FrameBuffers* buffers);

// Chooses OpenCL device `index` of the flat list of all devices (without the Microsoft Basic
// Render Driver) and caches a context for it. Failures are logged; whether it was chosen.
bool select_opencl_device(std::size_t index, const std::string& name, const FrameBuffers& buffers);

// The message of the failure being handled (inside a catch block), or a fixed placeholder
// for one that carries none.
std::string current_failure_text();

// Whether an environment variable switches a back end off: set, valid UTF-8 and not empty.
bool switched_off(const char* variable);

}  // namespace vantorix_core::gpu
