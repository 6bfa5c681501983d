/*
 * A test points g_driver at its own FakeDriver, then passes the table from fake_library() to the
 * code under test. Each entry point checks or stores some of its arguments, then calls answer(),
 * which logs the name and picks the result. Failures are injected by name, and the test reads the
 * log and the stored descriptors afterwards. No device memory stands behind the addresses, so
 * copies are recorded but move no bytes.
 */
#pragma once
// A fake CUDA driver: a CudaLibrary whose entry points record their calls, hand out
// addresses and handles, and fail where a test asks them to.
#include "vantorix_core/gpu/wgpu_interop_cuda_memory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace fake_cuda {

namespace cuda = vantorix_core::gpu::cuda;
using cuda::CuDevicePtr;
using cuda::CuMemHandle;
using cuda::CuResult;

constexpr CuResult kOutOfMemory = 2;
// A multiple of the default granularity of 2097152 (0x200000), as a reserved range would be. It is
// only compared, never dereferenced.
constexpr CuDevicePtr kAddress = 0x7f0000200000;
constexpr CuMemHandle kAllocation = 41;

// The driver's state for one test; the entry points are plain functions, so it is global.
struct FakeDriver {
    std::vector<std::string> calls;
    // Keys must match the strings passed to answer() exactly, such as "cuMemcpy2D_v2"; a name
    // without an entry succeeds with 0.
    std::map<std::string, CuResult> failures;  // entry point -> result it answers
    std::size_t granularity = 2097152;
    // A size is pushed before the result is chosen, so a call that is told to fail still leaves
    // its size here.
    std::vector<std::size_t> sizes;  // the sizes reserved, created, mapped, in call order
    int exported_fd = -1;
    cuda::Memcpy2D last_copy;
    std::vector<cuda::Memcpy2D> copies;  // every copy, in call order
    cuda::ExternalMemoryHandleDesc last_import;
    cuda::ExternalMemoryBufferDesc last_mapping;

    // The name is logged before the failure lookup, so calls holds failed calls as well as
    // successful ones.
    CuResult answer(const std::string& name) {
        calls.push_back(name);
        const auto it = failures.find(name);
        return it == failures.end() ? 0 : it->second;
    }
};
// Must point at a live FakeDriver before any entry point runs, since they dereference it
// unchecked. It does not own the driver.
inline FakeDriver* g_driver = nullptr;

// The lambdas capture nothing, which lets them serve as plain function pointers; whatever they
// need to remember goes through g_driver.
inline cuda::CudaLibrary fake_library() {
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
        // The out parameter is written only on success, so a caller that reads it after a failure
        // sees its own earlier value. The reserve, create, export, import and mapping entries
        // follow the same rule.
        if (r == 0) *g = g_driver->granularity;
        return r;
    };
    l.reserve_address_range = [](CuDevicePtr* p, std::size_t size, std::size_t alignment, CuDevicePtr, std::uint64_t) {
        // The reservation must be aligned to the granularity the driver reports, so a test that
        // changes granularity also changes what is expected here.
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
            // A real descriptor, so that closing it can be observed with fd_open(exported_fd). The
            // fake never closes it; that falls to whoever receives it.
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
    l.import_external_memory = [](void** m, const void* d) {
        // Copied by value, so the test can inspect the descriptor after the caller's own has gone
        // out of scope.
        g_driver->last_import = *static_cast<const cuda::ExternalMemoryHandleDesc*>(d);
        const CuResult r = g_driver->answer("cuImportExternalMemory");
        // A marker that is never dereferenced; the mapping entry point below expects to get the
        // same value back.
        if (r == 0) *m = reinterpret_cast<void*>(0xE0);
        return r;
    };
    l.mapped_buffer_of_external_memory = [](CuDevicePtr* p, void* m, const void* d) {
        EXPECT_EQ(m, reinterpret_cast<void*>(0xE0));
        g_driver->last_mapping = *static_cast<const cuda::ExternalMemoryBufferDesc*>(d);
        const CuResult r = g_driver->answer("cuExternalMemoryGetMappedBuffer");
        if (r == 0) *p = kAddress;
        return r;
    };
    l.context_synchronize = [] { return g_driver->answer("cuCtxSynchronize"); };
    l.copy_2d = [](const void* c) {
        g_driver->last_copy = *static_cast<const cuda::Memcpy2D*>(c);
        // Stored before the result is chosen, so a copy that is told to fail is also counted in
        // copies.
        g_driver->copies.push_back(g_driver->last_copy);
        return g_driver->answer("cuMemcpy2D_v2");
    };
    return l;
}

// F_GETFD fails on a closed descriptor without disturbing an open one. The test concerns the
// number alone, so a number reused by a later open also counts as open.
inline bool fd_open(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace fake_cuda
