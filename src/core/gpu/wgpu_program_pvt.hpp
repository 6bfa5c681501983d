#pragma once
#include <string_view>

namespace vantorix_core::gpu::wgpu::detail {

// The program body with its generation marks (wgpu_program_text.cpp).
extern const std::string_view kProgramBody;

}  // namespace vantorix_core::gpu::wgpu::detail
