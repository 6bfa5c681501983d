#pragma once
// Inside of the device selection, open to the tests: OpenCL on this system offers only a CPU
// device, which the selection never considers. Tests admit further device types here.
#include "vantorix_core/gpu/cl_api.hpp"

namespace vantorix_core::gpu::detail {

// Device types admitted besides GPUs and accelerators, in the listing and the GPU fallback.
class ScopedExtraDeviceTypes {
public:
    explicit ScopedExtraDeviceTypes(cl_device_type types);
    ~ScopedExtraDeviceTypes();
    ScopedExtraDeviceTypes(const ScopedExtraDeviceTypes&) = delete;
    ScopedExtraDeviceTypes& operator=(const ScopedExtraDeviceTypes&) = delete;

private:
    cl_device_type previous_;
};

}  // namespace vantorix_core::gpu::detail
