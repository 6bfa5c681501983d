#include "fxhostkit/pf/gpu.hpp"

#include "vbase/failure.hpp"

#include <fmt/format.h>

namespace fxhostkit::pf {

GpuFramework gpu_framework_from_raw(std::uint32_t raw) {
    VCHECK(raw < 4, "Unknown enum value GpuFramework: {}", raw);
    return static_cast<GpuFramework>(raw);
}

std::string_view gpu_framework_name(GpuFramework framework) {
    switch (framework) {
        case GpuFramework::None: return "None";
        case GpuFramework::OpenCl: return "OpenCl";
        case GpuFramework::Metal: return "Metal";
        case GpuFramework::Cuda: return "Cuda";
    }
    vbase::fail(fmt::format("Unknown enum value GpuFramework: {}", static_cast<std::uint32_t>(framework)));
}

GpuFramework what_gpu(const abi::SmartRenderExtra& extra) {
    VCHECK(extra.input != nullptr, "assertion failed: !self.as_ref().input.is_null()");
    return gpu_framework_from_raw(extra.input->what_gpu);
}

std::uint32_t device_index(const abi::SmartRenderExtra& extra) {
    VCHECK(extra.input != nullptr, "assertion failed: !self.as_ref().input.is_null()");
    return extra.input->device_index;
}

GpuFramework what_gpu(const abi::GpuDeviceSetupExtra& extra) {
    VCHECK(extra.input != nullptr, "assertion failed: !self.as_ref().input.is_null()");
    return gpu_framework_from_raw(extra.input->what_gpu);
}

std::uint32_t device_index(const abi::GpuDeviceSetupExtra& extra) {
    VCHECK(extra.input != nullptr, "assertion failed: !self.as_ref().input.is_null()");
    return extra.input->device_index;
}

std::string debug_text(const abi::GpuDeviceInfo& info) {
    return fmt::format(
        "PF_GPUDeviceInfo {{ device_framework: {}, compatibleB: {}, platformPV: {}, devicePV: {}, contextPV: {}, "
        "command_queuePV: {}, offscreen_opengl_contextPV: {}, offscreen_opengl_devicePV: {} }}",
        info.device_framework, info.compatibleB, fmt::ptr(info.platformPV), fmt::ptr(info.devicePV),
        fmt::ptr(info.contextPV), fmt::ptr(info.command_queuePV), fmt::ptr(info.offscreen_opengl_contextPV),
        fmt::ptr(info.offscreen_opengl_devicePV));
}

}  // namespace fxhostkit::pf
