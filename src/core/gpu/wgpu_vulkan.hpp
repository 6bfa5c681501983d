#pragma once
// The Vulkan physical devices of the machine as a Vulkan instance of our own sees them: the
// WebGPU library does not hand out the Vulkan device behind an adapter, so an adapter is
// matched to its Vulkan device by the vendor and device ids of its information.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorix_core::gpu::wgpu {

struct VulkanDeviceId {
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::array<std::uint8_t, 16> uuid{};
};

// Every physical device's ids and device UUID; empty when the machine has no Vulkan loader or
// no device. Opens the system's Vulkan loader on first use.
std::vector<VulkanDeviceId> vulkan_devices();

}  // namespace vantorix_core::gpu::wgpu
