/*
 * Provides both start-up calls as no-ops, for builds without GPU support.
 */
#include "vantorix_core/gpu/init.hpp"

namespace vantorix_core::gpu {

void initialize_gpu_backends() {}

std::vector<std::string> wgpu_adapter_names() { return {}; }

}  // namespace vantorix_core::gpu
