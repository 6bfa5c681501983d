#pragma once
// CUDA memory that the WebGPU device's native API can see too: a block allocated on the
// current CUDA device and exported through a shareable handle, or memory of the native API
// imported into CUDA; and the per-frame CUDA copies in and out of it.
#include "vantorix_core/gpu/wgpu_interop_cuda.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantorix_core::gpu::cuda {

// The driver's records, laid out as the driver reads them.
struct MemLocation {
    int type = 0;  // 1: a device
    int id = 0;
};
struct MemAllocationProp {
    int type = 0;                    // 1: pinned
    int requested_handle_types = 0;  // the kShareableHandleType
    MemLocation location;
    void* win32_handle_meta_data = nullptr;
    struct {
        unsigned char compression_type = 0;
        unsigned char gpu_direct_rdma_capable = 0;
        unsigned short usage = 0;
        unsigned char reserved[4] = {};
    } alloc_flags;
};
struct MemAccessDesc {
    MemLocation location;
    int flags = 0;  // 3: read and write
};
struct Memcpy2D {
    std::size_t src_x_in_bytes = 0;
    std::size_t src_y = 0;
    int src_memory_type = 0;  // 2: device memory
    const void* src_host = nullptr;
    CuDevicePtr src_device = 0;
    void* src_array = nullptr;
    std::size_t src_pitch = 0;
    std::size_t dst_x_in_bytes = 0;
    std::size_t dst_y = 0;
    int dst_memory_type = 0;
    void* dst_host = nullptr;
    CuDevicePtr dst_device = 0;
    void* dst_array = nullptr;
    std::size_t dst_pitch = 0;
    std::size_t width_in_bytes = 0;
    std::size_t height = 0;
};

struct ExternalMemoryHandleDesc {
    int type = 0;  // the kExternalMemoryHandleType
    union {
        int fd;
        struct {
            void* handle;
            const void* name;
        } win32;
        const void* sci_buf_object;
    } handle{};
    unsigned long long size = 0;
    unsigned int flags = 0;  // 1: a dedicated allocation
    unsigned int reserved[16] = {};
};
struct ExternalMemoryBufferDesc {
    unsigned long long offset = 0;
    unsigned long long size = 0;
    unsigned int flags = 0;
    unsigned int reserved[16] = {};
};

// The handle type external memory is imported by: a Direct3D 12 resource's NT handle on
// Windows, an opaque file descriptor elsewhere.
#ifdef _WIN32
inline constexpr int kExternalMemoryHandleType = 5;
#else
inline constexpr int kExternalMemoryHandleType = 1;
#endif

// The shareable handle type memory is exported as: an NT handle on Windows, a file
// descriptor elsewhere.
#ifdef _WIN32
inline constexpr int kShareableHandleType = 2;
#else
inline constexpr int kShareableHandleType = 1;
#endif

struct CudaMemoryError {
    std::string message;
};

// A block of shared memory; released (CUDA first, then the release callback) when dropped.
class CudaSharedMemory {
public:
    // Allocated here and exported: the device address, the exported handle (closed by its
    // importer) and the aligned size.
    struct AddressForm {
        CuDevicePtr address = 0;
        std::intptr_t handle = 0;
        std::uint64_t size = 0;
    };
    // Imported from the native API: the external memory and its mapped device pointer.
    struct ExternalForm {
        void* memory = nullptr;
        CuDevicePtr pointer = 0;
        std::uint64_t size = 0;
    };
    using Form = std::variant<AddressForm, ExternalForm>;

    // `library` is the one the block was made with, nothing when CUDA is not loaded; it
    // outlives the block.
    CudaSharedMemory(const CudaLibrary* library, Form form) : library_(library), form_(form) {}
    CudaSharedMemory(CudaSharedMemory&& other) noexcept;
    CudaSharedMemory& operator=(CudaSharedMemory&& other) noexcept;
    CudaSharedMemory(const CudaSharedMemory&) = delete;
    CudaSharedMemory& operator=(const CudaSharedMemory&) = delete;
    ~CudaSharedMemory() { free_cuda_memory(); }

    const Form& form() const { return form_; }
    std::uint64_t size() const;
    // Where CUDA reaches the block: the address, or the mapped pointer.
    CuDevicePtr device_pointer() const {
        if (const auto* address = std::get_if<AddressForm>(&form_)) return address->address;
        return std::get<ExternalForm>(form_).pointer;
    }
    // Run once, after the CUDA release: frees what the importer built on the memory.
    void set_release_callback(std::function<void()> callback) { release_ = std::move(callback); }

private:
    void free_cuda_memory();

    const CudaLibrary* library_ = nullptr;
    Form form_;
    std::function<void()> release_;
    bool live_ = true;
};

// Allocates at least `size` bytes on the calling thread's current device, rounded up to the
// allocation granularity, exported and mapped read-write. Stops at the first failed driver
// call (logged as "Call to <entry point> failed: <name>"), undoes what came before it and
// fails; fails with the load error, logging nothing, when CUDA is not loaded.
vbase::Result<CudaSharedMemory, CudaMemoryError> allocate_cuda_shared_memory(
    const vbase::Result<CudaLibrary, CudaLoadError>& library, std::uint64_t size);
vbase::Result<CudaSharedMemory, CudaMemoryError> allocate_cuda_shared_memory(std::uint64_t size);

// Imports `size` bytes of another API's memory, shared by `handle` (a dedicated allocation),
// and maps all of it. Either call failing fails the import (frames rendered from memory that
// is not there would be garbage), with the external memory destroyed again. The handle stays
// the caller's.
vbase::Result<CudaSharedMemory, CudaMemoryError> import_external_memory(
    const vbase::Result<CudaLibrary, CudaLoadError>& library, std::intptr_t handle, std::uint64_t size);

// Waits for the context's earlier work; nothing when CUDA is not loaded.
void cuda_synchronize(const vbase::Result<CudaLibrary, CudaLoadError>& library);

// The (destination, source) pitches of a copy of rows of `row_bytes`: each rounded up to its
// alignment. Nothing for a zero alignment.
std::optional<std::pair<std::uint64_t, std::uint64_t>> copy_2d_pitches(std::uint64_t row_bytes,
                                                                       std::uint64_t destination_alignment,
                                                                       std::uint64_t source_alignment);

// Copies `height` rows of `row_bytes` between device addresses at those pitches. A failure
// is logged; nothing happens when CUDA is not loaded or an alignment is zero.
void cuda_copy_2d(const vbase::Result<CudaLibrary, CudaLoadError>& library, std::uint64_t height,
                  std::uint64_t row_bytes, CuDevicePtr destination, CuDevicePtr source,
                  std::uint64_t destination_alignment, std::uint64_t source_alignment);

}  // namespace vantorix_core::gpu::cuda
