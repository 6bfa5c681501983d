// The WebGPU back end over the WebGPU library's C interface (wgpu_api.hpp).
#if VANTORIX_HAS_WEBGPU
#include "vantorix_core/gpu/wgpu.hpp"

#include "vantorix_core/gpu/mod.hpp"
#include "vantorix_core/gpu/wgpu_api.hpp"
#include "vantorix_core/gpu/wgpu_interop.hpp"
#include "vantorix_core/gpu/wgpu_interop_cuda.hpp"
#include "vantorix_core/gpu/wgpu_interop_directx.hpp"
#include "vantorix_core/gpu/wgpu_vulkan.hpp"
#include "vantorix_core/gpu/wgpu_program.hpp"
#include "vantorix_core/stabilization/kernel_params.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <regex>
#include <thread>

namespace vantorix_core::gpu {

namespace {

constexpr std::string_view kTarget = "vantorix_core::gpu::wgpu";
constexpr std::string_view kCudaTarget = "vantorix_core::gpu::wgpu_interop_cuda";
// Matched as a substring of the adapter's device name in usable(), so a name with extra text
// around it is turned away too. Unlike the CPU type, this one is refused even while
// g_admit_cpu_adapters is set.
constexpr std::string_view kSoftwareRenderer = "Microsoft Basic Render Driver";
// The longest timeout InstanceWaitAny can be given. A timeout other than zero needs the
// TimedWaitAny feature, which instance_locked() asks for when it makes the instance.
constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();
// Used twice, and the two uses belong together: create_backend() refuses wider frames with
// ParamCheck, and requested_limits() asks the device for 2D textures up to this size. Raising it
// in one role only would let frames through that the device was never asked to hold, or ask for
// room that no frame can use.
constexpr std::int32_t kMaxFrameWidth = 16384;

namespace st = stabilization;
using wgpu::api;
using wgpu::WgpuApi;
using wgpu::text_of;
using wgpu::view_of;

// --- The process-wide instance and adapter list -------------------------------------------

struct InstanceHolder {
    std::mutex mutex;                            // serialises making it, enumeration and adapter requests
    std::atomic<WGPUInstance> instance{nullptr};  // never released
};

// A function-local static, so the holder is made thread-safely on first use and no order of static
// initialisation across source files matters.
InstanceHolder& instance_holder() {
    static InstanceHolder holder;
    return holder;
}

// The instance, made on first use with the layer's default back ends (all it has) and the
// timed wait that blocking on a future needs. The caller holds the holder's mutex.
WGPUInstance instance_locked(InstanceHolder& holder) {
    // A second look under the mutex: another thread may have made the instance between the
    // unlocked read in instance() and the lock being taken. Without it two threads could each make
    // one, and the first would be lost.
    if (WGPUInstance made = holder.instance.load(std::memory_order_acquire)) return made;
    const WGPUInstanceFeatureName features[] = {WGPUInstanceFeatureName_TimedWaitAny};
    WGPUInstanceDescriptor descriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
    descriptor.requiredFeatureCount = 1;
    descriptor.requiredFeatures = features;
    // Calls through api() without a null test, so a caller must already have found the library
    // loaded; the public operations that reach this return early when api() is null.
    const WGPUInstance made = api()->CreateInstance(&descriptor);
    if (made == nullptr) throw std::runtime_error("the WebGPU instance could not be created");
    // The release store pairs with the acquire loads here and in instance(), so a thread that sees
    // the pointer without holding the mutex also sees what was written before it was published.
    holder.instance.store(made, std::memory_order_release);
    return made;
}

// The instance for waiting on futures. Once made it is read without the mutex: start-up holds
// the mutex while it waits for the adapter list's write lock, and a creation waits for its
// device while it holds that list's read lock, so a wait must never take the mutex. Only the
// first use, before any adapter is listed, makes it under the mutex.
WGPUInstance instance() {
    InstanceHolder& holder = instance_holder();
    if (WGPUInstance made = holder.instance.load(std::memory_order_acquire)) return made;
    const std::lock_guard lock(holder.mutex);
    return instance_locked(holder);
}

// Turns an asynchronous call into a blocking one. The callbacks are registered as WaitAnyOnly, so
// they run inside this wait on the calling thread. That is why callers can hand over pointers to
// their own locals as user data and read them as soon as this returns.
void wait_for(WGPUFuture future) {
    WGPUFutureWaitInfo info = WGPU_FUTURE_WAIT_INFO_INIT;
    info.future = future;
    api()->InstanceWaitAny(instance(), 1, &info, kNoTimeout);
}

// Blocks until the queue has completed everything submitted to it.
void wait_for_queue(WGPUQueue queue) {
    WGPUQueueWorkDoneCallbackInfo callback = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // The callback does nothing, since only the completion of the future matters here. The status
    // is dropped; errors in the work itself are collected by the error scopes around the
    // submission.
    callback.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    wait_for(api()->QueueOnSubmittedWorkDone(queue, callback));
}

using SharedAdapter = std::shared_ptr<wgpu::Adapter>;

// The adapters found so far. A position in this vector is what g_current_adapter holds, what the
// UUID cache maps to and what set_current_wgpu_adapter() takes, so reordering or removing entries
// would silently redirect all three. Readers take the mutex shared; filling, appending and
// clearing take it exclusively. Where the instance mutex is needed too, it is taken first.
struct AdapterList {
    std::shared_mutex mutex;
    std::vector<SharedAdapter> adapters;
};

AdapterList& adapter_list() {
    static AdapterList list;
    return list;
}

// A position in the adapter list. The list can change after it is stored, so create_backend()
// compares it with the length again before using it.
std::atomic<std::uint32_t> g_current_adapter{0};
// Read by usable() when an adapter is about to be listed. Adapters already in the list are not
// looked at again, so a CPU adapter admitted while this was set stays listed after it is cleared,
// until the list is replaced or reset.
std::atomic<bool> g_admit_cpu_adapters{false};


// Maps the text form of a device UUID to the adapter's position in the list. scan_locked() fills
// it, cached_adapter_for_uuid() reads it to avoid another scan, and reset_adapters() empties it
// along with the list, because the positions mean nothing without the list they were taken from.
struct UuidCache {
    std::shared_mutex mutex;
    std::map<std::string, std::size_t> positions;
};

UuidCache& uuid_cache() {
    static UuidCache cache;
    return cache;
}

// A copy of the adapter's properties that owns its strings, so it can outlive both the library's
// info structure and the adapter handle. The defaults are what details_of() returns when the
// library gives no information.
struct AdapterDetails {
    std::string name;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    WGPUAdapterType device_type = WGPUAdapterType_Unknown;
    std::string driver;
    std::string driver_info;
    WGPUBackendType backend = WGPUBackendType_Undefined;

    std::string debug_text() const {
        return fmt::format(
            "AdapterInfo {{ name: \"{}\", vendor: {}, device: {}, device_type: {}, driver: \"{}\", driver_info: \"{}\", "
            "backend: {} }}",
            name, vendor_id, device_id, device_type_name(), driver, driver_info, wgpu::backend_name(backend));
    }
    // Anything but the three named types, including an unknown one, reads "Other".
    std::string_view device_type_name() const {
        switch (device_type) {
            case WGPUAdapterType_DiscreteGPU: return "DiscreteGpu";
            case WGPUAdapterType_IntegratedGPU: return "IntegratedGpu";
            case WGPUAdapterType_CPU: return "Cpu";
            default: return "Other";
        }
    }
    std::string display_name() const { return fmt::format("{} ({})", name, wgpu::backend_name(backend)); }
};

AdapterDetails details_of(WGPUAdapter adapter) {
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    AdapterDetails out;
    // On failure the defaults stand: empty texts, type Unknown and backend Undefined. Such an
    // adapter still passes usable(), but scan_locked() skips it because its backend is not Vulkan.
    if (api()->AdapterGetInfo(adapter, &info) != WGPUStatus_Success) return out;
    out.name = std::string(text_of(info.device));
    out.vendor_id = info.vendorID;
    out.device_id = info.deviceID;
    out.device_type = info.adapterType;
    // The interface has no field for a driver name, so the vendor text fills this one and the
    // free-form description fills driver_info.
    out.driver = std::string(text_of(info.vendor));
    out.driver_info = std::string(text_of(info.description));
    out.backend = info.backendType;
    // The texts in info belong to the library and go with this call, so they must have been copied
    // into strings before it.
    api()->AdapterInfoFreeMembers(info);
    return out;
}

bool usable(const AdapterDetails& details) {
    // The name is tested before the type, so this renderer is refused whatever type it reports and
    // whatever the admit flag says.
    if (details.name.find(kSoftwareRenderer) != std::string::npos) return false;
    // Only the CPU type depends on the flag; discrete, integrated and unknown types pass.
    return details.device_type != WGPUAdapterType_CPU || g_admit_cpu_adapters.load();
}

// requestAdapter, waited for on this thread: the adapter, or nothing (the reason dropped).
wgpu::Adapter request_adapter(WGPUInstance inst, const WGPURequestAdapterOptions& options) {
    WGPUAdapter found = nullptr;
    WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* out, void*) {
        // found stays null on any other status, so the wrapper returned below is empty and callers
        // need a single test for "no adapter".
        if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(out) = adapter;
    };
    callback.userdata1 = &found;
    WGPUFutureWaitInfo info = WGPU_FUTURE_WAIT_INFO_INIT;
    info.future = api()->InstanceRequestAdapter(inst, &options, callback);
    // Waits on the instance it was given instead of going through wait_for(): both callers hold
    // the instance mutex and already have the instance at hand.
    api()->InstanceWaitAny(inst, 1, &info, kNoTimeout);
    return wgpu::Adapter(found);
}

// The layer lists no adapters by itself: one request per back-end type, in this order.
constexpr WGPUBackendType kEnumeratedBackends[] = {
    WGPUBackendType_Vulkan, WGPUBackendType_Metal, WGPUBackendType_D3D12, WGPUBackendType_OpenGL,
    WGPUBackendType_OpenGLES,
};

// Rebuilds the list from scratch, with at most one adapter for each backend type tried. Adapters
// are gathered in a local vector first, so the list's write lock is held only for the final move,
// not during the slow requests. What the list held before is dropped.
void fill_adapter_list() {
    std::vector<SharedAdapter> kept;
    {
        InstanceHolder& holder = instance_holder();
        const std::lock_guard lock(holder.mutex);
        const WGPUInstance inst = instance_locked(holder);
        for (const WGPUBackendType backend : kEnumeratedBackends) {
            WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
            options.backendType = backend;
            wgpu::Adapter adapter = request_adapter(inst, options);
            // A backend that this machine or library lacks gives an empty adapter. That is the
            // normal case for several of the types and no error.
            if (!adapter) continue;
            if (!usable(details_of(adapter.get()))) continue;
            kept.push_back(std::make_shared<wgpu::Adapter>(std::move(adapter)));
        }
    }
    // Reached after the block above has released the instance mutex, so here the two locks are not
    // nested at all.
    AdapterList& list = adapter_list();
    const std::unique_lock lock(list.mutex);
    list.adapters = std::move(kept);
}

// --- Device requests ------------------------------------------------------------------------

struct DeviceAnswer {
    WGPUDevice device = nullptr;
    std::string error;
};

// Receives device errors that no open error scope catches. While ErrorScopes is open, validation,
// out-of-memory and internal errors go to its text instead and do not show up here.
void log_uncaptured(const WGPUDevice*, WGPUErrorType, WGPUStringView message, void*, void*) {
    VLOG_ERROR(kTarget, "Uncaptured device error: {}", text_of(message));
}

DeviceAnswer request_device(WGPUAdapter adapter, const WGPULimits& limits) {
    DeviceAnswer answer;
    WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
    // The descriptor only points at the limits, so they must live until the request has been made;
    // the wait below keeps the caller's object in scope for that.
    descriptor.requiredLimits = &limits;
    descriptor.uncapturedErrorCallbackInfo.callback = log_uncaptured;
    WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* out, void*) {
        auto* answer = static_cast<DeviceAnswer*>(out);
        if (status == WGPURequestDeviceStatus_Success) {
            answer->device = device;
        } else {
            answer->error = std::string(text_of(message));
            // Guarantees some text for a refusal without a message. open_device() searches this
            // text for a refused limit, and finding none reports it as a RequestDevice error, so
            // the status number is all the user would see.
            if (answer->error.empty()) answer->error = fmt::format("request-device status {}", static_cast<int>(status));
        }
    };
    callback.userdata1 = &answer;
    wait_for(api()->AdapterRequestDevice(adapter, &descriptor, callback));
    return answer;
}

// The WebGPU default limits, with the storage counts and sizes as the Part's table caps them.
WGPULimits default_limits() {
    // The initialiser marks the limits as undefined, which asks for nothing in particular. Fields
    // not set below therefore stay at whatever the library gives by default.
    WGPULimits l = WGPU_LIMITS_INIT;
    l.maxTextureDimension1D = 8192;
    l.maxTextureDimension2D = 8192;
    l.maxTextureDimension3D = 2048;
    l.maxTextureArrayLayers = 256;
    l.maxBindGroups = 4;
    l.maxBindingsPerBindGroup = 1000;
    l.maxDynamicUniformBuffersPerPipelineLayout = 8;
    l.maxDynamicStorageBuffersPerPipelineLayout = 4;
    l.maxSampledTexturesPerShaderStage = 16;
    l.maxSamplersPerShaderStage = 16;
    l.maxStorageBuffersPerShaderStage = 8;
    l.maxStorageTexturesPerShaderStage = 4;
    l.maxUniformBuffersPerShaderStage = 12;
    l.maxUniformBufferBindingSize = 65536;
    l.maxStorageBufferBindingSize = 134217728;
    // The two alignment limits run the other way from the rest: a smaller value is the stricter
    // demand, so 256 is the most lenient request.
    l.minUniformBufferOffsetAlignment = 256;
    l.minStorageBufferOffsetAlignment = 256;
    l.maxVertexBuffers = 8;
    l.maxBufferSize = 268435456;
    l.maxVertexAttributes = 16;
    l.maxVertexBufferArrayStride = 2048;
    l.maxColorAttachments = 8;
    l.maxColorAttachmentBytesPerSample = 32;
    l.maxComputeWorkgroupStorageSize = 16384;
    l.maxComputeInvocationsPerWorkgroup = 256;
    l.maxComputeWorkgroupSizeX = 256;
    l.maxComputeWorkgroupSizeY = 256;
    l.maxComputeWorkgroupSizeZ = 64;
    l.maxComputeWorkgroupsPerDimension = 65535;
    return l;
}

// Starts from default_limits() and replaces five values by the smaller of what the adapter
// supports and a cap. An adapter with 8 storage buffers a stage is asked for 6, one with 4 is
// asked for 4. Asking for no more than is supported keeps the first request in open_device() from
// being refused over these five; the other defaults are requested as they stand.
WGPULimits requested_limits(WGPUAdapter adapter) {
    WGPULimits supported = WGPU_LIMITS_INIT;
    api()->AdapterGetLimits(adapter, &supported);
    WGPULimits l = default_limits();
    // Frames up to the widest the parameter check passes, where the adapter takes them.
    l.maxTextureDimension2D = std::min<std::uint32_t>(supported.maxTextureDimension2D, kMaxFrameWidth);
    l.maxStorageBuffersPerShaderStage = std::min<std::uint32_t>(supported.maxStorageBuffersPerShaderStage, 6);
    l.maxStorageTexturesPerShaderStage = std::min<std::uint32_t>(supported.maxStorageTexturesPerShaderStage, 4);
    l.maxStorageBufferBindingSize = std::min<std::uint64_t>(supported.maxStorageBufferBindingSize, 2147483652ULL);
    l.maxBufferSize = std::min<std::uint64_t>(supported.maxBufferSize, 2147483647ULL);
    return l;
}

template <typename T>
T parse_limit(const std::string& allowed) {
    // The allowed value must fit the limit's width: anything else is no answer to retry with.
    std::uint64_t value = 0;
    // Takes digits only and does not check for others, because the text comes from the [0-9]+
    // group of the patterns in refused_limit().
    for (const char ch : allowed) {
        // Tested before the multiplication, so that value * 10 + 9 still fits 64 bits and the sum
        // cannot wrap round to a small, plausible limit.
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) throw std::runtime_error("limit out of range");
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    // For a 32-bit limit "4294967295" passes and "4294967296" throws, where a plain cast would
    // have turned the latter into 0.
    if (value > std::numeric_limits<T>::max()) throw std::runtime_error(fmt::format("limit {} out of range", allowed));
    return static_cast<T>(value);
}

// Sets the refused limit to its allowed value; false for a limit this back end does not
// lower.
bool lower_limit(WGPULimits& limits, const wgpu::RefusedLimit& refused) {
    // The two spellings follow the two message shapes that refused_limit() reads. With the name
    // "maxStorageBuffersPerShaderStage" and the allowed text "4", the limit becomes 4 and the rest
    // of the request stays as it was.
    const std::string& name = refused.name;
    if (name == "max_storage_buffers_per_shader_stage" || name == "maxStorageBuffersPerShaderStage") {
        limits.maxStorageBuffersPerShaderStage = parse_limit<std::uint32_t>(refused.allowed);
    } else if (name == "max_storage_textures_per_shader_stage" || name == "maxStorageTexturesPerShaderStage") {
        limits.maxStorageTexturesPerShaderStage = parse_limit<std::uint32_t>(refused.allowed);
    } else if (name == "max_storage_buffer_binding_size" || name == "maxStorageBufferBindingSize") {
        limits.maxStorageBufferBindingSize = parse_limit<std::uint32_t>(refused.allowed);
    } else if (name == "max_buffer_size" || name == "maxBufferSize") {
        limits.maxBufferSize = parse_limit<std::uint64_t>(refused.allowed);
    } else {
        // Tells open_device() to stop retrying: the same request would be refused again for the
        // same reason.
        return false;
    }
    return true;
}

// --- Error scopes ----------------------------------------------------------------------------

// The errors of everything the device did between push and pop: validation, out of memory
// and internal errors, the texts joined; empty when there were none.
class ErrorScopes {
public:
    // Scopes form a stack on the device, and each catches one kind of error, hence three pushes.
    // They must be matched by exactly three pops, or later errors would land in a scope nobody
    // reads.
    explicit ErrorScopes(WGPUDevice device) : device_(device) {
        for (const WGPUErrorFilter filter :
             {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory, WGPUErrorFilter_Internal}) {
            api()->DevicePushErrorScope(device_, filter);
        }
        open_ = true;
    }
    // Not copyable, because a copy would pop the same three scopes a second time.
    ErrorScopes(const ErrorScopes&) = delete;
    ErrorScopes& operator=(const ErrorScopes&) = delete;
    ~ErrorScopes() {
        // Covers the early returns between push and pop: the scopes still come off the device's
        // stack, and the errors they held are discarded. The device must therefore outlive this
        // object.
        if (open_) (void)pop();
    }

    std::string pop() {
        // Cleared first, so that the destructor does not pop again once the caller has done it.
        open_ = false;
        std::string errors;
        // Pops in reverse order of the pushes: internal, out of memory, validation. The joined
        // text therefore names internal errors first. Each pop is waited for before the next, so
        // all three callbacks have written to errors by the time it is returned.
        for (int i = 0; i < 3; ++i) {
            WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
            callback.mode = WGPUCallbackMode_WaitAnyOnly;
            callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* out, void*) {
                if (type == WGPUErrorType_NoError) return;
                auto& text = *static_cast<std::string*>(out);
                // Two errors read "first; second". An error that comes without a message still
                // adds its type number, so the result is empty only when no scope reported
                // anything, which is what callers test for.
                if (!text.empty()) text += "; ";
                text += text_of(message);
                if (text_of(message).empty()) text += fmt::format("error type {}", static_cast<int>(type));
            };
            callback.userdata1 = &errors;
            wait_for(api()->DevicePopErrorScope(device_, callback));
        }
        return errors;
    }

private:
    WGPUDevice device_;
    bool open_ = false;
};

// The library numbers texture formats as the WebGPU standard did before the 16-bit
// normalised formats came in between (the header it ships with numbers them after those):
// the values here are the library's.
std::optional<WGPUTextureFormat> library_format(interop::WebGpuFormat format) {
    switch (format) {
        case interop::WebGpuFormat::Rgba32Float: return static_cast<WGPUTextureFormat>(0x23);
        case interop::WebGpuFormat::Rgba16Float: return static_cast<WGPUTextureFormat>(0x22);
        case interop::WebGpuFormat::Rgba8Unorm: return static_cast<WGPUTextureFormat>(0x12);
        case interop::WebGpuFormat::Rgba16Uint: return static_cast<WGPUTextureFormat>(0x20);
        // No value for other formats; DeviceImport::create_texture() turns that into an
        // "Unsupported texture format" error instead of passing a wrong number to the library.
        default: return std::nullopt;
    }
}

interop::WebGpuFormat interop_format_of(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba32Float: return interop::WebGpuFormat::Rgba32Float;
        case TextureFormat::Rgba16Float: return interop::WebGpuFormat::Rgba16Float;
        case TextureFormat::Rgba8Unorm: return interop::WebGpuFormat::Rgba8Unorm;
        case TextureFormat::Rgba16Uint: return interop::WebGpuFormat::Rgba16Uint;
    }
    // Reached only for a value outside the enumeration; the switch covers its four names.
    return interop::WebGpuFormat::Rgba32Float;
}

// The dereference relies on interop_format_of() yielding only the four formats that
// library_format() knows. A fifth TextureFormat needs a case in both functions, or this reads an
// empty optional.
WGPUTextureFormat texture_format_of(TextureFormat format) { return *library_format(interop_format_of(format)); }

// --- Imported frames ---------------------------------------------------------------------

// A host frame on this device (interop::ImportedFrame): a texture (texture form) or a
// storage buffer (buffer form) that each frame's pixels reach, and what it is made on.
using interop::ImportedFrame;

WGPUTexture texture_of(const ImportedFrame& frame) { return static_cast<WGPUTexture>(frame.texture.get()); }
WGPUBuffer buffer_of(const ImportedFrame& frame) {
    // Null for a frame that has only a texture, so callers test frame.buffer before they use the
    // result in a copy.
    return frame.buffer ? static_cast<WGPUBuffer>(frame.buffer->buffer.get()) : nullptr;
}

// Device objects, released through the table they were made with.
interop::DeviceObject texture_object(WGPUTexture texture) {
    // Null in gives null out, so that a failed creation shows as an empty object and no release is
    // ever called on a null handle.
    if (texture == nullptr) return nullptr;
    const WgpuApi* table = api();
    return interop::DeviceObject(texture, [table](void* t) { table->TextureRelease(static_cast<WGPUTexture>(t)); });
}
interop::DeviceObject buffer_object(WGPUBuffer buffer) {
    if (buffer == nullptr) return nullptr;
    const WgpuApi* table = api();
    return interop::DeviceObject(buffer, [table](void* b) { table->BufferRelease(static_cast<WGPUBuffer>(b)); });
}

wgpu::Buffer make_buffer(WGPUDevice device, std::uint64_t size, WGPUBufferUsage usage, bool mapped = false) {
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.size = size;
    descriptor.usage = usage;
    // A buffer mapped at creation can be written by the CPU without CopyDst usage, but its size
    // must be a multiple of 4 and it has to be unmapped before the device may use it.
    descriptor.mappedAtCreation = mapped ? 1 : 0;
    return wgpu::Buffer(api()->DeviceCreateBuffer(device, &descriptor));
}

// Buffer writes and copies in WebGPU work in multiples of 4 bytes. 5 becomes (5 + 3) / 4 * 4 = 8,
// while 8 stays 8 and 0 stays 0.
std::uint64_t round_up4(std::uint64_t n) { return (n + 3) / 4 * 4; }

// A host-memory frame as a storage buffer (the compute form the tests choose).
ImportedFrame cpu_buffer_frame(WGPUDevice device, const FrameBufferDescription& description, bool is_input) {
    const std::uint64_t size = round_up4(description.size.stride * description.size.height);
    // The input is written from the host's memory and the output is copied to the staging buffer,
    // so each gets just the copy direction it needs beside Storage.
    const WGPUBufferUsage usage = WGPUBufferUsage_Storage | (is_input ? WGPUBufferUsage_CopyDst : WGPUBufferUsage_CopySrc);
    ImportedFrame out;
    // release() gives up the wrapper's ownership and buffer_object() takes it over, so the handle
    // is released once. The texture member stays empty, and that is what makes buffer_form() true
    // for the back end.
    out.buffer = interop::ImportedBuffer{buffer_object(make_buffer(device, size, usage).release()), size,
                                         static_cast<std::uint32_t>(usage)};
    return out;
}

// The name of a description's kind, without its contents (a host buffer's debug form holds
// every byte).
std::string_view kind_name(const FrameBufferKind& kind) {
    constexpr std::string_view names[] = {"None", "Cpu", "OpenCL", "DirectX11", "OpenGL", "Vulkan", "CUDABuffer"};
    // Catches a kind added to or removed from the variant, but not a change of order: the names
    // are picked by variant index, so they must follow the order of the alternatives.
    static_assert(std::size(names) == std::variant_size_v<FrameBufferKind::Value>);
    return names[kind.value.index()];
}

interop::NativeBackend native_backend_of(WGPUBackendType backend) {
    switch (backend) {
        case WGPUBackendType_Vulkan: return interop::NativeBackend::Vulkan;
        case WGPUBackendType_D3D12: return interop::NativeBackend::Direct3D12;
        default: return interop::NativeBackend::Other;
    }
}

// The back end's device as the host-frame import sees it. The library makes textures of its
// own; it wraps no native image and imports no memory of another API on this platform, so
// those imports fail and the creation falls back.
class DeviceImport final : public interop::ImportDevice {
public:
    DeviceImport(WGPUDevice device, interop::NativeBackend backend) : device_(device), backend_(backend) {}

    interop::NativeBackend native_backend() const override { return backend_; }

    vbase::Result<interop::DeviceObject, std::string> create_texture(const interop::TextureSpec& spec) override {
        // The format is settled before any device call, so an unsupported one comes back as a
        // plain error and raises nothing in the surrounding error scopes.
        const std::optional<WGPUTextureFormat> format = library_format(spec.format);
        if (!format) return vbase::err(fmt::format("Unsupported texture format: {}", interop::format_name(spec.format)));
        WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
        descriptor.size = {spec.width, spec.height, 1};
        descriptor.format = *format;
        descriptor.usage = static_cast<WGPUTextureUsage>(spec.usage);
        interop::DeviceObject texture = texture_object(api()->DeviceCreateTexture(device_, &descriptor));
        if (!texture) return vbase::err(std::string("The device made no texture"));
        return texture;
    }
    vbase::Result<interop::DeviceObject, std::string> import_vulkan_texture(std::uint64_t, const interop::TextureSpec&,
                                                                            bool) override {
        return vbase::err(not_here("Vulkan images"));
    }
    vbase::Result<ImportedFrame, std::string> import_d3d11(const FrameBufferKind::DirectX11&, const FrameBufferDescription&,
                                                           interop::WebGpuFormat, bool) override {
        return vbase::err(not_here("Direct3D 11 textures"));
    }
    vbase::Result<interop::SharedMemoryObject, std::string> vulkan_object_on_cuda_memory(cuda::CudaSharedMemory&,
                                                                                   const std::optional<interop::TextureSpec>&,
                                                                                   std::uint64_t, std::uint32_t) override {
        return vbase::err(not_here("Shared CUDA memory"));
    }
    vbase::Result<ImportedFrame, std::string> import_cuda_on_direct3d12(const FrameBufferDescription&,
                                                                       interop::WebGpuFormat, bool) override {
        return vbase::err(not_here("CUDA memory"));
    }

private:
    static std::string not_here(std::string_view what) {
        return fmt::format("{} are not imported by the WebGPU library on this platform", what);
    }

    WGPUDevice device_;
    interop::NativeBackend backend_;
};

// One side's import; a description the import never takes is unsupported, any other failure
// is the device's.
vbase::Result<ImportedFrame, WgpuInitError> import_frame(interop::ImportDevice& device,
                                                         const FrameBufferDescription& description,
                                                         interop::WebGpuFormat format, bool is_input) {
    // Asks for the route first, only to tell the two kinds of failure apart: no route means the
    // description can never work on this backend, whereas a failure of the import itself may
    // depend on the device.
    const auto route = interop::import_route(description, device.native_backend(), format);
    if (!route) return vbase::err(WgpuInitError{WgpuInitError::Unsupported{route.error()}});
    auto frame = interop::import_host_frame_wgpu(device, description, format, is_input);
    if (!frame) return vbase::err(WgpuInitError{WgpuInitError::DeviceError{frame.error()}});
    return std::move(frame.value());
}

// The pitch of a frame's rows in its shared memory: the host stride unless the import laid
// them out otherwise (a linear image's pitch, the padded rows a texture is copied from).
std::uint64_t shared_pitch(const ImportedFrame& frame, std::uint64_t stride) {
    return frame.row_pitch != 0 ? frame.row_pitch : stride;
}

// --- The back end ------------------------------------------------------------------------------

std::uint64_t frame_bytes(const FrameBufferSize& size) { return size.stride * size.height; }

// How the back end reaches a description's buffer, for the frame check: host memory (its
// length checked at each frame, `with_length`) is copied to and from the device up to the last
// pixel; the buffer form's program addresses rows in elements of a channel.
FrameAccess access_of(const FrameBufferDescription& description, const st::KernelParams& params, bool buffer_form,
                      bool with_length) {
    FrameAccess access{.bytes_per_pixel = static_cast<std::uint64_t>(std::max(params.bytes_per_pixel, 0))};
    if (const auto* cpu = description.data.get_if<FrameBufferKind::Cpu>(); cpu != nullptr && with_length) {
        // Set for host memory only, and only when a frame is being rendered; otherwise the field
        // keeps its default.
        access.buffer_bytes = cpu->buffer.size();
    }
    if (buffer_form && params.pix_element_count > 0) {
        // The size of one channel: 16 bytes for 4 elements gives 4, so rows must start on a
        // multiple of 4 bytes. A stride in between could not be expressed as a whole number of
        // elements. The lower bound of 1 keeps the multiple from becoming 0 when there are fewer
        // bytes than elements.
        access.stride_multiple = static_cast<std::uint64_t>(std::max(params.bytes_per_pixel / params.pix_element_count, 1));
    }
    return access;
}

// The frame check; at creation without the buffers' lengths, which only the frames fix.
std::optional<FrameRefusal> check_frame_of(const FrameBuffers& buffers, const st::KernelParams& params, bool buffer_form,
                                           bool with_lengths) {
    return check_frame(buffers, params, access_of(buffers.input, params, buffer_form, with_lengths),
                       access_of(buffers.output, params, buffer_form, with_lengths));
}

// Holds one device with its queue, pipeline, buffers and the two frames, all set up by
// create_backend() for fixed sizes and kinds. undistort_frame() then uploads, runs one pass and
// delivers the result. Members are destroyed in reverse order of declaration, so their order
// matters as much as the order in the destructor. Only one of the two pipelines is set, according
// to buffer_form().
class WgpuBackendImpl final : public WgpuBackend {
public:
    // Made the frames below and takes part in their per-frame copies; goes last.
    std::unique_ptr<interop::ImportDevice> importer;
    wgpu::RenderPipeline render_pipeline;
    wgpu::ComputePipeline compute_pipeline;
    ImportedFrame input;
    ImportedFrame output;
    wgpu::Queue queue;
    wgpu::Device device;
    // The one buffer the CPU can map for reading. Results for host memory pass through it;
    // shared-memory outputs do not.
    wgpu::Buffer staging_buffer;
    wgpu::Buffer matrices_buffer;
    wgpu::Buffer params_buffer;
    wgpu::Buffer mesh_buffer;
    wgpu::Buffer drawing_buffer;
    wgpu::BindGroup bind_group;
    // The byte counts the back end was built for. undistort_frame() compares each frame with them,
    // since buffers, textures and bindings cannot grow afterwards.
    std::uint64_t input_size = 0;
    std::uint64_t output_size = 0;
    std::uint64_t matrices_size = 0;
    std::uint64_t drawing_size = 0;
    std::uint64_t staging_size = 0;
    WGPUTextureFormat texture_format = WGPUTextureFormat_Undefined;
    // The output stride rounded up to a multiple of 256, used for the rows in the staging buffer
    // in the texture form. The buffer form keeps the host stride there.
    std::uint32_t padded_row_pitch = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    // The kinds of the descriptions the frames were imported from (their variant index).
    std::size_t input_kind = 0;
    std::size_t output_kind = 0;

    // The input alone decides, because create_backend() refuses an output of the other form. A
    // frame with both a texture and a buffer beside it counts as the texture form.
    bool buffer_form() const { return !input.texture; }

    ~WgpuBackendImpl() override {
        // The bind group and pipelines go before the buffers and the device they use.
        bind_group.reset();
        render_pipeline.reset();
        compute_pipeline.reset();
        // Empty when creation failed before the device was stored. The call ends the device's work
        // at once; the handles of the buffers, frames, queue and device itself are released
        // afterwards by their members.
        if (device) api()->DeviceDestroy(device.get());
    }

    vbase::Result<void, WgpuFrameError> undistort_frame(FrameBuffers& buffers, const FrameData& frame) override;

private:
    vbase::Result<void, WgpuFrameError> copy_into_shared_memory(const FrameBufferDescription& description);
    vbase::Result<void, WgpuFrameError> copy_shared_texture(const FrameBufferDescription& description,
                                                            const ImportedFrame& frame, bool into_shared);
    void copy_out_of_shared_memory(const FrameBufferDescription& description);
    vbase::Result<void, WgpuFrameError> read_back(std::span<std::uint8_t> out, std::uint64_t stride,
                                                  std::uint64_t height, std::uint64_t pitch, const RowWindow& window);
};

// The bytes of a host output that the frame renders: the pixels of its output area (its
// rectangle, or the output size without one), not the rows' padding. The other engines leave
// the rest as the host holds it.
RowWindow output_window(const FrameBufferDescription& output, const st::KernelParams& params) {
    // Negative positions become 0 and positions past the edge become the edge, so the window
    // always lies within the frame's size.
    const auto clamp = [](std::int64_t v, std::uint64_t limit) {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)), limit);
    };
    const FrameBufferSize& size = output.size;
    std::int64_t x = 0, y = 0, w = params.output_width, h = params.output_height;
    if ((params.flags & st::kernel_flags::kUsesOutputRect) != 0) {
        x = params.output_rect.x;
        y = params.output_rect.y;
        w = params.output_rect.w;
        h = params.output_rect.h;
    }
    // With a frame 250 pixels wide and a rectangle at x = 100 of width 200, left is 100 and right
    // is clamp(300) = 250. At 4 bytes a pixel that gives an offset of 400 and 600 bytes a row. A
    // rectangle starting beyond the edge has left = right = 250 and so copies nothing.
    const std::uint64_t left = clamp(x, size.width), right = clamp(x + w, size.width);
    const std::uint64_t top = clamp(y, size.height), bottom = clamp(y + h, size.height);
    const auto bpp = static_cast<std::uint64_t>(std::max(params.bytes_per_pixel, 0));
    return RowWindow{.first_row = top, .rows = bottom - top, .offset = left * bpp, .bytes = (right - left) * bpp};
}

// Logs and builds the error in one step, so the failures of a frame reach the log even when the
// caller drops the result. The message is logged before it is moved away.
WgpuFrameError frame_error(std::string message) {
    VLOG_ERROR(kTarget, "{}", message);
    return WgpuFrameError{std::move(message)};
}

vbase::Result<void, WgpuFrameError> WgpuBackendImpl::undistort_frame(FrameBuffers& buffers, const FrameData& frame) {
    // 1. The frame must be of the sizes the back end was built for.
    const std::uint64_t in_bytes = frame_bytes(buffers.input.size);
    if (in_bytes != input_size) return vbase::err(frame_error(fmt::format("Buffer size mismatch! {} vs {}", input_size, in_bytes)));
    const std::uint64_t out_bytes = frame_bytes(buffers.output.size);
    if (out_bytes != output_size) {
        return vbase::err(frame_error(fmt::format("Buffer size mismatch! {} vs {}", output_size, out_bytes)));
    }
    // The imports made at creation fit one kind of memory. A frame of equal size but another kind
    // would take a path through undistort_frame() for which no shared memory or staging copy was
    // prepared.
    if (buffers.input.data.value.index() != input_kind || buffers.output.data.value.index() != output_kind) {
        return vbase::err(frame_error(fmt::format("Frame kinds {} and {} differ from those the back end was built for",
                                                  kind_name(buffers.input.data), kind_name(buffers.output.data))));
    }
    auto* in_cpu = buffers.input.data.get_if<FrameBufferKind::Cpu>();
    auto* out_cpu = buffers.output.data.get_if<FrameBufferKind::Cpu>();
    if (auto refusal = check_frame_of(buffers, frame.params, buffer_form(), true)) {
        WgpuFrameError error = frame_error(refusal->message);
        // frame_error() has copied the message by now, so the refusal can be moved into the error,
        // where the caller finds the structured reason beside the text.
        error.refusal = std::move(refusal);
        return vbase::err(std::move(error));
    }
    // Import may accept kinds that have no per-frame copy here. They are refused before any
    // upload, so the steps below only have to tell host memory, CUDA and Direct3D 11 apart.
    const auto rendered_kind = [](const FrameBufferKind& kind) {
        return kind.is<FrameBufferKind::Cpu>() || kind.is<FrameBufferKind::CUDABuffer>() ||
               kind.is<FrameBufferKind::DirectX11>();
    };
    if (!rendered_kind(buffers.input.data)) {
        return vbase::err(frame_error(fmt::format("Frames of kind {} are not rendered by this back end",
                                                  kind_name(buffers.input.data))));
    }
    if (!rendered_kind(buffers.output.data)) {
        return vbase::err(frame_error(fmt::format("Frames of kind {} are not rendered by this back end",
                                                  kind_name(buffers.output.data))));
    }
    // Uploads are checked before anything reaches the queue.
    const std::uint64_t matrices_bytes = frame.matrices.size_bytes();
    // Only too many matrices are refused. Fewer are allowed and overwrite just the start of the
    // buffer, leaving the rest from an earlier frame in place.
    if (matrices_size < matrices_bytes) {
        return vbase::err(frame_error(fmt::format("Buffer size mismatch! {} vs {}", matrices_size, matrices_bytes)));
    }
    if (!frame.drawing.empty() && drawing_size < frame.drawing.size()) {
        return vbase::err(frame_error(fmt::format("Buffer size mismatch! {} vs {}", drawing_size, frame.drawing.size())));
    }
    const std::uint64_t mesh_bytes = frame.mesh.size_bytes();
    // The mesh buffer has one fixed size for all frames, kMeshBufferBytes, since the mesh is not
    // known when the back end is made.
    if (!frame.mesh.empty() && kMeshBufferBytes < mesh_bytes) {
        return vbase::err(frame_error(fmt::format("Buffer size mismatch buf_mesh_data! {} vs {}", kMeshBufferBytes, mesh_bytes)));
    }

    // Opened after the checks above, which do no device work. From here on an early return, such
    // as a failed shared-memory copy, is covered by the destructor, which takes the scopes off
    // again.
    ErrorScopes scopes(device.get());
    const WgpuApi& w = *api();
    WGPUQueue q = queue.get();
    // 3. The input pixels.
    if (in_cpu == nullptr) {
        if (buffers.input.data.is<FrameBufferKind::DirectX11>()) {
            VTRY_VOID(copy_shared_texture(buffers.input, input, true));
        } else {
            VTRY_VOID(copy_into_shared_memory(buffers.input));
        }
    } else if (buffer_form()) {
        // Up to the last pixel: the host's buffer may end before the last row's padding.
        const std::uint64_t upload = std::min<std::uint64_t>(in_bytes, in_cpu->buffer.size()) & ~std::uint64_t{3};
        w.QueueWriteBuffer(q, buffer_of(input), 0, in_cpu->buffer.data(), static_cast<std::size_t>(upload));
    } else {
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = texture_of(input);
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.offset = 0;
        // The host stride can be used as it is: queue writes to a texture are free of the 256-byte
        // row alignment that copies between buffers and textures need.
        layout.bytesPerRow = static_cast<std::uint32_t>(buffers.input.size.stride);
        const WGPUExtent3D size{static_cast<std::uint32_t>(buffers.input.size.width),
                                static_cast<std::uint32_t>(buffers.input.size.height), 1};
        w.QueueWriteTexture(q, &destination, in_cpu->buffer.data(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(in_bytes, in_cpu->buffer.size())), &layout, &size);
    }
    // 4. The per-frame data.
    if (matrices_bytes > 0) w.QueueWriteBuffer(q, matrices_buffer.get(), 0, frame.matrices.data(), matrices_bytes);
    w.QueueWriteBuffer(q, params_buffer.get(), 0, &frame.params, sizeof(st::KernelParams));
    if (!frame.drawing.empty()) {
        // Whole words: the buffer's size is a multiple of 4, the view's need not be.
        std::vector<std::uint8_t> words(round_up4(frame.drawing.size()), 0);
        std::memcpy(words.data(), frame.drawing.data(), frame.drawing.size());
        w.QueueWriteBuffer(q, drawing_buffer.get(), 0, words.data(), std::min<std::uint64_t>(words.size(), drawing_size));
    }
    if (!frame.mesh.empty()) w.QueueWriteBuffer(q, mesh_buffer.get(), 0, frame.mesh.data(), mesh_bytes);

    // 5. The pass, 6. the copy into the staging buffer.
    wgpu::CommandEncoder encoder(w.DeviceCreateCommandEncoder(device.get(), nullptr));
    // Shared memory beside a texture of its own (the Direct3D 12 form): into the texture first.
    if (in_cpu == nullptr && input.buffer && input.texture) {
        WGPUTexelCopyBufferInfo source = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
        source.buffer = buffer_of(input);
        source.layout.bytesPerRow = static_cast<std::uint32_t>(shared_pitch(input, buffers.input.size.stride));
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = texture_of(input);
        const WGPUExtent3D size{static_cast<std::uint32_t>(buffers.input.size.width),
                                static_cast<std::uint32_t>(buffers.input.size.height), 1};
        w.CommandEncoderCopyBufferToTexture(encoder.get(), &source, &destination, &size);
    }
    if (buffer_form()) {
        WGPUComputePassDescriptor pass_descriptor = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
        wgpu::ComputePass pass(w.CommandEncoderBeginComputePass(encoder.get(), &pass_descriptor));
        w.ComputePassEncoderSetPipeline(pass.get(), compute_pipeline.get());
        w.ComputePassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
        // One group for each block of 8 pixels a side, rounded up so that a partial block at the
        // edge is still covered: 1920 gives 240, 1080 gives 135 and 1081 gives 136. The comparison
        // comes before the cast because converting a float too large for 32 bits is undefined.
        const auto groups = [](std::uint32_t n) {
            const float g = std::ceil(static_cast<float>(n) / 8.0f);
            return g >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(g);
        };
        w.ComputePassEncoderDispatchWorkgroups(pass.get(), groups(output_width), groups(output_height), 1);
        w.ComputePassEncoderEnd(pass.get());
        // Only host memory needs the staging buffer. With a shared output the program has already
        // written into the memory the host will copy from.
        if (out_cpu != nullptr) {
            w.CommandEncoderCopyBufferToBuffer(encoder.get(), buffer_of(output), 0, staging_buffer.get(), 0,
                                               round_up4(output_size) & ~std::uint64_t{3});
        }
    } else {
        WGPUTextureViewDescriptor* default_view = nullptr;
        wgpu::TextureView view(w.TextureCreateView(texture_of(output), default_view));
        WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        attachment.view = view.get();
        // The target is cleared to opaque black first, so pixels the draw does not write hold no
        // remains of the previous frame.
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {0.0, 0.0, 0.0, 1.0};
        WGPURenderPassDescriptor pass_descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        pass_descriptor.colorAttachmentCount = 1;
        pass_descriptor.colorAttachments = &attachment;
        wgpu::RenderPass pass(w.CommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        w.RenderPassEncoderSetPipeline(pass.get(), render_pipeline.get());
        w.RenderPassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
        // No vertex buffer is bound; undistort_vertex has to place the six vertices from their
        // index alone.
        w.RenderPassEncoderDraw(pass.get(), 6, 1, 0, 0);
        w.RenderPassEncoderEnd(pass.get());
        // A texture on shared memory holds the result itself; one beside shared memory (the
        // Direct3D 12 form) is copied into it; host memory takes it through the staging buffer.
        if (out_cpu == nullptr && output.buffer) {
            WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
            source.texture = texture_of(output);
            WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
            destination.buffer = buffer_of(output);
            destination.layout.bytesPerRow = static_cast<std::uint32_t>(shared_pitch(output, buffers.output.size.stride));
            const WGPUExtent3D size{output_width, output_height, 1};
            w.CommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &size);
        } else if (out_cpu != nullptr) {
            WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
            source.texture = texture_of(output);
            WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
            destination.buffer = staging_buffer.get();
            destination.layout.offset = 0;
            // Texture-to-buffer copies require rows at multiples of 256 bytes, so the staging rows
            // may be wider than the host's. read_back() is given the same pitch and takes the
            // extra bytes out again.
            destination.layout.bytesPerRow = padded_row_pitch;
            const WGPUExtent3D size{output_width, output_height, 1};
            w.CommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &size);
        }
    }
    // 7. One submission.
    wgpu::CommandBuffer commands(w.CommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer list[] = {commands.get()};
    w.QueueSubmit(q, 1, list);
    // Popped before anything is delivered, so a frame the device reported an error for leaves the
    // host's output as it was.
    const std::string errors = scopes.pop();
    if (!errors.empty()) return vbase::err(frame_error(fmt::format("WebGPU frame failed: {}", errors)));
    // 8. The result to the host: CUDA memory once the device has finished, or the read-back
    // into host memory.
    if (out_cpu == nullptr) {
        // The host's copy of the result runs outside this queue and would not wait for it, so the
        // device has to be done before the copy starts.
        wait_for_queue(q);
        if (buffers.output.data.is<FrameBufferKind::DirectX11>()) return copy_shared_texture(buffers.output, output, false);
        copy_out_of_shared_memory(buffers.output);
        return {};
    }
    return read_back(out_cpu->buffer, buffers.output.size.stride, buffers.output.size.height,
                     buffer_form() ? buffers.output.size.stride : padded_row_pitch, output_window(buffers.output, frame.params));
}

// The CUDA copy into the input's shared memory, rows at the memory's pitch: the host stride
// for the buffer form, whose shader reads rows at that stride, the block's own pitch where a
// texture is made from it, so that other strides are not sheared.
vbase::Result<void, WgpuFrameError> WgpuBackendImpl::copy_into_shared_memory(const FrameBufferDescription& description) {
    const auto& host = *description.data.get_if<FrameBufferKind::CUDABuffer>();
    const auto& library = importer->cuda();
    cuda::cuda_synchronize(library);
    // The import keeps its interop state in a variant. Another alternative here means the frame
    // was imported some other way and there is no device pointer to copy to.
    auto* memory = std::get_if<cuda::CudaSharedMemory>(&input.interop);
    if (memory == nullptr) return vbase::err(frame_error("The CUDA input has no shared memory"));
    const std::uint64_t stride = description.size.stride;
    const std::uint64_t pitch = shared_pitch(input, stride);
    // Three conditions before raw memory is written: a row fits its pitch, the pitch fits the
    // 32-bit bytesPerRow used later, and the block has room for the rows. Dividing the size by the
    // pitch avoids a product that could overflow: 8294400 bytes at a pitch of 7680 hold exactly
    // 1080 rows.
    if (pitch < stride || pitch > 0xFFFFFFFFu || memory->size() / pitch < description.size.height) {
        return vbase::err(frame_error(fmt::format("Shared memory of {} bytes does not hold {} rows of {} bytes at {}",
                                                  memory->size(), description.size.height, stride, pitch)));
    }
    cuda::cuda_copy_2d(library, description.size.height, stride, memory->device_pointer(),
                       reinterpret_cast<cuda::CuDevicePtr>(host.buffer), pitch, 1);
    cuda::cuda_synchronize(library);
    // Called after the copy and the second synchronisation, so the new pixels are in place when
    // the importer does whatever the device needs to see them.
    importer->shared_memory_filled(input);
    return {};
}

// A Direct3D 11 texture shared through a copy of it: the host's texture into the copy before
// the device reads it, or the copy back once the device has written it. A texture shared as
// it is needs nothing. A copy that fails (the mutex not acquired in time, the host's device
// not done in time) abandons the frame: the device would read, or the host get, a stale one.
vbase::Result<void, WgpuFrameError> WgpuBackendImpl::copy_shared_texture(const FrameBufferDescription& description,
                                                                         const ImportedFrame& frame, bool into_shared) {
    const auto* shared = std::get_if<std::shared_ptr<interop::D3D11SharedTexture>>(&frame.interop);
    // Two cases end here as success: the frame was imported without such a copy, or the pointer is
    // empty. In both the device already works on the host's own texture.
    if (shared == nullptr || *shared == nullptr) return {};
    const auto& host = *description.data.get_if<FrameBufferKind::DirectX11>();
    if (host.texture == nullptr || host.device_context == nullptr) {
        return vbase::err(frame_error("A Direct3D 11 frame needs its texture and its device context"));
    }
    const auto copied = interop::copy_with_keyed_mutex(**shared, host.device_context, host.texture, into_shared);
    if (!copied) {
        return vbase::err(frame_error(fmt::format("The keyed-mutex copy {} the shared texture failed: {}",
                                                  into_shared ? "into" : "out of", copied.error().message)));
    }
    return {};
}

// The CUDA copy of the result out of the output's shared memory into the host's.
void WgpuBackendImpl::copy_out_of_shared_memory(const FrameBufferDescription& description) {
    const auto& host = *description.data.get_if<FrameBufferKind::CUDABuffer>();
    const auto& library = importer->cuda();
    // Without shared memory nothing is copied and only the synchronisation runs. This function has
    // no error to return, unlike its counterpart for the input.
    if (auto* memory = std::get_if<cuda::CudaSharedMemory>(&output.interop)) {
        // The counterpart of shared_memory_filled(): the importer is told before the read, so that
        // it can bring the device's result into the shared memory first if its kind of import
        // needs that.
        importer->shared_memory_wanted(output);
        const std::uint64_t stride = description.size.stride;
        cuda::cuda_copy_2d(library, description.size.height, stride, reinterpret_cast<cuda::CuDevicePtr>(host.buffer),
                           memory->device_pointer(), 1, shared_pitch(output, stride));
    }
    cuda::cuda_synchronize(library);
}

vbase::Result<void, WgpuFrameError> WgpuBackendImpl::read_back(std::span<std::uint8_t> out, std::uint64_t stride,
                                                               std::uint64_t height, std::uint64_t pitch,
                                                               const RowWindow& window) {
    const WgpuApi& w = *api();
    // Two flags, both false to begin with, so that a callback that never ran and a mapping that
    // failed are each recognised, and neither leads to reading unmapped memory.
    struct MapAnswer {
        bool answered = false;
        bool mapped = false;
    } answer;
    WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* out_answer, void*) {
        auto* a = static_cast<MapAnswer*>(out_answer);
        a->answered = true;
        a->mapped = status == WGPUMapAsyncStatus_Success;
    };
    callback.userdata1 = &answer;
    const std::size_t mapped_size = static_cast<std::size_t>(pitch * height);
    // Mapping completes only after the submitted work that uses the buffer, so this wait also
    // waits for the copy into it. The size is rounded up because mapped ranges must be multiples
    // of 4; create_backend() rounded the staging buffer the same way, so the range fits.
    wait_for(w.BufferMapAsync(staging_buffer.get(), WGPUMapMode_Read, 0, round_up4(mapped_size), callback));
    if (!answer.answered || !answer.mapped) return vbase::err(frame_error("failed to run compute on wgpu!"));
    const auto* mapped = static_cast<const std::uint8_t*>(w.BufferGetConstMappedRange(staging_buffer.get(), 0, round_up4(mapped_size)));
    if (mapped == nullptr) {
        // A buffer that stays mapped cannot be the target of the next frame's copy, so it is
        // unmapped on this path as well.
        w.BufferUnmap(staging_buffer.get());
        return vbase::err(frame_error("failed to run compute on wgpu!"));
    }
    // Up to the last pixel where the host's buffer ends before the last row's padding.
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(stride * height, out.size()));
    // True only if the window spans the full stride of each row. Where rows have padding,
    // window.bytes is less than the stride and the slower path leaves the host's padding bytes
    // alone.
    const bool whole_rows = window.first_row == 0 && window.rows >= height && window.offset == 0 && window.bytes >= stride;
    if (pitch == stride && whole_rows) {
        // One copy serves when the layouts are identical. For a stride of 1000 the texture form
        // has a pitch of 1024, so the rows must be copied one by one instead.
        std::memcpy(out.data(), mapped, bytes);
    } else {
        copy_output_rows(out.first(bytes), std::span<const std::uint8_t>(mapped, mapped_size), stride, pitch, window);
    }
    // Must come after the copy: the mapped pointer is invalid from here on.
    w.BufferUnmap(staging_buffer.get());
    return {};
}

}  // namespace

// --- Public operations -------------------------------------------------------------------

std::vector<std::string> wgpu_adapter_names() {
    if (api() == nullptr) return {};
    AdapterList& list = adapter_list();
    std::size_t length = 0;
    {
        // The read lock is given up before fill_adapter_list() runs, since that takes the same
        // mutex exclusively and would wait for this thread for ever.
        const std::shared_lock lock(list.mutex);
        length = list.adapters.size();
    }
    // Enumerates only when nothing is listed. An adapter added by add_preferred_wgpu_adapter()
    // beforehand therefore stays the only entry, and the backends are not tried.
    if (length == 0) {
        try {
            fill_adapter_list();
        } catch (...) {
            // A failure to enumerate is logged and not passed on; the caller then gets an empty
            // list.
            VLOG_ERROR(kTarget, "Failed to initialize wgpu {}", current_failure_text());
        }
    }
    std::vector<std::string> names;
    const std::shared_lock lock(list.mutex);
    for (const SharedAdapter& adapter : list.adapters) names.push_back(details_of(adapter->get()).display_name());
    return names;
}

// Asks the library for its high-performance choice, appends it to the list and makes it current.
// It returns the plain name and a label such as "[wgpu] name (Vulkan)". There is no search for an
// existing entry, so each successful call adds one.
std::optional<std::pair<std::string, std::string>> add_preferred_wgpu_adapter() {
    if (api() == nullptr) return std::nullopt;
    InstanceHolder& holder = instance_holder();
    // Held for the whole function, with the list lock taken inside it. Code that already holds the
    // list lock must not call this, or the two locks would be taken in opposite orders;
    // create_backend() calls it before locking the list for that reason.
    const std::lock_guard instance_lock(holder.mutex);
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.powerPreference = WGPUPowerPreference_HighPerformance;
    options.forceFallbackAdapter = 0;
    options.compatibleSurface = nullptr;
    wgpu::Adapter adapter = request_adapter(instance_locked(holder), options);
    if (!adapter) return std::nullopt;
    const AdapterDetails details = details_of(adapter.get());
    VLOG_DEBUG(kTarget, "WGPU adapter: {}", details.debug_text());
    // OpenGL adapters are turned down here, although fill_adapter_list() does request and list
    // them.
    if (details.backend == WGPUBackendType_OpenGL || details.backend == WGPUBackendType_OpenGLES) return std::nullopt;
    if (!usable(details)) return std::nullopt;
    // Built from the copied details before the adapter is moved into the list.
    std::pair<std::string, std::string> result{details.name, fmt::format("[wgpu] {}", details.display_name())};
    AdapterList& list = adapter_list();
    {
        const std::unique_lock lock(list.mutex);
        list.adapters.push_back(std::make_shared<wgpu::Adapter>(std::move(adapter)));
    }
    {
        const std::shared_lock lock(list.mutex);
        g_current_adapter.exchange(static_cast<std::uint32_t>(list.adapters.size() - 1));
    }
    return result;
}

bool set_current_wgpu_adapter(std::uint32_t index) {
    if (api() == nullptr) return false;
    AdapterList& list = adapter_list();
    const std::shared_lock lock(list.mutex);
    // An index past the end leaves the current choice unchanged.
    if (index >= list.adapters.size()) return false;
    VLOG_DEBUG(kTarget, "WGPU adapter ({}): {}", index, details_of(list.adapters[index]->get()).debug_text());
    g_current_adapter.exchange(index);
    return true;
}

namespace wgpu {

// Takes a plain number, so that callers need not include the library's header. Both OpenGL types
// share the name "Gl", and unknown or undefined types read "Empty"; the names are for display and
// cannot be turned back into a type.
std::string_view backend_name(std::uint32_t backend_type) {
    switch (static_cast<WGPUBackendType>(backend_type)) {
        case WGPUBackendType_Null: return "Noop";
        case WGPUBackendType_Vulkan: return "Vulkan";
        case WGPUBackendType_Metal: return "Metal";
        case WGPUBackendType_D3D12: return "Dx12";
        case WGPUBackendType_D3D11: return "Dx11";
        case WGPUBackendType_OpenGL:
        case WGPUBackendType_OpenGLES: return "Gl";
        case WGPUBackendType_WebGPU: return "BrowserWebGpu";
        default: return "Empty";
    }
}

std::optional<RefusedLimit> refused_limit(std::string_view error_text) {
    // Two shapes: a record `FailedLimit { name: "...", requested: N, allowed: M }`, and the
    // WebGPU library's own text, "Required limit (N) is greater than the supported limit (M).",
    // followed by the line naming the limit it was validating.
    static const std::regex failed_limit(R"re(FailedLimit \{ name: "(.*?)", requested: [0-9]+, allowed: ([0-9]+))re");
    static const std::regex library_text(
        R"re(Required limit \([0-9]+\) is greater than the supported limit \(([0-9]+)\)\.\s*- While validating (\w+))re");
    // The match results point into the searched string, so it needs a named copy that lives until
    // the groups have been taken out.
    const std::string text(error_text);
    std::smatch match;
    if (std::regex_search(text, match, failed_limit)) return RefusedLimit{match[1].str(), match[2].str()};
    // The groups come in the other order here: the library states the supported value first and
    // the name afterwards. "Required limit (8) is greater than the supported limit (4)." followed
    // by "- While validating maxStorageBuffersPerShaderStage" gives that name with "4" allowed.
    if (std::regex_search(text, match, library_text)) return RefusedLimit{match[2].str(), match[1].str()};
    return std::nullopt;
}

namespace detail {

// The scan over a list the caller holds locked (for reading).
std::vector<std::pair<std::size_t, std::string>> scan_locked(const std::vector<SharedAdapter>& adapters) {
    std::vector<std::pair<std::size_t, std::string>> found;
    // The device UUIDs come from Vulkan itself, as the WebGPU adapter information used here has
    // none. The two views are joined by vendor and device number below, which is why only Vulkan
    // adapters are considered.
    const std::vector<VulkanDeviceId> vulkan = vulkan_devices();
    for (std::size_t p = 0; p < adapters.size(); ++p) {
        const WGPUAdapter adapter = adapters[p]->get();
        const AdapterDetails details = details_of(adapter);
        if (details.backend != WGPUBackendType_Vulkan) continue;
        // A temporary device with the plain default limits: the adapter must open one.
        DeviceAnswer answer = request_device(adapter, default_limits());
        // An adapter that opens no device is left out, so a UUID never leads create_backend() to
        // one that could not be used at all.
        if (answer.device == nullptr) continue;
        // Owns the probe device and releases it at the end of this round, also when the round is
        // cut short by a missing match.
        const wgpu::Device temporary(answer.device);
        const auto match = std::find_if(vulkan.begin(), vulkan.end(), [&](const VulkanDeviceId& v) {
            return v.vendor_id == details.vendor_id && v.device_id == details.device_id;
        });
        if (match == vulkan.end()) continue;
        std::uint8_t bytes[16];
        std::copy(match->uuid.begin(), match->uuid.end(), bytes);
        const std::string text = cuda::uuid_text(bytes);
        {
            UuidCache& cache = uuid_cache();
            const std::unique_lock lock(cache.mutex);
            // Stored as soon as it is found, so the next lookup of this UUID needs neither a scan
            // nor another probe device. A later scan overwrites the entry with the position it
            // finds.
            cache.positions[text] = p;
        }
        VLOG_DEBUG(kTarget, "Device #{} uuid: {}", p, text);
        found.emplace_back(p, text);
    }
    return found;
}

}  // namespace detail

std::optional<std::size_t> cached_adapter_for_uuid(const std::string& uuid) {
    UuidCache& cache = uuid_cache();
    const std::shared_lock lock(cache.mutex);
    const auto it = cache.positions.find(uuid);
    if (it == cache.positions.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::size_t, std::string>> scan_adapter_uuids() {
    // The check belongs here because the scan calls into the library; cached_adapter_for_uuid()
    // only reads a map and needs none.
    if (api() == nullptr) return {};
    AdapterList& list = adapter_list();
    const std::shared_lock lock(list.mutex);
    return detail::scan_locked(list.adapters);
}

std::size_t cuda_adapter_position(const std::string& uuid, std::size_t ordinal) {
    if (const std::optional<std::size_t> cached = cached_adapter_for_uuid(uuid)) return *cached;
    // The ordinal is the fallback when no adapter reports the UUID. It counts CUDA devices, not
    // adapters, so it is a guess that both lists run in the same order. The cache is asked first
    // because a scan opens a device for each Vulkan adapter.
    std::size_t chosen = ordinal;
    for (const auto& [position, text] : scan_adapter_uuids()) {
        if (text == uuid) chosen = position;
    }
    return chosen;
}

}  // namespace wgpu

namespace wgpu::detail {

namespace {

// 4 attempts with lowered limits; `NoAvailableAdapter` when every one is refused for a limit.
vbase::Result<wgpu::Device, WgpuInitError> open_device(WGPUAdapter adapter) {
    WGPULimits limits = requested_limits(adapter);
    // Stands if the loop runs out, that is, when all four requests were refused for a limit that
    // could be lowered. The two breaks replace it with the library's own text.
    WgpuInitError result{WgpuInitError::NoAvailableAdapter{}};
    for (int attempt = 0; attempt < 4; ++attempt) {
        DeviceAnswer answer = request_device(adapter, limits);
        if (answer.device != nullptr) return wgpu::Device(answer.device);
        const std::optional<RefusedLimit> refused = refused_limit(answer.error);
        if (!refused) {
            result = WgpuInitError{WgpuInitError::RequestDevice{answer.error}};
            break;
        }
        VLOG_DEBUG(kTarget, "Catching wgpu limit error: {}", answer.error);
        // Each round lowers the one limit the refusal names and keeps earlier reductions, so the
        // requests only become more modest. With four requests, the device has to open after three
        // reductions at most.
        if (!lower_limit(limits, *refused)) {
            result = WgpuInitError{WgpuInitError::RequestDevice{answer.error}};
            break;
        }
    }
    return vbase::err(std::move(result));
}

WGPUBindGroupLayoutEntry buffer_entry(std::uint32_t binding, WGPUShaderStage stage, WGPUBufferBindingType type,
                                      std::uint64_t min_size) {
    WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    entry.binding = binding;
    entry.visibility = stage;
    entry.buffer.type = type;
    // The minimum size lets the library check the bound buffer once, when the bind group is made,
    // so that a buffer too small for the program fails creation and not a later frame.
    entry.buffer.minBindingSize = min_size;
    return entry;
}

WGPUBindGroupEntry bind_buffer(std::uint32_t binding, WGPUBuffer buffer) {
    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = binding;
    entry.buffer = buffer;
    // Binds the buffer from offset 0 to its end, so the buffer's own size is what gets compared
    // with the layout's minimum.
    entry.size = WGPU_WHOLE_SIZE;
    return entry;
}

// Values fixed into the pipeline when it is compiled. The keys are the numeric identifiers of the
// program's override constants and must match them. Later frames upload their own parameters, but
// these four keep the values from creation until a new back end is made.
std::vector<WGPUConstantEntry> override_constants(const st::KernelParams& params) {
    const std::pair<std::string_view, double> values[] = {
        {"100", params.interpolation},
        {"101", params.pix_element_count},
        {"102", params.bytes_per_pixel},
        {"103", params.flags},
    };
    std::vector<WGPUConstantEntry> out;
    for (const auto& [key, value] : values) {
        WGPUConstantEntry entry = WGPU_CONSTANT_ENTRY_INIT;
        // The view points at a string literal, so it stays valid after the local array is gone and
        // the vector has been returned.
        entry.key = view_of(key);
        entry.value = value;
        out.push_back(entry);
    }
    return out;
}

}  // namespace

vbase::Result<std::unique_ptr<WgpuBackend>, WgpuInitError> create_backend(const BackendInputs& inputs,
                                                                          const WgpuCreationValues& values,
                                                                          const CreationOptions& options) {
    if (api() == nullptr) return vbase::err(WgpuInitError{WgpuInitError::NotAvailable{}});
    const st::KernelParams& params = inputs.params;
    const FrameBuffers& buffers = inputs.buffers;
    const FrameBufferSize& in = buffers.input.size;
    const FrameBufferSize& out = buffers.output.size;
    // 1. Sizes.
    if (params.height < 4 || params.output_height < 4 || in.width < 16 || in.stride < 16 || out.width < 16 ||
        out.stride < 16 || params.width > kMaxFrameWidth || params.output_width > kMaxFrameWidth) {
        return vbase::err(WgpuInitError{WgpuInitError::ParamCheck{}});
    }

    // The tests' compute form applies only if both sides are host memory; otherwise the option is
    // ignored and the normal import decides.
    const bool as_buffers = options.cpu_as_buffers && buffers.input.data.is<FrameBufferKind::Cpu>() &&
                            buffers.output.data.is<FrameBufferKind::Cpu>();
    // Done before an adapter or device is touched, so a bad description costs nothing. The host
    // buffers' lengths are left out, because they are checked anew for each frame.
    if (auto refusal = check_frame_of(buffers, params, as_buffers, false)) {
        return vbase::err(WgpuInitError{WgpuInitError::FrameRefused{std::move(*refusal)}});
    }

    // 2. The current adapter. The instance is made before the list is locked, so that nothing
    // below takes the instance mutex under the list lock.
    (void)instance();
    AdapterList& list = adapter_list();
    {
        std::size_t length = 0;
        {
            const std::shared_lock lock(list.mutex);
            length = list.adapters.size();
        }
        // Also true for an empty list, where the index 0 is not below the length 0. The result is
        // ignored, since a list that is still too short is reported by the position check further
        // down.
        if (g_current_adapter.load() >= length) (void)add_preferred_wgpu_adapter();
    }
    // Kept until the function returns: the adapter handle taken below is borrowed from the list,
    // and clearing or refilling the list must wait for this creation to finish.
    const std::shared_lock list_lock(list.mutex);
    std::size_t position = g_current_adapter.load();
    // 3. CUDA frames: the adapter of the CUDA device, for this creation only.
    if (buffers.input.data.is<FrameBufferKind::CUDABuffer>()) {
        int ordinal = 0;
        std::uint8_t uuid[16] = {};
        if (const auto& library = cuda::cuda_library()) {
            (void)library->get_device(&ordinal);
            (void)library->device_uuid(uuid, ordinal);
        }
        const std::string text = cuda::uuid_text(uuid);
        VLOG_DEBUG(kCudaTarget, "Current device UUID: {}, adapter_id: {}", text, ordinal);
        // The same choice as cuda_adapter_position(), written out because that function would lock
        // the list again while it is already locked here. g_current_adapter is not changed, so
        // back ends for other frames keep the user's adapter.
        position = static_cast<std::size_t>(std::max(ordinal, 0));
        if (const std::optional<std::size_t> cached = wgpu::cached_adapter_for_uuid(text)) {
            position = *cached;
        } else {
            for (const auto& [p, found] : wgpu::detail::scan_locked(list.adapters)) {
                if (found == text) position = p;
            }
        }
    }
    // 4. The adapter at that position.
    if (position >= list.adapters.size()) return vbase::err(WgpuInitError{WgpuInitError::NoAvailableAdapter{}});
    const WGPUAdapter adapter = list.adapters[position]->get();
    const AdapterDetails adapter_details = details_of(adapter);
    VLOG_DEBUG(kTarget, "WGPU initializing adapter #{}: {}", position, adapter_details.debug_text());

    // 5.-7. The device, with the uncaptured-error log installed.
    VTRY(wgpu::Device device, open_device(adapter));
    const WgpuApi& w = *api();
    // From here on everything is stored in the back end, so each early return below destroys it
    // and releases what was made so far.
    auto backend = std::make_unique<WgpuBackendImpl>();
    backend->device = std::move(device);
    WGPUDevice dev = backend->device.get();
    backend->queue = wgpu::Queue(w.DeviceGetQueue(dev));
    // Declared after the back end and thus destroyed before it: on an early return the scopes are
    // popped while the device still exists.
    ErrorScopes scopes(dev);

    // Sizes of the buffers; the staging size in 64 bits, checked against the device below.
    backend->input_size = frame_bytes(in);
    backend->output_size = frame_bytes(out);
    backend->texture_format = texture_format_of(values.format);
    // Rounds up to a multiple of 256. A stride of 1000 leaves 1000 % 256 = 232, so 24 is added for
    // 1024. A stride of 7680 leaves 0, and the outer remainder turns 256 - 0 into 0, so nothing is
    // added.
    backend->padded_row_pitch = static_cast<std::uint32_t>(out.stride + ((256 - out.stride % 256) % 256));
    backend->output_width = static_cast<std::uint32_t>(out.width);
    backend->output_height = static_cast<std::uint32_t>(out.height);
    const std::uint64_t readback_pitch = as_buffers ? out.stride : backend->padded_row_pitch;
    backend->staging_size = round_up4(readback_pitch * out.height);
    WGPULimits device_limits = WGPU_LIMITS_INIT;
    api()->DeviceGetLimits(dev, &device_limits);
    // The second condition guards the 32-bit row pitch: padding adds up to 255 bytes, and a stride
    // above this bound could wrap when narrowed. Both are tested before any buffer is made from
    // the sizes.
    if (backend->staging_size > device_limits.maxBufferSize || out.stride > 0xFFFFFFFFu - 255) {
        return vbase::err(WgpuInitError{WgpuInitError::DeviceError{fmt::format(
            "the read-back buffer of {} bytes exceeds the device's largest buffer ({} bytes)", backend->staging_size,
            device_limits.maxBufferSize)}});
    }
    // One row of matrix values for each line of the sensor's read-out: a 1920 by 1080 frame has
    // 1080 of them, or 1920 when the shutter runs horizontally. Each value takes 4 bytes.
    const bool horizontal = (params.flags & st::kernel_flags::kHorizontalRollingShutter) != 0;
    backend->matrices_size =
        static_cast<std::uint64_t>(std::max(horizontal ? params.width : params.height, 0)) * st::kMatrixRowFloats * 4;
    // 9. Drawing buffer.
    backend->drawing_size = (params.flags & st::kernel_flags::kDrawingEnabled) != 0 ? round_up4(inputs.drawing_len) : 16;
    if (backend->drawing_size == 0) backend->drawing_size = 16;

    // 10. The frames on this device. The input's import decides the form; the output must be
    // of the same form, which the one program reads and writes.
    backend->importer = std::make_unique<DeviceImport>(dev, native_backend_of(adapter_details.backend));
    // The option receives the importer made above and returns the one to use, so it can wrap the
    // original and pass calls on to it, or replace it.
    if (options.import_device) backend->importer = options.import_device(std::move(backend->importer), dev);
    // Remembered as variant indexes, which undistort_frame() compares with each frame's kinds.
    backend->input_kind = buffers.input.data.value.index();
    backend->output_kind = buffers.output.data.value.index();
    if (as_buffers) {
        backend->input = cpu_buffer_frame(dev, buffers.input, true);
        backend->output = cpu_buffer_frame(dev, buffers.output, false);
    } else {
        const interop::WebGpuFormat format = interop_format_of(values.format);
        VTRY(backend->input, import_frame(*backend->importer, buffers.input, format, true));
        VTRY(backend->output, import_frame(*backend->importer, buffers.output, format, false));
    }
    const bool buffer_form = backend->buffer_form();
    // In the buffer form the output must be a buffer and nothing else. In the texture form it must
    // have a texture, and a shared buffer beside it is allowed.
    if (buffer_form ? !backend->output.buffer || backend->output.texture : !backend->output.texture) {
        return vbase::err(WgpuInitError{WgpuInitError::Unsupported{fmt::format(
            "an input of kind {} with an output of kind {}: one is a texture, the other a buffer",
            kind_name(buffers.input.data), kind_name(buffers.output.data))}});
    }
    // The buffer form's program reads and writes one 32-bit element a channel, so 8- and
    // 16-bit pixels in a buffer would be read as the wrong numbers and rendered as garbage.
    const std::int32_t channel_bytes = params.pix_element_count > 0 ? params.bytes_per_pixel / params.pix_element_count : 0;
    // Four channels in 16 bytes give 4 and pass; four channels in 4 bytes give 1 and are refused.
    // No elements at all counts as 0, which also avoids dividing by zero.
    if (buffer_form && channel_bytes != 4) {
        return vbase::err(WgpuInitError{WgpuInitError::Unsupported{fmt::format(
            "a frame in a buffer with {}-byte channels: only 32-bit float pixels are read from a buffer",
            channel_bytes)}});
    }

    // The buffer form of a frame in GPU memory, found by its import.
    if (buffer_form && !as_buffers) {
        // The first check ran with the form still unknown and treated these frames as textures.
        // Now that the import has made buffers of them, the rule that the stride is a multiple of
        // the channel size applies too.
        if (auto refusal = check_frame_of(buffers, params, true, false)) {
            return vbase::err(WgpuInitError{WgpuInitError::FrameRefused{std::move(*refusal)}});
        }
    }

    // 8., 11. Program text and form.
    const ProgramForm form = buffer_form ? ProgramForm::Buffer : ProgramForm::Texture;
    std::string program = patched_program(static_cast<std::uint8_t>(inputs.lens_model),
                                          static_cast<std::uint8_t>(inputs.digital_lens), values.scalar, form);
    // Appended after patching, so the extra text is not altered by it. It shares one module with
    // the program, so an error in it fails the creation.
    program += options.extra_program_text;

    // 12. Shader module.
    WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
    source.code = view_of(program);
    WGPUShaderModuleDescriptor module_descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    // The WGSL text travels as a chained structure. Both it and the program string are only
    // pointed at, so they must live until the module has been created.
    module_descriptor.nextInChain = &source.chain;
    wgpu::ShaderModule module(w.DeviceCreateShaderModule(dev, &module_descriptor));

    // 13. Buffers.
    backend->staging_buffer = make_buffer(dev, backend->staging_size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    backend->matrices_buffer =
        make_buffer(dev, std::max<std::uint64_t>(backend->matrices_size, 4), WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    backend->params_buffer = make_buffer(dev, sizeof(st::KernelParams), WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    backend->drawing_buffer = make_buffer(dev, backend->drawing_size, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    const auto& table = coefficient_table();
    // Written once while mapped and the same for all frames, so it has no CopyDst usage and no
    // member in the back end. The bind group keeps the buffer alive after this handle is released.
    wgpu::Buffer coefficients = make_buffer(dev, sizeof(table), WGPUBufferUsage_Storage, true);
    if (void* mapped = w.BufferGetMappedRange(coefficients.get(), 0, sizeof(table))) {
        // If no mapping was given the copy is skipped; the reason for that then shows in the error
        // scopes, which fail the creation.
        std::memcpy(mapped, table.data(), sizeof(table));
    }
    // The device may not use a mapped buffer, so this has to happen before the first submission.
    w.BufferUnmap(coefficients.get());
    backend->mesh_buffer = make_buffer(dev, kMeshBufferBytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);

    // 14. Bind group layout.
    const WGPUShaderStage stage = buffer_form ? WGPUShaderStage_Compute : WGPUShaderStage_Fragment;
    // Bindings 0 to 4 are the same in both forms. Numbers, types and access must agree with the
    // declarations in the program and with the bind group entries made further down.
    std::vector<WGPUBindGroupLayoutEntry> entries = {
        buffer_entry(0, stage, WGPUBufferBindingType_Uniform, sizeof(st::KernelParams)),
        buffer_entry(1, stage, WGPUBufferBindingType_ReadOnlyStorage, std::max<std::uint64_t>(backend->matrices_size, 4)),
        buffer_entry(2, stage, WGPUBufferBindingType_ReadOnlyStorage, sizeof(table)),
        buffer_entry(3, stage, WGPUBufferBindingType_ReadOnlyStorage, kMeshBufferBytes),
        buffer_entry(4, stage, WGPUBufferBindingType_ReadOnlyStorage, backend->drawing_size),
    };
    if (buffer_form) {
        entries.push_back(buffer_entry(5, stage, WGPUBufferBindingType_ReadOnlyStorage, round_up4(backend->input_size)));
        // The only binding the program may write to. In the texture form the result leaves through
        // the colour target instead, so that form has no binding 6.
        entries.push_back(buffer_entry(6, stage, WGPUBufferBindingType_Storage, round_up4(backend->output_size)));
    } else {
        WGPUBindGroupLayoutEntry texture = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
        texture.binding = 5;
        texture.visibility = stage;
        texture.texture.viewDimension = WGPUTextureViewDimension_2D;
        texture.texture.multisampled = 0;
        if (values.scalar == "u32") {
            texture.texture.sampleType = WGPUTextureSampleType_Uint;
        } else {
            if (values.scalar != "f32") VLOG_ERROR(kTarget, "Unknown texture scalar: {}", values.scalar);
            // Unfilterable, because 32-bit float textures cannot be filtered without an extra
            // device feature. The layout has no sampler either, so the program has to read single
            // texels. An unknown scalar is logged and treated as float.
            texture.texture.sampleType = WGPUTextureSampleType_UnfilterableFloat;
        }
        entries.push_back(texture);
    }
    WGPUBindGroupLayoutDescriptor layout_descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    layout_descriptor.entryCount = entries.size();
    layout_descriptor.entries = entries.data();
    wgpu::BindGroupLayout group_layout(w.DeviceCreateBindGroupLayout(dev, &layout_descriptor));

    // 15. Pipeline layout.
    const WGPUBindGroupLayout layouts[] = {group_layout.get()};
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    pipeline_layout_descriptor.bindGroupLayoutCount = 1;
    pipeline_layout_descriptor.bindGroupLayouts = layouts;
    wgpu::PipelineLayout pipeline_layout(w.DeviceCreatePipelineLayout(dev, &pipeline_layout_descriptor));

    // 16., 17. Constants and pipeline.
    const std::vector<WGPUConstantEntry> constants = override_constants(params);
    WGPUBindGroupLayout pipeline_group_layout = nullptr;
    if (buffer_form) {
        WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
        descriptor.layout = pipeline_layout.get();
        descriptor.compute.module = module.get();
        descriptor.compute.entryPoint = view_of("undistort_compute");
        descriptor.compute.constantCount = constants.size();
        descriptor.compute.constants = constants.data();
        backend->compute_pipeline = wgpu::ComputePipeline(w.DeviceCreateComputePipeline(dev, &descriptor));
        pipeline_group_layout = w.ComputePipelineGetBindGroupLayout(backend->compute_pipeline.get(), 0);
    } else {
        WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
        // Must equal the format of the output texture that undistort_frame() renders to; both
        // derive from values.format.
        target.format = backend->texture_format;
        target.blend = nullptr;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
        fragment.module = module.get();
        fragment.entryPoint = view_of("undistort_fragment");
        fragment.constantCount = constants.size();
        fragment.constants = constants.data();
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
        descriptor.layout = pipeline_layout.get();
        descriptor.vertex.module = module.get();
        descriptor.vertex.entryPoint = view_of("undistort_vertex");
        // The vertex stage gets the same constants as the fragment stage, as both entry points
        // live in one module.
        descriptor.vertex.constantCount = constants.size();
        descriptor.vertex.constants = constants.data();
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
        descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
        descriptor.primitive.frontFace = WGPUFrontFace_CCW;
        descriptor.primitive.cullMode = WGPUCullMode_None;
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFFu;
        descriptor.multisample.alphaToCoverageEnabled = 0;
        descriptor.fragment = &fragment;
        backend->render_pipeline = wgpu::RenderPipeline(w.DeviceCreateRenderPipeline(dev, &descriptor));
        pipeline_group_layout = w.RenderPipelineGetBindGroupLayout(backend->render_pipeline.get(), 0);
    }
    // Asking a pipeline for its layout returns a reference that the caller must release; this
    // wrapper does so at the end of the function.
    const wgpu::BindGroupLayout owned_pipeline_group_layout(pipeline_group_layout);

    // 18. Bind group 0.
    std::vector<WGPUBindGroupEntry> bindings = {
        bind_buffer(0, backend->params_buffer.get()),   bind_buffer(1, backend->matrices_buffer.get()),
        bind_buffer(2, coefficients.get()),             bind_buffer(3, backend->mesh_buffer.get()),
        bind_buffer(4, backend->drawing_buffer.get()),
    };
    wgpu::TextureView input_view;
    if (buffer_form) {
        bindings.push_back(bind_buffer(5, buffer_of(backend->input)));
        bindings.push_back(bind_buffer(6, buffer_of(backend->output)));
    } else {
        // A local view is enough: the bind group holds on to it, and the texture itself belongs to
        // the back end's input frame.
        input_view = wgpu::TextureView(w.TextureCreateView(texture_of(backend->input), nullptr));
        WGPUBindGroupEntry texture = WGPU_BIND_GROUP_ENTRY_INIT;
        texture.binding = 5;
        texture.textureView = input_view.get();
        bindings.push_back(texture);
    }
    WGPUBindGroupDescriptor group_descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    group_descriptor.layout = owned_pipeline_group_layout.get();
    group_descriptor.entryCount = bindings.size();
    group_descriptor.entries = bindings.data();
    // Made once and used for all frames. That works because the per-frame data is written into the
    // same buffers and the same input texture instead of into new ones.
    backend->bind_group = wgpu::BindGroup(w.DeviceCreateBindGroup(dev, &group_descriptor));

    // Everything above ran inside the scopes: any error the layer reported fails creation.
    const std::string errors = scopes.pop();
    if (!errors.empty()) return vbase::err(WgpuInitError{WgpuInitError::DeviceError{errors}});
    return std::unique_ptr<WgpuBackend>(std::move(backend));
}

// Takes the bare identifier, so that code which only knows the number can use the same blocking
// wait. Like wait_for(), it needs a loaded library.
void wait_for_future(std::uint64_t future_id) { wait_for(WGPUFuture{future_id}); }

std::optional<BackendFigures> figures_of(const WgpuBackend& backend) {
    // Only the implementation in this namespace has these figures; another class derived from
    // WgpuBackend yields no value.
    const auto* impl = dynamic_cast<const WgpuBackendImpl*>(&backend);
    if (impl == nullptr) return std::nullopt;
    return BackendFigures{impl->input_size,    impl->output_size,      impl->matrices_size, impl->drawing_size,
                          impl->staging_size,  impl->padded_row_pitch, impl->buffer_form()};
}

// Keeps the value it replaced instead of assuming false, so that nested objects work: the inner
// one restores true and only the outermost restores the original. They must end in reverse order
// of creation.
ScopedAdmitCpuAdapters::ScopedAdmitCpuAdapters() : previous_(g_admit_cpu_adapters.exchange(true)) {}
ScopedAdmitCpuAdapters::~ScopedAdmitCpuAdapters() { g_admit_cpu_adapters.store(previous_); }

// Clears the list, the current index and the UUID cache together, as the last two are positions in
// the first. The list and cache locks are taken one after the other, never nested. Back ends
// already made keep their own device and are not touched.
void reset_adapters() {
    {
        AdapterList& list = adapter_list();
        const std::unique_lock lock(list.mutex);
        list.adapters.clear();
    }
    g_current_adapter.store(0);
    UuidCache& cache = uuid_cache();
    const std::unique_lock lock(cache.mutex);
    cache.positions.clear();
}

std::size_t adapter_count() {
    AdapterList& list = adapter_list();
    const std::shared_lock lock(list.mutex);
    return list.adapters.size();
}

}  // namespace wgpu::detail

vbase::Result<std::unique_ptr<WgpuBackend>, WgpuInitError> create_wgpu_backend(const BackendInputs& inputs,
                                                                              const WgpuCreationValues& values) {
    // Passes default options: no host frames as storage buffers unless the default says so, no
    // replaced importer and no added program text beyond what CreationOptions starts with.
    return wgpu::detail::create_backend(inputs, values, {});
}

// Defined inside the WebGPU condition, so this answer exists only in builds that have the header.
// It says nothing about whether the library loads on this machine.
bool wgpu_compiled_in() { return true; }

}  // namespace vantorix_core::gpu

#endif  // VANTORIX_HAS_WEBGPU
