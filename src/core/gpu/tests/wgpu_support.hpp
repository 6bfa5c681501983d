#pragma once
// What the WebGPU tests share: whether the WebGPU library and a device are on this machine.
#include "vantorix_core/gpu/wgpu.hpp"

#include <gtest/gtest.h>

#if VANTORIX_HAS_WEBGPU
#include "vantorix_core/gpu/wgpu_api.hpp"
#endif

namespace gpu_test {

// Why WebGPU tests cannot run here, or empty when they can: the library must load and offer
// an adapter.
inline const std::string& wgpu_missing() {
    static const std::string reason = []() -> std::string {
#if VANTORIX_HAS_WEBGPU
        if (vantorix_core::gpu::wgpu::library_api() == nullptr) {
            return "WebGPU library absent (scripts/setup-deps installs it): " +
                   vantorix_core::gpu::wgpu::library_problem();
        }
        const vantorix_core::gpu::wgpu::detail::ScopedAdmitCpuAdapters admit;
        if (!vantorix_core::gpu::add_preferred_wgpu_adapter()) return "the WebGPU library finds no adapter here";
        vantorix_core::gpu::wgpu::detail::reset_adapters();
        return {};
#else
        return "built without the WebGPU header (scripts/setup-deps fetches it)";
#endif
    }();
    return reason;
}

#define GPU_TEST_REQUIRE_WGPU()                                                         \
    do {                                                                                \
        if (!::gpu_test::wgpu_missing().empty()) GTEST_SKIP() << ::gpu_test::wgpu_missing(); \
    } while (false)

#if VANTORIX_HAS_WEBGPU
// The machine's adapter is a CPU device (lavapipe), which only tests admit. The constructor
// is the user's own so that fixtures can hold a const one (clang asks for that).
struct AdmitCpuAdapters {
    AdmitCpuAdapters() {}
    vantorix_core::gpu::wgpu::detail::ScopedAdmitCpuAdapters admit;
};
#endif

}  // namespace gpu_test
