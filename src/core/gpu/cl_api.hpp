#pragma once
// Every OpenCL call of the GPU back ends goes through one table of entry points. By default
// the table holds the ICD loader's functions, opened at run time: a machine without a loader
// runs the library all the same, with no OpenCL platform. A test puts its own table in place
// to stand in for platforms, devices, failures and the sharing extensions (Direct3D 11,
// OpenGL) that no OpenCL on this system has.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#include <CL/cl_gl.h>

#include <span>
#include <string>
#include <string_view>

namespace vantorix_core::gpu::opencl {

// Sharing constants and entry points that the OpenCL headers of this system do not carry for
// the host platform. Values as the Khronos registry assigns them.
inline constexpr cl_context_properties kClContextD3d11DeviceKhr = 0x401D;
inline constexpr cl_context_properties kClGlContextKhr = 0x2008;
inline constexpr cl_context_properties kClWglHdcKhr = 0x200B;

using ClCreateFromD3d11Texture2D = cl_mem(CL_API_CALL*)(cl_context, cl_mem_flags, void* texture, cl_uint subresource,
                                                         cl_int* errcode);
using ClEnqueueD3d11Objects = cl_int(CL_API_CALL*)(cl_command_queue, cl_uint count, const cl_mem* objects,
                                                    cl_uint wait_count, const cl_event* wait, cl_event* event);

struct ClApi {
    decltype(&::clGetPlatformIDs) get_platform_ids;
    decltype(&::clGetPlatformInfo) get_platform_info;
    decltype(&::clGetDeviceIDs) get_device_ids;
    decltype(&::clGetDeviceInfo) get_device_info;
    decltype(&::clCreateContext) create_context;
    decltype(&::clRetainContext) retain_context;
    decltype(&::clReleaseContext) release_context;
    decltype(&::clGetContextInfo) get_context_info;
    decltype(&::clCreateCommandQueue) create_command_queue;
    decltype(&::clRetainCommandQueue) retain_command_queue;
    decltype(&::clReleaseCommandQueue) release_command_queue;
    decltype(&::clGetCommandQueueInfo) get_command_queue_info;
    decltype(&::clCreateBuffer) create_buffer;
    decltype(&::clReleaseMemObject) release_mem_object;
    decltype(&::clGetMemObjectInfo) get_mem_object_info;
    decltype(&::clGetImageInfo) get_image_info;
    decltype(&::clCreateProgramWithSource) create_program_with_source;
    decltype(&::clBuildProgram) build_program;
    decltype(&::clGetProgramBuildInfo) get_program_build_info;
    decltype(&::clReleaseProgram) release_program;
    decltype(&::clCreateKernel) create_kernel;
    decltype(&::clReleaseKernel) release_kernel;
    decltype(&::clSetKernelArg) set_kernel_arg;
    decltype(&::clEnqueueWriteBuffer) enqueue_write_buffer;
    decltype(&::clEnqueueReadBuffer) enqueue_read_buffer;
    decltype(&::clEnqueueCopyBuffer) enqueue_copy_buffer;
    decltype(&::clEnqueueCopyBufferRect) enqueue_copy_buffer_rect;
    decltype(&::clEnqueueCopyImageToBuffer) enqueue_copy_image_to_buffer;
    decltype(&::clEnqueueCopyBufferToImage) enqueue_copy_buffer_to_image;
    decltype(&::clEnqueueNDRangeKernel) enqueue_nd_range_kernel;
    decltype(&::clFinish) finish;
    decltype(&::clGetExtensionFunctionAddressForPlatform) get_extension_function_address_for_platform;
    // OpenGL sharing (cl_khr_gl_sharing).
    cl_mem(CL_API_CALL* create_from_gl_texture)(cl_context, cl_mem_flags, cl_uint target, cl_int miplevel,
                                                 cl_uint texture, cl_int* errcode);
    cl_int(CL_API_CALL* enqueue_acquire_gl_objects)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*,
                                                     cl_event*);
    cl_int(CL_API_CALL* enqueue_release_gl_objects)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*,
                                                     cl_event*);
    // The calling thread's current OpenGL rendering context and device context (WGL on the
    // host platform; none elsewhere).
    void* (*gl_current_context)();
    void* (*gl_current_dc)();
};

// The table in use: the ICD loader's unless a test replaced it.
const ClApi& cl();

// The ICD loader's table, loaded once: the entry points the process already has, else those
// of the loader in the system's library folders, else a table that lists no platform.
const ClApi& icd_loader_api();
bool loader_available();
const std::string& loader_problem();  // why there is no loader; empty when there is one

struct LoaderTable {
    ClApi table;
    bool available = false;
    std::string problem;
};

namespace detail {
// The loader `name` from the first of `folders` (absolute, each with its final slash) that
// holds it; the table that lists no platform when none does.
LoaderTable open_loader(std::span<const std::string_view> folders, std::string_view name);
}  // namespace detail

// Puts `api` in place for the lifetime of the object (tests; not safe against calls running
// meanwhile).
class ScopedClApi {
public:
    explicit ScopedClApi(const ClApi& api);
    ~ScopedClApi();
    ScopedClApi(const ScopedClApi&) = delete;
    ScopedClApi& operator=(const ScopedClApi&) = delete;

private:
    const ClApi* previous_;
};

// The name of an OpenCL status code ("CL_OUT_OF_RESOURCES"), or the number.
std::string status_name(cl_int status);

}  // namespace vantorix_core::gpu::opencl
