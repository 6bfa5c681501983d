#pragma once
#include <string_view>

namespace vantorix_core::gpu::opencl::detail {

// The program body with its generation marks (opencl_program_text.cpp).
extern const std::string_view kProgramBody;

}  // namespace vantorix_core::gpu::opencl::detail
