// GPU start-up and device selection on a fake platform list (through the entry-point table),
// the back-end switches, the device change, the context-cache key and the buffer descriptions.
#include "gpu_test_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/log.hpp"
#include "vbase_test/scoped_env.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
namespace opencl = vantorix_core::gpu::opencl;
using vbase_test::ScopedEnv;
// The set-device tests key 8-bit frames.
constexpr std::string_view kPixel = st::PixelFormat<st::RGBA8>::kName;

// Runs start-up, device ranking and device change against a hand-written platform list instead of
// real drivers. Each fixture test fills `world.platforms` and installs the fake entry-point table
// with a `ScopedClApi`. The fake functions read the list through `g_world` and count their calls
// there, so a test can see what the selection code asked for. The chosen device is checked through
// the process-wide context cache, which the fixture empties before each test and puts back
// afterwards. The later tests need no platform list: they check the back-end caches, the buffer
// key, the debug texts and the accepted buffer kinds.
struct FakeDevice {
    std::string name;
    std::string vendor;
    cl_device_type type;
};
struct FakePlatform {
    std::string name;
    std::vector<FakeDevice> devices;
};

// The fake's world; handles are pointers into it.
struct World {
    // Handles are addresses of elements in this vector and its device lists, so assigning a new
    // list ends the old handles. Compute the expected handles after the assignment.
    std::vector<FakePlatform> platforms;
    int platform_listings = 0;
    int contexts_made = 0;
    int contexts_released = 0;
};
// The OpenCL entry points are plain functions without a user argument, so the fakes reach the
// test's state through this pointer. It is set from SetUp to TearDown and null otherwise; a fake
// called outside that span would dereference null.
World* g_world = nullptr;

cl_platform_id platform_handle(std::size_t i) { return reinterpret_cast<cl_platform_id>(&g_world->platforms[i]); }
cl_device_id device_handle(std::size_t p, std::size_t d) { return reinterpret_cast<cl_device_id>(&g_world->platforms[p].devices[d]); }

// Serves both halves of the usual OpenCL query: a first call with `out` null for the count, a
// second one for the handles. `count` receives the full number of platforms even when `n` limits
// how many are written.
cl_int CL_API_CALL fake_platform_ids(cl_uint n, cl_platform_id* out, cl_uint* count) {
    ++g_world->platform_listings;
    if (count) *count = static_cast<cl_uint>(g_world->platforms.size());
    for (cl_uint i = 0; out && i < n && i < g_world->platforms.size(); ++i) out[i] = platform_handle(i);
    return CL_SUCCESS;
}

// Follows the OpenCL info-query convention in which sizes include the terminating zero: "OpenCL
// 3.0" has 10 characters and reports 11. A buffer that is too small is left untouched, and the
// call still succeeds.
cl_int copy_text(const std::string& text, std::size_t size, void* value, std::size_t* size_ret) {
    if (size_ret) *size_ret = text.size() + 1;
    if (value && size >= text.size() + 1) std::memcpy(value, text.c_str(), text.size() + 1);
    return CL_SUCCESS;
}

cl_int CL_API_CALL fake_platform_info(cl_platform_id p, cl_platform_info param, std::size_t size, void* value, std::size_t* ret) {
    const auto* platform = reinterpret_cast<const FakePlatform*>(p);
    switch (param) {
        case CL_PLATFORM_NAME: return copy_text(platform->name, size, value, ret);
        case CL_PLATFORM_VERSION: return copy_text("OpenCL 3.0", size, value, ret);
        case CL_PLATFORM_EXTENSIONS: return copy_text("cl_khr_icd", size, value, ret);
        // Selection code that starts to query another platform property gets this error until a
        // case is added above.
        default: return CL_INVALID_VALUE;
    }
}

cl_int CL_API_CALL fake_device_ids(cl_platform_id p, cl_device_type type, cl_uint n, cl_device_id* out, cl_uint* count) {
    auto* platform = reinterpret_cast<FakePlatform*>(p);
    cl_uint found = 0;
    // Iterates by reference because the address of the list element itself is the handle; a copy
    // would give an address that dies with the loop step.
    for (FakeDevice& d : platform->devices) {
        // Device types are bit flags, so a mask that combines several types matches a device
        // having one of them.
        if ((d.type & type) == 0) continue;
        if (out && found < n) out[found] = reinterpret_cast<cl_device_id>(&d);
        ++found;
    }
    if (count) *count = found;
    // OpenCL reports an empty match as an error code, not as success with a count of 0. A platform
    // that has just a CPU answers a GPU query this way, and the ranking has to go on to the next
    // platform.
    return found == 0 ? CL_DEVICE_NOT_FOUND : CL_SUCCESS;
}

cl_int CL_API_CALL fake_device_info(cl_device_id id, cl_device_info param, std::size_t size, void* value, std::size_t* ret) {
    const auto* d = reinterpret_cast<const FakeDevice*>(id);
    switch (param) {
        case CL_DEVICE_NAME: return copy_text(d->name, size, value, ret);
        case CL_DEVICE_VENDOR: return copy_text(d->vendor, size, value, ret);
        case CL_DEVICE_TYPE:
            // The type is a bit field and not text, so its raw bytes are copied and the reported
            // size is that of `cl_device_type`.
            if (value) std::memcpy(value, &d->type, sizeof(d->type));
            if (ret) *ret = sizeof(d->type);
            return CL_SUCCESS;
        default: return CL_INVALID_VALUE;
    }
}

// Distinct handles: one per context made.
cl_context CL_API_CALL fake_create_context(const cl_context_properties*, cl_uint, const cl_device_id*,
                                           void(CL_CALLBACK*)(const char*, const void*, std::size_t, void*), void*,
                                           cl_int* status) {
    ++g_world->contexts_made;
    if (status) *status = CL_SUCCESS;
    // The first context is 0x1010 and the second 0x1020: non-null, distinct, and not pointing at
    // anything, so they may be compared but not dereferenced.
    return reinterpret_cast<cl_context>(static_cast<std::uintptr_t>(0x1000 + 16 * g_world->contexts_made));
}
cl_int CL_API_CALL fake_release_context(cl_context) {
    ++g_world->contexts_released;
    return CL_SUCCESS;
}

opencl::ClApi fake_api() {
    // Starts from the loader's table and replaces six entries. Code under test that begins to call
    // a further entry would reach the loader's function with a fake handle, so such an entry needs
    // a fake here too.
    opencl::ClApi api = opencl::icd_loader_api();
    api.get_platform_ids = &fake_platform_ids;
    api.get_platform_info = &fake_platform_info;
    api.get_device_ids = &fake_device_ids;
    api.get_device_info = &fake_device_info;
    api.create_context = &fake_create_context;
    api.release_context = &fake_release_context;
    return api;
}

class FakePlatforms : public ::testing::Test {
protected:
    void SetUp() override {
        g_world = &world;
        // Start from an empty cache, so that no real context is released through the fake.
        auto& cache = gpu::opencl_context_cache();
        const std::unique_lock lock(cache.mutex);
        previous = std::exchange(cache.record, std::nullopt);
    }
    void TearDown() override {
        auto& cache = gpu::opencl_context_cache();
        const std::unique_lock lock(cache.mutex);
        // Replaces whatever record the test stored with the one found at SetUp, so that later
        // tests in this process don't meet a fake device handle.
        cache.record = previous;
        g_world = nullptr;
    }
    World world;
    std::optional<gpu::CachedOpenClContext> previous;
    // Built before SetUp runs, which works because `fake_api` takes addresses of the fakes without
    // calling them. A test that needs a failing entry changes a copy of this table.
    opencl::ClApi api = fake_api();
};

const FakePlatform kIntel{"Intel(R) OpenCL HD Graphics", {{"Intel(R) UHD Graphics 630", "Intel(R) Corporation", CL_DEVICE_TYPE_GPU}}};
const FakePlatform kNvidia{"NVIDIA CUDA", {{"GeForce RTX 3080", "NVIDIA Corporation", CL_DEVICE_TYPE_GPU}}};

TEST_F(FakePlatforms, NvidiaRanksBeforeGraphicsInEitherOrder) {
    const opencl::ScopedClApi scoped(api);
    // Running both orders shows that the choice comes from the names and not from the position in
    // the list.
    for (const bool nvidia_first : {false, true}) {
        world.platforms = nvidia_first ? std::vector{kNvidia, kIntel} : std::vector{kIntel, kNvidia};
        const auto ranked = gpu::rank_opencl_devices(nullptr);
        ASSERT_TRUE(ranked) << ranked.error().debug_text();
        EXPECT_EQ(ranked->first, "NVIDIA Corporation GeForce RTX 3080");
        EXPECT_EQ(ranked->second, "[OpenCL] NVIDIA CUDA GeForce RTX 3080");
        auto& cache = gpu::opencl_context_cache();
        // Taken after the ranking has returned and dropped at the end of the round, because the
        // next ranking has to write this record.
        const std::shared_lock lock(cache.mutex);
        EXPECT_EQ(cache.record->device, device_handle(nvidia_first ? 0 : 1, 0));
        // Ranking at start-up is given no frame buffers (`nullptr`), and the context is then
        // stored under key 0.
        EXPECT_EQ(cache.record->key, 0u);
    }
    EXPECT_EQ(world.contexts_made, 2);
    EXPECT_EQ(world.contexts_released, 1);  // storing the second released the first
}

TEST_F(FakePlatforms, GpuWithoutKeywordIsTheFallbackAndCpusAreNeverChosen) {
    const opencl::ScopedClApi scoped(api);
    world.platforms = {{"Portable", {{"pthread-cpu", "Someone", CL_DEVICE_TYPE_CPU}}},
                       {"Other", {{"Accel 1", "Acme", CL_DEVICE_TYPE_ACCELERATOR}, {"Tensor 9000", "Acme", CL_DEVICE_TYPE_GPU}}}};
    const auto ranked = gpu::rank_opencl_devices(nullptr);
    ASSERT_TRUE(ranked) << ranked.error().debug_text();
    EXPECT_EQ(ranked->first, "Acme Tensor 9000");

    world.platforms = {{"Portable", {{"pthread-cpu", "Someone", CL_DEVICE_TYPE_CPU}}}};
    const auto none = gpu::rank_opencl_devices(nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, gpu::OpenClError::Kind::NoUsableDevice);
}

TEST_F(FakePlatforms, NoOpenClSwitchesOpenClOffWhenSetAndNotEmpty) {
    const opencl::ScopedClApi scoped(api);
    world.platforms = {kNvidia};
    struct Case {
        const char* value;  // nullptr: unset
        bool opencl;
    };
    // An empty value counts the same as an unset variable: just "1" of these three turns OpenCL
    // off.
    for (const Case c : {Case{"1", false}, Case{"", true}, Case{nullptr, true}}) {
        const ScopedEnv no_opencl("NO_OPENCL", c.value);
        const ScopedEnv no_wgpu("NO_WGPU", nullptr);
        // Reset for each case, since the check below reads any listing at all as proof that OpenCL
        // was tried.
        world.platform_listings = 0;
        vbase::log::ScopedCapture capture;
        const auto chosen = gpu::initialize_gpu_backends();
        const std::string label = c.value ? fmt::format("NO_OPENCL=\"{}\"", c.value) : "NO_OPENCL unset";
        EXPECT_EQ(world.platform_listings > 0, c.opencl) << label;
        // WebGPU is tried only when OpenCL did not come up: its preferred adapter (where the
        // machine has a WebGPU library and device), or the error line.
        if (c.opencl) {
            EXPECT_TRUE(chosen.has_value()) << label;
            EXPECT_TRUE(capture.find("wgpu init error").empty()) << label;
        } else {
            // Holds on machines with and without a WebGPU adapter: either a device was chosen and
            // no error was logged, or neither is true.
            EXPECT_EQ(chosen.has_value(), capture.find("wgpu init error").empty()) << label;
            if (chosen) {
                EXPECT_TRUE(chosen->second.starts_with("[wgpu] ")) << label;
            }
        }
    }
    // With both switches set nothing is tried, so there is no device and also no log line;
    // switching a back end off is not reported as a failure.
    const ScopedEnv no_opencl("NO_OPENCL", "1");
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    vbase::log::ScopedCapture capture;
    EXPECT_FALSE(gpu::initialize_gpu_backends());
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(FakePlatforms, SelectionFailuresAreLoggedNotPassedOn) {
    opencl::ClApi failing = api;
    failing.get_platform_ids = [](cl_uint, cl_platform_id*, cl_uint*) -> cl_int { return CL_OUT_OF_HOST_MEMORY; };
    const opencl::ScopedClApi scoped(failing);
    const ScopedEnv no_opencl("NO_OPENCL", nullptr);
    // Keeps WebGPU out, because an adapter found there would turn the expected empty result into a
    // success.
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    vbase::log::ScopedCapture capture;
    EXPECT_FALSE(gpu::initialize_gpu_backends());
    EXPECT_EQ(capture.find("Failed to initialize OpenCL Failed to list OpenCL platforms").size(), 1u);
}

// A device chosen by its index in the flat list of all devices, the Microsoft Basic Render
// Driver not counted; a WebGPU entry has no adapter in this build.
TEST_F(FakePlatforms, SetDeviceByIndex) {
    const opencl::ScopedClApi scoped(api);
    // The Microsoft driver is skipped in the flat list, so index 0 is the Intel device and index 1
    // the NVIDIA one. NVIDIA sits on platform 2 of the fake list, hence `device_handle(2, 0)`
    // below.
    world.platforms = {{"Microsoft", {{"Microsoft Basic Render Driver", "Microsoft", CL_DEVICE_TYPE_GPU}}}, kIntel, kNvidia};
    gpu::GpuDeviceNames& names = gpu::gpu_device_names();
    {
        // The block ends the lock before `set_device` runs, which looks up the name for the index
        // in this same list.
        const std::unique_lock lock(names.mutex);
        names.names = {"[OpenCL] Intel", "[OpenCL] NVIDIA", "[wgpu] Some adapter"};
    }
    st::Stabilization s;
    gpu::FrameBuffers buffers;
    // Width, height and stride in bytes: 64 pixels of 4 bytes make 256.
    buffers.input.size = buffers.output.size = {64, 48, 256};
    st::set_device(s, 1, 0, buffers, kPixel);
    EXPECT_EQ(s.backend_label, std::optional<std::string>("opencl"));
    {
        auto& cache = gpu::opencl_context_cache();
        const std::shared_lock lock(cache.mutex);
        ASSERT_TRUE(cache.record);
        EXPECT_EQ(cache.record->device, device_handle(2, 0));
        // Unlike the ranking, which stores key 0, a device change stores the context under the key
        // of the buffers it was made for.
        EXPECT_EQ(cache.record->key, gpu::frame_buffers_key(buffers));
    }
    vbase::log::ScopedCapture capture;
    st::set_device(s, 2, 0, buffers, kPixel);
    EXPECT_EQ(capture.find("Failed to set wgpu device [wgpu] Some adapter").size(), 1u);
    EXPECT_FALSE(s.backend_label);
    // An index past the devices: the no-usable-device error, logged.
    {
        const std::unique_lock lock(names.mutex);
        // Three names face two counted devices, so index 2 has a name for the log line but no
        // device behind it.
        names.names = {"[OpenCL] a", "[OpenCL] b", "[OpenCL] c"};
    }
    s.backend_label = "wgpu";
    st::set_device(s, 2, 0, buffers, kPixel);
    EXPECT_EQ(capture.find("Failed to set OpenCL device [OpenCL] c: NoUsableDevice").size(), 1u);
    EXPECT_FALSE(s.backend_label) << "a failed selection leaves the label clear";
    const std::unique_lock lock(names.mutex);
    // The name list is shared by the whole process, and the negative-index test below counts on
    // finding it empty.
    names.names.clear();
}

// Gives the caches an object to hold; its frame method does nothing and reports success.
struct Stub final : gpu::OpenClBackend {
    vbase::Result<void, gpu::OpenClError> undistort_frame(gpu::FrameBuffers&, const gpu::FrameData&) override { return {}; }
};
struct StubWgpu final : gpu::WgpuBackend {
    vbase::Result<void, gpu::WgpuFrameError> undistort_frame(gpu::FrameBuffers&, const gpu::FrameData&) override { return {}; }
};

TEST(SetDevice, NegativeIndexEmptiesBothCachesAndRecordsTheCpuPath) {
    st::Stabilization s;
    gpu::FrameBuffers buffers;
    buffers.input.size = buffers.output.size = {64, 48, 256};
    st::cached_opencl().put(1, std::make_unique<Stub>());
    st::cached_opencl().put(2, std::make_unique<Stub>());
    st::cached_wgpu().put(3, std::make_unique<StubWgpu>());
    s.backend_label = "opencl";
    // A state left over from an earlier back end, with a key that the reset has to replace.
    s.back_end_state = {st::BackEndState::Kind::OpenCL, 99};
    st::set_device(s, -1, 0, buffers, kPixel);
    EXPECT_TRUE(st::cached_opencl().empty());
    EXPECT_TRUE(st::cached_wgpu().empty());
    EXPECT_EQ(s.back_end_state.kind, st::BackEndState::Kind::None);
    // The CPU path is recorded under the key of the current settings and not under 0. The
    // out-of-range call further down leaves key 0 instead.
    EXPECT_EQ(s.back_end_state.key, st::backend_cache_key_hash(s, 0, buffers, kPixel));
    EXPECT_FALSE(s.backend_label);

    // An index past the (empty) device list changes nothing but the reset.
    st::cached_opencl().put(4, std::make_unique<Stub>());
    st::set_device(s, 0, 0, buffers, kPixel);
    // In contrast to a negative index, an index without a device keeps the cached back ends: entry
    // 4 survives while the recorded state is reset.
    EXPECT_TRUE(st::cached_opencl().contains(4));
    EXPECT_EQ(s.back_end_state.key, 0u);
    st::cached_opencl().clear();
}

// An independent reference for the key: Python packs the two hashes as little-endian 32-bit
// values, 8 bytes in all, and zlib computes the checksum. Without a working `python3` the result
// is an empty string, so the comparison fails instead of passing unnoticed.
std::string python_crc32(std::uint32_t a, std::uint32_t b) {
    const std::string command =
        fmt::format("python3 -c \"import struct, zlib; print(zlib.crc32(struct.pack('<II', {}, {})))\"", a, b);
    FILE* pipe = popen(command.c_str(), "r");
    char line[64] = {};
    const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe) pclose(pipe);
    std::string text = read ? line : "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(FrameBuffersKey, IsZlibsCrc32OfTheTwoBufferHashes) {
    gpu::FrameBuffers buffers;
    buffers.input.size = {1920, 1080, 7680};
    buffers.input.rect = gpu::FrameBufferRect{0, 4, 1920, 1072};
    // The pointer values serve as hash input and are not dereferenced.
    buffers.input.data = gpu::FrameBufferKind::OpenCL{reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xABCD)};
    buffers.output.size = {1280, 720, 5120};
    buffers.output.rotation = 90.0f;
    const std::uint32_t in = st::cache_hash(buffers.input);
    const std::uint32_t out = st::cache_hash(buffers.output);
    // The input hash comes first; exchanging the two would give a different checksum.
    EXPECT_EQ(std::to_string(gpu::frame_buffers_key(buffers)), python_crc32(in, out));
}

TEST(FrameBufferKind, DebugForm) {
    using K = gpu::FrameBufferKind;
    EXPECT_EQ(K().debug_text(), "None");
    // Integer handles print in decimal and pointers in hexadecimal. A null pointer prints as 0x0,
    // as the OpenCL case below shows.
    EXPECT_EQ(K(K::OpenGL{7, reinterpret_cast<void*>(0x2a)}).debug_text(), "OpenGL { texture: 7, context: 0x2a }");
    std::vector<std::uint8_t> bytes = {1, 2, 255};
    EXPECT_EQ(K(K::Cpu{bytes}).debug_text(), "Cpu { buffer: [1, 2, 255] }");
    EXPECT_EQ(K(K::Vulkan{1, 2, 3, 4}).debug_text(), "Vulkan { texture: 1, device: 2, physical_device: 3, instance: 4 }");
    EXPECT_EQ(K(K::OpenCL{nullptr, reinterpret_cast<void*>(0xff)}).debug_text(), "OpenCL { texture: 0x0, queue: 0xff }");
}

TEST(AcceptedKinds, OneTablePerPath) {
    using K = gpu::FrameBufferKind;
    // The order here gives the columns of the two rows below. OpenCL takes Cpu, OpenCL, DirectX11
    // and OpenGL; WebGPU takes Cpu, DirectX11, Vulkan and CUDABuffer; an empty buffer is refused
    // by both.
    const std::vector<K> kinds = {K(), K(K::Cpu{}), K(K::OpenCL{}), K(K::DirectX11{}), K(K::OpenGL{}), K(K::Vulkan{}), K(K::CUDABuffer{})};
    std::string opencl_row, wgpu_row;
    for (const K& k : kinds) {
        opencl_row += gpu::opencl_takes(k) ? '1' : '0';
        wgpu_row += gpu::wgpu_takes(k) ? '1' : '0';
    }
    EXPECT_EQ(opencl_row, "0111100");
    EXPECT_EQ(wgpu_row, "0101011");
}

TEST(OpenClCreation, FrameTooSmallFailsBeforeAnyCall) {
    st::KernelParams k;
    // The input height alone is too small; the output height of 10 and the stride of 16 are there
    // so that the refusal can be put down to it.
    k.height = 3;
    k.output_height = 10;
    k.stride = 16;
    gpu::FrameBuffers buffers;
    opencl::ClApi nothing{};  // every entry null: any call would crash
    const opencl::ScopedClApi scoped(nothing);
    const auto created = gpu::create_opencl_backend({k, vantorix_core::DistortionModel::OpenCVFisheye,
                                                     vantorix_core::DistortionModel::NoDigitalLens, buffers, 0},
                                                    st::PixelFormat<st::RGBA8>::kOpenCl);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, gpu::OpenClError::Kind::FrameTooSmall);
}

}  // namespace
