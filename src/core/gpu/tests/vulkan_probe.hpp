#pragma once
// The machine's Vulkan devices through the system's loader, for tests that ask a real device:
// one instance for the test process, kept until it ends.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <vector>

namespace gpu_test {

struct VulkanProbe {
    PFN_vkGetInstanceProcAddr get_proc = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    std::vector<VkPhysicalDevice> devices;  // empty without a loader or a device

    template <typename Fn>
    Fn proc(const char* name) const {
        return reinterpret_cast<Fn>(get_proc(instance, name));
    }
};

inline const VulkanProbe& vulkan_probe() {
    static const VulkanProbe probe = [] {
        VulkanProbe p;
        void* loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (loader == nullptr) return p;
        p.get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        if (p.get_proc == nullptr) return p;
        const auto create = reinterpret_cast<PFN_vkCreateInstance>(p.get_proc(nullptr, "vkCreateInstance"));
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        if (create == nullptr || create(&info, nullptr, &p.instance) != VK_SUCCESS) return p;
        const auto enumerate = p.proc<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
        std::uint32_t count = 0;
        if (enumerate(p.instance, &count, nullptr) != VK_SUCCESS || count == 0) return p;
        p.devices.resize(count);
        if (enumerate(p.instance, &count, p.devices.data()) != VK_SUCCESS) count = 0;
        p.devices.resize(count);
        return p;
    }();
    return probe;
}

}  // namespace gpu_test
