// Frames whose buffers live in the host's OpenCL context: the back end adopts the host's queue
// (and with it its context and device), copies or binds the host's input, writes into the
// host's output and reads nothing back. Also the faults of a frame run: a size mismatch and a
// failed copy are errors, so a host-memory frame renders on the CPU path instead and a GPU
// frame fails.
#include "render_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/gpu/wgpu.hpp"
#include "vbase/log.hpp"

#include <atomic>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
namespace opencl = vantorix_core::gpu::opencl;

constexpr std::int64_t kTime = 300'000;

// The ICD loader's table with counted read-backs and an optional failing copy.
std::atomic<int> g_read_backs{0};
std::atomic<bool> g_fail_copy{false};

cl_int CL_API_CALL counted_read(cl_command_queue q, cl_mem m, cl_bool b, std::size_t o, std::size_t s, void* p, cl_uint n,
                                const cl_event* w, cl_event* e) {
    ++g_read_backs;
    return opencl::icd_loader_api().enqueue_read_buffer(q, m, b, o, s, p, n, w, e);
}

cl_int CL_API_CALL maybe_failing_copy(cl_command_queue q, cl_mem a, cl_mem b, std::size_t oa, std::size_t ob, std::size_t s,
                                      cl_uint n, const cl_event* w, cl_event* e) {
    if (g_fail_copy) return CL_OUT_OF_RESOURCES;
    return opencl::icd_loader_api().enqueue_copy_buffer(q, a, b, oa, ob, s, n, w, e);
}

opencl::ClApi watched_api() {
    opencl::ClApi api = opencl::icd_loader_api();
    api.enqueue_read_buffer = &counted_read;
    api.enqueue_copy_buffer = &maybe_failing_copy;
    return api;
}

struct HostContext {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    HostContext() {
        const Device& d = *any_device();
        cl_int status = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &d.device, nullptr, nullptr, &status);
        queue = clCreateCommandQueue(context, d.device, 0, &status);
    }
    ~HostContext() {
        for (cl_mem m : {in, out}) {
            if (m) clReleaseMemObject(m);
        }
        clReleaseCommandQueue(queue);
        clReleaseContext(context);
    }
    cl_mem buffer(const std::vector<std::uint8_t>& bytes) const {
        cl_int status = CL_SUCCESS;
        return clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(),
                              const_cast<std::uint8_t*>(bytes.data()), &status);
    }
    // The frame's buffers moved into this context: the input's pixels, an output of 0x5A.
    gpu::FrameBuffers frame_buffers(const Frames<st::RGBA8>& f, bool texture_copy) {
        in = buffer(f.in);
        out = buffer(std::vector<std::uint8_t>(f.out.size(), 0x5A));
        gpu::FrameBuffers buffers = f.buffers;
        buffers.input.data = gpu::FrameBufferKind::OpenCL{in, queue};
        buffers.input.texture_copy = texture_copy;
        buffers.output.data = gpu::FrameBufferKind::OpenCL{out, queue};
        return buffers;
    }
    cl_mem in = nullptr;
    cl_mem out = nullptr;
};

class HostBuffers : public ::testing::TestWithParam<bool> {
protected:
    // The CPU reference must render on the CPU: an adapter list an earlier test filled while it
    // admitted CPU adapters would still offer one, so the list is made again here.
    void SetUp() override {
        GPU_TEST_REQUIRE_DEVICE();
        st::cached_wgpu().clear();
        vantorix_core::gpu::wgpu::detail::reset_adapters();
    }
    void TearDown() override {
        st::cached_opencl().clear();
        g_fail_copy = false;
    }
};

// The CPU path's rendering of the same frame from host memory.
std::vector<std::uint8_t> cpu_reference(CoreManager& manager, Frames<st::RGBA8>& f) {
    const ScopedEnv no_opencl("NO_OPENCL", "1");
    std::fill(f.out.begin(), f.out.end(), std::uint8_t{0x5A});
    const auto run = manager.process_pixels<st::RGBA8>(kTime, f.buffers);
    EXPECT_TRUE(run && run->backend == "CPU") << (run ? run->backend : run.error().debug_text());
    return f.out;
}

TEST_P(HostBuffers, RenderIntoTheHostsBufferOnItsQueue) {
    const bool texture_copy = GetParam();
    ClipSettings settings;
    settings.readout_ms = 15.0;
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    const std::vector<std::uint8_t> expected = cpu_reference(*manager, f);

    HostContext host;
    gpu::FrameBuffers buffers = host.frame_buffers(f, texture_copy);

    const opencl::ClApi api = watched_api();
    const opencl::ScopedClApi scoped(api);
    g_read_backs = 0;
    {
        const AdmitCpuDevices admit;
        const auto run = manager->process_pixels<st::RGBA8>(kTime, buffers);
        ASSERT_TRUE(run) << run.error().debug_text();
        EXPECT_EQ(run->backend, "OpenCL");
    }
    EXPECT_EQ(g_read_backs, 0);  // the result stays in the host's buffer
    {
        auto& cache = gpu::opencl_context_cache();
        const std::shared_lock lock(cache.mutex);
        ASSERT_TRUE(cache.record);
        EXPECT_EQ(cache.record->context, host.context);  // adopted
        EXPECT_EQ(cache.record->device, any_device()->device);
    }
    ASSERT_EQ(clFinish(host.queue), CL_SUCCESS);
    std::vector<std::uint8_t> result(f.out.size());
    ASSERT_EQ(clEnqueueReadBuffer(host.queue, host.out, CL_TRUE, 0, result.size(), result.data(), 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_LE(difference(f, result, expected, 2), 2.0f);  // the differential test's tolerance
    st::cached_opencl().clear();
}

INSTANTIATE_TEST_SUITE_P(CopyOrBind, HostBuffers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TextureCopy" : "Bound"; });

TEST_F(HostBuffers, FailedCopyFailsTheGpuFrame) {
    ClipSettings settings;
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    HostContext host;
    gpu::FrameBuffers buffers = host.frame_buffers(f, true);
    const opencl::ClApi api = watched_api();
    const opencl::ScopedClApi scoped(api);
    const AdmitCpuDevices admit;
    ASSERT_TRUE(manager->process_pixels<st::RGBA8>(kTime, buffers));
    g_fail_copy = true;
    vbase::log::ScopedCapture capture;
    const auto run = manager->process_pixels<st::RGBA8>(kTime, buffers);
    EXPECT_FALSE(run);  // a GPU frame has nowhere else to go
    EXPECT_EQ(capture.find("clEnqueueCopyBuffer: CL_OUT_OF_RESOURCES").size(), 1u);
    st::cached_opencl().clear();
}

TEST_F(HostBuffers, SizeMismatchRendersAHostFrameOnTheCpu) {
    ClipSettings settings;
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    const AdmitCpuDevices admit;
    const auto first = manager->process_pixels<st::RGBA8>(kTime, f.buffers);
    ASSERT_TRUE(first && first->backend == "OpenCL");
    const std::vector<std::uint8_t> from_opencl = f.out;

    // The same key (sizes and strides), but an input slice longer than the back end's buffer.
    std::vector<std::uint8_t> longer = f.in;
    longer.resize(longer.size() + 64);
    f.buffers.input.data = gpu::FrameBufferKind::Cpu{longer};
    std::fill(f.out.begin(), f.out.end(), std::uint8_t{0});
    vbase::log::ScopedCapture capture;
    const auto second = manager->process_pixels<st::RGBA8>(kTime, f.buffers);
    ASSERT_TRUE(second) << second.error().debug_text();
    EXPECT_EQ(second->backend, "CPU");
    EXPECT_EQ(capture.find(fmt::format("Buffer size mismatch input! {} vs {}", f.in.size(), longer.size())).size(), 2u)
        << "the back end's line and the frame entry's";
    EXPECT_LE(difference(f, from_opencl, f.out, 2), 2.0f);
}

// Host buffers that do not hold their frame reach the host as the refusal's kind, not as an
// unknown failure, frame after frame; the back end that refused them renders the next frame of
// buffers that hold it.
TEST_F(HostBuffers, RefusedFramesReachTheCallerByTheirKind) {
    ClipSettings settings;
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    HostContext host;
    const AdmitCpuDevices admit;
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    const vbase::log::ScopedCapture capture;
    std::vector<cl_mem> mems;
    const auto mem = [&](std::size_t bytes) {
        std::vector<std::uint8_t> content = f.in;
        content.resize(bytes);
        mems.push_back(host.buffer(content));
        return mems.back();
    };
    const std::size_t full = f.in.size();
    const std::size_t row = static_cast<std::size_t>(f.stride);
    const auto frame = [&](cl_mem in, cl_mem out, bool texture_copy, std::int64_t t = kTime) {
        gpu::FrameBuffers buffers = f.buffers;
        buffers.input.data = gpu::FrameBufferKind::OpenCL{in, host.queue};
        buffers.input.texture_copy = texture_copy;
        buffers.output.data = gpu::FrameBufferKind::OpenCL{out, host.queue};
        return manager->process_pixels<st::RGBA8>(t, buffers);
    };
    const auto too_small = [](const auto& run) {
        return !run && std::holds_alternative<vantorix_core::CoreError::BufferTooSmall>(run.error().value);
    };
    // The memory objects are no part of the back-end key: one back end takes every frame below.
    // An input two rows short, bound or copied, and an output short by a pixel, again and again.
    for (int n = 0; n < 2; ++n) {
        const auto run = frame(mem(full - 2 * row), mem(full), false, kTime + n * 33'333);
        EXPECT_TRUE(too_small(run)) << (run ? run->backend : run.error().debug_text());
    }
    EXPECT_TRUE(too_small(frame(mem(full - 2 * row), mem(full), true)));
    EXPECT_TRUE(too_small(frame(mem(full), mem(full - 4), false)));
    // The back end stays for the frames of whole buffers, and for a shorter one after those.
    cl_mem in = mem(full), out = mem(full);
    const auto made = frame(in, out, false);
    ASSERT_TRUE(made && made->backend == "OpenCL") << (made ? made->backend : made.error().debug_text());
    EXPECT_TRUE(too_small(frame(mem(full - row), out, false)));
    const auto again = frame(in, out, false);
    ASSERT_TRUE(again && again->backend == "OpenCL") << (again ? again->backend : again.error().debug_text());
    ASSERT_EQ(clFinish(host.queue), CL_SUCCESS);
    for (cl_mem m : mems) clReleaseMemObject(m);
    st::cached_opencl().clear();
}

// Rows padded to a stride: buffers that end at the last pixel, without the last row's padding,
// hold everything the program reads or writes when it binds them; a copy of the input takes
// stride × height bytes and needs the padding too.
TEST_F(HostBuffers, BuffersWithoutTheLastRowsPaddingAreBoundButNotCopied) {
    ClipSettings settings;
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    const std::uint64_t stride = f.stride + 12;
    std::vector<std::uint8_t> padded(stride * f.height, 0);
    for (std::uint64_t y = 0; y < f.height; ++y) {
        std::copy_n(f.in.begin() + static_cast<std::ptrdiff_t>(y * f.stride), f.stride,
                    padded.begin() + static_cast<std::ptrdiff_t>(y * stride));
    }
    padded.resize(padded.size() - 12);
    HostContext host;
    const AdmitCpuDevices admit;
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    const vbase::log::ScopedCapture capture;
    for (const bool texture_copy : {false, true}) {
        SCOPED_TRACE(texture_copy ? "copied" : "bound");
        cl_mem in = host.buffer(padded);
        cl_mem out = host.buffer(std::vector<std::uint8_t>(padded.size(), 0x5A));
        gpu::FrameBuffers buffers = f.buffers;
        buffers.input.size.stride = buffers.output.size.stride = stride;
        buffers.input.data = gpu::FrameBufferKind::OpenCL{in, host.queue};
        buffers.input.texture_copy = texture_copy;
        buffers.output.data = gpu::FrameBufferKind::OpenCL{out, host.queue};
        const auto run = manager->process_pixels<st::RGBA8>(kTime, buffers);
        if (texture_copy) {
            ASSERT_FALSE(run);
            EXPECT_TRUE(std::holds_alternative<vantorix_core::CoreError::BufferTooSmall>(run.error().value))
                << run.error().debug_text();
        } else {
            ASSERT_TRUE(run) << run.error().debug_text();
            EXPECT_EQ(run->backend, "OpenCL");
        }
        ASSERT_EQ(clFinish(host.queue), CL_SUCCESS);
        clReleaseMemObject(in);
        clReleaseMemObject(out);
    }
    st::cached_opencl().clear();
}

// A back end on the host's queue takes a reference to the host's context and gives it back when
// it goes, and the process's cache holds one while it keeps that context: back ends made again
// for the same buffers (on other render threads, or after the first went) adopt the context the
// cache already holds, and must not add to it.
TEST_F(HostBuffers, AdoptedContextIsReleasedAsOftenAsRetained) {
    ClipSettings settings;
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    HostContext host;
    const gpu::FrameBuffers buffers = host.frame_buffers(f, false);
    const auto references = [&] {
        cl_uint count = 0;
        EXPECT_EQ(clGetContextInfo(host.context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
        return count;
    };
    const AdmitCpuDevices admit;
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    const cl_uint before = references();
    for (int n = 0; n < 3; ++n) {
        gpu::FrameBuffers frame = buffers;
        const auto run = manager->process_pixels<st::RGBA8>(kTime, frame);
        ASSERT_TRUE(run && run->backend == "OpenCL") << (run ? run->backend : run.error().debug_text());
        ASSERT_EQ(clFinish(host.queue), CL_SUCCESS);
        st::cached_opencl().clear();
    }
    // The cache lets the host's context go when it takes another.
    const auto ranked = gpu::rank_opencl_devices(nullptr);
    ASSERT_TRUE(ranked) << ranked.error().debug_text();
    EXPECT_EQ(references(), before);
}

}  // namespace

namespace {

// A pending device index of -1, applied by the frame entry before its next set-up: this
// thread's back ends go, and the frames of the key render on the CPU path.
TEST(PendingDevice, NegativeIndexSendsTheFramesToTheCpu) {
    GPU_TEST_REQUIRE_DEVICE();
    ClipSettings settings;
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    const AdmitCpuDevices admit;
    const auto first = manager->process_pixels<st::RGBA8>(kTime, f.buffers);
    ASSERT_TRUE(first && first->backend == "OpenCL");
    ASSERT_FALSE(st::cached_opencl().empty());
    manager->stabilization->write()->pending_device = -1;
    for (int frame = 0; frame < 2; ++frame) {
        const auto run = manager->process_pixels<st::RGBA8>(kTime + frame * 33'333, f.buffers);
        ASSERT_TRUE(run) << run.error().debug_text();
        EXPECT_EQ(run->backend, "CPU");
    }
    EXPECT_TRUE(st::cached_opencl().empty());
    EXPECT_FALSE(manager->stabilization->read()->pending_device);
}

}  // namespace
