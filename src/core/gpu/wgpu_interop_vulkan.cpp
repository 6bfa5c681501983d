/*
 * Imports memory that another API shares through a handle into a caller's Vulkan device, and
 * returns it with a bound image or buffer as one owning ExternalMemoryObject. An import first
 * resolves its function pointers through the caller's vkGetInstanceProcAddr, since prototypes are
 * switched off and the Vulkan functions are called through pointers. The linear image and buffer
 * imports create the object, ask which memory types it allows, then import and bind; the Direct3D
 * path imports the memory first. Handles are stored in the result as soon as they exist, so an
 * early error return destroys them through its destructor. When the Vulkan header is not found at
 * build time, stubs that return an error take the place of all this.
 */
#include "vantorix_core/gpu/wgpu_interop_vulkan.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#if __has_include(<vulkan/vulkan.h>)
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantorix_core::gpu::interop {

// The header states these values as plain numbers because it does not include Vulkan; the build
// stops here if they ever differ from the real bits.
static_assert(kMemoryPropertyDeviceLocal == VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
// 0x1 (source) + 0x2 (destination) + 0x10 (colour attachment) = 0x13.
static_assert(kExternalImageUsage ==
              (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
// 0x1 (source) + 0x2 (destination) + 0x20 (storage) = 0x23.
static_assert(kExternalBufferUsage ==
              (VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));

namespace {

// Turns the 64-bit integer of the public interface into a Vulkan handle. Dispatchable handles such
// as VkDevice are pointers on every target, while VkImage, VkBuffer and VkDeviceMemory are
// pointers on 64-bit targets and plain 64-bit integers on 32-bit ones, so both branches are
// needed.
template <typename T>
T handle_of(std::uint64_t value) {
    if constexpr (std::is_pointer_v<T>) {
        // The step through uintptr_t matches the integer to the pointer's width before the cast.
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(value));
    } else {
        return static_cast<T>(value);
    }
}
// The inverse of handle_of; a null handle becomes 0, which ExternalMemoryObject reads as "nothing
// to destroy".
template <typename T>
std::uint64_t value_of(T handle) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    } else {
        return static_cast<std::uint64_t>(handle);
    }
}

// The result is printed as its number: VK_ERROR_OUT_OF_DEVICE_MEMORY, for instance, appears as -2.
std::string failed(std::string_view call, VkResult result) {
    return fmt::format("Call to {} failed: VkResult {}", call, static_cast<int>(result));
}

// The handle goes to the import when the allocation takes it; otherwise it is closed here.
void close_handle(std::intptr_t handle) {
#ifndef _WIN32
    // Descriptor 0 is valid, so only negative values are skipped. import_memory sets the handle to
    // -1 once the memory owns it, which turns a later call here into a no-op.
    if (handle >= 0) ::close(static_cast<int>(handle));
#else
    (void)handle;
#endif
}

}  // namespace

// The device's functions that an import calls.
struct ExternalMemoryImport {
    // Both handles are borrowed from the caller's VulkanDevice and are not destroyed here.
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetPhysicalDeviceMemoryProperties memory_properties = nullptr;
    PFN_vkCreateImage create_image = nullptr;
    PFN_vkDestroyImage destroy_image = nullptr;
    PFN_vkCreateBuffer create_buffer = nullptr;
    PFN_vkDestroyBuffer destroy_buffer = nullptr;
    PFN_vkGetImageMemoryRequirements image_requirements = nullptr;
    PFN_vkGetBufferMemoryRequirements buffer_requirements = nullptr;
    PFN_vkGetImageSubresourceLayout subresource_layout = nullptr;
    PFN_vkAllocateMemory allocate = nullptr;
    PFN_vkFreeMemory free_memory = nullptr;
    PFN_vkBindImageMemory bind_image = nullptr;
    PFN_vkBindBufferMemory bind_buffer = nullptr;

    // Fills the table in two stages: the loader gives the instance-level functions, and
    // vkGetDeviceProcAddr gives the rest. Pointers obtained that way are valid for this device
    // only, so the table must not be used with another one. The caller's handle is not touched
    // here; resolve_taking deals with it.
    static vbase::Result<ExternalMemoryImport, std::string> resolve(const VulkanDevice& d) {
        ExternalMemoryImport out;
        const auto instance_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(d.get_instance_proc_addr);
        // Checked before the first call, since the loader pointer itself may be null.
        if (instance_proc == nullptr || d.device == 0 || d.physical_device == 0) {
            return vbase::err(std::string("No Vulkan device to import into"));
        }
        const auto instance = handle_of<VkInstance>(d.instance);
        out.physical = handle_of<VkPhysicalDevice>(d.physical_device);
        out.device = handle_of<VkDevice>(d.device);
        out.memory_properties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
            instance_proc(instance, "vkGetPhysicalDeviceMemoryProperties"));
        const auto device_proc = reinterpret_cast<PFN_vkGetDeviceProcAddr>(instance_proc(instance, "vkGetDeviceProcAddr"));
        if (out.memory_properties == nullptr || device_proc == nullptr) {
            return vbase::err(std::string("The Vulkan loader lacks vkGetDeviceProcAddr"));
        }
        bool complete = true;
        // The slot's own type selects the cast, so a slot and its name have to be paired correctly
        // by hand: the compiler cannot notice a wrong name. A missing function clears `complete`
        // for good, and the test after the list turns that into one error.
        const auto get = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(device_proc(out.device, name));
            complete = complete && slot != nullptr;
        };
        get(out.create_image, "vkCreateImage");
        get(out.destroy_image, "vkDestroyImage");
        get(out.create_buffer, "vkCreateBuffer");
        get(out.destroy_buffer, "vkDestroyBuffer");
        get(out.image_requirements, "vkGetImageMemoryRequirements");
        get(out.buffer_requirements, "vkGetBufferMemoryRequirements");
        get(out.subresource_layout, "vkGetImageSubresourceLayout");
        get(out.allocate, "vkAllocateMemory");
        get(out.free_memory, "vkFreeMemory");
        get(out.bind_image, "vkBindImageMemory");
        get(out.bind_buffer, "vkBindBufferMemory");
        if (!complete) return vbase::err(std::string("The Vulkan device lacks a function of the import"));
        return out;
    }

    // Collects the property flags in index order, because choose_memory_type returns a position in
    // this list and Vulkan takes that position as the memory type index. With type_bits 0xA (types
    // 1 and 3) and flags {1, 0, 1, 1}, type 0 is not allowed, type 1 is not device-local, type 2
    // is not allowed, and the result is 3.
    std::uint32_t memory_type(std::uint32_t type_bits) const {
        VkPhysicalDeviceMemoryProperties properties{};
        memory_properties(physical, &properties);
        std::vector<std::uint32_t> flags;
        for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) flags.push_back(properties.memoryTypes[i].propertyFlags);
        return choose_memory_type(type_bits, flags);
    }

    // The functions, or the failure with the handle closed: an import takes its handle.
    static vbase::Result<ExternalMemoryImport, std::string> resolve_taking(const VulkanDevice& d, std::intptr_t handle) {
        // No later step of the import runs when this fails, so the handle has to be closed here or
        // it would leak.
        auto out = resolve(d);
        if (!out) close_handle(handle);
        return out;
    }

    // The memory of `object`, of the first device-local type `type_bits` allows, imported
    // from the handle, which is the implementation's or closed afterwards.
    vbase::Result<VkDeviceMemory, std::string> attach_memory(ExternalMemoryObject& object, std::uint32_t type_bits,
                                                             std::uint32_t handle_type, std::intptr_t handle,
                                                             std::uint64_t size) const;

    // An object with the means to clean up but nothing to clean: the image, buffer and memory are
    // still 0, so dropping it calls no Vulkan function. The function pointers are copied in
    // because the object outlives the ExternalMemoryImport, which is local to each import.
    ExternalMemoryObject empty_object() const {
        ExternalMemoryObject out;
        out.destroy_image_ = reinterpret_cast<void*>(destroy_image);
        out.destroy_buffer_ = reinterpret_cast<void*>(destroy_buffer);
        out.free_memory_ = reinterpret_cast<void*>(free_memory);
        out.device_ = value_of(device);
        return out;
    }

    // Allocates `size` bytes of memory type `type` from the handle; the handle is the
    // implementation's from a success on.
    vbase::Result<VkDeviceMemory, std::string> import_memory(std::uint32_t type, std::uint32_t handle_type,
                                                             std::intptr_t& handle, std::uint64_t size) const {
#ifdef _WIN32
        VkImportMemoryWin32HandleInfoKHR import{};
        import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_WIN32_HANDLE_INFO_KHR;
        import.handleType = static_cast<VkExternalMemoryHandleTypeFlagBits>(handle_type);
        import.handle = reinterpret_cast<HANDLE>(handle);
#else
        // This structure is chained into the allocation by address, so it must stay alive until
        // the allocate call below.
        VkImportMemoryFdInfoKHR import{};
        import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
        import.handleType = static_cast<VkExternalMemoryHandleTypeFlagBits>(handle_type);
        import.fd = static_cast<int>(handle);
#endif
        VkMemoryAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        info.pNext = &import;
        // The size goes through as the caller gave it; nothing here compares it with the
        // requirements of the image or buffer.
        info.allocationSize = size;
        info.memoryTypeIndex = type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        const VkResult result = allocate(device, &info, nullptr, &memory);
        // `handle` keeps its value on this path, which tells the caller that it still has to close
        // it.
        if (result != VK_SUCCESS) return vbase::err(failed("vkAllocateMemory", result));
#ifndef _WIN32
        handle = -1;  // the memory owns the descriptor now
#endif
        return memory;
    }
};

// `handle` is this function's own copy, and import_memory changes it by reference. With descriptor
// 7, a success leaves -1 and close_handle does nothing; a failure leaves 7 and it is closed.
// Either way the descriptor is dealt with on return, so callers must not close it again, even if a
// later bind fails.
vbase::Result<VkDeviceMemory, std::string> ExternalMemoryImport::attach_memory(ExternalMemoryObject& object,
                                                                              std::uint32_t type_bits,
                                                                              std::uint32_t handle_type, std::intptr_t handle,
                                                                              std::uint64_t size) const {
    object.memory_type_ = memory_type(type_bits);
    auto memory = import_memory(object.memory_type_, handle_type, handle, size);
    close_handle(handle);
    // On a failure `memory_` stays 0, so the object's destructor destroys only the image or
    // buffer.
    if (memory) object.memory_ = value_of(memory.value());
    return memory;
}

namespace {

// A two-dimensional image of one sample on external memory, usage 0x13, left undefined.
VkImageCreateInfo image_info(const VkExternalMemoryImageCreateInfo& external, std::uint32_t width, std::uint32_t height,
                             std::uint32_t mip_levels, std::uint32_t layers, std::uint32_t vk_format, VkImageTiling tiling) {
    // The returned structure points at `external`, which therefore has to outlive it. Both callers
    // keep it in a local variable until vkCreateImage has returned; passing a temporary would
    // leave pNext dangling.
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.pNext = &external;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = static_cast<VkFormat>(vk_format);
    // A two-dimensional image is one deep; a texture's array size is its layer count.
    info.extent = {width, height, 1};
    info.mipLevels = mip_levels;
    info.arrayLayers = layers;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = tiling;
    info.usage = kExternalImageUsage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Vulkan requires this initial layout for an image created with external handle types.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

VkExternalMemoryImageCreateInfo external_image(std::uint32_t handle_type) {
    VkExternalMemoryImageCreateInfo external{};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
    // Has to name the same type that the memory is imported with; each import passes one
    // `handle_type` to both places.
    external.handleTypes = handle_type;
    return external;
}

}  // namespace

// The members' initializers have already set the handles to 0, so the reset inside the assignment
// finds nothing to destroy.
ExternalMemoryObject::ExternalMemoryObject(ExternalMemoryObject&& other) noexcept { *this = std::move(other); }

ExternalMemoryObject& ExternalMemoryObject::operator=(ExternalMemoryObject&& other) noexcept {
    if (this != &other) {
        // Must come before the copies: what this object holds has to be destroyed with its own
        // device and functions, not with those of `other`.
        reset();
        destroy_image_ = other.destroy_image_;
        destroy_buffer_ = other.destroy_buffer_;
        free_memory_ = other.free_memory_;
        device_ = other.device_;
        // Taking the three handles out of `other` leaves exactly one owner; otherwise both
        // destructors would destroy the same image, buffer and memory. The device and function
        // pointers may stay behind, since reset does not call them while the handles are 0.
        image_ = std::exchange(other.image_, 0);
        buffer_ = std::exchange(other.buffer_, 0);
        memory_ = std::exchange(other.memory_, 0);
        memory_type_ = other.memory_type_;
        row_pitch_ = other.row_pitch_;
    }
    return *this;
}

// Each handle is zeroed as it is passed on, so a second call, or the destructor after an explicit
// reset, does nothing. There is no wait for the GPU: the caller must make sure that submitted work
// using the image or buffer has finished, and that the device still exists.
void ExternalMemoryObject::reset() {
    const auto device = handle_of<VkDevice>(device_);
    if (image_ != 0) reinterpret_cast<PFN_vkDestroyImage>(destroy_image_)(device, handle_of<VkImage>(std::exchange(image_, 0)), nullptr);
    if (buffer_ != 0) {
        reinterpret_cast<PFN_vkDestroyBuffer>(destroy_buffer_)(device, handle_of<VkBuffer>(std::exchange(buffer_, 0)), nullptr);
    }
    // Last, so that no image or buffer is left bound to freed memory.
    if (memory_ != 0) {
        reinterpret_cast<PFN_vkFreeMemory>(free_memory_)(device, handle_of<VkDeviceMemory>(std::exchange(memory_, 0)), nullptr);
    }
}

// The image is made before the memory because only the created image can tell which memory types
// it accepts. Linear tiling is what makes the row pitch query at the end possible.
vbase::Result<ExternalMemoryObject, std::string> import_external_image(const VulkanDevice& device, std::uint32_t width,
                                                                       std::uint32_t height, std::uint32_t vk_format,
                                                                       std::uint32_t windows_type, std::intptr_t handle,
                                                                       std::uint64_t size) {
    VTRY(const ExternalMemoryImport vk, ExternalMemoryImport::resolve_taking(device, handle));
    const std::uint32_t handle_type = external_memory_handle_type(windows_type);
    ExternalMemoryObject out = vk.empty_object();
    const VkExternalMemoryImageCreateInfo external = external_image(handle_type);
    const VkImageCreateInfo info = image_info(external, width, height, 1, 1, vk_format, VK_IMAGE_TILING_LINEAR);
    VkImage image = VK_NULL_HANDLE;
    if (const VkResult r = vk.create_image(vk.device, &info, nullptr, &image); r != VK_SUCCESS) {
        // Until attach_memory is called the handle still belongs to this function, so this exit
        // closes it.
        close_handle(handle);
        return vbase::err(failed("vkCreateImage", r));
    }
    // Recorded before the next step that can fail, so that each return below destroys the image
    // through `out`.
    out.image_ = value_of(image);
    VkMemoryRequirements requirements{};
    vk.image_requirements(vk.device, image, &requirements);
    VTRY(const VkDeviceMemory memory, vk.attach_memory(out, requirements.memoryTypeBits, handle_type, handle, size));
    // The handle needs no care on this failure: attach_memory has dealt with it, and `out`
    // releases the image and then the memory.
    if (const VkResult r = vk.bind_image(vk.device, image, memory, 0); r != VK_SUCCESS) {
        return vbase::err(failed("vkBindImageMemory", r));
    }
    // Mip level 0 of layer 0, the only subresource, as the image was made with one of each.
    VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    vk.subresource_layout(vk.device, image, &subresource, &layout);
    // The driver may pad rows, so this must be used instead of width times pixel size: 100 pixels
    // of 4 bytes fill 400 bytes, but the pitch could be 512.
    out.row_pitch_ = layout.rowPitch;
    return out;
}

// Takes the same steps as import_external_image, with the same handover of the handle at
// attach_memory. A buffer has no rows, so the row pitch keeps its 0.
vbase::Result<ExternalMemoryObject, std::string> import_external_buffer(const VulkanDevice& device,
                                                                        std::uint32_t windows_type, std::intptr_t handle,
                                                                        std::uint64_t size) {
    VTRY(const ExternalMemoryImport vk, ExternalMemoryImport::resolve_taking(device, handle));
    const std::uint32_t handle_type = external_memory_handle_type(windows_type);
    ExternalMemoryObject out = vk.empty_object();
    VkExternalMemoryBufferCreateInfo external{};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
    external.handleTypes = handle_type;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.pNext = &external;
    // The same `size` is used for the buffer and for the memory allocated under it.
    info.size = size;
    info.usage = kExternalBufferUsage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (const VkResult r = vk.create_buffer(vk.device, &info, nullptr, &buffer); r != VK_SUCCESS) {
        close_handle(handle);
        // `out` is still empty here, so dropping it destroys nothing.
        return vbase::err(failed("vkCreateBuffer", r));
    }
    out.buffer_ = value_of(buffer);
    VkMemoryRequirements requirements{};
    vk.buffer_requirements(vk.device, buffer, &requirements);
    VTRY(const VkDeviceMemory memory, vk.attach_memory(out, requirements.memoryTypeBits, handle_type, handle, size));
    if (const VkResult r = vk.bind_buffer(vk.device, buffer, memory, 0); r != VK_SUCCESS) {
        return vbase::err(failed("vkBindBufferMemory", r));
    }
    return out;
}

// Does not go through attach_memory, so `memory_type_` keeps its 0 in the result. So does the row
// pitch: optimal tiling has no linear row layout to ask for.
vbase::Result<ExternalMemoryObject, std::string> import_d3d11_image(const VulkanDevice& device, std::uint32_t width,
                                                                    std::uint32_t height, std::uint32_t mip_levels,
                                                                    std::uint32_t array_size, std::uint32_t vk_format,
                                                                    std::intptr_t handle) {
    VTRY(const ExternalMemoryImport vk, ExternalMemoryImport::resolve_taking(device, handle));
    const std::uint32_t handle_type = external_memory_handle_type(kHandleD3D11Texture);
    ExternalMemoryObject out = vk.empty_object();
    auto memory = vk.import_memory(0, handle_type, handle, 0);
    // Closes the descriptor only if the import failed, as a success has set it to -1. From here on
    // no exit has to think about the handle.
    close_handle(handle);
    if (!memory) return vbase::err(memory.error());
    // Stored before the image is created, so that a failure there frees the memory.
    out.memory_ = value_of(memory.value());

    const VkExternalMemoryImageCreateInfo external = external_image(handle_type);
    const VkImageCreateInfo info =
        image_info(external, width, height, mip_levels, array_size, vk_format, VK_IMAGE_TILING_OPTIMAL);
    VkImage image = VK_NULL_HANDLE;
    if (const VkResult r = vk.create_image(vk.device, &info, nullptr, &image); r != VK_SUCCESS) {
        return vbase::err(failed("vkCreateImage", r));
    }
    out.image_ = value_of(image);
    // Both handles are already in `out`, so a failed bind destroys the image first and then frees
    // the memory.
    if (const VkResult r = vk.bind_image(vk.device, image, memory.value(), 0); r != VK_SUCCESS) {
        return vbase::err(failed("vkBindImageMemory", r));
    }
    return out;
}

}  // namespace vantorix_core::gpu::interop

#else

namespace vantorix_core::gpu::interop {

// In this build the three imports return errors only, so no object ever holds a handle, and moving
// or resetting one has nothing to do.
ExternalMemoryObject::ExternalMemoryObject(ExternalMemoryObject&&) noexcept {}
ExternalMemoryObject& ExternalMemoryObject::operator=(ExternalMemoryObject&&) noexcept { return *this; }
void ExternalMemoryObject::reset() {}

// The signatures match those of the full build, so callers compile and link unchanged and learn
// from the returned error that importing is unavailable.
vbase::Result<ExternalMemoryObject, std::string> import_external_image(const VulkanDevice&, std::uint32_t, std::uint32_t,
                                                                       std::uint32_t, std::uint32_t, std::intptr_t,
                                                                       std::uint64_t) {
    return vbase::err(std::string("Built without the Vulkan header"));
}
vbase::Result<ExternalMemoryObject, std::string> import_external_buffer(const VulkanDevice&, std::uint32_t, std::intptr_t,
                                                                        std::uint64_t) {
    return vbase::err(std::string("Built without the Vulkan header"));
}
vbase::Result<ExternalMemoryObject, std::string> import_d3d11_image(const VulkanDevice&, std::uint32_t, std::uint32_t,
                                                                    std::uint32_t, std::uint32_t, std::uint32_t,
                                                                    std::intptr_t) {
    return vbase::err(std::string("Built without the Vulkan header"));
}

}  // namespace vantorix_core::gpu::interop

#endif
