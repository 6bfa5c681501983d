#pragma once
// Host frames in Direct3D 11 textures: what their DXGI formats are on the WebGPU device.
#include "vantorix_core/gpu/wgpu_interop.hpp"
#include "vbase/result.hpp"

#include <cstdint>
#include <string>

namespace vantorix_core::gpu::interop {

// The WebGPU format of a DXGI_FORMAT number; any other number fails with
// "Unsupported texture format: DXGI_FORMAT(<n>)".
vbase::Result<WebGpuFormat, std::string> dxgi_format_to_wgpu(std::uint32_t dxgi_format);

}  // namespace vantorix_core::gpu::interop
