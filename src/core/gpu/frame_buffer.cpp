#include "vantorix_core/gpu/frame_buffer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vantorix_core::gpu {

namespace {

std::string pointer(const void* p) { return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

std::string FrameBufferKind::debug_text() const {
    struct Visitor {
        std::string operator()(const None&) const { return "None"; }
        std::string operator()(const Cpu& b) const { return fmt::format("Cpu {{ buffer: [{}] }}", fmt::join(b.buffer, ", ")); }
        std::string operator()(const OpenCL& b) const {
            return fmt::format("OpenCL {{ texture: {}, queue: {} }}", pointer(b.texture), pointer(b.queue));
        }
        std::string operator()(const DirectX11& b) const {
            return fmt::format("DirectX11 {{ texture: {}, device: {}, device_context: {} }}", pointer(b.texture),
                               pointer(b.device), pointer(b.device_context));
        }
        std::string operator()(const OpenGL& b) const {
            return fmt::format("OpenGL {{ texture: {}, context: {} }}", b.texture, pointer(b.context));
        }
        std::string operator()(const Vulkan& b) const {
            return fmt::format("Vulkan {{ texture: {}, device: {}, physical_device: {}, instance: {} }}", b.texture, b.device,
                               b.physical_device, b.instance);
        }
        std::string operator()(const CUDABuffer& b) const { return fmt::format("CUDABuffer {{ buffer: {} }}", pointer(b.buffer)); }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace vantorix_core::gpu
