#pragma once
// Host frames in Vulkan memory: the external-memory handle types of this machine, the
// memory type that imported memory is allocated from, and images and buffers bound to memory
// that another API shares through a handle.
#include "vbase/result.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace vantorix_core::gpu::interop {

// Vulkan external-memory handle type bits.
inline constexpr std::uint32_t kHandleOpaqueFd = 0x1;
inline constexpr std::uint32_t kHandleOpaqueWin32 = 0x2;
inline constexpr std::uint32_t kHandleD3D11Texture = 0x8;

// The handle type that stands for a Windows one here: exported CUDA memory and shared
// Direct3D textures come as NT handles on Windows; elsewhere shared memory is an opaque file
// descriptor.
constexpr std::uint32_t external_memory_handle_type(std::uint32_t windows_type) {
#ifdef _WIN32
    return windows_type;
#else
    (void)windows_type;
    return kHandleOpaqueFd;
#endif
}

inline constexpr std::uint32_t kMemoryPropertyDeviceLocal = 0x1;

// The first memory type allowed by `type_bits` whose properties (`property_flags`, one per
// type of the device) include DEVICE_LOCAL; 0 when none is.
constexpr std::uint32_t choose_memory_type(std::uint32_t type_bits, std::span<const std::uint32_t> property_flags) {
    for (std::uint32_t i = 0; i < property_flags.size() && i < 32; ++i) {
        if ((type_bits & (1u << i)) != 0 && (property_flags[i] & kMemoryPropertyDeviceLocal) != 0) return i;
    }
    return 0;
}

// A Vulkan device, borrowed: its handles and the loader's vkGetInstanceProcAddr that its
// functions are resolved through. The device must have VK_KHR_external_memory_fd enabled.
struct VulkanDevice {
    void* get_instance_proc_addr = nullptr;
    std::uint64_t instance = 0;         // VkInstance
    std::uint64_t physical_device = 0;  // VkPhysicalDevice
    std::uint64_t device = 0;           // VkDevice
};

// A linear image or a buffer bound at offset 0 to imported memory. The image or buffer, then
// the memory, are destroyed when the object is dropped (or `reset`).
class ExternalMemoryObject {
public:
    ExternalMemoryObject() = default;
    ExternalMemoryObject(ExternalMemoryObject&& other) noexcept;
    ExternalMemoryObject& operator=(ExternalMemoryObject&& other) noexcept;
    ExternalMemoryObject(const ExternalMemoryObject&) = delete;
    ExternalMemoryObject& operator=(const ExternalMemoryObject&) = delete;
    ~ExternalMemoryObject() { reset(); }
    void reset();

    std::uint64_t image() const { return image_; }    // VkImage, 0 for a buffer
    std::uint64_t buffer() const { return buffer_; }  // VkBuffer, 0 for an image
    std::uint64_t memory() const { return memory_; }  // VkDeviceMemory
    std::uint32_t memory_type() const { return memory_type_; }
    // The image's row pitch as the driver lays it out; 0 for a buffer.
    std::uint64_t row_pitch() const { return row_pitch_; }

private:
    friend struct ExternalMemoryImport;
    friend vbase::Result<ExternalMemoryObject, std::string> import_external_image(const struct VulkanDevice&, std::uint32_t,
                                                                                  std::uint32_t, std::uint32_t,
                                                                                  std::uint32_t, std::intptr_t,
                                                                                  std::uint64_t);
    friend vbase::Result<ExternalMemoryObject, std::string> import_external_buffer(const struct VulkanDevice&, std::uint32_t,
                                                                                   std::intptr_t, std::uint64_t);
    friend vbase::Result<ExternalMemoryObject, std::string> import_d3d11_image(const struct VulkanDevice&, std::uint32_t,
                                                                               std::uint32_t, std::uint32_t, std::uint32_t,
                                                                               std::uint32_t, std::intptr_t);
    void* destroy_image_ = nullptr;
    void* destroy_buffer_ = nullptr;
    void* free_memory_ = nullptr;
    std::uint64_t device_ = 0;
    std::uint64_t image_ = 0;
    std::uint64_t buffer_ = 0;
    std::uint64_t memory_ = 0;
    std::uint32_t memory_type_ = 0;
    std::uint64_t row_pitch_ = 0;
};

// Vulkan image usage of an imported image: transfer source and destination and colour
// attachment; buffer usage of an imported buffer: transfer source and destination and
// storage.
inline constexpr std::uint32_t kExternalImageUsage = 0x13;
inline constexpr std::uint32_t kExternalBufferUsage = 0x23;

// A two-dimensional linear image of `vk_format`, one mip level and layer, on `size` bytes
// imported from `handle`; or a buffer of `size` bytes on them. `windows_type` is the handle's
// type on Windows (external_memory_handle_type gives this machine's). The memory type is the
// first device-local one the object allows. The handle is taken: the import consumes a file
// descriptor, and it is closed when the import fails. Every failed call fails the import,
// with what was made before it destroyed.
vbase::Result<ExternalMemoryObject, std::string> import_external_image(const VulkanDevice& device, std::uint32_t width,
                                                                       std::uint32_t height, std::uint32_t vk_format,
                                                                       std::uint32_t windows_type, std::intptr_t handle,
                                                                       std::uint64_t size);
vbase::Result<ExternalMemoryObject, std::string> import_external_buffer(const VulkanDevice& device,
                                                                        std::uint32_t windows_type, std::intptr_t handle,
                                                                        std::uint64_t size);

// A Direct3D 11 texture's memory, shared by `handle` (the texture handle type, this
// machine's form of it), as an optimal-tiling image of the texture's size, mip levels and
// array layers in `vk_format`, usage 0x13: the memory is imported first (its size and type
// come with the handle), then the image is made and bound to it. The handle is taken as
// above.
vbase::Result<ExternalMemoryObject, std::string> import_d3d11_image(const VulkanDevice& device, std::uint32_t width,
                                                                    std::uint32_t height, std::uint32_t mip_levels,
                                                                    std::uint32_t array_size, std::uint32_t vk_format,
                                                                    std::intptr_t handle);

}  // namespace vantorix_core::gpu::interop
