#pragma once
// The WebGPU back end: the process-wide instance and adapter list, back-end creation and the
// per-frame undistortion. Creation and every frame run inside the device's error scopes, so
// that an error the WebGPU layer reports after the fact (a shader that does not compile, a
// buffer beyond the device's limits) fails the call and the caller falls back to the CPU.
#include "vantorix_core/gpu/backends.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix_core::gpu {

// Appends the instance's preferred adapter to the list and makes it current: its name and
// its device label "[wgpu] name (Backend)". Nothing when the instance offers no adapter or
// only an OpenGL one.
std::optional<std::pair<std::string, std::string>> add_preferred_wgpu_adapter();

// Makes list entry `index` the one new back ends use (device selection); false when the list
// has no such entry.
bool set_current_wgpu_adapter(std::uint32_t index);

namespace wgpu {

// The back end's name of a WebGPU back-end type ("Vulkan", "Gl", ...).
std::string_view backend_name(std::uint32_t backend_type);

// The request-device errors that name a refused limit: the limit's name and the allowed
// value, from either of the accepted texts. Nothing for any other error.
struct RefusedLimit {
    std::string name;
    std::string allowed;
};
std::optional<RefusedLimit> refused_limit(std::string_view error_text);

// The device UUID texts (32 lower-case hex digits) of the Vulkan adapters of the list, by
// position, each written into the UUID cache; a temporary device is opened on each adapter.
std::vector<std::pair<std::size_t, std::string>> scan_adapter_uuids();

// The adapter position for frames of a CUDA device: the cached position of its UUID, else a
// scan's match, else the device's ordinal. `current_wgpu_adapter` is not changed.
std::size_t cuda_adapter_position(const std::string& uuid, std::size_t ordinal);
std::optional<std::size_t> cached_adapter_for_uuid(const std::string& uuid);

}  // namespace wgpu

namespace interop {
class ImportDevice;
}  // namespace interop

namespace wgpu::detail {

// What the tests choose beyond the core's inputs: a `Cpu` input and output as storage
// buffers instead of textures (the compute form), and an extra shader text to append (for
// a text that does not compile).
struct CreationOptions {
    bool cpu_as_buffers = false;
    std::string extra_program_text;
    // Wraps the back end's device import, given the WebGPU device (a `WGPUDevice`): a test's
    // stand-in for memory shared with the native API that the library cannot import here.
    std::function<std::unique_ptr<interop::ImportDevice>(std::unique_ptr<interop::ImportDevice> real, void* device)>
        import_device;
};

// Blocks until the future of a call of the library has completed (a `WGPUFuture`'s id).
void wait_for_future(std::uint64_t future_id);
vbase::Result<std::unique_ptr<WgpuBackend>, WgpuInitError> create_backend(const BackendInputs& inputs,
                                                                          const WgpuCreationValues& values,
                                                                          const CreationOptions& options);

// Numbers that the tests check on a built back end.
struct BackendFigures {
    std::uint64_t input_size, output_size, matrices_size, drawing_size, staging_size;
    std::uint32_t padded_row_pitch;
    bool buffer_form;
};
std::optional<BackendFigures> figures_of(const WgpuBackend& backend);

// Adapters of the CPU type (a software renderer such as Mesa's llvmpipe) are not used, as
// OpenCL's CPU devices are not: the CPU path renders faster than a renderer on the same
// cores. Tests admit them for the lifetime of the object.
class ScopedAdmitCpuAdapters {
public:
    ScopedAdmitCpuAdapters();
    ~ScopedAdmitCpuAdapters();
    ScopedAdmitCpuAdapters(const ScopedAdmitCpuAdapters&) = delete;
    ScopedAdmitCpuAdapters& operator=(const ScopedAdmitCpuAdapters&) = delete;

private:
    bool previous_;
};

// Forgets the adapter list and the UUID cache (tests only; no back end may be alive).
void reset_adapters();
std::size_t adapter_count();

}  // namespace wgpu::detail

}  // namespace vantorix_core::gpu
