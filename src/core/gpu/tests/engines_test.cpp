// One frame, whatever engine renders it: the CPU path, the OpenCL back end on the machine's
// device (PoCL) and the WebGPU back end on its Vulkan CPU device (lavapipe), each through the
// core's frame entry, for every pixel type. Turned inputs (square and not, by quarter turns and
// by 10°), output rectangles inside the frame, padded rows, frames that each render on a thread
// of their own, and a column of memory kinds: each side in host memory or in an OpenCL memory
// object, of the context the back end works in or of one of the host's own, with the host's
// queue or without one.
//
// Each engine's frame must show the CPU path's picture within 2 of 255 on every channel of
// every pixel but two (the tolerance of the differential tests, for the same reasons), leave
// every byte outside the output rectangle and in the rows' padding as the host filled it, and
// name the engine that rendered it. Frames that no engine can take are refused by all of them
// with the same kind; a pair of memory objects of two contexts, which no kernel reaches both
// of, by the OpenCL back end as invalid data, before it writes a byte.
#include "render_support.hpp"
#include "vbase/log.hpp"
#include "wgpu_support.hpp"

#include <algorithm>
#include <functional>
#include <shared_mutex>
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

template <typename V>
constexpr std::size_t kind_of() {
    return CoreError::Variant(V{}).index();
}

enum class Engine { Cpu, OpenCl, Wgpu };

const char* engine_name(Engine e) {
    switch (e) {
        case Engine::Cpu: return "CPU";
        case Engine::OpenCl: return "OpenCL";
        case Engine::Wgpu: return "wgpu";
    }
    return "";
}

// Where one side of a frame is: host memory, or a memory object of an OpenCL context, the one
// the back end works in or one of the host's own, that comes with the host's queue on that
// context or without one. Memory objects are the OpenCL back end's alone: the other engines
// render the frame from host memory.
enum class Memory { Host, BackEnd, BackEndQueued, Own, OwnQueued };

const char* memory_name(Memory m) {
    switch (m) {
        case Memory::Host: return "memory";
        case Memory::BackEnd: return "back_end";
        case Memory::BackEndQueued: return "back_end_queued";
        case Memory::Own: return "own";
        case Memory::OwnQueued: return "own_queued";
    }
    return "";
}

bool in_opencl(Memory m) { return m != Memory::Host; }
bool of_back_end(Memory m) { return m == Memory::BackEnd || m == Memory::BackEndQueued; }
bool queued(Memory m) { return m == Memory::BackEndQueued || m == Memory::OwnQueued; }

struct Case {
    std::string name;
    std::uint64_t width = 61;
    std::uint64_t height = 45;
    float rotation = 0.0f;
    IK interpolation = IK::Bilinear;
    std::uint64_t padding = 0;  // bytes of each row beyond its pixels
    std::optional<gpu::FrameBufferRect> output_rect = std::nullopt;
    Memory input = Memory::Host;
    Memory output = Memory::Host;
    bool copied = false;         // an OpenCL input copied into the back end's buffer rather than bound
    int frames = 1;              // at frame times 33 ms apart
    bool fresh_threads = false;  // each frame on a new thread, started after the last one ended
    // The pixel types it renders, by bit: RGBA8 1, RGBA16 2, RGBAf16 4, RGBAf 8.
    unsigned pixel_types = 0xF;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool opencl_memory(const Case& c) { return in_opencl(c.input) || in_opencl(c.output); }

// Memory objects of two contexts: no kernel can reach both, so the back end refuses the frame.
bool two_contexts(const Case& c) {
    return in_opencl(c.input) && in_opencl(c.output) && of_back_end(c.input) != of_back_end(c.output);
}

// The bytes a host fills its output with before a frame: finite values of every pixel type,
// different from byte to byte, so that any byte an engine writes shows.
std::uint8_t host_byte(std::size_t i) { return static_cast<std::uint8_t>(0x10 + (i * 37) % 0x60); }

// An OpenCL context of the host's on the machine's device: one of its own, or one it was given,
// with a queue for the test's own transfers, which the frame carries only where it says so.
struct HostContext {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::vector<cl_mem> mems;
    explicit HostContext(cl_context given = nullptr) {
        const Device& d = *any_device();
        cl_int status = CL_SUCCESS;
        if (given != nullptr) {
            EXPECT_EQ(clRetainContext(given), CL_SUCCESS);
            context = given;
        } else {
            context = clCreateContext(nullptr, 1, &d.device, nullptr, nullptr, &status);
            EXPECT_EQ(status, CL_SUCCESS);
        }
        queue = clCreateCommandQueue(context, d.device, 0, &status);
        EXPECT_EQ(status, CL_SUCCESS);
    }
    ~HostContext() {
        for (cl_mem m : mems) clReleaseMemObject(m);
        clReleaseCommandQueue(queue);
        clReleaseContext(context);
    }
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;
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

// The context a back end made for these buffers works in: the process's, set up for their
// sizes and queues as creation sets it up, which a creation for buffers that key alike then
// finds. A queue the host makes on it afterwards changes the key: creation then sets up a
// context anew and adopts the queue's, the one the host has its memory in.
cl_context back_end_context(const gpu::FrameBuffers& buffers) {
    const auto ranked = gpu::rank_opencl_devices(&buffers);
    EXPECT_TRUE(ranked) << ranked.error().debug_text();
    auto& cache = gpu::opencl_context_cache();
    const std::shared_lock lock(cache.mutex);
    return cache.record ? cache.record->context : nullptr;
}

// One frame as an engine left it.
struct Rendered {
    std::vector<std::uint8_t> bytes;
    std::string backend;  // the engine the frame names, or the error's debug form
    std::optional<std::size_t> error = std::nullopt;  // the variant index of the CoreError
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
    const bool memory_objects = engine == Engine::OpenCl && opencl_memory(c);
    // The host keeps its contexts from frame to frame.
    std::optional<HostContext> own, back_end;
    if (memory_objects && (c.input == Memory::Own || c.input == Memory::OwnQueued || c.output == Memory::Own ||
                           c.output == Memory::OwnQueued)) {
        own.emplace();
    }
    const auto context_of = [&](Memory m) -> HostContext& { return of_back_end(m) ? *back_end : *own; };
    for (int n = 0; n < c.frames; ++n) {
        Frames<Pixel> f(c.width, c.height, c.padding);
        for (std::size_t i = 0; i < f.out.size(); ++i) f.out[i] = host_byte(i);
        f.buffers.input.rotation = c.rotation;
        f.buffers.output.rect = c.output_rect;
        gpu::FrameBuffers buffers = f.buffers;
        if (memory_objects) {
            const std::pair<gpu::FrameBufferDescription*, Memory> sides[] = {{&buffers.input, c.input},
                                                                              {&buffers.output, c.output}};
            if (!back_end && (of_back_end(c.input) || of_back_end(c.output))) {
                // The descriptions the back end is made for, but for the queues still to come.
                for (auto [d, m] : sides) {
                    if (in_opencl(m)) d->data = gpu::FrameBufferKind::OpenCL{nullptr, m == Memory::OwnQueued ? own->queue : nullptr};
                }
                back_end.emplace(back_end_context(buffers));
            }
            for (auto [d, m] : sides) {
                if (!in_opencl(m)) continue;
                HostContext& host = context_of(m);
                d->data = gpu::FrameBufferKind::OpenCL{host.mem(d == &buffers.input ? f.in : f.out), queued(m) ? host.queue : nullptr};
            }
            buffers.input.texture_copy = c.copied && in_opencl(c.input);
        }
        const std::int64_t t = kTime + n * kFrameTime;
        vbase::Result<vantorix_core::ProcessedFrame, CoreError> run = vbase::err(CoreError(CoreError::Unknown{}));
        if (c.fresh_threads) {
            std::thread([&] { run = manager->process_pixels<Pixel>(t, buffers); }).join();
        } else {
            run = manager->process_pixels<Pixel>(t, buffers);
        }
        Rendered r{.bytes = f.out, .backend = run ? std::string(run->backend) : run.error().debug_text()};
        if (!run) r.error = run.error().value.index();
        if (memory_objects && in_opencl(c.output)) {
            const auto* out_mem = buffers.output.data.get_if<gpu::FrameBufferKind::OpenCL>();
            r.bytes = context_of(c.output).read(static_cast<cl_mem>(out_mem->texture), f.out.size());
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
    SCOPED_TRACE(c.name + ", " + std::string(st::PixelFormat<Pixel>::kName));
    const bool refused = two_contexts(c);
    const std::vector<Rendered> reference = refused ? std::vector<Rendered>() : render<Pixel>(c, Engine::Cpu);
    const Frames<Pixel> layout(c.width, c.height, c.padding);
    const gpu::FrameBufferRect rect = c.output_rect.value_or(gpu::FrameBufferRect{0, 0, c.width, c.height});
    const auto in_rect = [&](std::uint64_t x, std::uint64_t y) {
        return x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
    };
    for (const Engine engine : {Engine::Cpu, Engine::OpenCl, Engine::Wgpu}) {
        SCOPED_TRACE(engine_name(engine));
        // The other engines do not take memory objects, and from host memory they render.
        if (refused && engine != Engine::OpenCl) continue;
        // Without the extension no engine takes half-float frames in OpenCL memory.
        if (engine == Engine::OpenCl && !opencl_renders<Pixel>() && opencl_memory(c)) continue;
        const std::vector<Rendered> frames = engine == Engine::Cpu ? reference : render<Pixel>(c, engine);
        const char* expected = engine == Engine::OpenCl && !opencl_renders<Pixel>() ? "CPU" : engine_name(engine);
        for (std::size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << "frame " << n);
            const Rendered& r = frames[n];
            if (refused) {
                // Told apart from a device fault, and before anything reached the host's memory.
                EXPECT_EQ(r.error, kind_of<CoreError::InvalidData>()) << r.backend;
            } else {
                ASSERT_EQ(r.backend, expected);
            }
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
            if (refused) {
                EXPECT_EQ(written, 0u) << "bytes of a refused frame written";
                continue;
            }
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
    out.push_back({.name = "other_context_bound", .padding = 8, .input = Memory::Own, .output = Memory::Own, .frames = 2});
    out.push_back({.name = "other_context_copied",
                   .output_rect = gpu::FrameBufferRect{5, 4, 40, 30},
                   .input = Memory::Own,
                   .output = Memory::Own,
                   .copied = true,
                   .pixel_types = 1u << (type++ % 4)});
    out.push_back({.name = "fresh_threads", .frames = 3, .fresh_threads = true, .pixel_types = 1u << (type++ % 4)});
    // The column of memory kinds: every pair but host memory on both sides (the rows above) and
    // the host's own context on both (the two rows above it). Each renders a pixel type that the
    // machine's OpenCL device takes in its memory, in turn; an OpenCL input is bound or copied
    // in turn.
    const Memory kinds[] = {Memory::Host, Memory::BackEnd, Memory::BackEndQueued, Memory::Own, Memory::OwnQueued};
    const unsigned device_types[] = {1, 2, 8};
    unsigned pair = 0, copy = 0;
    for (const Memory input : kinds) {
        for (const Memory output : kinds) {
            if ((input == Memory::Host && output == Memory::Host) || (input == Memory::Own && output == Memory::Own)) continue;
            Case c{.name = std::string(memory_name(input)) + "_to_" + memory_name(output),
                   .input = input,
                   .output = output,
                   .pixel_types = device_types[pair++ % 3]};
            if (in_opencl(input)) c.copied = copy++ % 2 == 1;
            if (c.copied) c.name = std::string(memory_name(input)) + "_copied_to_" + memory_name(output);
            out.push_back(c);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Engines, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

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
            std::optional<HostContext> host, elsewhere;
            if (buffers_column) {
                host.emplace();
                void* queue = column == Column::OpenClBuffersWithQueue ? host->queue : nullptr;
                buffers.input.data = gpu::FrameBufferKind::OpenCL{host->mem(f.in), queue};
                HostContext& out_context = c.opencl_buffers_only ? elsewhere.emplace() : *host;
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
                HostContext& out_context = elsewhere ? *elsewhere : *host;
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
