// The memory type that imported memory comes from, on made-up devices and on this machine's
// Vulkan device as the `vulkaninfo` tool reports it.
#include "vantorix_core/gpu/wgpu_interop_vulkan.hpp"
#include "vbase_test/command.hpp"
#include "vulkan_probe.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace interop = vantorix_core::gpu::interop;

static_assert(interop::kMemoryPropertyDeviceLocal == VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
static_assert(interop::kHandleOpaqueFd == VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT);
static_assert(interop::kHandleOpaqueWin32 == VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_BIT);
static_assert(interop::kHandleD3D11Texture == VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT);
#ifndef _WIN32
static_assert(interop::external_memory_handle_type(interop::kHandleOpaqueWin32) == interop::kHandleOpaqueFd);
static_assert(interop::external_memory_handle_type(interop::kHandleD3D11Texture) == interop::kHandleOpaqueFd);
#endif

TEST(VulkanMemoryType, FirstAllowedDeviceLocalTypeOrZero) {
    struct Case {
        std::uint32_t bits;
        std::vector<std::uint32_t> flags;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0b111, {0x6, 0x1, 0x7}, 1},  // type 0 is host memory
        {0b101, {0x6, 0x1, 0x7}, 2},  // type 1 not allowed
        {0b010, {0x1, 0x6}, 0},       // the one allowed type is not device-local
        {0b000, {0x1}, 0},
        {0xFFFFFFFF, {}, 0},
        {0b1000, {0x1, 0x1, 0x1}, 0},  // the bit is beyond the device's types
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interop::choose_memory_type(c.bits, c.flags), c.expected) << c.bits;
    }
}

// The memory types' property flags from the tool's text, first device only.
std::vector<std::uint32_t> vulkaninfo_memory_flags(const std::string& text) {
    std::vector<std::uint32_t> flags;
    std::istringstream in(text);
    std::string line;
    const std::regex type_line(R"(^\s*memoryTypes\[(\d+)\]:)");
    const std::regex flags_line(R"(^\s*propertyFlags\s*=\s*0x([0-9a-fA-F]+))");
    bool in_type = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, type_line)) {
            if (std::stoul(m[1]) == 0 && !flags.empty()) break;  // the next device
            in_type = true;
        } else if (in_type && std::regex_search(line, m, flags_line)) {
            flags.push_back(static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)));
            in_type = false;
        }
    }
    return flags;
}

TEST(VulkanMemoryType, MachineDeviceAgreesWithVulkaninfo) {
    const gpu_test::VulkanProbe& vk = gpu_test::vulkan_probe();
    if (vk.devices.empty()) GTEST_SKIP() << "no Vulkan device";
    VkPhysicalDeviceMemoryProperties properties{};
    vk.proc<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(vk.devices.front(), &properties);
    std::vector<std::uint32_t> flags;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) flags.push_back(properties.memoryTypes[i].propertyFlags);

    const auto tool = vbase_test::run_capture("vulkaninfo");
    if (!tool) GTEST_SKIP() << "vulkaninfo not usable here";
    const std::vector<std::uint32_t> reported = vulkaninfo_memory_flags(*tool);
    ASSERT_EQ(reported, flags);
    // The tool's first device-local type, counted by hand.
    std::uint32_t first_local = 0;
    for (std::uint32_t i = 0; i < reported.size(); ++i) {
        if (reported[i] & 0x1) {
            first_local = i;
            break;
        }
    }
    EXPECT_EQ(interop::choose_memory_type(0xFFFFFFFF, flags), first_local);
}

}  // namespace
