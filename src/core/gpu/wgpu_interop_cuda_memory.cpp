/*
 * Gives CUDA and a native graphics API a common view of one block of device memory, either by
 * allocating it in CUDA and exporting a handle or by importing a handle the other API made. Both
 * routes end in a CudaSharedMemory, which keeps a pointer to the loaded library and gives the
 * driver resources back when dropped. While an allocation is still being built, the Undo record
 * owns the steps taken so far, and its done flag hands them over to the finished block. Copying
 * and synchronizing keep no state, and their driver failures do not reach the caller.
 */
#include "vantorix_core/gpu/wgpu_interop_cuda_memory.hpp"

#include "vbase/log.hpp"

#include <fmt/format.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantorix_core::gpu::cuda {

namespace {

constexpr std::string_view kTarget = "vantorix_core::gpu::wgpu_interop_cuda";

// Descriptor 0 is valid on POSIX systems, so the test is for a negative value and not for zero.
void close_exported_handle(std::intptr_t handle) {
#ifndef _WIN32
    if (handle >= 0) ::close(static_cast<int>(handle));
#else
    (void)handle;
#endif
}

// The steps of an allocation taken so far, undone in reverse unless the allocation
// completes.
struct Undo {
    Undo(const CudaLibrary& library, std::uint64_t bytes) : cuda(library), size(bytes) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

    const CudaLibrary& cuda;
    std::uint64_t size = 0;
    // Each step is recorded after its call succeeds, so an empty optional means there is nothing
    // to undo. An optional is used because a zero address or descriptor could not be told from a
    // missing one.
    std::optional<CuDevicePtr> reserved;
    std::optional<CuMemHandle> created;
    std::optional<std::intptr_t> exported;
    bool mapped = false;
    bool done = false;

    // The range has to be unmapped before its addresses can be freed, so the reservation, made
    // first, goes last. mapped implies reserved, which makes the dereference in the unmap call
    // valid.
    ~Undo() {
        if (done) return;
        if (exported) close_exported_handle(*exported);
        if (mapped) (void)check_call("cuMemUnmap", cuda.unmap(*reserved, size));
        if (created) (void)check_call("cuMemRelease", cuda.release(*created));
        if (reserved) (void)check_call("cuMemAddressFree", cuda.free_address_range(*reserved, size));
    }
};

CudaMemoryError failed(std::string_view entry_point, CuResult code) {
    return CudaMemoryError{fmt::format("Call to {} failed: {}", entry_point, cuda_result_name(code))};
}

}  // namespace

CudaSharedMemory::CudaSharedMemory(CudaSharedMemory&& other) noexcept
    : library_(other.library_), form_(other.form_), release_(std::move(other.release_)),
      live_(std::exchange(other.live_, false)) {
    // A moved-from std::function may still hold a target, so it is cleared explicitly. Together
    // with live_ being false this leaves the source with nothing to free and no callback to run.
    other.release_ = nullptr;
}

CudaSharedMemory& CudaSharedMemory::operator=(CudaSharedMemory&& other) noexcept {
    // Without this test a self-assignment would free the block and then go on describing it. The
    // block held so far is freed before library_ and form_ are overwritten, because freeing reads
    // both.
    if (this != &other) {
        free_cuda_memory();
        library_ = other.library_;
        form_ = other.form_;
        release_ = std::move(other.release_);
        other.release_ = nullptr;
        live_ = std::exchange(other.live_, false);
    }
    return *this;
}

std::uint64_t CudaSharedMemory::size() const {
    // For an allocated block this is the aligned size, which can be larger than the size asked
    // for.
    return std::visit([](const auto& form) { return form.size; }, form_);
}

void CudaSharedMemory::free_cuda_memory() {
    if (!live_) return;
    // Cleared before any work, so a second call returns at once and nothing is freed twice.
    live_ = false;
    // With no library the driver calls are skipped, but the release callback below still runs.
    if (library_ != nullptr) {
        const CudaLibrary& cuda = *library_;
        // The mapped pointer is freed before the external memory it was mapped from. A failed call
        // does not stop the ones after it.
        if (const auto* external = std::get_if<ExternalForm>(&form_)) {
            VLOG_DEBUG(kTarget, "Freeing CUDA pointer: 0x{:08x}", external->pointer);
            (void)check_call("cuMemFree", cuda.free_device_memory(external->pointer));
            (void)check_call("cuDestroyExternalMemory", cuda.destroy_external_memory(external->memory));
        } else {
            // The address form carries an exported handle too, but that one belongs to its
            // importer and is left alone here.
            const auto& address = std::get<AddressForm>(form_);
            VLOG_DEBUG(kTarget, "Freeing CUDA address: 0x{:08x}", address.address);
            (void)check_call("cuMemUnmap", cuda.unmap(address.address, address.size));
            (void)check_call("cuMemAddressFree", cuda.free_address_range(address.address, address.size));
        }
    }
    if (std::function<void()> release = std::exchange(release_, nullptr)) release();
}

// The returned block points into `library`, so the Result passed in must outlive the block.
vbase::Result<CudaSharedMemory, CudaMemoryError> allocate_cuda_shared_memory(
    const vbase::Result<CudaLibrary, CudaLoadError>& library, std::uint64_t size) {
    if (!library) return vbase::err(CudaMemoryError{library.error().message});
    const CudaLibrary& cuda = library.value();

    int device = 0;
    (void)cuda.get_device(&device);
    std::uint8_t uuid[16] = {};
    (void)cuda.device_uuid(uuid, device);
    VLOG_DEBUG(kTarget, "Device #{} UUID: {}", device, uuid_text(uuid));

    // Security attributes of the exported handle are a Windows matter; a descriptor needs
    // none.
    MemAllocationProp properties;
    properties.type = 1;
    properties.requested_handle_types = kShareableHandleType;
    properties.location = {1, device};

    std::size_t granularity = 0;
    if (const CuResult r = cuda.allocation_granularity(&granularity, &properties, 0); !check_call("cuMemGetAllocationGranularity", r)) {
        return vbase::err(failed("cuMemGetAllocationGranularity", r));
    }
    // Zero would make the subtraction below wrap around and the rounding divide by zero.
    if (granularity == 0) return vbase::err(CudaMemoryError{"The allocation granularity is 0"});
    // Rejects sizes for which size + granularity - 1 would wrap and yield a block far smaller than
    // asked for.
    if (size > UINT64_MAX - (granularity - 1)) {
        return vbase::err(CudaMemoryError{fmt::format("Allocation of {} bytes is too large", size)});
    }
    // With a granularity of 65536, a size of 100000 gives 165535 / 65536 = 2 units, so 131072
    // bytes. An exact multiple is unchanged.
    const std::uint64_t aligned = (size + granularity - 1) / granularity * granularity;

    // From here each early return runs the destructor of undo, so the error paths need no cleanup
    // of their own.
    Undo undo(cuda, aligned);
    CuDevicePtr address = 0;
    if (const CuResult r = cuda.reserve_address_range(&address, aligned, granularity, 0, 0); !check_call("cuMemAddressReserve", r)) {
        return vbase::err(failed("cuMemAddressReserve", r));
    }
    undo.reserved = address;
    CuMemHandle handle = 0;
    if (const CuResult r = cuda.create(&handle, aligned, &properties, 0); !check_call("cuMemCreate", r)) {
        return vbase::err(failed("cuMemCreate", r));
    }
    undo.created = handle;
#ifdef _WIN32
    void* exported_handle = nullptr;
#else
    int exported_handle = -1;
#endif
    // Export and mapping both need the allocation handle, so they come before its release.
    if (const CuResult r = cuda.export_to_shareable_handle(&exported_handle, handle, kShareableHandleType, 0);
        !check_call("cuMemExportToShareableHandle", r)) {
        return vbase::err(failed("cuMemExportToShareableHandle", r));
    }
#ifdef _WIN32
    const auto exported = reinterpret_cast<std::intptr_t>(exported_handle);
#else
    const std::intptr_t exported = exported_handle;
#endif
    undo.exported = exported;
    VLOG_DEBUG(kTarget, "Creating CUDA memory 0x{:08x} (device {}) | size: {}, aligned size: {}", address, device, size,
               aligned);
    if (const CuResult r = cuda.map(address, aligned, 0, handle, 0); !check_call("cuMemMap", r)) {
        return vbase::err(failed("cuMemMap", r));
    }
    undo.mapped = true;
    // The mapping keeps the memory alive.
    if (const CuResult r = cuda.release(handle); !check_call("cuMemRelease", r)) return vbase::err(failed("cuMemRelease", r));
    // The handle has been released; forgetting it keeps undo from releasing it a second time if
    // setting the access fails.
    undo.created.reset();
    MemAccessDesc access;
    access.location = {1, device};
    access.flags = 3;
    // A fresh mapping cannot be read or written by the device until its access is set.
    if (const CuResult r = cuda.set_access(address, aligned, &access, 1); !check_call("cuMemSetAccess", r)) {
        return vbase::err(failed("cuMemSetAccess", r));
    }
    // Last step before success: the address range now belongs to the returned block, and undo must
    // leave it alone.
    undo.done = true;
    return CudaSharedMemory(&cuda, CudaSharedMemory::AddressForm{address, exported, aligned});
}

vbase::Result<CudaSharedMemory, CudaMemoryError> allocate_cuda_shared_memory(std::uint64_t size) {
    return allocate_cuda_shared_memory(cuda_library(), size);
}

vbase::Result<CudaSharedMemory, CudaMemoryError> import_external_memory(
    const vbase::Result<CudaLibrary, CudaLoadError>& library, std::intptr_t handle, std::uint64_t size) {
    if (!library) return vbase::err(CudaMemoryError{library.error().message});
    const CudaLibrary& cuda = library.value();
    ExternalMemoryHandleDesc descriptor;
    descriptor.type = kExternalMemoryHandleType;
#ifdef _WIN32
    descriptor.handle.win32 = {reinterpret_cast<void*>(handle), nullptr};
#else
    descriptor.handle.fd = static_cast<int>(handle);
#endif
    descriptor.size = size;
    descriptor.flags = 1;
    void* memory = nullptr;
    if (const CuResult r = cuda.import_external_memory(&memory, &descriptor); !check_call("cuImportExternalMemory", r)) {
        return vbase::err(failed("cuImportExternalMemory", r));
    }
    ExternalMemoryBufferDesc buffer;
    // The offset stays 0, so the mapping starts at the beginning of the memory and covers the
    // whole size.
    buffer.size = size;
    CuDevicePtr pointer = 0;
    // No block exists yet to clean up after a failure, so the imported memory is destroyed here by
    // hand before returning.
    if (const CuResult r = cuda.mapped_buffer_of_external_memory(&pointer, memory, &buffer);
        !check_call("cuExternalMemoryGetMappedBuffer", r)) {
        (void)check_call("cuDestroyExternalMemory", cuda.destroy_external_memory(memory));
        return vbase::err(failed("cuExternalMemoryGetMappedBuffer", r));
    }
    return CudaSharedMemory(&cuda, CudaSharedMemory::ExternalForm{memory, pointer, size});
}

void cuda_synchronize(const vbase::Result<CudaLibrary, CudaLoadError>& library) {
    if (!library) return;
    (void)check_call("cuCtxSynchronize", library.value().context_synchronize());
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> copy_2d_pitches(std::uint64_t row_bytes,
                                                                       std::uint64_t destination_alignment,
                                                                       std::uint64_t source_alignment) {
    if (destination_alignment == 0 || source_alignment == 0) return std::nullopt;
    // Rows of 1000 bytes with alignments 256 and 1 give the pair (1024, 1000): 1255 / 256 = 4,
    // times 256, and 1000 as it is.
    const auto round_up = [](std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; };
    return std::pair{round_up(row_bytes, destination_alignment), round_up(row_bytes, source_alignment)};
}

void cuda_copy_2d(const vbase::Result<CudaLibrary, CudaLoadError>& library, std::uint64_t height,
                  std::uint64_t row_bytes, CuDevicePtr destination, CuDevicePtr source,
                  std::uint64_t destination_alignment, std::uint64_t source_alignment) {
    // Checked ahead of the library, so a zero alignment is logged even when CUDA is not loaded.
    const auto pitches = copy_2d_pitches(row_bytes, destination_alignment, source_alignment);
    if (!pitches) {
        VLOG_ERROR(kTarget, "CUDA copy with a zero pitch alignment ({} and {})", destination_alignment, source_alignment);
        return;
    }
    if (!library) return;
    Memcpy2D copy;
    copy.src_memory_type = 2;
    copy.src_device = source;
    // The pair holds the destination pitch first, so the source takes the second. Swapping them
    // would skew the rows whenever the alignments lead to different pitches.
    copy.src_pitch = pitches->second;
    copy.dst_memory_type = 2;
    copy.dst_device = destination;
    copy.dst_pitch = pitches->first;
    copy.width_in_bytes = row_bytes;
    copy.height = height;
    (void)check_call("cuMemcpy2D_v2", library.value().copy_2d(&copy));
}

}  // namespace vantorix_core::gpu::cuda
