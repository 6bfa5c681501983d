/*
 * Finds the OpenCL entry points at run time and hands them out as one table of function pointers.
 * The first use fills it from symbols the process already has, or else from a loader library in
 * fixed system folders, and the outcome, failure included, is kept until the process ends. cl()
 * serves that table unless a ScopedClApi has put another in front of it through g_api; the other
 * loader queries look past such a replacement. If nothing resolves, the table reports zero
 * platforms.
 */
#include "vantorix_core/gpu/cl_api.hpp"

#include <fmt/format.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <optional>

namespace vantorix_core::gpu::opencl {

namespace {

// No WGL here: sharing with OpenGL then has no context to share with.
void* no_gl_handle() { return nullptr; }

// The entry points, by their names in the loader, in the table's order.
#define VANTORIX_CL_ENTRY_POINTS(X)                                                                             \
    X(get_platform_ids, clGetPlatformIDs) X(get_platform_info, clGetPlatformInfo)                             \
    X(get_device_ids, clGetDeviceIDs) X(get_device_info, clGetDeviceInfo) X(create_context, clCreateContext)   \
    X(retain_context, clRetainContext) X(release_context, clReleaseContext)                                   \
    X(get_context_info, clGetContextInfo) X(create_command_queue, clCreateCommandQueue)                       \
    X(retain_command_queue, clRetainCommandQueue) X(release_command_queue, clReleaseCommandQueue)             \
    X(get_command_queue_info, clGetCommandQueueInfo) X(create_buffer, clCreateBuffer)                         \
    X(release_mem_object, clReleaseMemObject) X(get_mem_object_info, clGetMemObjectInfo)                      \
    X(get_image_info, clGetImageInfo) X(create_program_with_source, clCreateProgramWithSource)                \
    X(build_program, clBuildProgram) X(get_program_build_info, clGetProgramBuildInfo)                         \
    X(release_program, clReleaseProgram) X(create_kernel, clCreateKernel) X(release_kernel, clReleaseKernel)  \
    X(set_kernel_arg, clSetKernelArg) X(enqueue_write_buffer, clEnqueueWriteBuffer)                           \
    X(enqueue_read_buffer, clEnqueueReadBuffer) X(enqueue_copy_buffer, clEnqueueCopyBuffer)                   \
    X(enqueue_copy_buffer_rect, clEnqueueCopyBufferRect)                                                      \
    X(enqueue_copy_image_to_buffer, clEnqueueCopyImageToBuffer)                                               \
    X(enqueue_copy_buffer_to_image, clEnqueueCopyBufferToImage)                                               \
    X(enqueue_nd_range_kernel, clEnqueueNDRangeKernel) X(finish, clFinish)                                    \
    X(get_extension_function_address_for_platform, clGetExtensionFunctionAddressForPlatform)                  \
    X(create_from_gl_texture, clCreateFromGLTexture) X(enqueue_acquire_gl_objects, clEnqueueAcquireGLObjects) \
    X(enqueue_release_gl_objects, clEnqueueReleaseGLObjects)

// Without a loader the machine has no OpenCL platform; nothing else is called then.
cl_int CL_API_CALL no_platforms(cl_uint, cl_platform_id* platforms, cl_uint* count) {
    // There is nothing to put into a caller's array, so passing one is an error, while the usual
    // first query for the count alone succeeds with 0.
    if (platforms != nullptr) return CL_INVALID_VALUE;
    if (count != nullptr) *count = 0;
    return CL_SUCCESS;
}

ClApi absent_table() {
    // Value-initialised, so the members not set below are null and must not be called. A caller
    // has to stop when it is told that there are no platforms.
    ClApi table{};
    table.get_platform_ids = &no_platforms;
    table.gl_current_context = &no_gl_handle;
    table.gl_current_dc = &no_gl_handle;
    return table;
}

// Every entry point from `lookup`, or nothing when one is missing.
template <typename Lookup>
std::optional<ClApi> resolve(Lookup lookup) {
    // Starts from the absent table because the entry-point list does not name the two gl_current
    // members: they keep no_gl_handle, while get_platform_ids is overwritten.
    ClApi table = absent_table();
// Expands to two statements for each entry: X(finish, clFinish) looks up "clFinish" and casts the
// address to the type of table.finish. The return leaves resolve itself, so one missing name, even
// one of the OpenGL sharing calls, rejects the whole table.
#define VANTORIX_CL_RESOLVE(member, name)                                                 \
    table.member = reinterpret_cast<decltype(table.member)>(lookup(#name));                \
    if (table.member == nullptr) return std::nullopt;
    VANTORIX_CL_ENTRY_POINTS(VANTORIX_CL_RESOLVE)
#undef VANTORIX_CL_RESOLVE
    return table;
}

// The folders the system's package manager installs shared libraries into: the loader is
// opened from these alone, never from the working folder or a folder the environment names.
constexpr std::string_view kSystemLibraryFolders[] = {
    "/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib64/", "/lib64/", "/usr/lib/", "/lib/",
};
constexpr std::string_view kLoaderName = "libOpenCL.so.1";

const LoaderTable& process_loader() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failed search is not repeated, so a library installed later is found only after a restart.
    static const LoaderTable loaded = [] {
        // A process that already carries the entry points (a host with its own loader, a
        // checking device preloaded ahead of everything) keeps them: a second loader would
        // hand out objects the first one does not know.
        if (auto own = resolve([](const char* name) { return dlsym(RTLD_DEFAULT, name); })) {
            return LoaderTable{*own, true, {}};
        }
        return detail::open_loader(kSystemLibraryFolders, kLoaderName);
    }();
    return loaded;
}

// Null while no replacement is in force. The pointer is borrowed: nothing here frees or copies the
// table behind it.
std::atomic<const ClApi*> g_api{nullptr};

}  // namespace

namespace detail {

// Tries the folders in order and takes the first library that opens and has every entry point.
// `tried` keeps only the latest failure: if the first folder's library does not open and the
// second one's lacks an entry, just the second is reported.
LoaderTable open_loader(std::span<const std::string_view> folders, std::string_view name) {
    std::string tried;
    for (const std::string_view folder : folders) {
        // Joined without a separator, so each folder must end in a slash.
        const std::string path = fmt::format("{}{}", folder, name);
        // A folder without the file is passed over silently, so that it does not replace the
        // report of a real failure in an earlier one.
        if (::access(path.c_str(), F_OK) != 0) continue;
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL
        // keeps the library's names out of lookups by other modules.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            // Read straight after the failure, since a later dl call may replace the text. It can
            // be null, which must not reach the formatter as a string.
            const char* why = dlerror();
            tried = fmt::format("{} could not be opened: {}", path, why != nullptr ? why : "");
            continue;
        }
        // The module stays loaded for the life of the process: contexts outlive any caller.
        if (auto table = resolve([module](const char* entry) { return dlsym(module, entry); })) {
            return LoaderTable{*table, true, {}};
        }
        tried = fmt::format("{} lacks an OpenCL entry point", path);
    }
    // Still empty only if no folder held the file, because both other failures set a text.
    if (tried.empty()) tried = fmt::format("no {} in the system's library folders", name);
    return LoaderTable{absent_table(), false, std::move(tried)};
}

}  // namespace detail

// The replacement is looked at first, so process_loader does not search while one is in place. The
// acquire load pairs with the release in ScopedClApi, so a thread that sees the new pointer also
// sees the table's contents. A reference taken during a replacement is good only as long as the
// replacing table lives.
const ClApi& cl() {
    const ClApi* replaced = g_api.load(std::memory_order_acquire);
    return replaced != nullptr ? *replaced : process_loader().table;
}

// Ignores g_api, so the process's own table stays reachable while cl() serves another.
const ClApi& icd_loader_api() { return process_loader().table; }

// May run the library search itself, if it is the first call to need the table.
bool loader_available() { return process_loader().available; }

// Empty exactly when loader_available() is true; otherwise it says why the last candidate failed,
// or that none was found.
const std::string& loader_problem() { return process_loader().problem; }

// One atomic step stores the new table and fetches the old one, so no change by another thread is
// lost in between. Only the address is kept, so `api` must outlive this object.
ScopedClApi::ScopedClApi(const ClApi& api) : previous_(g_api.exchange(&api, std::memory_order_acq_rel)) {}

// Puts back what was there at construction, so nested scopes must end in reverse order. If A were
// destroyed before the later B, B would then put A's table back in force.
ScopedClApi::~ScopedClApi() { g_api.store(previous_, std::memory_order_release); }

// Gives the constant's own spelling where it is listed, so -5 becomes "CL_OUT_OF_RESOURCES".
std::string status_name(cl_int status) {
    switch (status) {
#define VANTORIX_CL_STATUS(name) \
    case name: return #name;
        // The macro makes each line a case label, so two names with the same value would not
        // compile.
        VANTORIX_CL_STATUS(CL_SUCCESS)
        VANTORIX_CL_STATUS(CL_DEVICE_NOT_FOUND)
        VANTORIX_CL_STATUS(CL_DEVICE_NOT_AVAILABLE)
        VANTORIX_CL_STATUS(CL_COMPILER_NOT_AVAILABLE)
        VANTORIX_CL_STATUS(CL_MEM_OBJECT_ALLOCATION_FAILURE)
        VANTORIX_CL_STATUS(CL_OUT_OF_RESOURCES)
        VANTORIX_CL_STATUS(CL_OUT_OF_HOST_MEMORY)
        VANTORIX_CL_STATUS(CL_MEM_COPY_OVERLAP)
        VANTORIX_CL_STATUS(CL_IMAGE_FORMAT_MISMATCH)
        VANTORIX_CL_STATUS(CL_IMAGE_FORMAT_NOT_SUPPORTED)
        VANTORIX_CL_STATUS(CL_BUILD_PROGRAM_FAILURE)
        VANTORIX_CL_STATUS(CL_MAP_FAILURE)
        VANTORIX_CL_STATUS(CL_INVALID_VALUE)
        VANTORIX_CL_STATUS(CL_INVALID_DEVICE_TYPE)
        VANTORIX_CL_STATUS(CL_INVALID_PLATFORM)
        VANTORIX_CL_STATUS(CL_INVALID_DEVICE)
        VANTORIX_CL_STATUS(CL_INVALID_CONTEXT)
        VANTORIX_CL_STATUS(CL_INVALID_QUEUE_PROPERTIES)
        VANTORIX_CL_STATUS(CL_INVALID_COMMAND_QUEUE)
        VANTORIX_CL_STATUS(CL_INVALID_HOST_PTR)
        VANTORIX_CL_STATUS(CL_INVALID_MEM_OBJECT)
        VANTORIX_CL_STATUS(CL_INVALID_IMAGE_SIZE)
        VANTORIX_CL_STATUS(CL_INVALID_BINARY)
        VANTORIX_CL_STATUS(CL_INVALID_BUILD_OPTIONS)
        VANTORIX_CL_STATUS(CL_INVALID_PROGRAM)
        VANTORIX_CL_STATUS(CL_INVALID_PROGRAM_EXECUTABLE)
        VANTORIX_CL_STATUS(CL_INVALID_KERNEL_NAME)
        VANTORIX_CL_STATUS(CL_INVALID_KERNEL)
        VANTORIX_CL_STATUS(CL_INVALID_ARG_INDEX)
        VANTORIX_CL_STATUS(CL_INVALID_ARG_VALUE)
        VANTORIX_CL_STATUS(CL_INVALID_ARG_SIZE)
        VANTORIX_CL_STATUS(CL_INVALID_KERNEL_ARGS)
        VANTORIX_CL_STATUS(CL_INVALID_WORK_DIMENSION)
        VANTORIX_CL_STATUS(CL_INVALID_WORK_GROUP_SIZE)
        VANTORIX_CL_STATUS(CL_INVALID_GLOBAL_OFFSET)
        VANTORIX_CL_STATUS(CL_INVALID_EVENT_WAIT_LIST)
        VANTORIX_CL_STATUS(CL_INVALID_OPERATION)
        VANTORIX_CL_STATUS(CL_INVALID_GL_OBJECT)
        VANTORIX_CL_STATUS(CL_INVALID_BUFFER_SIZE)
        VANTORIX_CL_STATUS(CL_INVALID_GLOBAL_WORK_SIZE)
#undef VANTORIX_CL_STATUS
        default: break;
    }
    // Codes outside the list, such as those of extensions, keep their number: -1001 gives "CL
    // error -1001".
    return fmt::format("CL error {}", status);
}

}  // namespace vantorix_core::gpu::opencl
