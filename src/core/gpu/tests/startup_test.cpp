#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/opencl_program.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"

namespace st = vantorix_core::stabilization;
namespace opencl = vantorix_core::gpu::opencl;

TEST(Smoke, OneVariantBuilds) {
    GPU_TEST_REQUIRE_DEVICE();
    st::KernelParams k;
    k.bytes_per_pixel = 4;
    k.interpolation = 2;
    k.flags = 0;
    const std::string text = opencl::program_text(k, st::PixelFormat<st::RGBA8>::kOpenCl, 0, 11, 16);
    const auto result = gpu_test::build(text);
    EXPECT_EQ(result.status, CL_SUCCESS) << result.log;
    EXPECT_EQ(result.log, "");
}
