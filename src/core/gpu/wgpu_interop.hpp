#pragma once
// Host frames on the WebGPU device: the texture formats the import speaks, and which way a
// host buffer of each kind reaches the device (a texture of its own, the host's native object
// wrapped, or memory shared between the host API and the device's native API).
#include "vantorix_core/gpu/frame_buffer.hpp"
#include "vantorix_core/gpu/wgpu_interop_cuda_memory.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantorix_core::gpu::interop {

// clang-format off
// ASTC formats by block size, each in three channels: unorm, unorm-srgb and HDR. `b` is the
// block's index in the order of the Vulkan enumerators.
#define VANTORIX_ASTC_FORMATS(X, dims, b)                                        \
    X(Astc##dims##Unorm, "astc-" #dims "-unorm", 157u + 2u * (b))              \
    X(Astc##dims##UnormSrgb, "astc-" #dims "-unorm-srgb", 158u + 2u * (b))     \
    X(Astc##dims##Hdr, "astc-" #dims "-hdr", 1000066000u + (b))

// Every WebGPU texture format: enumerator, WebGPU name, Vulkan format number of the same
// components, order, bit widths and numeric type.
#define VANTORIX_WEBGPU_FORMATS(X)                                                           \
    X(R8Unorm, "r8unorm", 9u) X(R8Snorm, "r8snorm", 10u) X(R8Uint, "r8uint", 13u)           \
    X(R8Sint, "r8sint", 14u)                                                                \
    X(R16Uint, "r16uint", 74u) X(R16Sint, "r16sint", 75u) X(R16Unorm, "r16unorm", 70u)      \
    X(R16Snorm, "r16snorm", 71u) X(R16Float, "r16float", 76u)                               \
    X(Rg8Unorm, "rg8unorm", 16u) X(Rg8Snorm, "rg8snorm", 17u) X(Rg8Uint, "rg8uint", 20u)    \
    X(Rg8Sint, "rg8sint", 21u)                                                              \
    X(R32Uint, "r32uint", 98u) X(R32Sint, "r32sint", 99u) X(R32Float, "r32float", 100u)     \
    X(Rg16Uint, "rg16uint", 81u) X(Rg16Sint, "rg16sint", 82u) X(Rg16Unorm, "rg16unorm", 77u) \
    X(Rg16Snorm, "rg16snorm", 78u) X(Rg16Float, "rg16float", 83u)                           \
    X(Rgba8Unorm, "rgba8unorm", 37u) X(Rgba8UnormSrgb, "rgba8unorm-srgb", 43u)              \
    X(Rgba8Snorm, "rgba8snorm", 38u) X(Rgba8Uint, "rgba8uint", 41u) X(Rgba8Sint, "rgba8sint", 42u) \
    X(Bgra8Unorm, "bgra8unorm", 44u) X(Bgra8UnormSrgb, "bgra8unorm-srgb", 50u)              \
    X(Rgb9e5Ufloat, "rgb9e5ufloat", 123u) X(Rgb10a2Uint, "rgb10a2uint", 68u)                \
    X(Rgb10a2Unorm, "rgb10a2unorm", 64u) X(Rg11b10Ufloat, "rg11b10ufloat", 122u)            \
    X(R64Uint, "r64uint", 110u)                                                             \
    X(Rg32Uint, "rg32uint", 101u) X(Rg32Sint, "rg32sint", 102u) X(Rg32Float, "rg32float", 103u) \
    X(Rgba16Uint, "rgba16uint", 95u) X(Rgba16Sint, "rgba16sint", 96u)                       \
    X(Rgba16Unorm, "rgba16unorm", 91u) X(Rgba16Snorm, "rgba16snorm", 92u)                   \
    X(Rgba16Float, "rgba16float", 97u)                                                      \
    X(Rgba32Uint, "rgba32uint", 107u) X(Rgba32Sint, "rgba32sint", 108u)                     \
    X(Rgba32Float, "rgba32float", 109u)                                                     \
    X(Stencil8, "stencil8", 127u) X(Depth16Unorm, "depth16unorm", 124u)                     \
    X(Depth24Plus, "depth24plus", 126u) X(Depth24PlusStencil8, "depth24plus-stencil8", 129u) \
    X(Depth32Float, "depth32float", 126u)                                                   \
    X(Depth32FloatStencil8, "depth32float-stencil8", 130u)                                  \
    X(Nv12, "nv12", 1000156003u)                                                            \
    X(Bc1RgbaUnorm, "bc1-rgba-unorm", 133u) X(Bc1RgbaUnormSrgb, "bc1-rgba-unorm-srgb", 134u) \
    X(Bc2RgbaUnorm, "bc2-rgba-unorm", 135u) X(Bc2RgbaUnormSrgb, "bc2-rgba-unorm-srgb", 136u) \
    X(Bc3RgbaUnorm, "bc3-rgba-unorm", 137u) X(Bc3RgbaUnormSrgb, "bc3-rgba-unorm-srgb", 138u) \
    X(Bc4RUnorm, "bc4-r-unorm", 139u) X(Bc4RSnorm, "bc4-r-snorm", 140u)                     \
    X(Bc5RgUnorm, "bc5-rg-unorm", 141u) X(Bc5RgSnorm, "bc5-rg-snorm", 142u)                 \
    X(Bc6hRgbUfloat, "bc6h-rgb-ufloat", 143u) X(Bc6hRgbFloat, "bc6h-rgb-float", 144u)       \
    X(Bc7RgbaUnorm, "bc7-rgba-unorm", 145u) X(Bc7RgbaUnormSrgb, "bc7-rgba-unorm-srgb", 146u) \
    X(Etc2Rgb8Unorm, "etc2-rgb8unorm", 147u) X(Etc2Rgb8UnormSrgb, "etc2-rgb8unorm-srgb", 148u) \
    X(Etc2Rgb8a1Unorm, "etc2-rgb8a1unorm", 149u) X(Etc2Rgb8a1UnormSrgb, "etc2-rgb8a1unorm-srgb", 150u) \
    X(Etc2Rgba8Unorm, "etc2-rgba8unorm", 151u) X(Etc2Rgba8UnormSrgb, "etc2-rgba8unorm-srgb", 152u) \
    X(EacR11Unorm, "eac-r11unorm", 153u) X(EacR11Snorm, "eac-r11snorm", 154u)               \
    X(EacRg11Unorm, "eac-rg11unorm", 155u) X(EacRg11Snorm, "eac-rg11snorm", 156u)           \
    VANTORIX_ASTC_FORMATS(X, 4x4, 0u) VANTORIX_ASTC_FORMATS(X, 5x4, 1u)                     \
    VANTORIX_ASTC_FORMATS(X, 5x5, 2u) VANTORIX_ASTC_FORMATS(X, 6x5, 3u)                     \
    VANTORIX_ASTC_FORMATS(X, 6x6, 4u) VANTORIX_ASTC_FORMATS(X, 8x5, 5u)                     \
    VANTORIX_ASTC_FORMATS(X, 8x6, 6u) VANTORIX_ASTC_FORMATS(X, 8x8, 7u)                     \
    VANTORIX_ASTC_FORMATS(X, 10x5, 8u) VANTORIX_ASTC_FORMATS(X, 10x6, 9u)                   \
    VANTORIX_ASTC_FORMATS(X, 10x8, 10u) VANTORIX_ASTC_FORMATS(X, 10x10, 11u)                \
    VANTORIX_ASTC_FORMATS(X, 12x10, 12u) VANTORIX_ASTC_FORMATS(X, 12x12, 13u)
// clang-format on

enum class WebGpuFormat : std::uint32_t {
#define VANTORIX_FORMAT_ENUMERATOR(name, text, vk) name,
    VANTORIX_WEBGPU_FORMATS(VANTORIX_FORMAT_ENUMERATOR)
#undef VANTORIX_FORMAT_ENUMERATOR
};

inline constexpr std::size_t kWebGpuFormatCount = 0
#define VANTORIX_FORMAT_COUNT(name, text, vk) +1
    VANTORIX_WEBGPU_FORMATS(VANTORIX_FORMAT_COUNT)
#undef VANTORIX_FORMAT_COUNT
    ;

// The WebGPU name ("rgba16float").
constexpr std::string_view format_name(WebGpuFormat format) {
    switch (format) {
#define VANTORIX_FORMAT_NAME(name, text, vk) \
    case WebGpuFormat::name: return text;
        VANTORIX_WEBGPU_FORMATS(VANTORIX_FORMAT_NAME)
#undef VANTORIX_FORMAT_NAME
    }
    return {};
}

// The VkFormat number of a format; depth24plus, which Vulkan has no exact match for, takes
// the 32-bit float depth format.
constexpr std::uint32_t wgpu_format_to_vk(WebGpuFormat format) {
    switch (format) {
#define VANTORIX_FORMAT_VK(name, text, vk) \
    case WebGpuFormat::name: return vk;
        VANTORIX_WEBGPU_FORMATS(VANTORIX_FORMAT_VK)
#undef VANTORIX_FORMAT_VK
    }
    return 126u;
}

// --- Import ------------------------------------------------------------------------------

// The device's native API.
enum class NativeBackend { Vulkan, Direct3D12, Other };

// WebGPU texture usage bits.
inline constexpr std::uint32_t kUsageCopySrc = 0x01;
inline constexpr std::uint32_t kUsageCopyDst = 0x02;
inline constexpr std::uint32_t kUsageTextureBinding = 0x04;
inline constexpr std::uint32_t kUsageRenderAttachment = 0x10;
// WebGPU buffer usage bits.
inline constexpr std::uint32_t kBufferCopySrc = 0x04;
inline constexpr std::uint32_t kBufferCopyDst = 0x08;
inline constexpr std::uint32_t kBufferStorage = 0x80;

// A texture the import creates: the shader samples the input, which is copied in, and renders
// the output, which is copied out.
constexpr std::uint32_t own_texture_usage(bool is_input) {
    return is_input ? kUsageCopyDst | kUsageTextureBinding : kUsageCopySrc | kUsageRenderAttachment;
}
// A native image wrapped as a texture: the per-frame copies run the other way round.
constexpr std::uint32_t wrapped_texture_usage(bool is_input) {
    return is_input ? kUsageCopySrc | kUsageTextureBinding : kUsageCopyDst | kUsageRenderAttachment;
}

// A two-dimensional texture of one mip level and one sample.
struct TextureSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    WebGpuFormat format = WebGpuFormat::Rgba8Unorm;
    std::uint32_t usage = 0;
};

// A texture or buffer of the device, released through the device when its last holder goes.
using DeviceObject = std::shared_ptr<void>;

struct ImportedBuffer {
    DeviceObject buffer;
    std::uint64_t size = 0;
    std::uint32_t usage = 0;
};

struct D3D11SharedTexture;

// One imported host frame. The device's objects go before the host-side object they use.
struct ImportedFrame {
    std::variant<std::monostate, std::shared_ptr<D3D11SharedTexture>, cuda::CudaSharedMemory> interop;
    DeviceObject texture;
    std::optional<ImportedBuffer> buffer;
    // The pitch of the frame's rows in the shared memory when it is not the host stride: a
    // linear image's as the driver lays it out, or the padded rows a texture is copied from
    // and to. 0: the host stride.
    std::uint64_t row_pitch = 0;
};

// A device object on shared memory, with the pitch its rows lie at there (0: the host
// stride).
struct SharedMemoryObject {
    SharedMemoryObject(DeviceObject device_object, std::uint64_t pitch = 0)
        : object(std::move(device_object)), row_pitch(pitch) {}
    DeviceObject object;
    std::uint64_t row_pitch = 0;
};

// How a description reaches a device of a native API.
enum class ImportRoute {
    OwnTexture,          // host memory, or a Vulkan image copied each frame
    D3D11OnVulkan,       // the host texture imported into a Vulkan image, wrapped, owned
    D3D11OnDirect3D12,   // the host texture opened as a Direct3D 12 resource, wrapped
    WrappedVulkanImage,  // the host's image wrapped, left to the host
    CudaImageOnVulkan,   // a linear Vulkan image on shared CUDA memory, wrapped, owned
    CudaBufferOnVulkan,  // a Vulkan buffer on shared CUDA memory
    CudaOnDirect3D12,    // a shared Direct3D 12 buffer imported into CUDA, and a texture of its own
};

// The route of a description; fails with "Unsupported backend!" for a GPU kind the native API
// cannot take, and "Unsupported buffer <kind>" for a kind that is never imported.
vbase::Result<ImportRoute, std::string> import_route(const FrameBufferDescription& description, NativeBackend backend,
                                                     WebGpuFormat format);

// What the import asks of the device; the native API's parts of each route are the device's.
class ImportDevice {
public:
    virtual ~ImportDevice() = default;
    virtual NativeBackend native_backend() const = 0;
    virtual vbase::Result<DeviceObject, std::string> create_texture(const TextureSpec& spec) = 0;
    // With `owned` the device destroys the image with the texture.
    virtual vbase::Result<DeviceObject, std::string> import_vulkan_texture(std::uint64_t image, const TextureSpec& spec,
                                                                           bool owned) = 0;
    virtual vbase::Result<ImportedFrame, std::string> import_d3d11(const FrameBufferKind::DirectX11& host,
                                                                   const FrameBufferDescription& description,
                                                                   WebGpuFormat format, bool is_input) = 0;
    // A Vulkan image (linear) or buffer bound to the exported memory of `memory`; a buffer of
    // `buffer_size` bytes and `buffer_usage` when `image` is nothing.
    virtual vbase::Result<SharedMemoryObject, std::string> vulkan_object_on_cuda_memory(
        cuda::CudaSharedMemory& memory, const std::optional<TextureSpec>& image, std::uint64_t buffer_size,
        std::uint32_t buffer_usage) = 0;
    virtual vbase::Result<ImportedFrame, std::string> import_cuda_on_direct3d12(const FrameBufferDescription& description,
                                                                               WebGpuFormat format, bool is_input) = 0;
    // The CUDA library shared memory is allocated with.
    virtual const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError>& cuda() const { return cuda::cuda_library(); }
    // Around each frame's CUDA copies: after the copy into `frame`'s shared memory and before
    // the device reads it, and after the device's work and before the copy out of it. Memory
    // that the native API shares needs nothing; a device whose objects are not on the memory
    // itself moves the bytes here.
    virtual void shared_memory_filled(ImportedFrame& frame) { (void)frame; }
    virtual void shared_memory_wanted(ImportedFrame& frame) { (void)frame; }
};

// Makes the description's buffer reachable from the device: the input (`is_input`) or output
// of a back end whose textures are of `format`.
vbase::Result<ImportedFrame, std::string> import_host_frame_wgpu(ImportDevice& device,
                                                                 const FrameBufferDescription& description,
                                                                 WebGpuFormat format, bool is_input);

}  // namespace vantorix_core::gpu::interop
