/*
 * Brings host frames to the WebGPU device through Windows sharing, for Direct3D 11 textures and
 * for CUDA buffers on Direct3D 12. A Direct3D 11 frame is first checked against the expected
 * format, size and back end, then shared by NT handle, directly or through a copy, and the handle
 * can be opened on the Direct3D 12 device. When there is a copy, copy_with_keyed_mutex moves the
 * pixels between it and the host texture and waits on a fence. For CUDA the path runs the other
 * way: a Direct3D 12 buffer is created here and imported into CUDA. Small guard types release
 * references and handles on early returns.
 */
#include "vantorix_core/gpu/wgpu_interop_directx.hpp"

#include <fmt/format.h>

#include <utility>

namespace vantorix_core::gpu::interop {

namespace {

using F = WebGpuFormat;

// DXGI_FORMAT numbers with a WebGPU format of the same layout. The typeless 8-bit form reads
// as unorm.
constexpr std::pair<std::uint32_t, WebGpuFormat> kDxgiFormats[] = {
    {2, F::Rgba32Float},   {3, F::Rgba32Uint},     {4, F::Rgba32Sint},     {10, F::Rgba16Float},
    {11, F::Rgba16Unorm},  {12, F::Rgba16Uint},    {13, F::Rgba16Snorm},   {14, F::Rgba16Sint},
    {16, F::Rg32Float},    {17, F::Rg32Uint},      {18, F::Rg32Sint},      {20, F::Depth32FloatStencil8},
    {24, F::Rgb10a2Unorm}, {25, F::Rgb10a2Uint},   {26, F::Rg11b10Ufloat}, {27, F::Rgba8Unorm},
    {28, F::Rgba8Unorm},   {29, F::Rgba8UnormSrgb}, {30, F::Rgba8Uint},    {31, F::Rgba8Snorm},
    {32, F::Rgba8Sint},    {34, F::Rg16Float},     {35, F::Rg16Unorm},     {36, F::Rg16Uint},
    {37, F::Rg16Snorm},    {38, F::Rg16Sint},      {40, F::Depth32Float},  {41, F::R32Float},
    {42, F::R32Uint},      {43, F::R32Sint},       {49, F::Rg8Unorm},      {50, F::Rg8Uint},
    {51, F::Rg8Snorm},     {52, F::Rg8Sint},       {54, F::R16Float},      {56, F::R16Unorm},
    {57, F::R16Uint},      {58, F::R16Snorm},      {59, F::R16Sint},       {61, F::R8Unorm},
    {62, F::R8Uint},       {63, F::R8Snorm},       {64, F::R8Sint},        {67, F::Rgb9e5Ufloat},
    {71, F::Bc1RgbaUnorm}, {72, F::Bc1RgbaUnormSrgb}, {74, F::Bc2RgbaUnorm}, {75, F::Bc2RgbaUnormSrgb},
    {77, F::Bc3RgbaUnorm}, {78, F::Bc3RgbaUnormSrgb}, {80, F::Bc4RUnorm},   {81, F::Bc4RSnorm},
    {83, F::Bc5RgUnorm},   {84, F::Bc5RgSnorm},    {87, F::Bgra8Unorm},    {91, F::Bgra8UnormSrgb},
    {95, F::Bc6hRgbUfloat}, {96, F::Bc6hRgbFloat}, {98, F::Bc7RgbaUnorm},  {99, F::Bc7RgbaUnormSrgb},
};

}  // namespace

// Scans the table from the start and returns the first match. Both 27 and 28 give Rgba8Unorm,
// while a number not listed, such as 88, fails with its value in the message.
vbase::Result<WebGpuFormat, std::string> dxgi_format_to_wgpu(std::uint32_t dxgi_format) {
    for (const auto& [number, format] : kDxgiFormats) {
        if (number == dxgi_format) return format;
    }
    return vbase::err(fmt::format("Unsupported texture format: DXGI_FORMAT({})", dxgi_format));
}

namespace {

constexpr std::uint32_t kKeyedMutexTimeoutMs = 500;
constexpr std::uint32_t kFenceTimeoutMs = 5000;

WindowsError windows_error(HResult code, std::string_view call) {
    // The cast to unsigned makes a negative code print as its usual eight digits: kFail reads
    // 0x80004005 instead of a negative number.
    return WindowsError{code, fmt::format("{} failed: 0x{:08X}", call, static_cast<std::uint32_t>(code))};
}

// A COM reference released when it goes.
struct ComRef {
    D3D11Api& api;
    void* object = nullptr;
    ComRef(D3D11Api& a) : api(a) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (object != nullptr) api.release(object);
    }
};

// Windows marks a missing handle by either 0 or -1 depending on the call, so both are refused.
bool valid_handle(std::intptr_t handle) { return handle != 0 && handle != -1; }

}  // namespace

D3D11SharedTexture::~D3D11SharedTexture() {
    // The null checks matter for a half-built object: create_shared_d3d11_texture drops one when a
    // later step fails.
    if (texture != nullptr) api->release(texture);
    if (event != nullptr) api->close_handle(reinterpret_cast<std::intptr_t>(event));
    if (fence != nullptr) api->release(fence);
}

vbase::Result<SharedD3D11Texture, WindowsError> create_shared_d3d11_texture(D3D11Api& api, void* device, void* texture) {
    std::intptr_t handle = 0;
    // The cheap way: the host texture is shared as it is, and the null copy tells the caller that
    // there is nothing to copy per frame. A failure here is not reported, it leads to the copy
    // below.
    if (api.create_shared_handle(texture, &handle) >= 0 && valid_handle(handle)) return SharedD3D11Texture{handle, nullptr};

    // Starting from the host's own description keeps size, format, mip levels and samples equal,
    // which CopyResource requires of its two textures. The sharing flags are added to those
    // already set.
    Texture2DDesc desc = api.texture_desc(texture);
    desc.misc_flags |= kMiscSharedKeyedMutex | kMiscSharedNtHandle;
    // Created before its members, so that its destructor releases whatever has been filled in when
    // a step below fails.
    auto shared = std::make_shared<D3D11SharedTexture>(api);
    if (const HResult hr = api.create_texture(device, desc, &shared->texture); hr < 0) {
        return vbase::err(windows_error(hr, "CreateTexture2D"));
    }
    // A success code with no object is treated as a failure too, so later calls never receive a
    // null texture.
    if (shared->texture == nullptr) return vbase::err(WindowsError{kFail, "Call to CreateTexture2D failed"});
    std::intptr_t copy_handle = 0;
    if (const HResult hr = api.create_shared_handle(shared->texture, &copy_handle); hr < 0) {
        return vbase::err(windows_error(hr, "CreateSharedHandle"));
    }
    if (!valid_handle(copy_handle)) return vbase::err(WindowsError{kFail, "CreateSharedHandle gave no handle"});
    // From here the handle is the caller's only on success.
    struct HandleGuard {
        D3D11Api& api;
        std::intptr_t handle;
        bool keep = false;
        ~HandleGuard() {
            if (!keep) api.close_handle(handle);
        }
    } guard{api, copy_handle};
    if (const HResult hr = api.create_fence(device, &shared->fence); hr < 0) {
        return vbase::err(windows_error(hr, "CreateFence"));
    }
    if (shared->fence == nullptr) return vbase::err(WindowsError{kFail, "Failed to create fence"});
    if (const HResult hr = api.create_event(&shared->event); hr < 0 || shared->event == nullptr) {
        // If the call claimed success but gave no event, its code would read as a success, so
        // kFail is put in its place.
        return vbase::err(windows_error(hr < 0 ? hr : kFail, "CreateEventA"));
    }
    // Set after the last step that can fail; before this point a return closes the handle.
    guard.keep = true;
    return SharedD3D11Texture{copy_handle, std::move(shared)};
}

// The order is fixed: take the mutex, queue the copy, signal the fence behind it, wait for the
// fence, then give the mutex back. Releasing earlier would let another user of the texture in
// while the copy is still pending.
vbase::Result<void, WindowsError> copy_with_keyed_mutex(D3D11SharedTexture& shared, void* context, void* host_texture,
                                                        bool into_shared) {
    D3D11Api& api = *shared.api;
    // Declared before held, so on the way out the mutex is released while this reference still
    // keeps its interface alive.
    ComRef mutex(api);
    if (api.query_keyed_mutex(shared.texture, &mutex.object) < 0 || mutex.object == nullptr) {
        return vbase::err(WindowsError{kNoInterface, "Failed to query IDXGIKeyedMutex"});
    }
    const HResult acquired = api.acquire_sync(mutex.object, 0, kKeyedMutexTimeoutMs);
    // The timeout code is positive, so the test for negative codes below would let it pass as an
    // acquired mutex.
    if (acquired == kWaitTimeout) {
        return vbase::err(WindowsError{kWaitTimeout, fmt::format("AcquireSync timed out after {} ms", kKeyedMutexTimeoutMs)});
    }
    if (acquired < 0) return vbase::err(windows_error(acquired, "AcquireSync"));
    // Held from here: released on every way out, the first error kept.
    struct Held {
        D3D11Api& api;
        void* mutex;
        bool released = false;
        HResult release() {
            // Marked before the call, so the destructor does not release a second time even when
            // this release fails. Key 0 is handed back because the next call acquires with key 0.
            released = true;
            return api.release_sync(mutex, 0);
        }
        ~Held() {
            if (!released) (void)api.release_sync(mutex, 0);
        }
    } held{api, mutex.object};
    // An abandoned mutex has still been acquired, which is why this test comes after held is
    // built: returning here releases it.
    if (acquired == kWaitAbandoned) {
        return vbase::err(WindowsError{kWaitAbandoned, "AcquireSync: the keyed mutex was abandoned by its owner"});
    }

    // copy_resource takes the destination first, so the two branches differ just in the order of
    // the textures.
    if (into_shared) {
        api.copy_resource(context, shared.texture, host_texture);
    } else {
        api.copy_resource(context, host_texture, shared.texture);
    }
    ComRef context4(api);
    if (const HResult hr = api.query_context4(context, &context4.object); hr < 0) {
        return vbase::err(windows_error(hr, "QueryInterface(ID3D11DeviceContext4)"));
    }
    if (context4.object == nullptr) return vbase::err(WindowsError{kPointer, "QueryInterface(ID3D11DeviceContext4) gave nothing"});
    // The fence starts at 0 and fetch_add returns the old value, so the first copy waits for 1 and
    // the second for 2. A value used twice would already count as reached, and the wait would not
    // cover the new copy.
    const std::uint64_t value = shared.fence_value.fetch_add(1) + 1;
    // Queued on the same context as the copy, so the fence reaches this value after the copy has
    // been made.
    if (const HResult hr = api.signal(context4.object, shared.fence, value); hr < 0) {
        return vbase::err(windows_error(hr, "Signal"));
    }
    if (const HResult hr = api.set_event_on_completion(shared.fence, value, shared.event); hr < 0) {
        return vbase::err(windows_error(hr, "SetEventOnCompletion"));
    }
    // The copy back must not race the host: without the fence the host's device may not have
    // made it yet.
    if (const std::uint32_t waited = api.wait_for(shared.event, kFenceTimeoutMs); waited != kWaitObject0) {
        return vbase::err(waited == kWaitTimedOut
                              ? WindowsError{static_cast<HResult>(kWaitTimedOut),
                                             fmt::format("The copy's fence was not reached in {} ms", kFenceTimeoutMs)}
                              : WindowsError{kFail, fmt::format("Waiting for the copy's fence failed: 0x{:08X}", waited)});
    }
    // Released explicitly here so that a failure reaches the caller; the destructor can only drop
    // the result.
    if (const HResult hr = held.release(); hr < 0) return vbase::err(windows_error(hr, "ReleaseSync"));
    return {};
}

vbase::Result<D3D11ImportSource, std::string> prepare_d3d11_import(D3D11Api& api, const FrameBufferKind::DirectX11& host,
                                                                   const FrameBufferDescription& description,
                                                                   WebGpuFormat format, NativeBackend backend) {
    if (host.texture == nullptr || host.device == nullptr) {
        return vbase::err(std::string("A Direct3D 11 frame needs its texture and its device"));
    }
    D3D11ImportSource out;
    out.desc = api.texture_desc(host.texture);
    const auto host_format = dxgi_format_to_wgpu(out.desc.format);
    if (!host_format) return vbase::err(host_format.error());
    // The comparison is exact, so an sRGB host texture (29) does not match an expected Rgba8Unorm.
    if (host_format.value() != format) {
        return vbase::err(fmt::format("Texture format mismatch! {} vs {}", format_name(host_format.value()), format_name(format)));
    }
    if (out.desc.width != description.size.width || out.desc.height != description.size.height) {
        return vbase::err(fmt::format("Texture size mismatch! {}x{} vs {}x{}", out.desc.width, out.desc.height,
                                      description.size.width, description.size.height));
    }
    // Tested before sharing, which is the one step here that creates something to clean up, so the
    // checks can return without releasing anything.
    if (backend != NativeBackend::Vulkan && backend != NativeBackend::Direct3D12) {
        return vbase::err(std::string("Unsupported backend!"));
    }
    out.format = host_format.value();
    auto shared = create_shared_d3d11_texture(api, host.device, host.texture);
    if (!shared) return vbase::err(shared.error().message);
    // The handle inside is a plain integer that nothing here closes; open_d3d11_on_direct3d12
    // takes it over and closes it.
    out.shared = std::move(shared.value());
    return out;
}

namespace {

// A Direct3D 12 reference, or an NT handle, released when it goes.
struct D3D12Ref {
    D3D12Api& api;
    void* object = nullptr;
    explicit D3D12Ref(D3D12Api& a) : api(a) {}
    D3D12Ref(const D3D12Ref&) = delete;
    D3D12Ref& operator=(const D3D12Ref&) = delete;
    ~D3D12Ref() {
        if (object != nullptr) api.release(object);
    }
};
struct NtHandle {
    D3D12Api& api;
    std::intptr_t handle = 0;
    // The default of 0 makes an empty holder, whose handle a create call can fill in through its
    // address.
    explicit NtHandle(D3D12Api& a, std::intptr_t h = 0) : api(a), handle(h) {}
    NtHandle(const NtHandle&) = delete;
    NtHandle& operator=(const NtHandle&) = delete;
    ~NtHandle() {
        if (handle != 0 && handle != -1) api.close_handle(handle);
    }
};

// Used both to wrap the buffer and to describe it in the imported frame, so the two cannot
// disagree.
constexpr std::uint32_t kCudaBufferUsage = kBufferCopySrc | kBufferCopyDst | kBufferStorage;

}  // namespace

vbase::Result<DeviceObject, std::string> open_d3d11_on_direct3d12(Direct3D12Device& device, std::intptr_t handle,
                                                                 const TextureSpec& spec) {
    // Takes the handle over before the first check, so it is closed on the error returns as well.
    // The caller must not use or close it after this call.
    NtHandle shared(*device.api, handle);
    if (device.device == nullptr) return vbase::err(std::string("The device is not a Direct3D 12 device"));
    D3D12Ref resource(*device.api);
    if (const HResult hr = device.api->open_shared_handle(device.device, handle, &resource.object); hr < 0) {
        return vbase::err(windows_error(hr, "OpenSharedHandle").message);
    }
    if (resource.object == nullptr) return vbase::err(std::string("OpenSharedHandle gave no resource"));
    // The wrapping holds its own reference, so the one held by resource can be dropped on return.
    return device.wrap_texture(resource.object, spec);
}

vbase::Result<ImportedFrame, std::string> import_cuda_on_direct3d12(
    Direct3D12Device& device, const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& library,
    const FrameBufferDescription& description, const std::function<vbase::Result<DeviceObject, std::string>()>& own_texture) {
    if (device.device == nullptr) return vbase::err(std::string("The device is not a Direct3D 12 device"));
    const std::uint64_t stride = description.size.stride;
    // A stride of 5464 gives 5719 / 256 = 22, so a pitch of 5632; a stride of 7680 is already a
    // multiple and stays.
    const std::uint64_t pitch = (stride + 255) / 256 * 256;
    // The first test catches stride + 255 wrapping around: the largest 64-bit stride would give a
    // pitch of 0. The second keeps pitch times height within 64 bits, and skips a height of 0 to
    // avoid dividing by it.
    if (pitch < stride || (description.size.height != 0 && pitch > UINT64_MAX / description.size.height)) {
        return vbase::err(fmt::format("Frame of {} rows of {} bytes is too large", description.size.height, stride));
    }
    D3D12Ref resource(*device.api);
    if (const HResult hr = device.api->create_shared_buffer(device.device, pitch * description.size.height, &resource.object);
        hr < 0 || resource.object == nullptr) {
        return vbase::err(hr < 0 ? windows_error(hr, "CreateCommittedResource").message
                                 : std::string("CreateCommittedResource gave no resource"));
    }
    // The device may allocate more than pitch times height. The wrapped buffer, the CUDA import
    // and the returned frame all use this size.
    const std::uint64_t size = device.api->allocation_size(device.device, resource.object);
    NtHandle shared(*device.api);
    if (const HResult hr = device.api->create_shared_handle(device.device, resource.object, &shared.handle); hr < 0) {
        // Clears whatever a failed call may have left behind, so the holder does not close a
        // handle that was never made.
        shared.handle = 0;
        return vbase::err(windows_error(hr, "CreateSharedHandle").message);
    }
    auto buffer = device.wrap_buffer(resource.object, size, kCudaBufferUsage);
    if (!buffer) return vbase::err(buffer.error());
    // The import leaves the handle with its caller, so shared closes it when this function
    // returns, whether or not the import worked.
    auto memory = cuda::import_external_memory(library, shared.handle, size);
    if (!memory) return vbase::err(memory.error().message);
    // If this fails, the locals go in reverse order, so the CUDA import is freed before the
    // wrapped buffer it refers to.
    auto texture = own_texture();
    if (!texture) return vbase::err(texture.error());
    ImportedFrame out;
    out.interop = std::move(memory.value());
    out.texture = std::move(texture.value());
    out.buffer = ImportedBuffer{std::move(buffer.value()), size, kCudaBufferUsage};
    // Rows in the buffer start this many bytes apart, not a stride apart, so copies to and from it
    // need the padded value.
    out.row_pitch = pitch;
    return out;
}

}  // namespace vantorix_core::gpu::interop
