#pragma once
// GPU data of a render: the framework of the host's GPU, the device information record, and
// the frameworks carried by the smart-render and device set-up extras.
#include "fxhostkit/abi/records.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace fxhostkit::pf {

enum class GpuFramework : std::uint32_t { None = 0, OpenCl = 1, Metal = 2, Cuda = 3 };

// A value of 4 or more is rejected as an internal failure.
GpuFramework gpu_framework_from_raw(std::uint32_t raw);
std::string_view gpu_framework_name(GpuFramework framework);

// The framework of a smart render; a null input record is an internal failure.
GpuFramework what_gpu(const abi::SmartRenderExtra& extra);
std::uint32_t device_index(const abi::SmartRenderExtra& extra);
// The framework and device of a GPU device set-up.
GpuFramework what_gpu(const abi::GpuDeviceSetupExtra& extra);
std::uint32_t device_index(const abi::GpuDeviceSetupExtra& extra);

// "PF_GPUDeviceInfo { device_framework: 1, compatibleB: 1, platformPV: 0x..., ... }".
std::string debug_text(const abi::GpuDeviceInfo& info);

}  // namespace fxhostkit::pf
