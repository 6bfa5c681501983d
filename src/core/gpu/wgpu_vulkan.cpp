/*
 * Lists the machine's Vulkan physical devices through a short-lived instance, with no link-time
 * need for the loader: the library is opened at run time and its functions are looked up by name.
 * A failure before the device loop gives an empty list, so a caller cannot tell a missing loader
 * from a missing device. Built without the Vulkan header, a stub that returns an empty list takes
 * its place.
 */
#include "vantorix_core/gpu/wgpu_vulkan.hpp"

#if __has_include(<vulkan/vulkan.h>)
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>

namespace vantorix_core::gpu::wgpu {

std::vector<VulkanDeviceId> vulkan_devices() {
    // The loader stays open for the life of the process.
    static void* loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (loader == nullptr) return {};
    const auto get_instance_proc =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
    if (get_instance_proc == nullptr) return {};
    // The null instance is allowed because vkCreateInstance is a global command; the functions
    // looked up further down need the instance to exist first.
    const auto create_instance = reinterpret_cast<PFN_vkCreateInstance>(get_instance_proc(nullptr, "vkCreateInstance"));
    if (create_instance == nullptr) return {};

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (create_instance(&info, nullptr, &instance) != VK_SUCCESS) return {};
    const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_instance_proc(instance, "vkDestroyInstance"));
    const auto enumerate =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get_instance_proc(instance, "vkEnumeratePhysicalDevices"));
    // Core since Vulkan 1.1, the version requested above, so no extension has to be enabled.
    const auto properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
        get_instance_proc(instance, "vkGetPhysicalDeviceProperties2"));
    std::vector<VulkanDeviceId> out;
    std::uint32_t count = 0;
    if (enumerate != nullptr && properties2 != nullptr && enumerate(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        std::vector<VkPhysicalDevice> devices(count);
        if (enumerate(instance, &count, devices.data()) == VK_SUCCESS) {
            // The second call sets count to the number of handles it wrote, which can be lower
            // than the first answer; this cuts off the null handles left over.
            devices.resize(count);
            for (VkPhysicalDevice device : devices) {
                VkPhysicalDeviceIDProperties ids{};
                ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
                VkPhysicalDeviceProperties2 props{};
                props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
                // Chained so that the single call below fills the UUID structure as well.
                props.pNext = &ids;
                properties2(device, &props);
                VulkanDeviceId id;
                id.vendor_id = props.properties.vendorID;
                id.device_id = props.properties.deviceID;
                for (std::size_t i = 0; i < 16; ++i) id.uuid[i] = ids.deviceUUID[i];
                out.push_back(id);
            }
        }
    }
    if (destroy != nullptr) destroy(instance, nullptr);
    return out;
}

static_assert(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES == 1000071004);
static_assert(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2 == 1000059001);

}  // namespace vantorix_core::gpu::wgpu

#else

namespace vantorix_core::gpu::wgpu {
std::vector<VulkanDeviceId> vulkan_devices() { return {}; }
}  // namespace vantorix_core::gpu::wgpu

#endif
