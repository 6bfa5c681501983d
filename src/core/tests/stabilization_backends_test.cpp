/*
 * Checks how a frame's back end is keyed, cached, created and replaced by a fallback. A text key
 * and its hash are built from the stabilization state, timestamp, buffers, pixel type and calling
 * thread. init_backends uses that key to look for a cached OpenCL or WebGPU back end and calls the
 * installed creators when it finds none. The tests install counting creators that return fakes, so
 * call counts, the recorded back end state, cache contents and captured log lines show which path
 * ran. The two caches outlive a single test, so the fixture empties them after each one.
 */
#include "stabilization_test_support.hpp"

#include "vantorix_core/gpu/cl_api.hpp"
#include "vantorix_core/stabilization/mod.hpp"
#include "vbase/log.hpp"
#include "vbase_test/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
using gpu::FrameBufferDescription;
using gpu::FrameBufferKind;
using gpu::FrameBuffers;
using namespace stabilization_test;

// Each destruction adds one to the test's counter, which makes cache evictions visible. The
// counter is borrowed and must outlive the fake; null turns counting off.
struct FakeOpenCl final : gpu::OpenClBackend {
    explicit FakeOpenCl(int* destroyed = nullptr) : destroyed(destroyed) {}
    ~FakeOpenCl() override {
        if (destroyed) ++*destroyed;
    }
    vbase::Result<void, gpu::OpenClError> undistort_frame(FrameBuffers&, const gpu::FrameData&) override { return {}; }
    int* destroyed;
};

struct FakeWgpu final : gpu::WgpuBackend {
    vbase::Result<void, gpu::WgpuFrameError> undistort_frame(FrameBuffers&, const gpu::FrameData&) override { return {}; }
};

using vbase_test::ScopedEnv;

// Keeps empty fields, because the result starts with one empty string and each separator opens
// another: "a||b" gives "a", "" and "b". A key field with no text therefore still holds its
// position, and the later indices stay right.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == separator) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// A 1920 × 1080 frame with CPU input and output. The stride is fixed at 1920 * 4 = 7680 bytes,
// also in the tests that pass a wider pixel type, and the log texts expected below contain that
// 7680.
struct Frame {
    Clip clip;
    std::vector<std::uint8_t> in_bytes = std::vector<std::uint8_t>(1920 * 1080 * 4);
    std::vector<std::uint8_t> out_bytes = std::vector<std::uint8_t>(1920 * 1080 * 4);
    FrameBuffers buffers;
    st::Stabilization state;

    Frame() {
        buffers.input.size = {1920, 1080, 1920 * 4};
        buffers.input.data = FrameBufferKind::Cpu{in_bytes};
        buffers.output.size = {1920, 1080, 1920 * 4};
        buffers.output.data = FrameBufferKind::Cpu{out_bytes};
        refresh();
    }
    // The state takes its parameters from the clip here, so a test that edits clip afterwards has
    // to call this again before it builds a key.
    void refresh() {
        state.compute_params = clip.make();
        state.input_size = {1920, 1080};
        state.output_size = {1920, 1080};
    }
    // Hashes the key for timestamp 0 and RGBA8 on the calling thread. It is comparable only with
    // an init_backends<st::RGBA8> call made at time 0 on the same thread.
    std::uint32_t key() const { return st::backend_cache_key_hash(state, 0, buffers, kPixel); }
    static constexpr std::string_view kPixel = st::PixelFormat<st::RGBA8>::kName;
};

// Creators that count their calls and answer as told.
struct Creators {
    int opencl_calls = 0;
    int wgpu_calls = 0;
    std::function<vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>()> opencl = [] {
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(std::make_unique<FakeOpenCl>());
    };
    std::function<vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError>()> wgpu = [] {
        return vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError>(std::make_unique<FakeWgpu>());
    };

    // The returned lambdas capture this, so the Creators object must stay in place while they are
    // installed. They read the opencl and wgpu members at call time, so a test may swap those
    // members after calling get(). The count goes up before the call and therefore includes
    // creators that fail or throw.
    st::BackendCreators get() {
        st::BackendCreators c;
        c.opencl = [this](const gpu::BackendInputs&, const gpu::OpenClTypeTexts&) {
            ++opencl_calls;
            return opencl();
        };
        c.wgpu = [this](const gpu::BackendInputs&, const gpu::WgpuCreationValues&) {
            ++wgpu_calls;
            return wgpu();
        };
        return c;
    }
};

// Two descriptions that may share a back end must hash alike, and those that may not must differ.
// CPU memory can change freely, while size, stride, rotation and rect count, and so do GPU handles
// unless the texture is copied.
TEST(BackendKey, BufferChecksumKeepsCpuPointersOutAndGpuHandlesIn) {
    std::vector<std::uint8_t> a(64), b(64);
    FrameBufferDescription cpu;
    cpu.size = {4, 4, 16};
    cpu.data = FrameBufferKind::Cpu{a};
    const std::uint32_t base = st::cache_hash(cpu);
    cpu.data = FrameBufferKind::Cpu{b};
    EXPECT_EQ(st::cache_hash(cpu), base);

    FrameBufferDescription changed = cpu;
    changed.size.stride = 32;
    EXPECT_NE(st::cache_hash(changed), base);
    // Starting again from cpu leaves one changed field per check, so a difference from base can
    // come from that field alone.
    changed = cpu;
    changed.rotation = 90.0f;
    EXPECT_NE(st::cache_hash(changed), base);
    changed = cpu;
    changed.rect = gpu::FrameBufferRect{0, 0, 4, 4};
    EXPECT_NE(st::cache_hash(changed), base);

    // These ints only supply distinct addresses to use as handles; their values play no part.
    int texture1 = 0, texture2 = 0, device = 0, device2 = 0;
    FrameBufferDescription dx;
    dx.size = {4, 4, 16};
    dx.data = FrameBufferKind::DirectX11{&texture1, &device, nullptr};
    const std::uint32_t dx1 = st::cache_hash(dx);
    dx.data = FrameBufferKind::DirectX11{&texture2, &device, nullptr};
    EXPECT_NE(st::cache_hash(dx), dx1);
    // With texture_copy set, the texture handle drops out of the checksum but the device stays in:
    // texture1 and texture2 now hash alike, while device2 still gives another value.
    dx.texture_copy = true;
    const std::uint32_t copied = st::cache_hash(dx);
    dx.data = FrameBufferKind::DirectX11{&texture1, &device, nullptr};
    EXPECT_EQ(st::cache_hash(dx), copied);
    dx.data = FrameBufferKind::DirectX11{&texture1, &device2, nullptr};
    EXPECT_NE(st::cache_hash(dx), copied);

    FrameBufferDescription cuda;
    cuda.size = {4, 4, 16};
    cuda.data = FrameBufferKind::CUDABuffer{&texture1};
    const std::uint32_t cuda1 = st::cache_hash(cuda);
    cuda.data = FrameBufferKind::CUDABuffer{&texture2};
    EXPECT_NE(st::cache_hash(cuda), cuda1);
    // This buffer kind carries no device, so once copying is on the two handles give the same
    // checksum.
    cuda.texture_copy = true;
    const std::uint32_t cuda_copied = st::cache_hash(cuda);
    cuda.data = FrameBufferKind::CUDABuffer{&texture1};
    EXPECT_EQ(st::cache_hash(cuda), cuda_copied);
}

TEST(BackendKey, TextFieldsAndThread) {
    Frame f;
    const std::string key = st::backend_cache_key(f.state, 0, f.buffers, Frame::kPixel);
    const std::vector<std::string> fields = split(key, '|');
    // The checks below index up to fields[9], so a wrong count has to stop the test here instead
    // of reading past the vector.
    ASSERT_EQ(fields.size(), 10u) << key;
    EXPECT_FALSE(fields[0].empty());
    EXPECT_EQ(fields[0].find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(fields[1], "opencv_fisheye");
    EXPECT_EQ(fields[2], "");  // no digital lens
    EXPECT_NE(key.find("opencv_fisheye||2|0|"), std::string::npos);
    EXPECT_EQ(fields[3], "2");
    EXPECT_EQ(fields[4], "0");
    EXPECT_EQ(fields[5], "(1920, 1080)");
    EXPECT_EQ(fields[6], "(1920, 1080)");
    EXPECT_EQ(fields[7], "Bilinear");
    EXPECT_EQ(fields[8], "RGBA8");
    // The key holds the thread id as its streamed text, so the expected field is made the same
    // way.
    std::ostringstream id;
    id << std::this_thread::get_id();
    EXPECT_EQ(fields[9], id.str());
    // Two pixel types of one byte size are two keys: their programs differ.
    EXPECT_NE(st::backend_cache_key(f.state, 0, f.buffers, st::PixelFormat<st::RGBA16>::kName),
              st::backend_cache_key(f.state, 0, f.buffers, st::PixelFormat<st::RGBAf16>::kName));

    // The same frame on another thread has its own key.
    std::string other;
    // The join finishes before other is read. The calling thread is still alive, so the two ids
    // cannot be equal.
    std::thread([&] { other = st::backend_cache_key(f.state, 0, f.buffers, Frame::kPixel); }).join();
    EXPECT_NE(other, key);
    // Cutting at the last separator removes the thread id, which shows that the other nine fields
    // agree between threads.
    EXPECT_EQ(other.substr(0, other.rfind('|')), key.substr(0, key.rfind('|')));
    EXPECT_EQ(st::backend_cache_key(f.state, 0, f.buffers, Frame::kPixel), key);
}

// GPU back ends compile the frame's flags in, so a frame whose per-frame data switch a flag
// on needs its own back end.
TEST(BackendKey, KeysTheRenderedFramesOwnFlags) {
    Frame f;
    // At 30 fps, 100'000 µs is frame 3, past this one-entry list, so the stabilization flag shows
    // up in field 4 for time 0 only. The refresh() that follows carries the new list into the
    // state.
    f.clip.metadata.camera_stab_data.resize(1);  // frame 0 only
    f.refresh();
    const std::string first = st::backend_cache_key(f.state, 0, f.buffers, Frame::kPixel);
    const std::string later = st::backend_cache_key(f.state, 100'000, f.buffers, Frame::kPixel);
    EXPECT_EQ(split(first, '|')[4], "256");
    EXPECT_EQ(split(later, '|')[4], "0");
}

// The cache holds 15 back ends and owns them. A lookup with find() counts as use, so eviction
// follows the last use and not the order of insertion.
TEST(BackendCache, DropsTheLeastRecentlyUsed) {
    int destroyed = 0;
    st::BackendCache<gpu::OpenClBackend> cache;
    for (std::uint32_t key = 1; key <= 15; ++key) cache.put(key, std::make_unique<FakeOpenCl>(&destroyed));
    EXPECT_EQ(cache.size(), 15u);
    ASSERT_NE(cache.find(1), nullptr);  // now the most recent: 2 is the oldest
    // A sixteenth key exceeds the capacity, so exactly one back end is destroyed: key 2, since the
    // find() above moved key 1 out of last place.
    cache.put(16, std::make_unique<FakeOpenCl>(&destroyed));
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(cache.contains(2));
    EXPECT_TRUE(cache.contains(1));
    // Replacing a key drops the old back end.
    cache.put(16, std::make_unique<FakeOpenCl>(&destroyed));
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(cache.size(), 15u);
    // Without lookups the first key is the oldest: 16 distinct keys leave it out, and
    // creating it again evicts the second.
    st::BackendCache<gpu::OpenClBackend> fresh;
    for (std::uint32_t key = 1; key <= 16; ++key) fresh.put(key, std::make_unique<FakeOpenCl>());
    EXPECT_FALSE(fresh.contains(1));
    // After sixteen puts the cache holds 2 to 16. Putting 1 back pushes out 2 and leaves 3 as the
    // oldest.
    fresh.put(1, std::make_unique<FakeOpenCl>());
    EXPECT_FALSE(fresh.contains(2));
    EXPECT_TRUE(fresh.contains(3));
    cache.clear();
    EXPECT_TRUE(cache.empty());
    // One eviction, one replacement and the 15 entries dropped by clear() make 17.
    EXPECT_EQ(destroyed, 17);  // every back end the cache ever held
}

// Many of these tests build the same key from the same frame, pixel type and thread. Without the
// clearing in TearDown, a back end left by one test would be a cache hit in the next and its
// creator would not be called.
class InitBackends : public ::testing::Test {
protected:
    void TearDown() override {
        st::cached_opencl().clear();
        st::cached_wgpu().clear();
    }
    Frame f;
    Creators creators;
};

TEST_F(InitBackends, OpenClFirstThenWebGpuWhenItFails) {
    creators.opencl = [] {
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(
            vbase::err(gpu::OpenClError{gpu::OpenClError::Kind::Runtime, "CL_OUT_OF_RESOURCES"}));
    };
    // Seeds an entry under an unrelated key, to tell clearing the whole cache from dropping just
    // the failed key.
    st::cached_opencl().put(12345, std::make_unique<FakeOpenCl>());
    const st::ScopedBackendCreators scoped(creators.get());
    vbase::log::ScopedCapture capture;
    st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
    EXPECT_EQ(creators.opencl_calls, 1);
    EXPECT_EQ(creators.wgpu_calls, 1);
    EXPECT_EQ(f.state.back_end_state.kind, st::BackEndState::Kind::Wgpu);
    // f.key() is computed after the call, when the state already names WebGPU, so the recorded key
    // must also match one built from the updated state.
    EXPECT_EQ(f.state.back_end_state.key, f.key());
    EXPECT_TRUE(st::cached_opencl().empty());  // a failed creation clears the whole cache
    EXPECT_TRUE(st::cached_wgpu().contains(f.key()));
    EXPECT_EQ(capture.find("OpenCL error init_backends: Runtime(\"CL_OUT_OF_RESOURCES\")").size(), 1u);
    EXPECT_EQ(capture.find("Initialized wgpu for (1920, 1080, 7680) -> (1920, 1080, 7680) | key: ").size(), 1u);
}

TEST_F(InitBackends, OpenClSuccessRecordsItAndDropsWebGpu) {
    st::cached_wgpu().put(777, std::make_unique<FakeWgpu>());
    const st::ScopedBackendCreators scoped(creators.get());
    vbase::log::ScopedCapture capture;
    st::init_backends<st::RGBAf>(f.state, 0, f.buffers);
    EXPECT_EQ(f.state.back_end_state.kind, st::BackEndState::Kind::OpenCL);
    EXPECT_EQ(creators.wgpu_calls, 0);
    EXPECT_TRUE(st::cached_wgpu().empty());
    EXPECT_EQ(capture.find("Initialized OpenCL for (1920, 1080, 7680) -> (1920, 1080, 7680), key: ").size(), 1u);

    // The same key again is a cache hit, after a reset too.
    st::init_backends<st::RGBAf>(f.state, 0, f.buffers);
    // Resetting forgets only the recorded choice. The third call has to find the back end in the
    // cache again, which is why three calls make one creation.
    f.state.back_end_state = st::BackEndState::none();
    st::init_backends<st::RGBAf>(f.state, 0, f.buffers);
    EXPECT_EQ(creators.opencl_calls, 1);
    EXPECT_EQ(f.state.back_end_state.kind, st::BackEndState::Kind::OpenCL);
}

TEST_F(InitBackends, FailuresThatUnwindAreCaught) {
    // The explicit return type is needed: a body that only throws would deduce void, which does
    // not convert to the function type of the member.
    creators.opencl = []() -> vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError> {
        throw std::runtime_error("driver crashed");
    };
    // An int is no std::exception, so only a catch-all handler stops it. It carries no message
    // either, so the log check below covers just the prefix and the level.
    creators.wgpu = []() -> vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError> { throw 42; };
    const st::ScopedBackendCreators scoped(creators.get());
    vbase::log::ScopedCapture capture;
    st::init_backends<st::RGBA16>(f.state, 0, f.buffers);
    EXPECT_EQ(f.state.back_end_state.kind, st::BackEndState::Kind::None);
    EXPECT_EQ(capture.find("Failed to initialize OpenCL driver crashed").size(), 1u);
    const auto wgpu = capture.find("Failed to initialize wgpu ");
    ASSERT_EQ(wgpu.size(), 1u);
    EXPECT_EQ(wgpu[0].level, vbase::log::Level::Error);
}

TEST_F(InitBackends, WebGpuErrorIsLoggedWithItsDebugForm) {
    creators.opencl = [] {
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(
            vbase::err(gpu::OpenClError{gpu::OpenClError::Kind::NotAvailable, {}}));
    };
    creators.wgpu = [] {
        return vbase::Result<std::unique_ptr<gpu::WgpuBackend>, gpu::WgpuInitError>(
            vbase::err(gpu::WgpuInitError{gpu::WgpuInitError::RequestDevice{"lost"}}));
    };
    const st::ScopedBackendCreators scoped(creators.get());
    vbase::log::ScopedCapture capture;
    st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
    EXPECT_EQ(capture.find("Failed to initialize wgpu RequestDevice(\"lost\")").size(), 1u);
    EXPECT_TRUE(capture.find("OpenCL error").empty());  // not available is no error
}

TEST_F(InitBackends, EnvironmentSwitchesBackEndsOff) {
    const st::ScopedBackendCreators scoped(creators.get());
    {
        const ScopedEnv no_opencl("NO_OPENCL", "1");
        st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
        EXPECT_EQ(creators.opencl_calls, 0);
        EXPECT_EQ(f.state.back_end_state.kind, st::BackEndState::Kind::Wgpu);
    }
    // Both the cached back end and the recorded state have to go, or the next call could be served
    // by the WebGPU back end made above.
    st::cached_wgpu().clear();
    f.state.back_end_state = st::BackEndState::none();
    {
        const ScopedEnv no_opencl("NO_OPENCL", "yes");
        const ScopedEnv no_wgpu("NO_WGPU", "1");
        st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
        // The single call is the WebGPU creation from the first block. With both variables set,
        // neither creator runs, and "yes" works as well as "1".
        EXPECT_EQ(creators.opencl_calls + creators.wgpu_calls, 1);
        EXPECT_EQ(f.state.back_end_state.kind, st::BackEndState::Kind::None);
    }
    // An empty value, or bytes that are no UTF-8, switch nothing off.
    for (const char* value : {"", "\xff\xfe"}) {
        const ScopedEnv no_opencl("NO_OPENCL", value);
        // An empty cache forces a creation, so each pass can see one more OpenCL call: 0 to 1 in
        // the first, 1 to 2 in the second.
        st::cached_opencl().clear();
        f.state.back_end_state = st::BackEndState::none();
        const int before = creators.opencl_calls;
        st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
        EXPECT_EQ(creators.opencl_calls, before + 1) << "value of " << std::string(value).size() << " bytes";
    }
}

TEST_F(InitBackends, BufferKindsGoOnlyToTheBackEndsThatTakeThem) {
    const st::ScopedBackendCreators scoped(creators.get());
    creators.opencl = [] {
        return vbase::Result<std::unique_ptr<gpu::OpenClBackend>, gpu::OpenClError>(
            vbase::err(gpu::OpenClError{gpu::OpenClError::Kind::ParamCheck, {}}));
    };
    // An OpenGL input is offered to OpenCL, but after that fails WebGPU is not tried. A Vulkan
    // input is the reverse: the OpenCL count stays at 1 and WebGPU gets its first call.
    f.buffers.input.data = FrameBufferKind::OpenGL{5, nullptr};
    st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
    EXPECT_EQ(creators.opencl_calls, 1);
    EXPECT_EQ(creators.wgpu_calls, 0);

    f.buffers.input.data = FrameBufferKind::Vulkan{1, 2, 3, 4};
    st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
    EXPECT_EQ(creators.opencl_calls, 1);
    EXPECT_EQ(creators.wgpu_calls, 1);
}

// The OpenCL back end itself, on a machine without OpenCL platforms (an empty list through the
// entry-point table): no usable device is an error, and the frame goes to the CPU path.
TEST_F(InitBackends, WithoutAnOpenClDeviceTheFrameGoesToTheCpu) {
    gpu::opencl::ClApi api = gpu::opencl::icd_loader_api();
    // Only the platform query is replaced; the rest of the table stays as the loader gives it.
    // OpenCL callers may pass a null count, hence the check.
    api.get_platform_ids = [](cl_uint, cl_platform_id*, cl_uint* count) -> cl_int {
        if (count) *count = 0;
        return CL_SUCCESS;
    };
    const gpu::opencl::ScopedClApi scoped(api);
    // No creators are installed in this test, so the real ones run. Switching WebGPU off leaves
    // the CPU path as the only fallback.
    const ScopedEnv no_wgpu("NO_WGPU", "1");
    vbase::log::ScopedCapture capture;
    st::init_backends<st::RGBA8>(f.state, 0, f.buffers);
    EXPECT_EQ(f.state.back_end_state.kind, st::BackEndState::Kind::None);
    // The key is recorded even when no back end could be made, so the state still tells which
    // configuration was tried.
    EXPECT_EQ(f.state.back_end_state.key, f.key());
    EXPECT_TRUE(st::cached_opencl().empty());
    EXPECT_EQ(capture.find("OpenCL error init_backends: NoUsableDevice").size(), 1u);
}

}  // namespace
