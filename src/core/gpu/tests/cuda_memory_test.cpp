// Shared CUDA memory against the fake driver.
#include "fake_cuda_driver.hpp"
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
using namespace fake_cuda;

// Each test gets a fresh driver that records calls and fails the ones named in its failures map.
// Blocks declared in a test body are destroyed before TearDown, so their release calls still reach
// this driver.
class CudaMemory : public ::testing::Test {
protected:
    FakeDriver driver;
    // The functions under test take the whole load result, not a bare library, so a failed load
    // can be passed to them as well. Blocks built by hand point into this value and must not
    // outlive it.
    vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError> library = fake_library();
    void SetUp() override { g_driver = &driver; }
    void TearDown() override {
        // A successful allocation leaves the exported descriptor open for an importer. No importer
        // runs here, so the fixture closes it, unless a failed allocation already did.
        if (fd_open(driver.exported_fd)) ::close(driver.exported_fd);
        g_driver = nullptr;
    }
};

// The order of a successful allocation. The handle is released right after mapping, because the
// mapping keeps the memory alive; dropping the block then only has to unmap and free the address
// range.
const std::vector<std::string> kAllocationCalls = {
    "cudaGetDevice", "cuDeviceGetUuid_v2", "cuMemGetAllocationGranularity", "cuMemAddressReserve", "cuMemCreate",
    "cuMemExportToShareableHandle", "cuMemMap", "cuMemRelease", "cuMemSetAccess"};

TEST_F(CudaMemory, SizeRoundsUpToTheGranularityAndTheBlockIsReleasedOnDrop) {
    vbase::log::ScopedCapture capture;
    {
        auto block = cuda::allocate_cuda_shared_memory(library, 16588800);
        ASSERT_TRUE(block.has_value()) << block.error().message;
        EXPECT_EQ(driver.calls, kAllocationCalls);
        // The requested 16588800 bytes are rounded up to 16777216, and each size the driver
        // recorded is the rounded one.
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
        // Cleared so that the list checked after the scope holds only what the destructor calls.
        driver.calls.clear();
    }
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"cuMemUnmap", "cuMemAddressFree"}));
    EXPECT_EQ(capture.find("Freeing CUDA address: 0x7f0000200000").size(), 1u);
}

// Each failing step stops the allocation; what came before it is undone in reverse and the
// exported handle closed.
TEST_F(CudaMemory, FirstFailedCallUndoesTheStepsBeforeIt) {
    // One failing call, with the calls expected after it, in order.
    struct Case {
        std::string failing;
        std::vector<std::string> undo;
    };
    // The undo lists follow from what exists at the failure. Before the reservation succeeds there
    // is nothing to undo. A failed export or map leaves the handle and the address range. A failed
    // cuMemRelease leaves the mapping too, and the release is tried again during the undo. By
    // cuMemSetAccess the handle is already gone, so only unmapping and freeing remain.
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
        // Assigning a new value clears earlier calls and failures but keeps the object's address,
        // so g_driver stays valid.
        driver = FakeDriver{};
        driver.failures[c.failing] = kOutOfMemory;
        vbase::log::ScopedCapture capture;
        const auto block = cuda::allocate_cuda_shared_memory(library, 1000);
        ASSERT_FALSE(block.has_value());
        const std::string message = "Call to " + c.failing + " failed: CUDA_ERROR_OUT_OF_MEMORY";
        EXPECT_EQ(block.error().message, message);
        // The injected failure persists, so the second cuMemRelease made while undoing fails as
        // well and logs the same message again.
        EXPECT_EQ(capture.find(message).size(), c.failing == "cuMemRelease" ? 2u : 1u);
        // The creation message is logged once the export has succeeded and before the mapping's
        // outcome is known, so it appears for a failed map and later failures but not for a failed
        // export.
        EXPECT_EQ(capture.find("Creating CUDA memory").size(),
                  c.failing == "cuMemMap" || c.failing == "cuMemRelease" || c.failing == "cuMemSetAccess" ? 1u : 0u);
        // Finds the first occurrence, so for cuMemRelease the repeated call stays in the tail that
        // is compared with the undo list.
        const auto failed_at = std::find(driver.calls.begin(), driver.calls.end(), c.failing);
        ASSERT_NE(failed_at, driver.calls.end());
        EXPECT_EQ(std::vector<std::string>(failed_at + 1, driver.calls.end()), c.undo);
        // With no block returned, nobody else could close the exported descriptor.
        EXPECT_FALSE(fd_open(driver.exported_fd));
    }
}

// No size can be rounded up to a multiple of zero. The granularity query must be the last call,
// which shows that nothing was reserved and nothing needs undoing.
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
    // The load error's text becomes the allocation error unchanged, and neither the log nor the
    // driver sees anything.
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
    // With a null library pointer the block makes no CUDA calls, yet its callback still has to
    // run.
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded);
        driver.calls.clear();
        int runs = 0;
        {
            cuda::CudaSharedMemory block(loaded ? &library.value() : nullptr,
                                         cuda::CudaSharedMemory::ExternalForm{reinterpret_cast<void*>(0x10), 0x2000, 4096});
            // The callback writes into the driver's own call list, so its place after the CUDA
            // calls can be checked in a single comparison.
            block.set_release_callback([&] {
                ++runs;
                driver.calls.push_back("callback");
            });
            // Both objects are destroyed at the closing brace. A count of one shows that the move
            // handed over the release and the callback, leaving nothing for the moved-from block
            // to do.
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
        // Built directly, without allocating, so the recorded calls come from the destructor
        // alone; -1 stands in the handle's place, as nothing was exported.
        cuda::CudaSharedMemory block(&library.value(), cuda::CudaSharedMemory::AddressForm{kAddress, -1, 4096});
    }
    // A failed unmap does not stop the release: the address range is still freed, and the failure
    // shows up in the log.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"cuMemUnmap", "cuMemAddressFree"}));
    EXPECT_EQ(capture.find("Call to cuMemUnmap failed: CUDA_ERROR_INVALID_VALUE").size(), 1u);
}

TEST_F(CudaMemory, ExternalMemoryImportFailsOnEitherFailedCall) {
    {
        auto block = cuda::import_external_memory(library, 17, 7168 * 1080);
        ASSERT_TRUE(block.has_value()) << block.error().message;
        EXPECT_EQ(driver.last_import.type, cuda::kExternalMemoryHandleType);
        EXPECT_EQ(driver.last_import.handle.fd, 17);
        EXPECT_EQ(driver.last_import.size, 7168u * 1080);
        EXPECT_EQ(driver.last_import.flags, 1u);
        // The mapping covers the whole import: offset 0 and the same 7168 * 1080 = 7741440 bytes.
        EXPECT_EQ(driver.last_mapping.offset, 0u);
        EXPECT_EQ(driver.last_mapping.size, 7168u * 1080);
        const auto& form = std::get<cuda::CudaSharedMemory::ExternalForm>(block.value().form());
        EXPECT_EQ(form.pointer, kAddress);
        driver.calls.clear();
    }
    // The mapped pointer is freed before the external memory object it came from is destroyed.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"cuMemFree", "cuDestroyExternalMemory"}));

    for (const char* failing : {"cuImportExternalMemory", "cuExternalMemoryGetMappedBuffer"}) {
        SCOPED_TRACE(failing);
        driver = FakeDriver{};
        driver.failures[failing] = kOutOfMemory;
        vbase::log::ScopedCapture capture;
        const auto block = cuda::import_external_memory(library, 17, 4096);
        ASSERT_FALSE(block.has_value());
        EXPECT_EQ(block.error().message, std::string("Call to ") + failing + " failed: CUDA_ERROR_OUT_OF_MEMORY");
        EXPECT_EQ(capture.find(block.error().message).size(), 1u);
        // Only when the mapping fails is there an import to undo, so the last call is then the
        // destroy. When the import itself fails, it is also the last call.
        const bool imported = std::string(failing) == "cuExternalMemoryGetMappedBuffer";
        EXPECT_EQ(driver.calls.back(), imported ? "cuDestroyExternalMemory" : "cuImportExternalMemory");
    }
}

TEST_F(CudaMemory, Copy2dPitches) {
    struct Case {
        std::uint64_t row_bytes, destination_alignment, source_alignment, destination_pitch, source_pitch;
    };
    // Each pitch is the row length rounded up to that side's alignment: 1000 bytes at 256 give 4 *
    // 256 = 1024, an alignment of 1 leaves 1000, and 7680 is already 30 * 256 and stays.
    const Case cases[] = {{15360, 15360, 1, 15360, 15360}, {1000, 256, 1, 1024, 1000}, {1000, 1, 256, 1000, 1024},
                          {7680, 256, 7680, 7680, 7680}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row_bytes);
        // Distinct destination and source addresses make swapped arguments show up in the recorded
        // copy.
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
        // Both ends are given as device addresses, so the host and array fields must stay null.
        EXPECT_EQ(copy.src_host, nullptr);
        EXPECT_EQ(copy.dst_array, nullptr);
    }
    // An alignment of zero has no multiples, so no pitches result, and the copy below returns
    // without calling the driver.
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
