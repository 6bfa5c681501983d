#pragma once
// Access to the CUDA runtime and driver, which the system is not linked against: both are
// opened by name at run time, once per process, and the entry points that sharing memory
// with CUDA needs are resolved from them.
//
// The names are those of the host platform's libraries ("cudart64_121.dll", "nvcuda.dll").
// A resolver turns each into a file of this system and names the folders it may come from;
// a library is opened only by its full path in one of those folders, never by a search
// that the working folder or the environment could redirect.
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::gpu::cuda {

using CuResult = std::int32_t;
using CuDevicePtr = std::uint64_t;
using CuMemHandle = std::uint64_t;

struct CudaLibrary {
    void* runtime_module = nullptr;
    void* driver_module = nullptr;
    std::string runtime_name;  // the name it was loaded by
    CuResult (*device_synchronize)() = nullptr;
    CuResult (*free)(void* pointer) = nullptr;
    CuResult (*get_device)(int* device) = nullptr;
    CuResult (*export_to_shareable_handle)(void* handle, CuMemHandle memory, int type, std::uint64_t flags) = nullptr;
    CuResult (*allocation_granularity)(std::size_t* granularity, const void* properties, int option) = nullptr;
    CuResult (*create)(CuMemHandle* handle, std::size_t size, const void* properties, std::uint64_t flags) = nullptr;
    CuResult (*free_device_memory)(CuDevicePtr pointer) = nullptr;
    CuResult (*reserve_address_range)(CuDevicePtr* pointer, std::size_t size, std::size_t alignment, CuDevicePtr address,
                                      std::uint64_t flags) = nullptr;
    CuResult (*map)(CuDevicePtr pointer, std::size_t size, std::size_t offset, CuMemHandle handle,
                    std::uint64_t flags) = nullptr;
    CuResult (*set_access)(CuDevicePtr pointer, std::size_t size, const void* descriptors, std::size_t count) = nullptr;
    CuResult (*unmap)(CuDevicePtr pointer, std::size_t size) = nullptr;
    CuResult (*release)(CuMemHandle handle) = nullptr;
    CuResult (*copy)(CuDevicePtr destination, CuDevicePtr source, std::size_t bytes) = nullptr;
    CuResult (*copy_2d)(const void* copy) = nullptr;
    CuResult (*free_address_range)(CuDevicePtr pointer, std::size_t size) = nullptr;
    CuResult (*context_synchronize)() = nullptr;
    CuResult (*address_range)(CuDevicePtr* base, std::size_t* size, CuDevicePtr pointer) = nullptr;
    CuResult (*device_uuid)(void* uuid16, int device) = nullptr;
    CuResult (*import_external_memory)(void** memory, const void* descriptor) = nullptr;
    CuResult (*mapped_buffer_of_external_memory)(CuDevicePtr* pointer, void* memory, const void* descriptor) = nullptr;
    CuResult (*destroy_external_memory)(void* memory) = nullptr;
};

struct CudaLoadError {
    std::string message;
};

// How the platform's library names become files of this system.
struct LibraryResolver {
    // The file name for a platform library name; nothing for a name this system has no file
    // for.
    std::function<std::optional<std::string>(std::string_view)> file_name;
    std::vector<std::filesystem::path> runtime_folders;  // the runtime's trusted folders
    std::vector<std::filesystem::path> driver_folders;   // the system folders of the driver
};

// The runtime names, best first, and the driver's name.
const std::vector<std::string_view>& runtime_library_names();
inline constexpr std::string_view kDriverLibraryName = "nvcuda.dll";

// The resolver of this system: NVIDIA's Linux file names, the system library folders and,
// for the runtime, the CUDA toolkit's folder too.
const LibraryResolver& system_resolver();

// Opens the first runtime that loads, then the driver, and resolves the entry points. On
// failure every module opened here is closed again.
vbase::Result<CudaLibrary, CudaLoadError> load_cuda_library(const LibraryResolver& resolver);

// The process-wide result of load_cuda_library(system_resolver()): made on first use, never
// retried, never unloaded.
const vbase::Result<CudaLibrary, CudaLoadError>& cuda_library();

// The name of a CUDA driver result code ("CUDA_ERROR_NOT_FOUND"), or its decimal value.
std::string cuda_result_name(std::int32_t code);

// Logs "Call to <entry point> failed: <name>" when `code` is not 0; returns whether it was 0.
bool check_call(std::string_view entry_point, CuResult code);

// The device's UUID as 32 lower-case hex digits.
std::string uuid_text(const std::uint8_t (&uuid)[16]);

// The security descriptor, as SDDL text, of the handles that shared memory is exported
// through: a protected DACL with one entry, for the user `user_sid` ("S-1-5-21-..."), with
// read and write, which is what importing the memory into another API needs. Nobody else
// may open the handle and nobody may change its DACL or owner. Fails for text that is not a
// SID.
vbase::Result<std::string, std::string> shared_handle_sddl(std::string_view user_sid);

}  // namespace vantorix_core::gpu::cuda
