#pragma once
// What the GPU tests share: the machine's OpenCL device (PoCL's CPU device, admitted through
// the selection's test seam), building a program text on it, small frames, and a host's own
// queue and memory objects on it.
#include "vantorix_core/gpu/cl_api.hpp"
#include "vantorix_core/gpu/mod.hpp"
#include "vantorix_core/gpu/mod_pvt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gpu_test {

struct Device {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    bool fp16 = false;
};

// The first OpenCL device of any type, with a context; none when the machine has none.
inline const std::optional<Device>& any_device() {
    static const std::optional<Device> device = []() -> std::optional<Device> {
        cl_uint count = 0;
        if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return std::nullopt;
        std::vector<cl_platform_id> platforms(count);
        clGetPlatformIDs(count, platforms.data(), nullptr);
        for (cl_platform_id platform : platforms) {
            cl_device_id id = nullptr;
            cl_uint n = 0;
            if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &id, &n) != CL_SUCCESS || n == 0) continue;
            cl_int status = CL_SUCCESS;
            cl_context context = clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status);
            if (status != CL_SUCCESS) continue;
            std::size_t size = 0;
            clGetDeviceInfo(id, CL_DEVICE_EXTENSIONS, 0, nullptr, &size);
            std::string extensions(size, '\0');
            clGetDeviceInfo(id, CL_DEVICE_EXTENSIONS, size, extensions.data(), nullptr);
            return Device{platform, id, context, extensions.find("cl_khr_fp16") != std::string::npos};
        }
        return std::nullopt;
    }();
    return device;
}

#define GPU_TEST_REQUIRE_DEVICE()                                                   \
    do {                                                                            \
        if (!::gpu_test::any_device()) GTEST_SKIP() << "no OpenCL device on this machine"; \
    } while (false)

struct BuildResult {
    cl_int status = CL_SUCCESS;
    std::string log;
};

inline BuildResult build(const std::string& text) {
    const Device& d = *any_device();
    const char* source = text.c_str();
    const std::size_t length = text.size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(d.context, 1, &source, &length, &status);
    if (status != CL_SUCCESS) return {status, "clCreateProgramWithSource failed"};
    BuildResult result;
    result.status = clBuildProgram(program, 1, &d.device, nullptr, nullptr, nullptr);
    std::size_t size = 0;
    clGetProgramBuildInfo(program, d.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    result.log.assign(size, '\0');
    if (size > 0) clGetProgramBuildInfo(program, d.device, CL_PROGRAM_BUILD_LOG, size, result.log.data(), nullptr);
    while (!result.log.empty() && (result.log.back() == '\0' || result.log.back() == '\n' || result.log.back() == ' ')) {
        result.log.pop_back();
    }
    clReleaseProgram(program);
    return result;
}

// Lets the selection choose the machine's CPU device for the lifetime of the object.
struct AdmitCpuDevices {
    vantorix_core::gpu::detail::ScopedExtraDeviceTypes admit{CL_DEVICE_TYPE_CPU};
};

// A host's own queue and memory objects on the machine's device, as a host hands frames over;
// no queue when the machine has no device.
struct HostOpenCl {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::vector<cl_mem> buffers;

    HostOpenCl() {
        const auto& device = any_device();
        if (!device) return;
        context = device->context;
        clRetainContext(context);
        cl_int status = CL_SUCCESS;
        queue = clCreateCommandQueue(context, device->device, 0, &status);
    }
    ~HostOpenCl() {
        for (cl_mem m : buffers) clReleaseMemObject(m);
        if (queue) clReleaseCommandQueue(queue);
        if (context) clReleaseContext(context);
    }
    HostOpenCl(const HostOpenCl&) = delete;
    HostOpenCl& operator=(const HostOpenCl&) = delete;
    cl_mem buffer(std::vector<std::uint8_t> bytes) {
        cl_int status = CL_SUCCESS;
        cl_mem m = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(), bytes.data(), &status);
        EXPECT_EQ(status, CL_SUCCESS);
        buffers.push_back(m);
        return m;
    }
    std::vector<std::uint8_t> read(cl_mem m, std::size_t size) const {
        std::vector<std::uint8_t> bytes(size);
        EXPECT_EQ(clEnqueueReadBuffer(queue, m, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
        return bytes;
    }
};

}  // namespace gpu_test
