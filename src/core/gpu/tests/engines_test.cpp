// One frame, whatever engine renders it: the CPU path, the OpenCL back end on the machine's
// device (PoCL) and the WebGPU back end on its Vulkan CPU device (lavapipe), each through the
// core's frame entry, for every pixel type. Turned inputs (square and not, by quarter turns and
// by 10°), output rectangles inside the frame, padded rows, the host's OpenCL buffers of a
// context of its own without a queue, and frames that each render on a thread of their own.
//
// Each engine's frame must show the CPU path's picture within 2 of 255 on every channel of
// every pixel but two (the tolerance of the differential tests, for the same reasons), leave
// every byte outside the output rectangle and in the rows' padding as the host filled it, and
// name the engine that rendered it. Frames that no engine can take are refused by all of them
// with the same kind.
#include "render_support.hpp"
#include "vbase/log.hpp"
#include "wgpu_support.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <variant>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
using IK = st::InterpolationKind;
using vantorix_core::CoreError;

constexpr float kTolerance = 2.0f;
constexpr std::size_t kOutliers = 2;
constexpr std::int64_t kTime = 400'000;
constexpr std::int64_t kFrameTime = 33'333;

enum class Engine { Cpu, OpenCl, Wgpu };

const char* engine_name(Engine e) {
    switch (e) {
        case Engine::Cpu: return "CPU";
        case Engine::OpenCl: return "OpenCL";
        case Engine::Wgpu: return "wgpu";
    }
    return "";
}

// Where the frame's buffers are: host memory, or memory objects of an OpenCL context of the
// host's own that come without a queue, bound or copied (the OpenCL back end's alone).
enum class Host { Memory, OtherContext, OtherContextCopied };

struct Case {
    const char* name;
    std::uint64_t width = 61;
    std::uint64_t height = 45;
    float rotation = 0.0f;
    IK interpolation = IK::Bilinear;
    std::uint64_t padding = 0;  // bytes of each row beyond its pixels
    std::optional<gpu::FrameBufferRect> output_rect = std::nullopt;
    Host host = Host::Memory;
    int frames = 1;              // at frame times 33 ms apart
    bool fresh_threads = false;  // each frame on a new thread, started after the last one ended
    // The pixel types it renders, by bit: RGBA8 1, RGBA16 2, RGBAf16 4, RGBAf 8.
    unsigned pixel_types = 0xF;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The bytes a host fills its output with before a frame: finite values of every pixel type,
// different from byte to byte, so that any byte an engine writes shows.
std::uint8_t host_byte(std::size_t i) { return static_cast<std::uint8_t>(0x10 + (i * 37) % 0x60); }

// A host's OpenCL context of its own, on the machine's device, with a queue for the test's
// own transfers; the frame's memory objects come without it.
struct OtherContext {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::vector<cl_mem> mems;
    OtherContext() {
        const Device& d = *any_device();
        cl_int status = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &d.device, nullptr, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        queue = clCreateCommandQueue(context, d.device, 0, &status);
        EXPECT_EQ(status, CL_SUCCESS);
    }
    ~OtherContext() {
        for (cl_mem m : mems) clReleaseMemObject(m);
        clReleaseCommandQueue(queue);
        clReleaseContext(context);
    }
    OtherContext(const OtherContext&) = delete;
    OtherContext& operator=(const OtherContext&) = delete;
    cl_mem mem(const std::vector<std::uint8_t>& bytes) {
        cl_int status = CL_SUCCESS;
        mems.push_back(clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(),
                                      const_cast<std::uint8_t*>(bytes.data()), &status));
        EXPECT_EQ(status, CL_SUCCESS);
        return mems.back();
    }
    std::vector<std::uint8_t> read(cl_mem m, std::size_t size) const {
        std::vector<std::uint8_t> bytes(size);
        EXPECT_EQ(clEnqueueReadBuffer(queue, m, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
        return bytes;
    }
};

// One frame as an engine left it.
struct Rendered {
    std::vector<std::uint8_t> bytes;
    std::string backend;  // the engine the frame names, or the error's debug form
};

// Renders the case's frames on one engine, from a manager of its own: with the other GPU
// engine switched off, and the CPU path's with both.
template <typename Pixel>
std::vector<Rendered> render(const Case& c, Engine engine) {
    ClipSettings clip;
    clip.width = c.width;
    clip.height = c.height;
    clip.interpolation = c.interpolation;
    auto manager = make_manager(clip);
    const ScopedEnv no_opencl("NO_OPENCL", engine == Engine::OpenCl ? nullptr : "1");
    const ScopedEnv no_wgpu("NO_WGPU", engine == Engine::Wgpu ? nullptr : "1");
    const AdmitCpuDevices admit_devices;
#if VANTORIX_HAS_WEBGPU
    const AdmitCpuAdapters admit_adapters;
#endif
    std::vector<Rendered> out;
    // The host keeps its context from frame to frame.
    std::optional<OtherContext> other;
    if (engine == Engine::OpenCl && c.host != Host::Memory) other.emplace();
    for (int n = 0; n < c.frames; ++n) {
        Frames<Pixel> f(c.width, c.height, c.padding);
        for (std::size_t i = 0; i < f.out.size(); ++i) f.out[i] = host_byte(i);
        f.buffers.input.rotation = c.rotation;
        f.buffers.output.rect = c.output_rect;
        gpu::FrameBuffers buffers = f.buffers;
        if (other) {
            buffers.input.data = gpu::FrameBufferKind::OpenCL{other->mem(f.in), nullptr};
            buffers.input.texture_copy = c.host == Host::OtherContextCopied;
            buffers.output.data = gpu::FrameBufferKind::OpenCL{other->mem(f.out), nullptr};
        }
        const std::int64_t t = kTime + n * kFrameTime;
        vbase::Result<vantorix_core::ProcessedFrame, CoreError> run = vbase::err(CoreError(CoreError::Unknown{}));
        if (c.fresh_threads) {
            std::thread([&] { run = manager->process_pixels<Pixel>(t, buffers); }).join();
        } else {
            run = manager->process_pixels<Pixel>(t, buffers);
        }
        Rendered r{.bytes = f.out, .backend = run ? std::string(run->backend) : run.error().debug_text()};
        if (other) {
            const auto* out_mem = buffers.output.data.get_if<gpu::FrameBufferKind::OpenCL>();
            r.bytes = other->read(static_cast<cl_mem>(out_mem->texture), f.out.size());
        }
        out.push_back(std::move(r));
    }
    st::cached_opencl().clear();
    st::cached_wgpu().clear();
    return out;
}

// Whether the machine's OpenCL device renders frames of this pixel type (half floats need an
// extension); otherwise its frames are the CPU path's.
template <typename Pixel>
bool opencl_renders() {
    return !std::is_same_v<Pixel, st::RGBAf16> || any_device()->fp16;
}

template <typename Pixel>
void compare(const Case& c, unsigned bit) {
    if ((c.pixel_types & bit) == 0) return;
    SCOPED_TRACE(std::string(c.name) + ", " + std::string(st::PixelFormat<Pixel>::kName));
    const std::vector<Rendered> reference = render<Pixel>(c, Engine::Cpu);
    const Frames<Pixel> layout(c.width, c.height, c.padding);
    const gpu::FrameBufferRect rect = c.output_rect.value_or(gpu::FrameBufferRect{0, 0, c.width, c.height});
    const auto in_rect = [&](std::uint64_t x, std::uint64_t y) {
        return x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
    };
    for (const Engine engine : {Engine::Cpu, Engine::OpenCl, Engine::Wgpu}) {
        SCOPED_TRACE(engine_name(engine));
        // Without the extension no engine takes half-float frames in OpenCL memory.
        if (engine == Engine::OpenCl && !opencl_renders<Pixel>() && c.host != Host::Memory) continue;
        const std::vector<Rendered> frames = engine == Engine::Cpu ? reference : render<Pixel>(c, engine);
        const char* expected = engine == Engine::OpenCl && !opencl_renders<Pixel>() ? "CPU" : engine_name(engine);
        for (std::size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << "frame " << n);
            const Rendered& r = frames[n];
            ASSERT_EQ(r.backend, expected);
            // Outside the rectangle and in the padding: the host's bytes, each of them.
            std::size_t written = 0, changed_outside = 0;
            for (std::uint64_t y = 0; y < c.height; ++y) {
                for (std::uint64_t byte = 0; byte < layout.stride; ++byte) {
                    const std::size_t i = y * layout.stride + byte;
                    const std::uint64_t x = byte / Pixel::kBytesPerPixel;
                    const bool pixel = byte < c.width * Pixel::kBytesPerPixel;
                    if (pixel && in_rect(x, y)) {
                        written += r.bytes[i] != host_byte(i);
                    } else {
                        changed_outside += r.bytes[i] != host_byte(i);
                    }
                }
            }
            EXPECT_EQ(changed_outside, 0u) << "bytes outside the output rectangle or in the padding written";
            EXPECT_GT(written, rect.w * rect.h * Pixel::kBytesPerPixel / 2) << "a frame that the engine did not render";
            float worst = 0.0f;
            EXPECT_LE(difference(layout, r.bytes, reference[n].bytes, kOutliers, &worst), kTolerance) << "worst " << worst;
        }
    }
}

class Engines : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        GPU_TEST_REQUIRE_DEVICE();
        GPU_TEST_REQUIRE_WGPU();
    }
};

TEST_P(Engines, SamePictureAndBytesOnEveryEngine) {
    compare<st::RGBA8>(GetParam(), 1);
    compare<st::RGBA16>(GetParam(), 2);
    compare<st::RGBAf16>(GetParam(), 4);
    compare<st::RGBAf>(GetParam(), 8);
}

// Each pixel type in turn, every one for the cases that move bytes of every size.
std::vector<Case> cases() {
    std::vector<Case> out;
    // Quarter turns and a slight one, of a square frame and of one wider than high, where the
    // turned frame's size differs from the frame's.
    const char* names[2][5] = {{"square_0", "square_90", "square_180", "square_270", "square_10"},
                               {"wide_0", "wide_90", "wide_180", "wide_270", "wide_10"}};
    const float turns[] = {0.0f, 90.0f, 180.0f, 270.0f, 10.0f};
    unsigned type = 0;
    for (int shape = 0; shape < 2; ++shape) {
        for (int t = 0; t < 5; ++t) {
            Case c{.name = names[shape][t], .rotation = turns[t], .pixel_types = 1u << (type++ % 4)};
            if (shape == 0) c.width = c.height;
            out.push_back(c);
        }
    }
    out.push_back({.name = "wide_minus_90", .rotation = -90.0f, .interpolation = IK::Bicubic, .pixel_types = 1u << (type++ % 4)});
    out.push_back({.name = "output_rectangle", .output_rect = gpu::FrameBufferRect{5, 4, 40, 30}});
    out.push_back({.name = "padded_rows", .padding = 20});
    out.push_back({.name = "turned_padded_output_rectangle",
                   .rotation = 90.0f,
                   .interpolation = IK::Mitchell,
                   .padding = 5,
                   .output_rect = gpu::FrameBufferRect{3, 7, 50, 33}});
    out.push_back({.name = "other_context_bound", .padding = 8, .host = Host::OtherContext, .frames = 2});
    out.push_back({.name = "other_context_copied",
                   .output_rect = gpu::FrameBufferRect{5, 4, 40, 30},
                   .host = Host::OtherContextCopied,
                   .pixel_types = 1u << (type++ % 4)});
    out.push_back({.name = "fresh_threads", .frames = 3, .fresh_threads = true, .pixel_types = 1u << (type++ % 4)});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Engines, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Frames that no engine can take, each refused by every one of them with the same kind before
// it writes anything: from host memory and from the host's OpenCL buffers, with its queue and
// without one.
struct Refused {
    const char* name;
    std::function<void(gpu::FrameBuffers&)> adjust;
    std::size_t kind;  // the variant index of the CoreError
    bool opencl_buffers_only = false;
};

template <typename V>
constexpr std::size_t kind_of() {
    return CoreError::Variant(V{}).index();
}

TEST(EnginesRefuse, TheSameFramesByTheSameKind) {
    GPU_TEST_REQUIRE_DEVICE();
    GPU_TEST_REQUIRE_WGPU();
    const Refused cases[] = {
        {"input of no width", [](gpu::FrameBuffers& b) { b.input.size.width = 0; }, kind_of<CoreError::SizeTooSmall>()},
        {"output of no width", [](gpu::FrameBuffers& b) { b.output.size.width = 0; }, kind_of<CoreError::SizeTooSmall>()},
        {"input and output of no width and no stride",
         [](gpu::FrameBuffers& b) {
             b.input.size.width = b.output.size.width = 0;
             b.input.size.stride = b.output.size.stride = 0;
         },
         kind_of<CoreError::SizeTooSmall>()},
        {"input stride a pixel short of a row", [](gpu::FrameBuffers& b) { b.input.size.stride -= 4; },
         kind_of<CoreError::InvalidStride>()},
        {"output rectangle beyond the frame", [](gpu::FrameBuffers& b) { b.output.rect = gpu::FrameBufferRect{30, 0, 40, 45}; },
         kind_of<CoreError::SizeMismatch>()},
        {"output in another context than the input's", [](gpu::FrameBuffers&) {}, kind_of<CoreError::InvalidData>(), true},
    };
    enum class Column { CpuMemory, OpenClMemory, WgpuMemory, OpenClBuffers, OpenClBuffersWithQueue };
    for (const Refused& c : cases) {
        for (const Column column : {Column::CpuMemory, Column::OpenClMemory, Column::WgpuMemory, Column::OpenClBuffers,
                                    Column::OpenClBuffersWithQueue}) {
            const bool buffers_column = column == Column::OpenClBuffers || column == Column::OpenClBuffersWithQueue;
            if (c.opencl_buffers_only && !buffers_column) continue;
            SCOPED_TRACE(::testing::Message() << c.name << ", column " << static_cast<int>(column));
            ClipSettings clip;
            auto manager = make_manager(clip);
            Frames<st::RGBA8> f(clip.width, clip.height);
            for (std::size_t i = 0; i < f.out.size(); ++i) f.out[i] = host_byte(i);
            const std::vector<std::uint8_t> before = f.out;
            gpu::FrameBuffers buffers = f.buffers;
            std::optional<OtherContext> host, elsewhere;
            if (buffers_column) {
                host.emplace();
                void* queue = column == Column::OpenClBuffersWithQueue ? host->queue : nullptr;
                buffers.input.data = gpu::FrameBufferKind::OpenCL{host->mem(f.in), queue};
                OtherContext& out_context = c.opencl_buffers_only ? elsewhere.emplace() : *host;
                buffers.output.data = gpu::FrameBufferKind::OpenCL{out_context.mem(f.out), queue};
            }
            c.adjust(buffers);
            const ScopedEnv no_opencl("NO_OPENCL", column == Column::CpuMemory || column == Column::WgpuMemory ? "1" : nullptr);
            const ScopedEnv no_wgpu("NO_WGPU", column == Column::WgpuMemory ? nullptr : "1");
            const AdmitCpuDevices admit_devices;
#if VANTORIX_HAS_WEBGPU
            const AdmitCpuAdapters admit_adapters;
#endif
            const vbase::log::ScopedCapture quiet;
            const auto run = manager->process_pixels<st::RGBA8>(kTime, buffers);
            ASSERT_FALSE(run) << run->backend;
            EXPECT_EQ(run.error().value.index(), c.kind) << run.error().debug_text();
            if (buffers_column) {
                OtherContext& out_context = elsewhere ? *elsewhere : *host;
                const cl_mem out = static_cast<cl_mem>(buffers.output.data.get_if<gpu::FrameBufferKind::OpenCL>()->texture);
                EXPECT_EQ(out_context.read(out, before.size()), before);
            } else {
                EXPECT_EQ(f.out, before);
            }
            st::cached_opencl().clear();
            st::cached_wgpu().clear();
        }
    }
}

}  // namespace
