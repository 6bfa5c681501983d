#pragma once
// Host frames in Vulkan memory: the external-memory handle types of this machine and the
// memory type that imported memory is allocated from.
#include <cstdint>
#include <span>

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

}  // namespace vantorix_core::gpu::interop
