// The OpenCL loader is opened at run time, from the system's library folders: a machine
// without one has no OpenCL device, and frames render through WebGPU or on the CPU.
#include "render_support.hpp"
#include "vantorix_core/gpu/cl_api.hpp"
#include "vbase/log.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
namespace opencl = vantorix_core::gpu::opencl;

constexpr std::string_view kSystemFolders[] = {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib64/",
                                               "/lib64/", "/usr/lib/", "/lib/"};

TEST(OpenClLoader, OpensFromTheSystemFolders) {
    const bool installed = std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libOpenCL.so.1");
    if (!installed) GTEST_SKIP() << "no OpenCL loader on this machine";
    const opencl::LoaderTable system = opencl::detail::open_loader(kSystemFolders, "libOpenCL.so.1");
    ASSERT_TRUE(system.available) << system.problem;
    cl_uint count = 0;
    EXPECT_EQ(system.table.get_platform_ids(0, nullptr, &count), CL_SUCCESS);
    EXPECT_GE(count, 1u);
}

TEST(OpenClLoader, AbsentLoaderMeansNoOpenClDeviceAndFramesRenderOnTheCpu) {
    const opencl::LoaderTable absent = opencl::detail::open_loader(kSystemFolders, "libOpenCL-absent.so.1");
    ASSERT_FALSE(absent.available);
    EXPECT_NE(absent.problem.find("libOpenCL-absent.so.1"), std::string::npos) << absent.problem;
    const opencl::ScopedClApi scoped(absent.table);
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    const AdmitCpuDevices admit;  // even the CPU device would be taken, were there a loader
    vbase::log::ScopedCapture capture;
    EXPECT_FALSE(gpu::initialize_gpu_backends());
    EXPECT_EQ(capture.find("OpenCL error init: NoUsableDevice").size(), 1u);

    auto manager = make_manager({});
    Frames<st::RGBA8> f(61, 45);
    const auto run = manager->process_pixels<st::RGBA8>(400'000, f.buffers);
    ASSERT_TRUE(run) << run.error().debug_text();
    EXPECT_EQ(run->backend, "CPU");
    EXPECT_NE(f.out, std::vector<std::uint8_t>(f.out.size(), 0x5A));
    st::cached_opencl().clear();
}

}  // namespace
