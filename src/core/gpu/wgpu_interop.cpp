/*
 * Turns a host's frame description into a WebGPU texture or buffer that the back end can work on.
 * The work has two steps: a decision that touches no device, made from the frame's kind, the
 * native API and the pixel format, then a switch that carries out the chosen route through the
 * `ImportDevice`. Failures of either step come back as error text in the result. The device does
 * the API-specific work, while size checks, usage flags and the ownership of shared CUDA memory
 * are settled here.
 */
#include "vantorix_core/gpu/wgpu_interop.hpp"

#include <fmt/format.h>

namespace vantorix_core::gpu::interop {

// Kinds are tested one after another and the first match returns. The format matters only for CUDA
// frames on Vulkan.
vbase::Result<ImportRoute, std::string> import_route(const FrameBufferDescription& description, NativeBackend backend,
                                                     WebGpuFormat format) {
    const FrameBufferKind& kind = description.data;
    const auto unsupported_backend = [] { return vbase::err(std::string("Unsupported backend!")); };
    // Decided before the native API is looked at, so a CPU frame is accepted on any of them.
    if (kind.is<FrameBufferKind::Cpu>()) return ImportRoute::OwnTexture;
    if (kind.is<FrameBufferKind::DirectX11>()) {
        if (backend == NativeBackend::Vulkan) return ImportRoute::D3D11OnVulkan;
        if (backend == NativeBackend::Direct3D12) return ImportRoute::D3D11OnDirect3D12;
        return unsupported_backend();
    }
    if (kind.is<FrameBufferKind::Vulkan>()) {
        if (backend != NativeBackend::Vulkan) return unsupported_backend();
        // With `texture_copy` set, the host's image is not wrapped; the frame gets a separate
        // texture, as a CPU frame does.
        return description.texture_copy ? ImportRoute::OwnTexture : ImportRoute::WrappedVulkanImage;
    }
    if (kind.is<FrameBufferKind::CUDABuffer>()) {
        if (backend == NativeBackend::Vulkan) {
            // An Rgba16Float frame becomes an image over the CUDA memory; any other format becomes
            // a plain buffer.
            return format == WebGpuFormat::Rgba16Float ? ImportRoute::CudaImageOnVulkan : ImportRoute::CudaBufferOnVulkan;
        }
        if (backend == NativeBackend::Direct3D12) return ImportRoute::CudaOnDirect3D12;
        return unsupported_backend();
    }
    return vbase::err(fmt::format("Unsupported buffer {}", kind.debug_text()));
}

// The route is settled first, so an unsupported combination returns before anything is allocated.
// Each route fills only its own parts of the result, so a caller must expect either a texture or a
// buffer.
vbase::Result<ImportedFrame, std::string> import_host_frame_wgpu(ImportDevice& device,
                                                                 const FrameBufferDescription& description,
                                                                 WebGpuFormat format, bool is_input) {
    const auto route = import_route(description, device.native_backend(), format);
    if (!route) return vbase::err(route.error());
    const auto width = static_cast<std::uint32_t>(description.size.width);
    const auto height = static_cast<std::uint32_t>(description.size.height);
    // A size beyond 32 bits would wrap in the casts: a width of 4294968296 becomes 1000. Comparing
    // with the original value rejects it instead of creating a texture that is too small.
    if (width != description.size.width || height != description.size.height) {
        return vbase::err(fmt::format("Frame size {}x{} beyond a texture's", description.size.width, description.size.height));
    }
    // Both specs share size and format and differ only in usage: `own` is for a texture created
    // here, `wrapped` for one laid over memory shared with the host's API.
    const TextureSpec own{width, height, format, own_texture_usage(is_input)};
    const TextureSpec wrapped{width, height, format, wrapped_texture_usage(is_input)};
    ImportedFrame out;
    switch (route.value()) {
        case ImportRoute::OwnTexture: {
            auto texture = device.create_texture(own);
            if (!texture) return vbase::err(texture.error());
            out.texture = std::move(texture.value());
            // No pixels are copied here; the new texture is unconnected to the host's frame.
            return out;
        }
        case ImportRoute::WrappedVulkanImage: {
            // The dereference relies on `import_route` returning this route only for a Vulkan
            // frame.
            const auto& host = *description.data.get_if<FrameBufferKind::Vulkan>();
            auto texture = device.import_vulkan_texture(host.texture, wrapped, false);
            if (!texture) return vbase::err(texture.error());
            out.texture = std::move(texture.value());
            return out;
        }
        case ImportRoute::D3D11OnVulkan:
        case ImportRoute::D3D11OnDirect3D12:
            return device.import_d3d11(*description.data.get_if<FrameBufferKind::DirectX11>(), description, format,
                                       is_input);
        case ImportRoute::CudaOnDirect3D12: return device.import_cuda_on_direct3d12(description, format, is_input);
        case ImportRoute::CudaImageOnVulkan:
        case ImportRoute::CudaBufferOnVulkan: {
            const std::uint64_t stride = description.size.stride;
            // The division tests for overflow before the product is formed, and the zero test
            // keeps it from dividing by zero. A stride of 7680 with 1080 rows passes and gives
            // 8294400 bytes.
            if (stride != 0 && description.size.height > UINT64_MAX / stride) {
                return vbase::err(fmt::format("Frame of {} rows of {} bytes is too large", description.size.height, stride));
            }
            const std::uint64_t bytes = stride * description.size.height;
            auto memory = cuda::allocate_cuda_shared_memory(device.cuda(), bytes);
            if (!memory) return vbase::err(memory.error().message);
            const bool as_image = route.value() == ImportRoute::CudaImageOnVulkan;
            // An input buffer is a source of copies and an output buffer a destination; both can
            // be bound as storage.
            const std::uint32_t buffer_usage = kBufferStorage | (is_input ? kBufferCopySrc : kBufferCopyDst);
            // The optional texture spec selects the result: present for an image, empty for a
            // buffer of `bytes` bytes.
            auto object = device.vulkan_object_on_cuda_memory(memory.value(), as_image ? std::optional(wrapped) : std::nullopt,
                                                              bytes, buffer_usage);
            // The memory (and what the device's callback releases) goes if the device failed.
            if (!object) return vbase::err(object.error());
            // From here the returned frame owns the CUDA allocation, which has to outlive the
            // Vulkan object built on it.
            out.interop = std::move(memory.value());
            out.row_pitch = object.value().row_pitch;
            if (as_image) {
                out.texture = std::move(object.value().object);
            } else {
                out.buffer = ImportedBuffer{std::move(object.value().object), bytes, buffer_usage};
            }
            return out;
        }
    }
    return vbase::err(std::string("Unsupported backend!"));
}

}  // namespace vantorix_core::gpu::interop
