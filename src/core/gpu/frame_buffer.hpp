#pragma once
// How the host hands a frame over: the input and output buffer descriptions of one frame.
// A buffer is plain memory or an object of the host's GPU world; the handles are borrowed
// for the call, never owned.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantorix_core::gpu {

// The buffer itself, a tagged choice whose alternatives are in discriminant order
// (None 0, Cpu 1, OpenCL 2, DirectX11 3, OpenGL 4, Vulkan 5, CUDABuffer 6).
struct FrameBufferKind {
    struct None {};
    // The host's pixels in ordinary memory: one contiguous byte sequence, read for an
    // input and written for an output.
    struct Cpu {
        std::span<std::uint8_t> buffer;
    };
    struct OpenCL {
        void* texture = nullptr;  // an OpenCL memory object
        void* queue = nullptr;    // its command queue, may be null
    };
    struct DirectX11 {
        void* texture = nullptr;  // a Direct3D 11 2-D texture
        void* device = nullptr;
        void* device_context = nullptr;  // the device's immediate context
    };
    struct OpenGL {
        std::uint32_t texture = 0;  // an OpenGL texture name
        void* context = nullptr;
    };
    struct Vulkan {
        std::uint64_t texture = 0;  // a Vulkan image handle
        std::uint64_t device = 0;
        std::uint64_t physical_device = 0;
        std::uint64_t instance = 0;
    };
    struct CUDABuffer {
        void* buffer = nullptr;  // a CUDA device pointer
    };

    using Value = std::variant<None, Cpu, OpenCL, DirectX11, OpenGL, Vulkan, CUDABuffer>;
    Value value;

    FrameBufferKind() = default;
    template <typename Alternative>
        requires std::is_constructible_v<Value, Alternative>
    FrameBufferKind(Alternative alternative) : value(std::move(alternative)) {}

    // The discriminant: 0 for None up to 6 for CUDABuffer.
    std::uint32_t id() const { return static_cast<std::uint32_t>(value.index()); }
    template <typename Alternative>
    bool is() const { return std::holds_alternative<Alternative>(value); }
    template <typename Alternative>
    const Alternative* get_if() const { return std::get_if<Alternative>(&value); }
    template <typename Alternative>
    Alternative* get_if() { return std::get_if<Alternative>(&value); }

    // The debug form of failure messages: "None", or the variant's name with its fields
    // ("OpenGL { texture: 7, context: 0x0 }"); pointers in hexadecimal, the CPU buffer as the
    // list of its bytes.
    std::string debug_text() const;
};

// Width and height in pixels, stride in bytes from one row to the next.
struct FrameBufferSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t stride = 0;
};

// The part of a buffer that holds the picture, in pixels.
struct FrameBufferRect {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
};

struct FrameBufferDescription {
    FrameBufferSize size;
    // Becomes `source_rect` (input) or `output_rect` (output) of the kernel parameters.
    std::optional<FrameBufferRect> rect;
    // Degrees; becomes `input_rotation` or `output_rotation` of the kernel parameters.
    std::optional<float> rotation;
    // When set, a back end copies the host object each frame instead of binding it, so
    // the texture handle (for CUDA buffers the buffer) stays out of the back-end cache key.
    bool texture_copy = false;
    FrameBufferKind data;
};

struct FrameBuffers {
    FrameBufferDescription input;
    FrameBufferDescription output;
};

}  // namespace vantorix_core::gpu

// Debug form of a size: "(1920, 1080, 7680)".
template <>
struct fmt::formatter<vantorix_core::gpu::FrameBufferSize> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <typename FormatContext>
    auto format(const vantorix_core::gpu::FrameBufferSize& size, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "({}, {}, {})", size.width, size.height, size.stride);
    }
};
