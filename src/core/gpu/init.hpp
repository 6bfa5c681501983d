#pragma once
// GPU start-up as the host plug-in asks for it: bringing up the back ends and naming the
// WebGPU adapters. This build carries no GPU back end, so both report nothing.
#include <string>
#include <vector>

namespace vantorix_core::gpu {

void initialize_gpu_backends();
std::vector<std::string> wgpu_adapter_names();

}  // namespace vantorix_core::gpu
