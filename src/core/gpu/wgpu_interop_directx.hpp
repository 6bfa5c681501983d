#pragma once
// Host frames in Direct3D 11 textures: their DXGI formats on the WebGPU device, sharing a host
// texture (or a copy of it) by NT handle, and the per-frame copies under its keyed mutex.
#include "vantorix_core/gpu/wgpu_interop.hpp"
#include "vbase/result.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vantorix_core::gpu::interop {

// The WebGPU format of a DXGI_FORMAT number; any other number fails with
// "Unsupported texture format: DXGI_FORMAT(<n>)".
vbase::Result<WebGpuFormat, std::string> dxgi_format_to_wgpu(std::uint32_t dxgi_format);


// Windows result codes as Direct3D and DXGI return them: negative is a failure.
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kWaitTimeout = 0x102;   // a success code: the wait ran out
inline constexpr HResult kWaitAbandoned = 0x80;  // a success code: acquired from a lost owner
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);
// Outcomes of a wait on an event.
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimedOut = 0x102;

struct WindowsError {
    HResult code = kFail;
    std::string message;
};

// The fields of a D3D11_TEXTURE2D_DESC.
struct Texture2DDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mip_levels = 1;
    std::uint32_t array_size = 1;
    std::uint32_t format = 0;  // DXGI_FORMAT
    std::uint32_t sample_count = 1;
    std::uint32_t sample_quality = 0;
    std::uint32_t usage = 0;
    std::uint32_t bind_flags = 0;
    std::uint32_t cpu_access_flags = 0;
    std::uint32_t misc_flags = 0;
};
inline constexpr std::uint32_t kMiscSharedKeyedMutex = 0x100;
inline constexpr std::uint32_t kMiscSharedNtHandle = 0x800;

// The Direct3D 11 and DXGI calls the import makes, on the host's objects (COM interfaces,
// passed as they come). Each interface query and its call are one entry; objects handed out
// are released with `release`.
class D3D11Api {
public:
    virtual ~D3D11Api() = default;
    virtual Texture2DDesc texture_desc(void* texture) = 0;
    // IDXGIResource1::CreateSharedHandle with read and write access, no name.
    virtual HResult create_shared_handle(void* resource, std::intptr_t* handle) = 0;
    virtual HResult create_texture(void* device, const Texture2DDesc& desc, void** texture) = 0;
    // ID3D11Device5::CreateFence at value 0.
    virtual HResult create_fence(void* device, void** fence) = 0;
    // An auto-reset event, not signalled.
    virtual HResult create_event(void** event) = 0;
    virtual HResult query_keyed_mutex(void* texture, void** mutex) = 0;
    virtual HResult acquire_sync(void* mutex, std::uint64_t key, std::uint32_t milliseconds) = 0;
    virtual HResult release_sync(void* mutex, std::uint64_t key) = 0;
    virtual void copy_resource(void* context, void* destination, void* source) = 0;
    virtual HResult query_context4(void* context, void** context4) = 0;
    virtual HResult signal(void* context4, void* fence, std::uint64_t value) = 0;
    virtual HResult set_event_on_completion(void* fence, std::uint64_t value, void* event) = 0;
    virtual std::uint32_t wait_for(void* event, std::uint32_t milliseconds) = 0;
    virtual void release(void* object) = 0;
    virtual void close_handle(std::intptr_t handle) = 0;
};

// The shared copy of a host texture that cannot be shared as it is, with the fence that
// tells when the host's device has made a copy. Releases texture, event and fence, in that
// order.
struct D3D11SharedTexture {
    D3D11Api* api = nullptr;
    void* texture = nullptr;
    void* fence = nullptr;
    void* event = nullptr;
    std::atomic<std::uint64_t> fence_value{0};

    explicit D3D11SharedTexture(D3D11Api& interop) : api(&interop) {}
    D3D11SharedTexture(const D3D11SharedTexture&) = delete;
    D3D11SharedTexture& operator=(const D3D11SharedTexture&) = delete;
    ~D3D11SharedTexture();
};

// The NT handle the host texture is shared by, and the shared copy when one had to be made.
struct SharedD3D11Texture {
    std::intptr_t handle = 0;
    std::shared_ptr<D3D11SharedTexture> copy;
};

// Shares the host texture itself when it can be; otherwise makes a copy with keyed mutex and
// NT-handle sharing, a fence and its event.
vbase::Result<SharedD3D11Texture, WindowsError> create_shared_d3d11_texture(D3D11Api& api, void* device, void* texture);

// Copies the host texture into the shared copy (`into_shared`) or back, under the copy's
// keyed mutex, and returns once the host's device has made the copy. A mutex not acquired in
// 500 ms, a failed call and a fence not reached in 5000 ms are errors; the mutex, once
// acquired, is released on every way out.
vbase::Result<void, WindowsError> copy_with_keyed_mutex(D3D11SharedTexture& shared, void* context, void* host_texture,
                                                        bool into_shared);

// Steps of the Direct3D 11 import that do not depend on the native API: the host texture's
// descriptor, its format against the back end's, its size against the description's, and
// the handle it is shared by.
struct D3D11ImportSource {
    Texture2DDesc desc;
    WebGpuFormat format = WebGpuFormat::Rgba8Unorm;
    SharedD3D11Texture shared;
};
vbase::Result<D3D11ImportSource, std::string> prepare_d3d11_import(D3D11Api& api, const FrameBufferKind::DirectX11& host,
                                                                   const FrameBufferDescription& description,
                                                                   WebGpuFormat format, NativeBackend backend);

// --- Direct3D 12 ----------------------------------------------------------------------------

// The Direct3D 12 calls the imports make on the WebGPU device's own Direct3D 12 device.
class D3D12Api {
public:
    virtual ~D3D12Api() = default;
    // CreateCommittedResource of a buffer of `width` bytes that other APIs may share: a custom
    // heap with no CPU page in memory pool L0, heap flag shared, row-major, unordered access
    // allowed, initial state common.
    virtual HResult create_shared_buffer(void* device, std::uint64_t width, void** resource) = 0;
    // GetResourceAllocationInfo of the resource's own description: the bytes it takes.
    virtual std::uint64_t allocation_size(void* device, void* resource) = 0;
    // CreateSharedHandle with GENERIC_ALL, no attributes, no name.
    virtual HResult create_shared_handle(void* device, void* resource, std::intptr_t* handle) = 0;
    // OpenSharedHandle of an NT handle as an ID3D12Resource.
    virtual HResult open_shared_handle(void* device, std::intptr_t handle, void** resource) = 0;
    virtual void release(void* object) = 0;
    virtual void close_handle(std::intptr_t handle) = 0;
};

// The WebGPU device on Direct3D 12: its device, the calls on it, and how the WebGPU layer
// wraps one of its resources as a texture or a buffer (the wrapping holds its own reference).
struct Direct3D12Device {
    D3D12Api* api = nullptr;
    void* device = nullptr;
    std::function<vbase::Result<DeviceObject, std::string>(void* resource, const TextureSpec& spec)> wrap_texture;
    std::function<vbase::Result<DeviceObject, std::string>(void* resource, std::uint64_t size, std::uint32_t usage)>
        wrap_buffer;
};

// The host texture's NT handle opened as a resource of the device and wrapped with `spec`.
// The handle is closed once it is opened (it would otherwise stay open for the process).
vbase::Result<DeviceObject, std::string> open_d3d11_on_direct3d12(Direct3D12Device& device, std::intptr_t handle,
                                                                 const TextureSpec& spec);

// The CUDA import on Direct3D 12: a shared buffer whose rows are the stride padded to 256
// bytes, of the size the device allocates for it, wrapped as a storage buffer that can be
// copied both ways, imported into CUDA (either CUDA call failing fails the import), and an
// own texture of `own` that each frame copies from or into it. The handle is closed after
// the CUDA import.
vbase::Result<ImportedFrame, std::string> import_cuda_on_direct3d12(
    Direct3D12Device& device, const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& library,
    const FrameBufferDescription& description, const std::function<vbase::Result<DeviceObject, std::string>()>& own_texture);

}  // namespace vantorix_core::gpu::interop
