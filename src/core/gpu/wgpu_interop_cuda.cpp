/*
 * Finds the CUDA runtime and driver at run time, opens them with dlopen and fills a table of
 * function pointers that the rest of the CUDA sharing code calls through. A load walks the runtime
 * names in order, lets a resolver turn each into a file name and a list of folders, then opens the
 * driver and looks up the entry points. Handles are held by a closing wrapper until everything has
 * resolved, so a load either yields a complete table or leaves nothing open. The process-wide
 * result is kept in a function-local static that later calls share. The remaining functions put
 * result codes, device UUIDs and handle permissions into text.
 */
#include "vantorix_core/gpu/wgpu_interop_cuda.hpp"

#include "vantorix_core/gpu/backends.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

#include <array>
#include <utility>

namespace vantorix_core::gpu::cuda {

namespace {

constexpr std::string_view kTarget = "vantorix_core::gpu::wgpu_interop_cuda";

// An opened module, closed again unless released to the caller.
class Module {
public:
    Module() = default;
    explicit Module(void* handle) : handle_(handle) {}
    // Moving empties the source, so one handle has one owner and dlclose runs once for it.
    // Declaring the moves also removes the implicit copies, which would close the handle twice.
    Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    // The swap hands the handle held before to `other`, whose destructor closes it; nothing is
    // closed at this point.
    Module& operator=(Module&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Module() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    void* get() const { return handle_; }
    // Leaves the wrapper empty, so its destructor no longer closes the module and the caller holds
    // the handle.
    void* release() { return std::exchange(handle_, nullptr); }

private:
    void* handle_ = nullptr;
};

// The library `name` from the first of `folders` that holds its file, by full path.
std::optional<Module> open_library(const LibraryResolver& resolver, std::string_view name,
                                   const std::vector<std::filesystem::path>& folders) {
    const std::optional<std::string> file = resolver.file_name(name);
    // The name must be a bare file name: with a slash in it, joining could lead out of the folder,
    // and an absolute name would replace the folder altogether.
    if (!file || file->empty() || file->find('/') != std::string::npos) return std::nullopt;
    for (const std::filesystem::path& folder : folders) {
        // A relative folder would be resolved against the working folder, so it is passed over.
        if (!folder.is_absolute()) continue;
        const std::filesystem::path path = folder / *file;
        std::error_code ec;
        // The error_code overload does not throw; a missing or unreadable path counts as not a
        // regular file and the next folder is tried.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        // A file that exists but fails to load does not end the search. RTLD_NOW binds the
        // library's undefined functions here, so an unmet one fails the open and not some later
        // call; RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded
        // afterwards.
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return Module(handle);
    }
    return std::nullopt;
}

// `out` is overwritten even on failure, with null, so a second name can then be tried for the same
// field.
template <typename Fn>
bool resolve(void* module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(module, name));
    return out != nullptr;
}

constexpr std::pair<std::int32_t, std::string_view> kResultNames[] = {
    {0, "CUDA_SUCCESS"}, {1, "CUDA_ERROR_INVALID_VALUE"}, {2, "CUDA_ERROR_OUT_OF_MEMORY"},
    {3, "CUDA_ERROR_NOT_INITIALIZED"}, {4, "CUDA_ERROR_DEINITIALIZED"}, {5, "CUDA_ERROR_PROFILER_DISABLED"},
    {6, "CUDA_ERROR_PROFILER_NOT_INITIALIZED"}, {7, "CUDA_ERROR_PROFILER_ALREADY_STARTED"},
    {8, "CUDA_ERROR_PROFILER_ALREADY_STOPPED"}, {34, "CUDA_ERROR_STUB_LIBRARY"}, {100, "CUDA_ERROR_NO_DEVICE"},
    {101, "CUDA_ERROR_INVALID_DEVICE"}, {102, "CUDA_ERROR_DEVICE_NOT_LICENSED"}, {200, "CUDA_ERROR_INVALID_IMAGE"},
    {201, "CUDA_ERROR_INVALID_CONTEXT"}, {202, "CUDA_ERROR_CONTEXT_ALREADY_CURRENT"}, {205, "CUDA_ERROR_MAP_FAILED"},
    {206, "CUDA_ERROR_UNMAP_FAILED"}, {207, "CUDA_ERROR_ARRAY_IS_MAPPED"}, {208, "CUDA_ERROR_ALREADY_MAPPED"},
    {209, "CUDA_ERROR_NO_BINARY_FOR_GPU"}, {210, "CUDA_ERROR_ALREADY_ACQUIRED"}, {211, "CUDA_ERROR_NOT_MAPPED"},
    {212, "CUDA_ERROR_NOT_MAPPED_AS_ARRAY"}, {213, "CUDA_ERROR_NOT_MAPPED_AS_POINTER"},
    {214, "CUDA_ERROR_ECC_UNCORRECTABLE"}, {215, "CUDA_ERROR_UNSUPPORTED_LIMIT"},
    {216, "CUDA_ERROR_CONTEXT_ALREADY_IN_USE"}, {217, "CUDA_ERROR_PEER_ACCESS_UNSUPPORTED"},
    {218, "CUDA_ERROR_INVALID_PTX"}, {219, "CUDA_ERROR_INVALID_GRAPHICS_CONTEXT"},
    {220, "CUDA_ERROR_NVLINK_UNCORRECTABLE"}, {221, "CUDA_ERROR_JIT_COMPILER_NOT_FOUND"},
    {222, "CUDA_ERROR_UNSUPPORTED_PTX_VERSION"}, {223, "CUDA_ERROR_JIT_COMPILATION_DISABLED"},
    {224, "CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY"}, {300, "CUDA_ERROR_INVALID_SOURCE"},
    {301, "CUDA_ERROR_FILE_NOT_FOUND"}, {302, "CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND"},
    {303, "CUDA_ERROR_SHARED_OBJECT_INIT_FAILED"}, {304, "CUDA_ERROR_OPERATING_SYSTEM"},
    {400, "CUDA_ERROR_INVALID_HANDLE"}, {401, "CUDA_ERROR_ILLEGAL_STATE"}, {500, "CUDA_ERROR_NOT_FOUND"},
    {600, "CUDA_ERROR_NOT_READY"}, {700, "CUDA_ERROR_ILLEGAL_ADDRESS"}, {701, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES"},
    {702, "CUDA_ERROR_LAUNCH_TIMEOUT"}, {703, "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING"},
    {704, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED"}, {705, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED"},
    {708, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE"}, {709, "CUDA_ERROR_CONTEXT_IS_DESTROYED"}, {710, "CUDA_ERROR_ASSERT"},
    {711, "CUDA_ERROR_TOO_MANY_PEERS"}, {712, "CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED"},
    {713, "CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED"}, {714, "CUDA_ERROR_HARDWARE_STACK_ERROR"},
    {715, "CUDA_ERROR_ILLEGAL_INSTRUCTION"}, {716, "CUDA_ERROR_MISALIGNED_ADDRESS"},
    {717, "CUDA_ERROR_INVALID_ADDRESS_SPACE"}, {718, "CUDA_ERROR_INVALID_PC"}, {719, "CUDA_ERROR_LAUNCH_FAILED"},
    {720, "CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE"}, {800, "CUDA_ERROR_NOT_PERMITTED"},
    {801, "CUDA_ERROR_NOT_SUPPORTED"}, {802, "CUDA_ERROR_SYSTEM_NOT_READY"}, {803, "CUDA_ERROR_SYSTEM_DRIVER_MISMATCH"},
    {804, "CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE"}, {805, "CUDA_ERROR_MPS_CONNECTION_FAILED"},
    {806, "CUDA_ERROR_MPS_RPC_FAILURE"}, {807, "CUDA_ERROR_MPS_SERVER_NOT_READY"},
    {808, "CUDA_ERROR_MPS_MAX_CLIENTS_REACHED"}, {809, "CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED"},
    {900, "CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED"}, {901, "CUDA_ERROR_STREAM_CAPTURE_INVALIDATED"},
    {902, "CUDA_ERROR_STREAM_CAPTURE_MERGE"}, {903, "CUDA_ERROR_STREAM_CAPTURE_UNMATCHED"},
    {904, "CUDA_ERROR_STREAM_CAPTURE_UNJOINED"}, {905, "CUDA_ERROR_STREAM_CAPTURE_ISOLATION"},
    {906, "CUDA_ERROR_STREAM_CAPTURE_IMPLICIT"}, {907, "CUDA_ERROR_CAPTURED_EVENT"},
    {908, "CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD"}, {909, "CUDA_ERROR_TIMEOUT"},
    {910, "CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE"}, {911, "CUDA_ERROR_EXTERNAL_DEVICE"}, {999, "CUDA_ERROR_UNKNOWN"},
};
// Pins the size of the table; adding or removing an entry means changing this number too.
static_assert(std::size(kResultNames) == 87);

}  // namespace

// The order decides which runtime wins when several are installed, because loading stops at the
// first that opens.
const std::vector<std::string_view>& runtime_library_names() {
    static const std::vector<std::string_view> names = {
        "cudart64_121.dll", "cudart64_120.dll", "cudart64_12.dll", "cudart64_110.dll", "cudart64_101.dll",
        "cudart64_91.dll",  "cudart64_90.dll",  "cudart64_80.dll", "cudart64_75.dll",  "cudart64_65.dll",
    };
    return names;
}

const LibraryResolver& system_resolver() {
    static const LibraryResolver resolver = [] {
        LibraryResolver r;
        r.file_name = [](std::string_view name) -> std::optional<std::string> {
            // Several platform names may share one file: the first three runtime names all give
            // libcudart.so.12. When that file opens it does so under the first of them, so the
            // recorded runtime name is cudart64_121.dll whichever 12.x release is installed.
            static const std::pair<std::string_view, std::string_view> files[] = {
                {"cudart64_121.dll", "libcudart.so.12"}, {"cudart64_120.dll", "libcudart.so.12"},
                {"cudart64_12.dll", "libcudart.so.12"},  {"cudart64_110.dll", "libcudart.so.11.0"},
                {"cudart64_101.dll", "libcudart.so.10.1"}, {"cudart64_91.dll", "libcudart.so.9.1"},
                {"cudart64_90.dll", "libcudart.so.9.0"}, {"cudart64_80.dll", "libcudart.so.8.0"},
                {"cudart64_75.dll", "libcudart.so.7.5"}, {"cudart64_65.dll", "libcudart.so.6.5"},
                {"nvcuda.dll", "libcuda.so.1"},
            };
            for (const auto& [platform_name, file] : files) {
                if (platform_name == name) return std::string(file);
            }
            // An unknown name is no error; open_library treats it as a library that was not found.
            return std::nullopt;
        };
        r.driver_folders = {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"};
        r.runtime_folders = r.driver_folders;
        // Added last and to the runtime's list only, so a copy in a system folder is preferred and
        // the driver is never taken from the toolkit.
        r.runtime_folders.emplace_back("/usr/local/cuda/lib64");
        return r;
    }();
    return resolver;
}

// Every early return destroys the local Module objects, which closes whatever has been opened so
// far.
vbase::Result<CudaLibrary, CudaLoadError> load_cuda_library(const LibraryResolver& resolver) {
    CudaLibrary library;
    std::optional<Module> runtime;
    for (const std::string_view name : runtime_library_names()) {
        runtime = open_library(resolver, name, resolver.runtime_folders);
        if (runtime) {
            library.runtime_name = std::string(name);
            break;
        }
    }
    if (!runtime) return vbase::err(CudaLoadError{"the library could not be opened"});
    VLOG_DEBUG(kTarget, "Loaded {}", library.runtime_name);
    std::optional<Module> driver = open_library(resolver, kDriverLibraryName, resolver.driver_folders);
    if (!driver) return vbase::err(CudaLoadError{fmt::format("{} could not be opened", kDriverLibraryName)});

    void* r = runtime->get();
    void* d = driver->get();
    const auto missing = [](const char* name) {
        return vbase::err(CudaLoadError{fmt::format("the entry point {} is missing", name)});
    };
// The macro returns from the enclosing function at the first name that is missing, so that name is
// the one reported.
#define VANTORIX_CUDA_RESOLVE(module, name, field) \
    if (!resolve(module, name, library.field)) return missing(name);
    // The first three entry points come from the runtime `r`, the rest from the driver `d`; a name
    // looked up in the wrong module could fail the whole load.
    VANTORIX_CUDA_RESOLVE(r, "cudaDeviceSynchronize", device_synchronize)
    VANTORIX_CUDA_RESOLVE(r, "cudaGetDevice", get_device)
    VANTORIX_CUDA_RESOLVE(r, "cudaFree", free)
    VANTORIX_CUDA_RESOLVE(d, "cuMemExportToShareableHandle", export_to_shareable_handle)
    VANTORIX_CUDA_RESOLVE(d, "cuMemGetAllocationGranularity", allocation_granularity)
    VANTORIX_CUDA_RESOLVE(d, "cuMemCreate", create)
    VANTORIX_CUDA_RESOLVE(d, "cuMemFree", free_device_memory)
    VANTORIX_CUDA_RESOLVE(d, "cuMemAddressReserve", reserve_address_range)
    VANTORIX_CUDA_RESOLVE(d, "cuMemMap", map)
    VANTORIX_CUDA_RESOLVE(d, "cuMemSetAccess", set_access)
    VANTORIX_CUDA_RESOLVE(d, "cuMemUnmap", unmap)
    VANTORIX_CUDA_RESOLVE(d, "cuMemRelease", release)
    VANTORIX_CUDA_RESOLVE(d, "cuMemcpy", copy)
    VANTORIX_CUDA_RESOLVE(d, "cuMemcpy2D_v2", copy_2d)
    VANTORIX_CUDA_RESOLVE(d, "cuMemAddressFree", free_address_range)
    VANTORIX_CUDA_RESOLVE(d, "cuCtxSynchronize", context_synchronize)
    VANTORIX_CUDA_RESOLVE(d, "cuMemGetAddressRange_v2", address_range)
    if (!resolve(d, "cuDeviceGetUuid_v2", library.device_uuid)) {
        // Reached only when the _v2 name is absent. The load fails only if both are missing, and
        // the error then names cuDeviceGetUuid.
        VANTORIX_CUDA_RESOLVE(d, "cuDeviceGetUuid", device_uuid)
    }
    VANTORIX_CUDA_RESOLVE(d, "cuImportExternalMemory", import_external_memory)
    VANTORIX_CUDA_RESOLVE(d, "cuExternalMemoryGetMappedBuffer", mapped_buffer_of_external_memory)
    VANTORIX_CUDA_RESOLVE(d, "cuDestroyExternalMemory", destroy_external_memory)
#undef VANTORIX_CUDA_RESOLVE
    // Both stay loaded for the life of the process.
    library.runtime_module = runtime->release();
    // Handles are released only after the last early return. The function pointers in `library`
    // point into these modules and would dangle if the destructors closed them.
    library.driver_module = driver->release();
    return library;
}

const vbase::Result<CudaLibrary, CudaLoadError>& cuda_library() {
    // A function-local static is initialised once even under concurrent first calls: other threads
    // wait for the load to finish. A failed load is kept just like a successful one.
    static const vbase::Result<CudaLibrary, CudaLoadError> library = load_cuda_library(system_resolver());
    return library;
}

// For example, 500 gives CUDA_ERROR_NOT_FOUND, while 225 is not in the table and gives "225".
std::string cuda_result_name(std::int32_t code) {
    for (const auto& [value, name] : kResultNames) {
        if (value == code) return std::string(name);
    }
    return fmt::format("{}", code);
}

bool check_call(std::string_view entry_point, CuResult code) {
    // Anything but 0 counts as failure, including CUDA_ERROR_NOT_READY (600), which is therefore
    // logged as an error as well.
    if (code == 0) return true;
    VLOG_ERROR(kTarget, "Call to {} failed: {}", entry_point, cuda_result_name(code));
    return false;
}

std::string uuid_text(const std::uint8_t (&uuid)[16]) {
    std::string text;
    // The two-digit padding keeps the length at 32: byte 0x0a becomes "0a", not "a". Bytes are
    // written in array order, without dashes.
    for (const std::uint8_t byte : uuid) text += fmt::format("{:02x}", byte);
    return text;
}

vbase::Result<std::string, std::string> shared_handle_sddl(std::string_view user_sid) {
    // "S-1-" then one or more dash-separated decimal parts: anything else could carry SDDL
    // syntax of its own into the descriptor.
    const auto is_sid = [](std::string_view sid) {
        if (!sid.starts_with("S-1-") || sid.size() > 184) return false;
        // True when the last character was a digit. A dash needs a digit before it, which rules
        // out empty parts: "S-1-5-21" passes, "S-1--5" fails at its second dash in a row.
        bool digit_before = false;
        for (const char c : sid.substr(4)) {
            if (c >= '0' && c <= '9') {
                digit_before = true;
            } else if (c == '-' && digit_before) {
                digit_before = false;
            } else {
                return false;
            }
        }
        // The text must end in a digit, so both "S-1-" alone and "S-1-5-" are refused.
        return digit_before;
    };
    if (!is_sid(user_sid)) return vbase::err(fmt::format("Not a security identifier: \"{}\"", user_sid));
    // The SID goes into the entry unescaped, which is why it is checked first. "S-1-5-21" gives
    // "D:P(A;;GRGW;;;S-1-5-21)": P blocks inherited entries, A allows, GR and GW are generic read
    // and write.
    return fmt::format("D:P(A;;GRGW;;;{})", user_sid);
}

}  // namespace vantorix_core::gpu::cuda

namespace vantorix_core::gpu {

// The first call may trigger the library load. A result of 0 can mean device 0 or that CUDA could
// not be loaded, so it does not show that CUDA is present.
std::uint32_t cuda_device() {
    const auto& library = cuda::cuda_library();
    if (!library) return 0;
    int device = 0;
    (void)library->get_device(&device);
    return static_cast<std::uint32_t>(device);
}

}  // namespace vantorix_core::gpu
