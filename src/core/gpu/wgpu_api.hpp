#pragma once
// Every WebGPU call of the WebGPU back end goes through one table of entry points, resolved
// at run time from the WebGPU library (a C interface over Vulkan and the other native APIs).
// The build carries only the library's header; a machine without the library gets no table,
// and the back end declines. A test puts its own table in place to stand in for adapters and
// refusals that no machine here offers.
#include <dawn/webgpu.h>

#include <string>
#include <string_view>
#include <utility>

namespace vantorix_core::gpu::wgpu {

#define VANTORIX_WGPU_ENTRY_POINTS(X)                                                                            \
    X(CreateInstance) X(InstanceRequestAdapter) X(InstanceWaitAny) X(InstanceProcessEvents)                      \
    X(AdapterGetInfo) X(AdapterInfoFreeMembers) X(AdapterGetLimits) X(AdapterRequestDevice) X(AdapterAddRef)     \
    X(AdapterRelease) X(DeviceGetLimits) X(DeviceRelease) X(DeviceDestroy) X(DeviceGetQueue) X(DevicePushErrorScope)               \
    X(DevicePopErrorScope) X(DeviceCreateShaderModule) X(ShaderModuleRelease) X(DeviceCreateBuffer)             \
    X(BufferRelease) X(BufferGetSize) X(BufferGetMappedRange) X(BufferGetConstMappedRange) X(BufferUnmap)        \
    X(BufferMapAsync) X(DeviceCreateBindGroupLayout) X(BindGroupLayoutRelease) X(DeviceCreatePipelineLayout)    \
    X(PipelineLayoutRelease) X(DeviceCreateComputePipeline) X(ComputePipelineRelease)                           \
    X(ComputePipelineGetBindGroupLayout) X(DeviceCreateRenderPipeline) X(RenderPipelineRelease)                 \
    X(RenderPipelineGetBindGroupLayout) X(DeviceCreateBindGroup) X(BindGroupRelease) X(DeviceCreateTexture)      \
    X(TextureRelease) X(TextureCreateView) X(TextureViewRelease) X(DeviceCreateCommandEncoder)                  \
    X(CommandEncoderRelease) X(CommandEncoderBeginRenderPass) X(RenderPassEncoderSetPipeline)                   \
    X(RenderPassEncoderSetBindGroup) X(RenderPassEncoderDraw) X(RenderPassEncoderEnd) X(RenderPassEncoderRelease) \
    X(CommandEncoderBeginComputePass) X(ComputePassEncoderSetPipeline) X(ComputePassEncoderSetBindGroup)        \
    X(ComputePassEncoderDispatchWorkgroups) X(ComputePassEncoderEnd) X(ComputePassEncoderRelease)               \
    X(CommandEncoderCopyTextureToBuffer) X(CommandEncoderCopyBufferToBuffer) X(CommandEncoderCopyBufferToTexture)  \
    X(CommandEncoderFinish)                                                                                      \
    X(CommandBufferRelease) X(QueueSubmit) X(QueueWriteBuffer) X(QueueWriteTexture) X(QueueRelease)             \
    X(QueueOnSubmittedWorkDone)

struct WgpuApi {
#define VANTORIX_WGPU_MEMBER(name) decltype(&::wgpu##name) name = nullptr;
    VANTORIX_WGPU_ENTRY_POINTS(VANTORIX_WGPU_MEMBER)
#undef VANTORIX_WGPU_MEMBER
};

// The table in use: the library's unless a test replaced it; null when the library is not
// on this machine or lacks an entry point (`library_problem` says which).
const WgpuApi* api();

// The library's own table (null as above), loaded once.
const WgpuApi* library_api();
const std::string& library_problem();

// Puts `table` in place for the lifetime of the object (tests; not safe against calls
// running meanwhile).
class ScopedWgpuApi {
public:
    explicit ScopedWgpuApi(const WgpuApi& table);
    ~ScopedWgpuApi();
    ScopedWgpuApi(const ScopedWgpuApi&) = delete;
    ScopedWgpuApi& operator=(const ScopedWgpuApi&) = delete;

private:
    const WgpuApi* previous_;
};

inline std::string_view text_of(WGPUStringView view) {
    if (view.data == nullptr) return {};
    if (view.length == WGPU_STRLEN) return std::string_view(view.data);
    return {view.data, view.length};
}
inline WGPUStringView view_of(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

// An owned WebGPU object: released through the table when dropped.
template <typename T, auto WgpuApi::*Release>
class Owned {
public:
    Owned() = default;
    explicit Owned(T handle) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Owned() { reset(); }
    T get() const { return handle_; }
    // Hands the handle over to the caller, who releases it.
    T release() { return std::exchange(handle_, nullptr); }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) (api()->*Release)(std::exchange(handle_, nullptr));
    }

private:
    T handle_ = nullptr;
};

using Adapter = Owned<WGPUAdapter, &WgpuApi::AdapterRelease>;
using Device = Owned<WGPUDevice, &WgpuApi::DeviceRelease>;
using Queue = Owned<WGPUQueue, &WgpuApi::QueueRelease>;
using ShaderModule = Owned<WGPUShaderModule, &WgpuApi::ShaderModuleRelease>;
using Buffer = Owned<WGPUBuffer, &WgpuApi::BufferRelease>;
using BindGroupLayout = Owned<WGPUBindGroupLayout, &WgpuApi::BindGroupLayoutRelease>;
using PipelineLayout = Owned<WGPUPipelineLayout, &WgpuApi::PipelineLayoutRelease>;
using ComputePipeline = Owned<WGPUComputePipeline, &WgpuApi::ComputePipelineRelease>;
using RenderPipeline = Owned<WGPURenderPipeline, &WgpuApi::RenderPipelineRelease>;
using BindGroup = Owned<WGPUBindGroup, &WgpuApi::BindGroupRelease>;
using Texture = Owned<WGPUTexture, &WgpuApi::TextureRelease>;
using TextureView = Owned<WGPUTextureView, &WgpuApi::TextureViewRelease>;
using CommandEncoder = Owned<WGPUCommandEncoder, &WgpuApi::CommandEncoderRelease>;
using CommandBuffer = Owned<WGPUCommandBuffer, &WgpuApi::CommandBufferRelease>;
using RenderPass = Owned<WGPURenderPassEncoder, &WgpuApi::RenderPassEncoderRelease>;
using ComputePass = Owned<WGPUComputePassEncoder, &WgpuApi::ComputePassEncoderRelease>;

}  // namespace vantorix_core::gpu::wgpu
