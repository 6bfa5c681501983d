// WebGPU instance, adapters and back-end creation on the machine's Vulkan CPU device
// (lavapipe), with stand-in entry points for what it cannot show: an OpenGL adapter, the
// Windows software renderer, and refused device requests.
#include "fake_d3d11.hpp"
#include "render_support.hpp"
#include "vantorix_core/gpu/wgpu_interop.hpp"
#include "vantorix_core/gpu/wgpu_program.hpp"
#include "vbase/log.hpp"
#include "wgpu_support.hpp"

#if VANTORIX_HAS_WEBGPU

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
namespace wgpu = gpu::wgpu;
using Error = gpu::WgpuInitError;
using vantorix_core::lens_profile::DistortionModel;

// Checks how WebGPU adapters are listed and chosen, how back ends are created on them, and what
// happens when creation is refused. Tests run on the real library, and where they need a different
// answer they install a `Fakes` table that changes single entry points and passes the rest on.
// `HostFrames` supplies buffers and matching parameters and calls the creation function directly,
// while some tests go through the frame entry to see the CPU take over. The adapter list and the
// back-end cache belong to the process, so the fixture resets the list around each test and clears
// the cache after it. The last part compares the scanned device UUIDs with those printed by
// `vulkaninfo`.
class WgpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        GPU_TEST_REQUIRE_WGPU();
        // Several tests compare absolute adapter counts, so the process-wide list has to start
        // empty whatever ran before.
        wgpu::detail::reset_adapters();
    }
    // As a member it is in force before SetUp and until after TearDown. Without it the CPU adapter
    // these tests run on is not listed at all, as `AreLeftToTheCpuPathUnlessAdmitted` shows.
    const AdmitCpuAdapters admit_;
    void TearDown() override {
        // Cached back ends go first, so that none of them outlives the adapter list it was created
        // from.
        st::cached_wgpu().clear();
        wgpu::detail::reset_adapters();
    }
};

// A table of the library's entry points, some replaced; the replacements reach the test's
// state through these globals (the entry points take no test context).
struct Fakes {
    static inline std::atomic<int> backend_override{-1};  // reported back end, -1: the real one
    static inline std::string name_suffix;
    // Request number n gets entry n; once the entries are used up, requests go to the real
    // library.
    static inline std::vector<std::string> refusals;  // request-device errors, in order
    static inline std::atomic<int> device_requests{0};
    static inline std::vector<std::uint32_t> requested_storage_buffers;
    static inline std::uint64_t reported_max_buffer = 0;  // 0: the real limit
    static inline bool raise_first_request = false;  // ask the real device for one more storage buffer than it has
    // The library's message for the raised first request, kept so that the test can feed it to the
    // limit parser.
    static inline std::string first_error;
    static inline const wgpu::WgpuApi* real = nullptr;
    // Marks a request that the fake answered on the spot. The library has not issued this id, so
    // the replaced wait function must recognise it and not pass it on.
    static constexpr std::uint64_t kAnsweredFuture = 0xFA4E'0000'0000ULL;

    wgpu::WgpuApi table;
    Fakes() {
        // Set before any replacement can run, because each of them forwards through this pointer.
        // The other statics are reset here too: they outlive a `Fakes` object and would carry one
        // test's settings into the next.
        real = wgpu::library_api();
        table = *real;
        backend_override = -1;
        name_suffix.clear();
        refusals.clear();
        device_requests = 0;
        requested_storage_buffers.clear();
        reported_max_buffer = 0;
        raise_first_request = false;
        first_error.clear();
        table.AdapterGetInfo = [](WGPUAdapter adapter, WGPUAdapterInfo* info) {
            const WGPUStatus status = real->AdapterGetInfo(adapter, info);
            if (backend_override >= 0) info->backendType = static_cast<WGPUBackendType>(backend_override.load());
            if (!name_suffix.empty()) {
                // The info structure holds just a view of the name, so the text must live on after
                // this call returns. It is per thread and stays valid until the same thread asks
                // for adapter info again.
                static thread_local std::string name;
                name = std::string(wgpu::text_of(info->device)) + name_suffix;
                info->device = wgpu::view_of(name);
            }
            return status;
        };
        table.AdapterInfoFreeMembers = [](WGPUAdapterInfo info) {
            // The name now points at the thread-local string, which the library must not free, so
            // it is blanked before the rest is released. The suffix therefore has to stay the same
            // between getting the info and freeing it.
            if (!name_suffix.empty()) info.device = WGPUStringView{nullptr, 0};
            real->AdapterInfoFreeMembers(info);
        };
        table.AdapterGetLimits = [](WGPUAdapter adapter, WGPULimits* limits) {
            const WGPUStatus status = real->AdapterGetLimits(adapter, limits);
            if (reported_max_buffer != 0) limits->maxBufferSize = reported_max_buffer;
            return status;
        };
        table.AdapterRequestDevice = [](WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor,
                                        WGPURequestDeviceCallbackInfo callback) {
            // Zero-based number of this request; it selects the refusal and tells the first
            // request from later ones.
            const int n = device_requests++;
            if (descriptor->requiredLimits != nullptr) {
                // Recorded before the refusal is decided, so the list holds refused requests as
                // well as granted ones.
                requested_storage_buffers.push_back(descriptor->requiredLimits->maxStorageBuffersPerShaderStage);
            }
            if (static_cast<std::size_t>(n) < refusals.size()) {
                const std::string& text = refusals[static_cast<std::size_t>(n)];
                // Calls back before returning, with an error status and no device. The caller then
                // waits on the returned future, which the replaced wait function reports as
                // finished.
                callback.callback(WGPURequestDeviceStatus_Error, nullptr, wgpu::view_of(text), callback.userdata1,
                                  callback.userdata2);
                return WGPUFuture{kAnsweredFuture};
            }
            if (n == 0 && raise_first_request) {
                WGPULimits supported = WGPU_LIMITS_INIT;
                real->AdapterGetLimits(adapter, &supported);
                // The caller's descriptor is const, so limits and descriptor are copied and the
                // copies changed. They live on this stack frame until the library call below has
                // returned.
                WGPULimits raised = *descriptor->requiredLimits;
                raised.maxStorageBuffersPerShaderStage = supported.maxStorageBuffersPerShaderStage + 1;
                WGPUDeviceDescriptor changed = *descriptor;
                changed.requiredLimits = &raised;
                // A callback without captures has no place for the original one, and both
                // user-data slots already carry the caller's values. Being static, it is also
                // still there if the library calls back during the later wait.
                static WGPURequestDeviceCallbackInfo inner;
                inner = callback;
                WGPURequestDeviceCallbackInfo spy = callback;
                spy.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* a, void* b) {
                    // Copied because the message view isn't guaranteed to last beyond the
                    // callback.
                    first_error = std::string(wgpu::text_of(message));
                    inner.callback(status, device, message, a, b);
                };
                return real->AdapterRequestDevice(adapter, &changed, spy);
            }
            return real->AdapterRequestDevice(adapter, descriptor, callback);
        };
        table.InstanceWaitAny = [](WGPUInstance instance, size_t count, WGPUFutureWaitInfo* infos, uint64_t timeout) {
            // Handles a wait on exactly one future, the one answered by the fake; any other wait
            // goes to the library.
            if (count == 1 && infos[0].future.id == kAnsweredFuture) {
                infos[0].completed = 1;
                return WGPUWaitStatus_Success;
            }
            return real->InstanceWaitAny(instance, count, infos, timeout);
        };
    }
};

TEST_F(WgpuTest, AdapterNamesListEveryAdapterWithItsBackEnd) {
    const std::vector<std::string> names = gpu::wgpu_adapter_names();
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(names.front().starts_with("llvmpipe")) << names.front();
    EXPECT_TRUE(names.front().ends_with(" (Vulkan)")) << names.front();
    // A second call formats the same list without enumerating again.
    EXPECT_EQ(gpu::wgpu_adapter_names(), names);
    // The preferred adapter is appended once more per call, and becomes current.
    const std::size_t listed = wgpu::detail::adapter_count();
    const auto preferred = gpu::add_preferred_wgpu_adapter();
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->second, "[wgpu] " + names.front());
    EXPECT_EQ(wgpu::detail::adapter_count(), listed + 1);
    ASSERT_TRUE(gpu::add_preferred_wgpu_adapter());
    EXPECT_EQ(wgpu::detail::adapter_count(), listed + 2);
    // The preferred adapter is appended without a check for duplicates, so the same name can stand
    // at the front and at the back.
    EXPECT_EQ(gpu::wgpu_adapter_names().back(), names.front());
}

// Uses no fixture on purpose: `WgpuTest` would admit CPU adapters, and the refusal could not be
// seen. It therefore resets the list and clears the cache itself.
TEST(WgpuCpuAdapters, AreLeftToTheCpuPathUnlessAdmitted) {
    GPU_TEST_REQUIRE_WGPU();
    wgpu::detail::reset_adapters();
    EXPECT_FALSE(gpu::add_preferred_wgpu_adapter());
    EXPECT_TRUE(gpu::wgpu_adapter_names().empty());
    // Frames then render on the CPU, as on a machine without a GPU.
    Frames<st::RGBAf> f(61, 45);
    auto manager = make_manager({});
    // Without this an OpenCL device could render the frame, and the run would not report "CPU".
    const ScopedEnv no_opencl("NO_OPENCL", "1");
    const auto run = manager->process_pixels<st::RGBAf>(400'000, f.buffers);
    ASSERT_TRUE(run) << run.error().debug_text();
    EXPECT_EQ(run->backend, "CPU");
    st::cached_wgpu().clear();
}

TEST_F(WgpuTest, PreferredAdapterFirstGivesAListOfOne) {
    const auto preferred = gpu::add_preferred_wgpu_adapter();
    ASSERT_TRUE(preferred);
    EXPECT_TRUE(preferred->first.starts_with("llvmpipe"));
    const std::vector<std::string> names = gpu::wgpu_adapter_names();
    // Names are enumerated when the list is empty. Here it already holds the preferred adapter, so
    // no enumeration follows and that one entry is all there is.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ("[wgpu] " + names.front(), preferred->second);
}

TEST_F(WgpuTest, OpenGlAdapterIsRefusedAndTheSoftwareRendererDropped) {
    Fakes fakes;
    // Declared after `fakes`, so it is destroyed first and the replaced table is out of use before
    // its owner goes.
    const wgpu::ScopedWgpuApi scoped(fakes.table);
    Fakes::backend_override = WGPUBackendType_OpenGL;
    EXPECT_FALSE(gpu::add_preferred_wgpu_adapter());
    // A refused adapter isn't appended, so the list stays empty for the next attempt.
    EXPECT_EQ(wgpu::detail::adapter_count(), 0u);
    Fakes::backend_override = WGPUBackendType_OpenGLES;
    EXPECT_FALSE(gpu::add_preferred_wgpu_adapter());
    Fakes::backend_override = -1;
    // A name that merely contains the renderer's name is dropped as well; the list stays
    // empty, so the next call enumerates again.
    Fakes::name_suffix = " Microsoft Basic Render Driver (Fake)";
    EXPECT_TRUE(gpu::wgpu_adapter_names().empty());
    EXPECT_EQ(wgpu::detail::adapter_count(), 0u);
    Fakes::name_suffix.clear();
    EXPECT_FALSE(gpu::wgpu_adapter_names().empty());
}

TEST_F(WgpuTest, StartUpTakesThePreferredAdapterUnlessNoWgpuIsSet) {
    // Stays in force for both halves, so OpenCL can't supply the chosen device in the second one.
    const ScopedEnv no_opencl("NO_OPENCL", "1");
    {
        const ScopedEnv no_wgpu("NO_WGPU", "1");
        EXPECT_FALSE(gpu::initialize_gpu_backends());
        EXPECT_EQ(wgpu::detail::adapter_count(), 0u);
    }
    const ScopedEnv no_wgpu("NO_WGPU", nullptr);
    const auto chosen = gpu::initialize_gpu_backends();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->second.starts_with("[wgpu] llvmpipe")) << chosen->second;
    EXPECT_TRUE(chosen->second.ends_with("(Vulkan)")) << chosen->second;
    EXPECT_EQ(wgpu::detail::adapter_count(), 1u);
}

// Host frames of `width` x `height` pixels of 16 bytes (32-bit float RGBA).
struct HostFrames {
    // The storage behind the two `Cpu` buffers below, which refer to these bytes without owning
    // them. The object has to outlive the back end's use of its frames.
    std::vector<std::uint8_t> in, out;
    gpu::FrameBuffers buffers;
    st::KernelParams params;
    // A stride of 0 stands for tightly packed rows: 64 pixels give 64 * 16 = 1024 bytes.
    HostFrames(std::uint64_t width, std::uint64_t height, std::uint64_t in_stride = 0, std::uint64_t out_stride = 0) {
        in_stride = in_stride ? in_stride : width * 16;
        out_stride = out_stride ? out_stride : width * 16;
        // At least one pixel of storage, so the buffer isn't empty even for a very small frame.
        in.resize(std::max<std::uint64_t>(in_stride * height, 16));
        out.resize(std::max<std::uint64_t>(out_stride * height, 16));
        buffers.input = {.size = {width, height, in_stride}, .rect = {}, .rotation = {}, .texture_copy = false, .data = gpu::FrameBufferKind::Cpu{in}};
        buffers.output = {.size = {width, height, out_stride}, .rect = {}, .rotation = {}, .texture_copy = false, .data = gpu::FrameBufferKind::Cpu{out}};
        params.width = params.output_width = static_cast<std::int32_t>(width);
        // Tests change `params` or `buffers` after construction and before `create`; the two are
        // not kept in step, which lets a test give them values that disagree.
        params.height = params.output_height = static_cast<std::int32_t>(height);
        params.stride = static_cast<std::int32_t>(in_stride);
        params.output_stride = static_cast<std::int32_t>(out_stride);
        params.interpolation = 2;
        params.bytes_per_pixel = 16;
        params.pix_element_count = 4;
        params.matrix_count = 1;
    }
    // Goes straight to the creation function and past the back-end cache, so each call builds a
    // new back end or returns the error itself.
    vbase::Result<std::unique_ptr<gpu::WgpuBackend>, Error> create(std::size_t drawing_len = 0,
                                                                 const wgpu::detail::CreationOptions& options = {}) {
        const gpu::BackendInputs inputs{params, DistortionModel::Id::OpenCVFisheye, DistortionModel::Id::NoDigitalLens,
                                        buffers, drawing_len};
        return wgpu::detail::create_backend(inputs, st::PixelFormat<st::RGBAf>::kWgpu, options);
    }
};


template <typename T>
bool holds(const vbase::Result<std::unique_ptr<gpu::WgpuBackend>, Error>& r) {
    // A successful creation gives false, and so does a failure of another kind; callers that
    // expect success have to check that separately.
    return !r && std::holds_alternative<T>(r.error().value);
}

// Start-up, as the host's GPU device set-up runs it, while other render threads create back
// ends: start-up holds the instance while it waits to append to the adapter list, a creation
// holds the list while it waits for its device. Neither may wait for the other for good.
TEST_F(WgpuTest, CreationAndStartUpRunConcurrentlyWithoutWaitingForEachOther) {
    const ScopedEnv no_opencl("NO_OPENCL", "1");
    // Gives the creating threads a current adapter before they start, and accounts for the 1 in
    // the final count.
    ASSERT_TRUE(gpu::add_preferred_wgpu_adapter());
    constexpr int kRounds = 12;
    // One count per creating thread; start-up repeats until both have taken theirs away.
    std::atomic<int> creating{2};
    std::atomic<int> start_ups{0};
    // The work runs in a task of its own so that this thread can give up waiting. Joining the
    // threads here directly would hang the test run in a deadlock.
    auto work = std::async(std::launch::async, [&] {
        const auto create = [&] {
            for (int round = 0; round < kRounds; ++round) {
                HostFrames h(64, 16);
                const auto created = h.create();
                EXPECT_TRUE(created) << created.error().debug_text();
            }
            --creating;
        };
        std::thread first(create);
        std::thread second(create);
        // Start-up again and again for as long as the creations run.
        std::thread start_up([&] {
            // The check comes after the body, so at least one start-up happens even if the
            // creations are already done.
            do {
                EXPECT_TRUE(gpu::initialize_gpu_backends());
                ++start_ups;
            } while (creating > 0);
        });
        first.join();
        second.join();
        start_up.join();
    });
    if (work.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
        // The threads cannot be joined: end the process with the failure said.
        ADD_FAILURE() << "creation and start-up still wait for each other after 240 s";
        // `_Exit` neither flushes streams nor runs destructors. The first makes this flush
        // necessary; the second is wanted, since the destructor of the task's future would block
        // on the stuck threads.
        std::fflush(stdout);
        std::_Exit(1);
    }
    work.get();
    // Each start-up appended one adapter, so a lost or doubled append under concurrency would show
    // here.
    EXPECT_EQ(wgpu::detail::adapter_count(), 1u + static_cast<std::size_t>(start_ups.load()));
}

TEST_F(WgpuTest, ParameterCheckBounds) {
    struct Case {
        const char* name;
        std::uint64_t width, height, in_stride, out_stride;
        // Overrides the width in the parameters alone; the buffers keep `width`.
        std::int32_t params_width;
        bool param_check;
    };
    // The cases sit on both sides of the bounds: width 15 fails and 16 passes, 16385 fails and
    // 16384 passes, height 3 fails and 4 passes. An output stride of 12 is less than one 16-byte
    // pixel. A stride of 64 passes although a full row of 16 pixels takes 256 bytes, so strides
    // are not checked against the row length.
    const Case cases[] = {
        {"input width 15", 15, 4, 0, 0, 15, true},
        {"output stride 12", 16, 4, 0, 12, 16, true},
        {"width 16385", 16, 4, 0, 0, 16385, true},
        {"16 x 4 with stride 64", 16, 4, 64, 64, 16, false},
        {"width 16384", 16, 4, 0, 0, 16384, false},
        {"height 3", 16, 3, 0, 0, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFrames h(c.width, c.height, c.in_stride, c.out_stride);
        // Changing the parameter after the buffers are made tests a width of 16385 with frames of
        // 16 pixels.
        h.params.width = c.params_width;
        const auto created = h.create();
        // Looks just at whether the parameter check refused. A false case doesn't claim that the
        // back end was built; the tests after this one do that for real sizes.
        EXPECT_EQ(holds<Error::ParamCheck>(created), c.param_check) << (created ? "built" : created.error().debug_text());
    }
}

// The widest frames the parameter check passes get a device whose textures take them.
TEST_F(WgpuTest, FramesWiderThan8192PixelsAreBuilt) {
    // The default WebGPU limit for a 2D texture side is 8192, so 8200 needs a device requested
    // with a higher one. 16384 is the widest value the parameter check passes.
    for (const std::uint64_t width : {8200u, 16384u}) {
        SCOPED_TRACE(width);
        HostFrames h(width, 4);
        const auto created = h.create();
        EXPECT_TRUE(created) << created.error().debug_text();
    }
}

TEST_F(WgpuTest, BufferSizesFollowTheFlagsAndTheOutputStride) {
    {
        HostFrames h(1920, 1080);
        h.params.flags = st::kernel_flags::kHorizontalRollingShutter;
        const auto created = h.create(5000);
        ASSERT_TRUE(created) << created.error().debug_text();
        const auto figures = wgpu::detail::figures_of(**created);
        // The horizontal flag makes the matrix buffer follow the width: 1920 entries of 56 bytes
        // are 107520. Without the flag, below, it follows the height: 1080 * 56 = 60480.
        EXPECT_EQ(figures->matrices_size, 107520u);
        EXPECT_EQ(figures->drawing_size, 16u);  // drawing off: 16 bytes whatever the overlay's size
    }
    {
        HostFrames h(1920, 1080);
        h.params.flags = st::kernel_flags::kDrawingEnabled;
        const auto created = h.create(5000);
        ASSERT_TRUE(created) << created.error().debug_text();
        const auto figures = wgpu::detail::figures_of(**created);
        EXPECT_EQ(figures->matrices_size, 60480u);
        // With drawing on, the buffer takes the length given to `create`, here 5000 bytes.
        EXPECT_EQ(figures->drawing_size, 5000u);
    }
    // WebGPU wants the rows of a texture-to-buffer copy at multiples of 256 bytes. A stride of
    // 1000 is rounded up to 1024, while 1024 is already a multiple and stays. The staging buffer
    // then holds 8 such rows, 8192 bytes.
    for (const auto& [stride, pitch] : {std::pair{1000u, 1024u}, std::pair{1024u, 1024u}}) {
        HostFrames h(62, 8, 1000, stride);
        const auto created = h.create();
        ASSERT_TRUE(created) << created.error().debug_text();
        const auto figures = wgpu::detail::figures_of(**created);
        EXPECT_EQ(figures->padded_row_pitch, pitch);
        EXPECT_EQ(figures->staging_size, pitch * 8u);
    }
}

TEST_F(WgpuTest, ShaderErrorFailsCreationAndTheFrameRendersOnTheCpu) {
    HostFrames h(64, 32);
    vbase::log::ScopedCapture capture;
    // The extra text is added to the shader program and has an unclosed parameter list, so parsing
    // fails and the error comes back from creation.
    const auto created = h.create(0, {.cpu_as_buffers = false, .extra_program_text = "\nfn broken( -> f32 { return 1.0; }\n", .import_device = {}});
    ASSERT_TRUE(holds<Error::DeviceError>(created));
    EXPECT_NE(created.error().debug_text().find("DeviceError(\"Error while parsing WGSL"), std::string::npos)
        << created.error().debug_text();

    // Through the frame entry: the failed creation leaves no back end, the CPU renders.
    Frames<st::RGBAf> f(61, 45);
    auto manager = make_manager({});
    st::BackendCreators creators;
    // Replaces just the WebGPU creator, so the frame entry below runs its normal path up to the
    // point where the back end is built.
    creators.wgpu = [](const gpu::BackendInputs& inputs, const gpu::WgpuCreationValues& values) {
        return wgpu::detail::create_backend(inputs, values, {.cpu_as_buffers = false, .extra_program_text = "\nfn broken( {\n", .import_device = {}});
    };
    const st::ScopedBackendCreators scoped(std::move(creators));
    const ScopedEnv no_opencl("NO_OPENCL", "1");
    const auto run = manager->process_pixels<st::RGBAf>(400'000, f.buffers);
    // The frame itself succeeds: a failed creation shows up in the log and in the reported back
    // end, not as an error to the caller.
    ASSERT_TRUE(run) << run.error().debug_text();
    EXPECT_EQ(run->backend, "CPU");
    EXPECT_FALSE(capture.find("Failed to initialize wgpu DeviceError").empty());
}

TEST_F(WgpuTest, StagingBufferBeyondTheDeviceFailsCleanly) {
    // 2048 rows of 1 MiB + 16 bytes: the padded read-back needs more than 2 GiB. The host's
    // output holds them, in pages that are reserved but never touched.
    HostFrames h(16, 4);
    // Just past a multiple of 256, so each row is padded from 1048592 to 1048832 bytes. Times 2048
    // rows that gives the 2148007936 bytes expected in the message, above the 2147483648 of 2 GiB.
    const std::uint64_t stride = (1u << 20) + 16;
    const std::size_t bytes = static_cast<std::size_t>(stride * 2048);
    // Reserves address space without committing memory; a vector would write zeros to more than 2
    // GiB.
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // Unmaps on every way out, including the early return of a failed ASSERT.
    const std::unique_ptr<void, std::function<void(void*)>> unmap(pages, [bytes](void* p) { munmap(p, bytes); });
    // Only the output is enlarged; the input stays at 16 x 4, so the read-back size is what makes
    // the creation fail.
    h.buffers.output.size = {16, 2048, stride};
    h.buffers.output.data = gpu::FrameBufferKind::Cpu{std::span(static_cast<std::uint8_t*>(pages), bytes)};
    h.params.output_height = 2048;
    h.params.output_stride = static_cast<std::int32_t>(stride);
    const auto created = h.create();
    ASSERT_TRUE(holds<Error::DeviceError>(created));
    EXPECT_NE(created.error().debug_text().find("read-back buffer of 2148007936 bytes"), std::string::npos)
        << created.error().debug_text();
}

// Host GPU objects on this machine's device go through the host-frame import: a kind it never
// takes is unsupported by name, a Direct3D 11 texture or a Vulkan image is refused by the
// device (the library wraps no native object here), and the core then renders on the CPU.
TEST_F(WgpuTest, HostObjectsAreImportedOrRefusedByTheImport) {
    using Kind = gpu::FrameBufferKind;
    // Its address serves as a non-null host pointer. The cases end in a refusal, so nothing is
    // expected to use it as a real texture or queue.
    int object = 0;
    struct Case {
        const char* name;
        Kind input;  // None: the host frame
        Kind output;
        bool unsupported;
        const char* text;
    };
    const Case cases[] = {
        {"OpenGL input", Kind::OpenGL{7, nullptr}, Kind{}, true, "Unsupported buffer OpenGL { texture: 7"},
        {"OpenCL output", Kind{}, Kind::OpenCL{&object, nullptr}, true, "Unsupported buffer OpenCL {"},
        {"Direct3D 11 output", Kind{}, Kind::DirectX11{&object, &object, &object}, false,
         "Direct3D 11 textures are not imported by the WebGPU library on this platform"},
        {"Vulkan input", Kind::Vulkan{5, 1, 1, 1}, Kind{}, false,
         "Vulkan images are not imported by the WebGPU library on this platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFrames h(64, 32);
        // A kind of None means that this side keeps its host frame, so each case puts one foreign
        // object on one side.
        if (!c.input.is<Kind::None>()) h.buffers.input.data = c.input;
        if (!c.output.is<Kind::None>()) h.buffers.output.data = c.output;
        const auto created = h.create();
        ASSERT_FALSE(created);
        // The two checks together pin the kind of error: unsupported for kinds WebGPU does not
        // take, a device error for kinds it takes but cannot import here.
        EXPECT_EQ(holds<Error::Unsupported>(created), c.unsupported) << created.error().debug_text();
        EXPECT_EQ(holds<Error::DeviceError>(created), !c.unsupported) << created.error().debug_text();
        EXPECT_NE(created.error().debug_text().find(c.text), std::string::npos) << created.error().debug_text();
    }
}

// Stands in for the native API's import of a Direct3D 11 texture, which this machine has
// not: the sharing steps run on the fake Direct3D 11 layer, and the device's texture is one
// of its own with the usage of a wrapped one.
class D3D11StandIn final : public gpu::interop::ImportDevice {
public:
    // Owns the real import device but just refers to the Direct3D layer, which must outlive the
    // back end holding this object.
    D3D11StandIn(std::unique_ptr<gpu::interop::ImportDevice> real, fake_d3d11::FakeD3D11& d3d11)
        : real_(std::move(real)), d3d11_(d3d11) {}
    gpu::interop::NativeBackend native_backend() const override { return real_->native_backend(); }
    vbase::Result<gpu::interop::DeviceObject, std::string> create_texture(const gpu::interop::TextureSpec& spec) override {
        return real_->create_texture(spec);
    }
    vbase::Result<gpu::interop::DeviceObject, std::string> import_vulkan_texture(std::uint64_t image,
                                                                                 const gpu::interop::TextureSpec& spec,
                                                                                 bool owned) override {
        return real_->import_vulkan_texture(image, spec, owned);
    }
    vbase::Result<gpu::interop::ImportedFrame, std::string> import_d3d11(const gpu::FrameBufferKind::DirectX11& host,
                                                                         const gpu::FrameBufferDescription& description,
                                                                         gpu::interop::WebGpuFormat format, bool is_input) override {
        // The same preparation as for a real import, run on the fake layer: it decides whether the
        // host texture can be shared as it is or needs a shared copy.
        auto source = gpu::interop::prepare_d3d11_import(d3d11_, host, description, format, native_backend());
        if (!source) return vbase::err(source.error());
        // The texture made below is the device's own and is not opened from this handle, so
        // nothing else would close it.
        d3d11_.close_handle(source->shared.handle);
        // Size and format come from the description and the usage flags from the wrapped-texture
        // rule, so the back end can bind it as it would an imported texture. A failure returns
        // from here with the error text.
        VTRY(auto texture, real_->create_texture({static_cast<std::uint32_t>(description.size.width),
                                                 static_cast<std::uint32_t>(description.size.height), format,
                                                 gpu::interop::wrapped_texture_usage(is_input)}));
        gpu::interop::ImportedFrame frame;
        // Set when sharing needs a copy. The back end then carries it with the frame and copies
        // before and after each submission.
        if (source->shared.copy) frame.interop = source->shared.copy;
        frame.texture = std::move(texture);
        return frame;
    }
    vbase::Result<gpu::interop::SharedMemoryObject, std::string> vulkan_object_on_cuda_memory(
        vantorix_core::gpu::cuda::CudaSharedMemory& memory, const std::optional<gpu::interop::TextureSpec>& image,
        std::uint64_t size, std::uint32_t usage) override {
        return real_->vulkan_object_on_cuda_memory(memory, image, size, usage);
    }
    vbase::Result<gpu::interop::ImportedFrame, std::string> import_cuda_on_direct3d12(
        const gpu::FrameBufferDescription& description, gpu::interop::WebGpuFormat format, bool is_input) override {
        return real_->import_cuda_on_direct3d12(description, format, is_input);
    }

private:
    std::unique_ptr<gpu::interop::ImportDevice> real_;
    fake_d3d11::FakeD3D11& d3d11_;
};

// Direct3D 11 frames on both sides whose host textures cannot be shared as they are: each
// frame copies the host's input into its shared copy before the device's submission and the
// result back after the device has finished; a copy that fails abandons the frame.
TEST_F(WgpuTest, Direct3D11FramesCopyUnderTheKeyedMutexAroundTheSubmission) {
    struct Case {
        const char* name;
        // Maps the name of a Direct3D call to the result it should give; calls not named keep the
        // layer's normal result.
        std::map<std::string, gpu::interop::HResult> results;
        const char* error;  // nullptr: rendered
    };
    const Case cases[] = {
        {"both copies", {}, nullptr},
        {"input mutex timed out", {{"AcquireSync", gpu::interop::kWaitTimeout}},
         "The keyed-mutex copy into the shared texture failed"},
        {"fence not signalled", {{"Signal", gpu::interop::kFail}}, "The keyed-mutex copy into the shared texture failed"},
    };
    // The replaced submit function can't capture, so it finds the current case's call log through
    // this pointer. Static storage is what lets a lambda without captures use it.
    static fake_d3d11::FakeD3D11* log = nullptr;
    Fakes fakes;
    // Writes the submission into the same log as the Direct3D calls, which makes their relative
    // order testable. It has to be replaced before the table is installed below.
    fakes.table.QueueSubmit = [](WGPUQueue queue, size_t count, const WGPUCommandBuffer* commands) {
        log->calls.push_back("QueueSubmit");
        Fakes::real->QueueSubmit(queue, count, commands);
    };
    const wgpu::ScopedWgpuApi scoped(fakes.table);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the back end, so that it is still there when the back end releases its
        // objects.
        fake_d3d11::FakeD3D11 d3d11;
        log = &d3d11;
        d3d11.host_handle = 0;  // not shareable as it is: a copy with keyed mutex
        d3d11.host_desc = {64, 32, 1, 1, 2};  // R32G32B32A32_FLOAT
        HostFrames h(64, 32);
        const gpu::FrameBufferKind::DirectX11 host{d3d11.host_texture, d3d11.device, d3d11.context};
        h.buffers.input.data = host;
        h.buffers.output.data = host;
        auto created = h.create(0, {.cpu_as_buffers = false, .extra_program_text = {},
                                    .import_device = [&](std::unique_ptr<gpu::interop::ImportDevice> real, void*) {
                                        return std::make_unique<D3D11StandIn>(std::move(real), d3d11);
                                    }});
        ASSERT_TRUE(created) << created.error().debug_text();
        // Drops the calls made during creation, so that the log holds the calls of one frame.
        d3d11.calls.clear();
        // Set after creation on purpose: the failures are meant for the frame's copy and must not
        // stop the back end from being built.
        d3d11.results = c.results;
        const std::vector<st::MatrixRow> rows(32);
        vbase::log::ScopedCapture capture;
        const auto run = (*created)->undistort_frame(
            h.buffers, gpu::FrameData{.params = h.params, .matrices = rows, .mesh = {}, .drawing = {}});
        // One copy step by step: take the mutex, copy, signal a fence and wait until the GPU has
        // reached it, and just then release the mutex. Releasing earlier would let the other side
        // see an unfinished texture. Input and output copies make the same calls, so the list
        // serves for both.
        const std::vector<std::string> copy = {"QueryInterface(IDXGIKeyedMutex)",
                                               "AcquireSync",
                                               "CopyResource",
                                               "QueryInterface(ID3D11DeviceContext4)",
                                               "Signal",
                                               "SetEventOnCompletion",
                                               "WaitForSingleObject",
                                               "ReleaseSync",
                                               "Release",
                                               "Release"};
        if (c.error == nullptr) {
            ASSERT_TRUE(run) << run.error().debug_text();
            // Expected order for a whole frame: input copy, submission, output copy.
            std::vector<std::string> expected = copy;
            expected.push_back("QueueSubmit");
            expected.insert(expected.end(), copy.begin(), copy.end());
            EXPECT_EQ(d3d11.calls, expected);
            ASSERT_EQ(d3d11.copies.size(), 2u);
            EXPECT_EQ(d3d11.copies[0].second, d3d11.host_texture);  // into the shared copy
            EXPECT_EQ(d3d11.copies[1].first, d3d11.host_texture);   // and back
        } else {
            ASSERT_FALSE(run);
            EXPECT_NE(run.error().message.find(c.error), std::string::npos) << run.error().message;
            // The input copy fails first, so the device must not be given work on a texture that
            // was not filled.
            EXPECT_EQ(std::count(d3d11.calls.begin(), d3d11.calls.end(), "QueueSubmit"), 0);
            EXPECT_FALSE(capture.find(c.error).empty());
        }
        // Destroys the back end first, since the check below counts what is still alive in the
        // fake layer.
        created->reset();
        EXPECT_TRUE(d3d11.live.empty()) << "every shared copy, fence and event released";
    }
}

TEST_F(WgpuTest, RefusedLimitsAreLoweredAndRetried) {
    Fakes fakes;
    const wgpu::ScopedWgpuApi scoped(fakes.table);
    const std::string refused_storage =
        R"(RequestDeviceError { inner: LimitsExceeded(FailedLimit { name: "max_storage_buffers_per_shader_stage", requested: 6, allowed: 4 }) })";
    {
        SCOPED_TRACE("allowed 4, then the real device");
        // One refusal: request 0 fails with "allowed: 4", and request 1 finds no entry left and
        // reaches the real device.
        Fakes::refusals = {refused_storage};
        vbase::log::ScopedCapture capture;
        HostFrames h(64, 32);
        const auto created = h.create();
        ASSERT_TRUE(created) << created.error().debug_text();
        ASSERT_EQ(Fakes::requested_storage_buffers.size(), 2u);
        // The second request asks for the allowed value read from the message, 4 in place of the
        // refused amount.
        EXPECT_EQ(Fakes::requested_storage_buffers[1], 4u);
        EXPECT_EQ(capture.find("Catching wgpu limit error: ").size(), 1u);
    }
    {
        SCOPED_TRACE("four refusals");
        // The counter picks the refusal, so without a reset the new list would be entered in the
        // middle or passed over.
        Fakes::device_requests = 0;
        Fakes::refusals = {refused_storage, refused_storage, refused_storage, refused_storage};
        HostFrames h(64, 32);
        EXPECT_TRUE(holds<Error::NoAvailableAdapter>(h.create()));
        // Creation gives up after four refused requests. It then reports that no adapter is
        // available and not the last refusal.
        EXPECT_EQ(Fakes::device_requests.load(), 4);
    }
    {
        SCOPED_TRACE("a limit this back end does not lower");
        Fakes::device_requests = 0;
        // The text has the known shape, but its limit is not among those that get lowered.
        // Creation therefore stops after one request and passes the refusal on with its text.
        Fakes::refusals = {R"(FailedLimit { name: "max_bind_groups", requested: 4, allowed: 2 })"};
        HostFrames h(64, 32);
        const auto created = h.create();
        ASSERT_TRUE(holds<Error::RequestDevice>(created));
        EXPECT_EQ(Fakes::device_requests.load(), 1);
        EXPECT_NE(created.error().debug_text().find("max_bind_groups"), std::string::npos);
    }
}

TEST_F(WgpuTest, TheLibrarysOwnLimitRefusalIsReadAndRetried) {
    // The first request asks the real device for one storage buffer more than it has: the
    // library refuses in its own words, and the second request asks for what it allows.
    Fakes fakes;
    const wgpu::ScopedWgpuApi scoped(fakes.table);
    // Has to follow the construction of `fakes`, whose constructor clears this flag.
    Fakes::raise_first_request = true;
    vbase::log::ScopedCapture capture;
    HostFrames h(64, 32);
    const auto created = h.create();
    ASSERT_TRUE(created) << created.error().debug_text();
    EXPECT_EQ(Fakes::device_requests.load(), 2) << Fakes::first_error;
    EXPECT_EQ(capture.find("Catching wgpu limit error: ").size(), 1u);
    // Parses the recorded message once more, so a library whose wording has changed fails here
    // with its text shown.
    const auto refused = wgpu::refused_limit(Fakes::first_error);
    ASSERT_TRUE(refused) << Fakes::first_error;
    EXPECT_EQ(refused->name, "maxStorageBuffersPerShaderStage");
}

TEST(WgpuLimitText, BothShapesGiveTheNameAndTheAllowedValue) {
    // The record form names the limit and its allowed value in one place; 268435456 is taken and
    // the requested 2147483647 is not. The value is returned as text.
    const auto record = wgpu::refused_limit(
        R"(RequestDevice(RequestDeviceError { inner: Core(LimitsExceeded(FailedLimit { name: "max_buffer_size", requested: 2147483647, allowed: 268435456 })) }))");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "max_buffer_size");
    EXPECT_EQ(record->allowed, "268435456");
    // The sentence form spreads them over two lines: the supported limit, 10, is in the first and
    // the name follows "While validating" in the second. The 11 in front is the refused request.
    const auto library = wgpu::refused_limit(
        "Required limit (11) is greater than the supported limit (10).\n - While validating maxStorageBuffersPerShaderStage\n");
    ASSERT_TRUE(library);
    EXPECT_EQ(library->name, "maxStorageBuffersPerShaderStage");
    EXPECT_EQ(library->allowed, "10");
    // A message that is not about a limit gives no result, so an unrelated device error is not
    // taken for a reason to retry.
    EXPECT_FALSE(wgpu::refused_limit("Device lost"));
}

}  // namespace

#endif  // VANTORIX_HAS_WEBGPU

#if VANTORIX_HAS_WEBGPU
namespace {

// deviceUUID of the first device in `vulkaninfo --summary`, without its dashes.
std::string vulkaninfo_uuid() {
    // Runs through the shell with error output dropped, so a missing program yields empty text and
    // in the end an empty UUID, which the caller turns into a skip.
    FILE* pipe = ::popen("vulkaninfo --summary 2>/dev/null", "r");
    if (pipe == nullptr) return {};
    std::string text;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
    ::pclose(pipe);
    const std::size_t at = text.find("deviceUUID");
    if (at == std::string::npos) return {};
    // The search for the first hex digit starts at the equals sign, because the label "deviceUUID"
    // itself contains letters such as d and e that would match.
    const std::size_t begin = text.find_first_of("0123456789abcdef", text.find('=', at));
    std::string uuid;
    for (std::size_t i = begin; i < text.size() && text[i] != '\n'; ++i) {
        // Drops dashes and blanks up to the end of the line, which leaves the plain run of hex
        // digits that the scan is compared with.
        if (text[i] != '-' && text[i] != ' ') uuid += text[i];
    }
    return uuid;
}

TEST_F(WgpuTest, UuidScanMatchesVulkaninfoAndIsCached) {
    const std::string expected = vulkaninfo_uuid();
    if (expected.empty()) GTEST_SKIP() << "vulkaninfo is not installed (scripts/setup-deps installs it)";
    // Fills the adapter list first; the reset in SetUp left it empty, and the scan reports
    // positions in it.
    ASSERT_FALSE(gpu::wgpu_adapter_names().empty());
    vbase::log::ScopedCapture capture;
    const auto scanned = wgpu::scan_adapter_uuids();
    ASSERT_FALSE(scanned.empty());
    EXPECT_EQ(scanned.front().second, expected);
    EXPECT_EQ(capture.find("Device #0 uuid: " + expected).size(), 1u);
    // The cache maps a UUID to a position in the adapter list, the same number that the scan
    // returned as `first`.
    EXPECT_EQ(wgpu::cached_adapter_for_uuid(expected), std::optional<std::size_t>(scanned.front().first));
    // The next choice for that CUDA device reads the cache: no temporary device, no scan line.
    Fakes fakes;
    const wgpu::ScopedWgpuApi scoped(fakes.table);
    // The ordinal 7 is the fallback for an unknown UUID, so getting the scanned position back
    // shows that the match was made by UUID.
    EXPECT_EQ(wgpu::cuda_adapter_position(expected, 7), scanned.front().first);
    // A new scan would need a device and so raise this counter; 0 means that the answer came from
    // the cache.
    EXPECT_EQ(Fakes::device_requests.load(), 0);
    // An unknown CUDA device keeps its ordinal.
    EXPECT_EQ(wgpu::cuda_adapter_position(std::string(32, '0'), 7), 7u);
}

}  // namespace
#endif
