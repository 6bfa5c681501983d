#include "vantorix_core/gpu/cl_api.hpp"

#include <CL/cl_gl.h>
#include <fmt/format.h>

#include <atomic>

namespace vantorix_core::gpu::opencl {

namespace {

// No WGL here: sharing with OpenGL then has no context to share with.
void* no_gl_handle() { return nullptr; }

const ClApi kIcdLoader{
    .get_platform_ids = &::clGetPlatformIDs,
    .get_platform_info = &::clGetPlatformInfo,
    .get_device_ids = &::clGetDeviceIDs,
    .get_device_info = &::clGetDeviceInfo,
    .create_context = &::clCreateContext,
    .retain_context = &::clRetainContext,
    .release_context = &::clReleaseContext,
    .get_context_info = &::clGetContextInfo,
    .create_command_queue = &::clCreateCommandQueue,
    .retain_command_queue = &::clRetainCommandQueue,
    .release_command_queue = &::clReleaseCommandQueue,
    .get_command_queue_info = &::clGetCommandQueueInfo,
    .create_buffer = &::clCreateBuffer,
    .release_mem_object = &::clReleaseMemObject,
    .get_mem_object_info = &::clGetMemObjectInfo,
    .get_image_info = &::clGetImageInfo,
    .create_program_with_source = &::clCreateProgramWithSource,
    .build_program = &::clBuildProgram,
    .get_program_build_info = &::clGetProgramBuildInfo,
    .release_program = &::clReleaseProgram,
    .create_kernel = &::clCreateKernel,
    .release_kernel = &::clReleaseKernel,
    .set_kernel_arg = &::clSetKernelArg,
    .enqueue_write_buffer = &::clEnqueueWriteBuffer,
    .enqueue_read_buffer = &::clEnqueueReadBuffer,
    .enqueue_copy_buffer = &::clEnqueueCopyBuffer,
    .enqueue_copy_image_to_buffer = &::clEnqueueCopyImageToBuffer,
    .enqueue_copy_buffer_to_image = &::clEnqueueCopyBufferToImage,
    .enqueue_nd_range_kernel = &::clEnqueueNDRangeKernel,
    .finish = &::clFinish,
    .get_extension_function_address_for_platform = &::clGetExtensionFunctionAddressForPlatform,
    .create_from_gl_texture = &::clCreateFromGLTexture,
    .enqueue_acquire_gl_objects = &::clEnqueueAcquireGLObjects,
    .enqueue_release_gl_objects = &::clEnqueueReleaseGLObjects,
    .gl_current_context = &no_gl_handle,
    .gl_current_dc = &no_gl_handle,
};

std::atomic<const ClApi*> g_api{&kIcdLoader};

}  // namespace

const ClApi& cl() { return *g_api.load(std::memory_order_acquire); }

const ClApi& icd_loader_api() { return kIcdLoader; }

ScopedClApi::ScopedClApi(const ClApi& api) : previous_(g_api.exchange(&api, std::memory_order_acq_rel)) {}

ScopedClApi::~ScopedClApi() { g_api.store(previous_, std::memory_order_release); }

std::string status_name(cl_int status) {
    switch (status) {
#define VANTORIX_CL_STATUS(name) \
    case name: return #name;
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
    return fmt::format("CL error {}", status);
}

}  // namespace vantorix_core::gpu::opencl
