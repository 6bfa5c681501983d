// Shared CUDA memory against a fake driver: a CudaLibrary whose entry points record their
// calls, hand out addresses and handles, and fail where a test asks them to.
#include "vantorix_core/gpu/wgpu_interop_cuda_memory.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

namespace cuda = vantorix_core::gpu::cuda;
using cuda::CuDevicePtr;
using cuda::CuMemHandle;
using cuda::CuResult;

constexpr CuResult kOutOfMemory = 2;
constexpr CuDevicePtr kAddress = 0x7f0000200000;
constexpr CuMemHandle kAllocation = 41;

// The driver's state for one test; the entry points are plain functions, so it is global.
struct FakeDriver {
    std::vector<std::string> calls;
    std::map<std::string, CuResult> failures;  // entry point -> result it answers
    std::size_t granularity = 2097152;
    std::vector<std::size_t> sizes;  // the sizes reserved, created, mapped, in call order
    int exported_fd = -1;
    cuda::Memcpy2D last_copy;

    CuResult answer(const std::string& name) {
        calls.push_back(name);
        const auto it = failures.find(name);
        return it == failures.end() ? 0 : it->second;
    }
};
FakeDriver* g_driver = nullptr;

cuda::CudaLibrary fake_library() {
    cuda::CudaLibrary l;
    l.get_device = [](int* d) { *d = 1; return g_driver->answer("cudaGetDevice"); };
    l.device_uuid = [](void* uuid, int) {
        std::memset(uuid, 0xAB, 16);
        return g_driver->answer("cuDeviceGetUuid_v2");
    };
    l.allocation_granularity = [](std::size_t* g, const void* p, int option) {
        const auto* prop = static_cast<const cuda::MemAllocationProp*>(p);
        EXPECT_EQ(option, 0);
        EXPECT_EQ(prop->type, 1);
        EXPECT_EQ(prop->requested_handle_types, cuda::kShareableHandleType);
        EXPECT_EQ(prop->location.type, 1);
        EXPECT_EQ(prop->location.id, 1);
        const CuResult r = g_driver->answer("cuMemGetAllocationGranularity");
        if (r == 0) *g = g_driver->granularity;
        return r;
    };
    l.reserve_address_range = [](CuDevicePtr* p, std::size_t size, std::size_t alignment, CuDevicePtr, std::uint64_t) {
        EXPECT_EQ(alignment, g_driver->granularity);
        g_driver->sizes.push_back(size);
        const CuResult r = g_driver->answer("cuMemAddressReserve");
        if (r == 0) *p = kAddress;
        return r;
    };
    l.create = [](CuMemHandle* h, std::size_t size, const void*, std::uint64_t) {
        g_driver->sizes.push_back(size);
        const CuResult r = g_driver->answer("cuMemCreate");
        if (r == 0) *h = kAllocation;
        return r;
    };
    l.export_to_shareable_handle = [](void* out, CuMemHandle h, int type, std::uint64_t) {
        EXPECT_EQ(h, kAllocation);
        EXPECT_EQ(type, cuda::kShareableHandleType);
        const CuResult r = g_driver->answer("cuMemExportToShareableHandle");
        if (r == 0) {
            g_driver->exported_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            *static_cast<int*>(out) = g_driver->exported_fd;
        }
        return r;
    };
    l.map = [](CuDevicePtr p, std::size_t size, std::size_t offset, CuMemHandle h, std::uint64_t) {
        EXPECT_EQ(p, kAddress);
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(h, kAllocation);
        g_driver->sizes.push_back(size);
        return g_driver->answer("cuMemMap");
    };
    l.release = [](CuMemHandle h) {
        EXPECT_EQ(h, kAllocation);
        return g_driver->answer("cuMemRelease");
    };
    l.set_access = [](CuDevicePtr p, std::size_t, const void* d, std::size_t count) {
        const auto* access = static_cast<const cuda::MemAccessDesc*>(d);
        EXPECT_EQ(p, kAddress);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(access->flags, 3);
        EXPECT_EQ(access->location.id, 1);
        return g_driver->answer("cuMemSetAccess");
    };
    l.unmap = [](CuDevicePtr, std::size_t) { return g_driver->answer("cuMemUnmap"); };
    l.free_address_range = [](CuDevicePtr, std::size_t) { return g_driver->answer("cuMemAddressFree"); };
    l.free_device_memory = [](CuDevicePtr) { return g_driver->answer("cuMemFree"); };
    l.destroy_external_memory = [](void*) { return g_driver->answer("cuDestroyExternalMemory"); };
    l.context_synchronize = [] { return g_driver->answer("cuCtxSynchronize"); };
    l.copy_2d = [](const void* c) {
        g_driver->last_copy = *static_cast<const cuda::Memcpy2D*>(c);
        return g_driver->answer("cuMemcpy2D_v2");
    };
    return l;
}

bool fd_open(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

class CudaMemory : public ::testing::Test {
protected:
    FakeDriver driver;
    vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError> library = fake_library();
    void SetUp() override { g_driver = &driver; }
    void TearDown() override {
        if (fd_open(driver.exported_fd)) ::close(driver.exported_fd);
        g_driver = nullptr;
    }
};

const std::vector<std::string> kAllocationCalls = {
    "cudaGetDevice", "cuDeviceGetUuid_v2", "cuMemGetAllocationGranularity", "cuMemAddressReserve", "cuMemCreate",
    "cuMemExportToShareableHandle", "cuMemMap", "cuMemRelease", "cuMemSetAccess"};

TEST_F(CudaMemory, SizeRoundsUpToTheGranularityAndTheBlockIsReleasedOnDrop) {
    vbase::log::ScopedCapture capture;
    {
        auto block = cuda::allocate_cuda_shared_memory(library, 16588800);
        ASSERT_TRUE(block.has_value()) << block.error().message;
        EXPECT_EQ(driver.calls, kAllocationCalls);
        EXPECT_EQ(driver.sizes, (std::vector<std::size_t>{16777216, 16777216, 16777216}));
        EXPECT_EQ(block.value().size(), 16777216u);
        const auto& form = std::get<cuda::CudaSharedMemory::AddressForm>(block.value().form());
        EXPECT_EQ(form.address, kAddress);
        EXPECT_EQ(form.handle, driver.exported_fd);
        EXPECT_TRUE(fd_open(driver.exported_fd)) << "the importer closes the handle, not the allocation";
        EXPECT_EQ(capture.find("Device #1 UUID: abababababababababababababababab").size(), 1u);
        EXPECT_EQ(capture.find("Creating CUDA memory 0x7f0000200000 (device 1) | size: 16588800, aligned size: 16777216")
                      .size(),
                  1u);
        driver.calls.clear();
    }
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"cuMemUnmap", "cuMemAddressFree"}));
    EXPECT_EQ(capture.find("Freeing CUDA address: 0x7f0000200000").size(), 1u);
}

// Each failing step stops the allocation; what came before it is undone in reverse and the
// exported handle closed.
TEST_F(CudaMemory, FirstFailedCallUndoesTheStepsBeforeIt) {
    struct Case {
        std::string failing;
        std::vector<std::string> undo;
    };
    const Case cases[] = {
        {"cuMemGetAllocationGranularity", {}},
        {"cuMemAddressReserve", {}},
        {"cuMemCreate", {"cuMemAddressFree"}},
        {"cuMemExportToShareableHandle", {"cuMemRelease", "cuMemAddressFree"}},
        {"cuMemMap", {"cuMemRelease", "cuMemAddressFree"}},
        {"cuMemRelease", {"cuMemUnmap", "cuMemRelease", "cuMemAddressFree"}},
        {"cuMemSetAccess", {"cuMemUnmap", "cuMemAddressFree"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        driver = FakeDriver{};
        driver.failures[c.failing] = kOutOfMemory;
        vbase::log::ScopedCapture capture;
        const auto block = cuda::allocate_cuda_shared_memory(library, 1000);
        ASSERT_FALSE(block.has_value());
        const std::string message = "Call to " + c.failing + " failed: CUDA_ERROR_OUT_OF_MEMORY";
        EXPECT_EQ(block.error().message, message);
        EXPECT_EQ(capture.find(message).size(), c.failing == "cuMemRelease" ? 2u : 1u);
        EXPECT_EQ(capture.find("Creating CUDA memory").size(),
                  c.failing == "cuMemMap" || c.failing == "cuMemRelease" || c.failing == "cuMemSetAccess" ? 1u : 0u);
        const auto failed_at = std::find(driver.calls.begin(), driver.calls.end(), c.failing);
        ASSERT_NE(failed_at, driver.calls.end());
        EXPECT_EQ(std::vector<std::string>(failed_at + 1, driver.calls.end()), c.undo);
        EXPECT_FALSE(fd_open(driver.exported_fd));
    }
}

TEST_F(CudaMemory, ZeroGranularityFailsBeforeAnyAllocation) {
    driver.granularity = 0;
    const auto block = cuda::allocate_cuda_shared_memory(library, 1000);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(driver.calls.back(), "cuMemGetAllocationGranularity");
}

TEST_F(CudaMemory, WithoutTheLibraryTheLoadErrorAndNoLog) {
    const vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError> missing =
        vbase::err(cuda::CudaLoadError{"the library could not be opened"});
    vbase::log::ScopedCapture capture;
    const auto block = cuda::allocate_cuda_shared_memory(missing, 16588800);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().message, "the library could not be opened");
    EXPECT_TRUE(capture.entries().empty());
    // The per-frame operations do nothing either.
    cuda::cuda_synchronize(missing);
    cuda::cuda_copy_2d(missing, 1080, 15360, 1, 2, 15360, 1);
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_TRUE(driver.calls.empty());
}

TEST_F(CudaMemory, ReleaseCallbackRunsOnceAfterTheCudaRelease) {
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded);
        driver.calls.clear();
        int runs = 0;
        {
            cuda::CudaSharedMemory block(loaded ? &library.value() : nullptr,
                                         cuda::CudaSharedMemory::ExternalForm{reinterpret_cast<void*>(0x10), 0x2000, 4096});
            block.set_release_callback([&] {
                ++runs;
                driver.calls.push_back("callback");
            });
            cuda::CudaSharedMemory moved = std::move(block);
            EXPECT_EQ(runs, 0);
        }
        EXPECT_EQ(runs, 1);
        const std::vector<std::string> expected =
            loaded ? std::vector<std::string>{"cuMemFree", "cuDestroyExternalMemory", "callback"}
                   : std::vector<std::string>{"callback"};
        EXPECT_EQ(driver.calls, expected);
    }
}

TEST_F(CudaMemory, FreeingFailuresAreLoggedAndTheReleaseGoesOn) {
    driver.failures["cuMemUnmap"] = 1;
    vbase::log::ScopedCapture capture;
    {
        cuda::CudaSharedMemory block(&library.value(), cuda::CudaSharedMemory::AddressForm{kAddress, -1, 4096});
    }
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"cuMemUnmap", "cuMemAddressFree"}));
    EXPECT_EQ(capture.find("Call to cuMemUnmap failed: CUDA_ERROR_INVALID_VALUE").size(), 1u);
}

TEST_F(CudaMemory, Copy2dPitches) {
    struct Case {
        std::uint64_t row_bytes, destination_alignment, source_alignment, destination_pitch, source_pitch;
    };
    const Case cases[] = {{15360, 15360, 1, 15360, 15360}, {1000, 256, 1, 1024, 1000}, {1000, 1, 256, 1000, 1024},
                          {7680, 256, 7680, 7680, 7680}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row_bytes);
        cuda::cuda_copy_2d(library, 1080, c.row_bytes, 0xD000, 0x5000, c.destination_alignment, c.source_alignment);
        const cuda::Memcpy2D& copy = driver.last_copy;
        EXPECT_EQ(copy.dst_pitch, c.destination_pitch);
        EXPECT_EQ(copy.src_pitch, c.source_pitch);
        EXPECT_EQ(copy.width_in_bytes, c.row_bytes);
        EXPECT_EQ(copy.height, 1080u);
        EXPECT_EQ(copy.dst_device, 0xD000u);
        EXPECT_EQ(copy.src_device, 0x5000u);
        EXPECT_EQ(copy.src_memory_type, 2);
        EXPECT_EQ(copy.dst_memory_type, 2);
        EXPECT_EQ(copy.src_host, nullptr);
        EXPECT_EQ(copy.dst_array, nullptr);
    }
    EXPECT_FALSE(cuda::copy_2d_pitches(1000, 0, 1).has_value());
    driver.calls.clear();
    cuda::cuda_copy_2d(library, 10, 1000, 1, 2, 0, 1);
    EXPECT_TRUE(driver.calls.empty());
    driver.failures["cuMemcpy2D_v2"] = kOutOfMemory;
    vbase::log::ScopedCapture capture;
    cuda::cuda_copy_2d(library, 10, 1000, 1, 2, 256, 1);
    EXPECT_EQ(capture.find("Call to cuMemcpy2D_v2 failed: CUDA_ERROR_OUT_OF_MEMORY").size(), 1u);
}

}  // namespace
