// The import table: every kind of host buffer against every native API, through a fake
// device that records what the import asks of it.
#include "fake_cuda_driver.hpp"
#include "vantorix_core/gpu/wgpu_interop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

namespace interop = vantorix_core::gpu::interop;
namespace gpu = vantorix_core::gpu;
using interop::ImportRoute;
using interop::NativeBackend;
using interop::WebGpuFormat;
using Kind = gpu::FrameBufferKind;

// Checks how a host's frame buffer is routed into WebGPU without needing a GPU. Some tests ask
// import_route for the decision alone; others run import_host_frame_wgpu against a fake device,
// which appends one record per request, and then compare that record with the returned frame. The
// CUDA tests add a fake driver, reached through a global pointer that a fixture sets and clears.
// They also follow the lifetime of the shared memory through a release callback, so the device
// must outlive the frames made from it.
struct Call {
    std::string what;
    // The defaults here and below let each fake method fill in only what it was given:
    // {"import_d3d11"} leaves the spec empty, owned false and the numbers 0.
    interop::TextureSpec spec{};
    bool owned = false;
    std::uint64_t image = 0;
    std::uint64_t buffer_size = 0;
    std::uint32_t buffer_usage = 0;
};

// Stands in for the real device: each import or creation method records its call before it
// returns, so a test can tell which path was taken and that no second one was. The native API is
// fixed at construction, because the import picks its route by it.
class FakeDevice final : public interop::ImportDevice {
public:
    explicit FakeDevice(NativeBackend backend) : backend_(backend) {}
    NativeBackend native_backend() const override { return backend_; }
    vbase::Result<interop::DeviceObject, std::string> create_texture(const interop::TextureSpec& spec) override {
        calls.push_back({"create_texture", spec});
        return object();
    }
    vbase::Result<interop::DeviceObject, std::string> import_vulkan_texture(std::uint64_t image,
                                                                            const interop::TextureSpec& spec,
                                                                            bool owned) override {
        calls.push_back({"import_vulkan_texture", spec, owned, image});
        return object();
    }
    // Records the name alone and returns an empty frame, so tests on this path can check where the
    // import went but nothing about the frame's contents.
    vbase::Result<interop::ImportedFrame, std::string> import_d3d11(const Kind::DirectX11&,
                                                                    const gpu::FrameBufferDescription&, WebGpuFormat,
                                                                    bool) override {
        calls.push_back({"import_d3d11"});
        return interop::ImportedFrame{};
    }
    vbase::Result<interop::SharedMemoryObject, std::string> vulkan_object_on_cuda_memory(
        vantorix_core::gpu::cuda::CudaSharedMemory& memory, const std::optional<interop::TextureSpec>& image,
        std::uint64_t buffer_size, std::uint32_t buffer_usage) override {
        // One method serves both CUDA cases on Vulkan: an image spec means a texture on the shared
        // memory, no spec means a buffer. The record gets a different name for each, so the tests
        // can tell them apart.
        Call call{image ? "cuda_image" : "cuda_buffer"};
        if (image) call.spec = *image;
        call.buffer_size = buffer_size;
        call.buffer_usage = buffer_usage;
        calls.push_back(call);
        // Set before the failure below, so that the release is seen on the failing path as well as
        // on success. The callback captures this device, which therefore has to live longer than
        // the memory; the tests declare the device before the frame for that reason.
        memory.set_release_callback([this] { released_memory = true; });
        // Fails at a point where the CUDA memory already exists, which is what lets a test check
        // that the import gives it back.
        if (fail_vulkan) return vbase::err(std::string("vkAllocateMemory failed"));
        return interop::SharedMemoryObject(object().value());
    }
    vbase::Result<interop::ImportedFrame, std::string> import_cuda_on_direct3d12(const gpu::FrameBufferDescription&,
                                                                                WebGpuFormat, bool) override {
        calls.push_back({"import_cuda_on_direct3d12"});
        return interop::ImportedFrame{};
    }
    const vbase::Result<vantorix_core::gpu::cuda::CudaLibrary, vantorix_core::gpu::cuda::CudaLoadError>& cuda()
        const override {
        return *library;
    }

    std::vector<Call> calls;
    // A pointer, so that a test can supply either a loaded library or a load error. cuda()
    // dereferences it, so it has to be set before an import that asks for the library; the
    // Direct3D tests leave it null.
    const vbase::Result<vantorix_core::gpu::cuda::CudaLibrary, vantorix_core::gpu::cuda::CudaLoadError>* library = nullptr;
    bool fail_vulkan = false;
    bool released_memory = false;

private:
    // Wraps a dummy int so that the handle is not null and a frame's texture tests as true. It has
    // no failing path, which is why vulkan_object_on_cuda_memory can take value() directly.
    vbase::Result<interop::DeviceObject, std::string> object() { return interop::DeviceObject(std::make_shared<int>(1)); }
    NativeBackend backend_;
};

// Builds the same frame for every kind: 1920 by 1080 with a stride of 1920 * 8 = 15360 bytes. The
// stride stays the same whatever format a test asks for, and the buffer size expected in the CUDA
// test follows from it.
gpu::FrameBufferDescription description(Kind kind, bool texture_copy = false) {
    gpu::FrameBufferDescription d;
    d.size = {1920, 1080, 1920 * 8};
    d.texture_copy = texture_copy;
    d.data = std::move(kind);
    return d;
}

Kind cpu_kind() {
    // Static, so that a kind which merely refers to these bytes stays valid after the function
    // returns. Four bytes are enough for a frame described as 1920 by 1080, as the fake device
    // does not read pixels.
    static std::array<std::uint8_t, 4> bytes{};
    return Kind::Cpu{bytes};
}
// The handles in this and the next two helpers are made-up values that must not be dereferenced.
// They only have to be recognisable, like the image 0xABC that the usage test looks for in the
// record.
Kind d3d11_kind() { return Kind::DirectX11{reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20), nullptr}; }
Kind vulkan_kind() { return Kind::Vulkan{0xABC, 1, 2, 3}; }
Kind cuda_kind() { return Kind::CUDABuffer{reinterpret_cast<void*>(0x7000)}; }

// The order matters: EveryKindOnEveryNativeApi pairs these by index with its vulkan, direct3d12
// and other columns.
constexpr NativeBackend kBackends[] = {NativeBackend::Vulkan, NativeBackend::Direct3D12, NativeBackend::Other};

TEST(ImportTable, EveryKindOnEveryNativeApi) {
    struct Row {
        const char* name;
        Kind kind;
        bool texture_copy;
        WebGpuFormat format;
        std::optional<ImportRoute> vulkan, direct3d12, other;  // nothing: "Unsupported backend!"
    };
    // Neighbouring rows differ in one thing at a time. The two Vulkan rows differ only in
    // texture_copy, and the three CUDA rows only in format, where rgba16float alone gets an image
    // on Vulkan and the others a buffer.
    const Row rows[] = {
        {"Cpu", cpu_kind(), false, WebGpuFormat::Rgba8Unorm, ImportRoute::OwnTexture, ImportRoute::OwnTexture,
         ImportRoute::OwnTexture},
        {"DirectX11", d3d11_kind(), false, WebGpuFormat::Rgba8Unorm, ImportRoute::D3D11OnVulkan,
         ImportRoute::D3D11OnDirect3D12, std::nullopt},
        {"Vulkan", vulkan_kind(), false, WebGpuFormat::Rgba8Unorm, ImportRoute::WrappedVulkanImage, std::nullopt,
         std::nullopt},
        {"Vulkan copied", vulkan_kind(), true, WebGpuFormat::Rgba8Unorm, ImportRoute::OwnTexture, std::nullopt,
         std::nullopt},
        {"CUDABuffer rgba16float", cuda_kind(), false, WebGpuFormat::Rgba16Float, ImportRoute::CudaImageOnVulkan,
         ImportRoute::CudaOnDirect3D12, std::nullopt},
        {"CUDABuffer rgba32float", cuda_kind(), false, WebGpuFormat::Rgba32Float, ImportRoute::CudaBufferOnVulkan,
         ImportRoute::CudaOnDirect3D12, std::nullopt},
        {"CUDABuffer rgba8unorm", cuda_kind(), false, WebGpuFormat::Rgba8Unorm, ImportRoute::CudaBufferOnVulkan,
         ImportRoute::CudaOnDirect3D12, std::nullopt},
    };
    for (const Row& row : rows) {
        const std::optional<ImportRoute> expected[] = {row.vulkan, row.direct3d12, row.other};
        for (std::size_t b = 0; b < 3; ++b) {
            SCOPED_TRACE(std::string(row.name) + " on backend " + std::to_string(b));
            // Needs no device, because the route depends only on the description, the native API
            // and the format.
            const auto route = interop::import_route(description(row.kind, row.texture_copy), kBackends[b], row.format);
            if (expected[b]) {
                ASSERT_TRUE(route.has_value()) << route.error();
                EXPECT_EQ(route.value(), *expected[b]);
            } else {
                ASSERT_FALSE(route.has_value());
                EXPECT_EQ(route.error(), "Unsupported backend!");
            }
        }
    }
}

// These kinds are refused on each native API with a message that names the buffer, unlike a known
// kind on the wrong API, which gives "Unsupported backend!".
TEST(ImportTable, KindsNeverImportedNameThemselves) {
    const Kind kinds[] = {Kind::None{}, Kind::OpenCL{reinterpret_cast<void*>(0x1234), nullptr},
                          Kind::OpenGL{7, nullptr}};
    for (const Kind& kind : kinds) {
        for (const NativeBackend backend : kBackends) {
            FakeDevice device(backend);
            const auto frame = interop::import_host_frame_wgpu(device, description(kind), WebGpuFormat::Rgba8Unorm, true);
            ASSERT_FALSE(frame.has_value());
            EXPECT_EQ(frame.error(), "Unsupported buffer " + kind.debug_text());
            // The refusal has to come before any request to the device, so that nothing is created
            // for a frame that cannot be imported.
            EXPECT_TRUE(device.calls.empty());
        }
    }
    // The loop takes its expected text from debug_text() itself, so a change there would go
    // unnoticed. This literal pins the wording, including a null context printed as 0x0.
    EXPECT_EQ(interop::import_route(description(Kind::OpenGL{7, nullptr}), NativeBackend::Vulkan, WebGpuFormat::Rgba8Unorm)
                  .error(),
              "Unsupported buffer OpenGL { texture: 7, context: 0x0 }");
}

// texture_copy changes the route of a Vulkan image only.
TEST(ImportTable, TextureCopyMattersOnlyForVulkanImages) {
    for (const Kind& kind : {cpu_kind(), d3d11_kind(), cuda_kind(), vulkan_kind()}) {
        for (const NativeBackend backend : kBackends) {
            for (const WebGpuFormat format : {WebGpuFormat::Rgba16Float, WebGpuFormat::Rgba32Float}) {
                const auto clear = interop::import_route(description(kind, false), backend, format);
                const auto set = interop::import_route(description(kind, true), backend, format);
                // The flag must not turn a refusal into a route or the reverse. Asserting this
                // first also makes the next line sound: when clear holds a value, set does too.
                ASSERT_EQ(clear.has_value(), set.has_value());
                const bool differs = clear.has_value() && clear.value() != set.value();
                // The one expected difference is a Vulkan image on Vulkan, which goes from
                // WrappedVulkanImage to OwnTexture. On the other two APIs the same image is
                // refused with or without the flag, so nothing differs there.
                EXPECT_EQ(differs, kind.is<Kind::Vulkan>() && backend == NativeBackend::Vulkan) << kind.debug_text();
            }
        }
    }
}

TEST(ImportTable, OwnTexturesAndWrappedImagesTakeTheirUsages) {
    struct Case {
        Kind kind;
        bool texture_copy;
        bool is_input;
        const char* call;
        std::uint32_t usage;
    };
    // The usage depends on the route and the direction, not on the kind: a CPU frame and a copied
    // Vulkan image both take 6 as input and 17 as output, while a wrapped image takes 5 and 18.
    const Case cases[] = {
        {cpu_kind(), false, true, "create_texture", 6},          {cpu_kind(), false, false, "create_texture", 17},
        {vulkan_kind(), true, true, "create_texture", 6},        {vulkan_kind(), true, false, "create_texture", 17},
        {vulkan_kind(), false, true, "import_vulkan_texture", 5}, {vulkan_kind(), false, false, "import_vulkan_texture", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.is_input ? " input" : " output"));
        FakeDevice device(NativeBackend::Vulkan);
        const auto frame = interop::import_host_frame_wgpu(device, description(c.kind, c.texture_copy),
                                                           WebGpuFormat::Rgba16Float, c.is_input);
        ASSERT_TRUE(frame.has_value()) << frame.error();
        EXPECT_TRUE(frame.value().texture);
        EXPECT_FALSE(frame.value().buffer.has_value());
        // Neither route uses shared memory, so the frame must carry no interop object.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(frame.value().interop));
        ASSERT_EQ(device.calls.size(), 1u);
        const Call& call = device.calls.front();
        EXPECT_EQ(call.what, c.call);
        EXPECT_EQ(call.spec.usage, c.usage);
        EXPECT_EQ(call.spec.width, 1920u);
        EXPECT_EQ(call.spec.height, 1080u);
        EXPECT_EQ(call.spec.format, WebGpuFormat::Rgba16Float);
        if (call.what == "import_vulkan_texture") {
            EXPECT_EQ(call.image, 0xABCu);
            EXPECT_FALSE(call.owned) << "the host keeps its image";
        }
    }
}

// Gives each CUDA test a fresh driver and a library built on the fake. The library member is
// created with the fixture, before SetUp points g_driver at the driver. TearDown runs after the
// test body's locals are gone, so frames still release their memory while g_driver is valid.
class CudaImport : public ::testing::Test {
protected:
    fake_cuda::FakeDriver driver;
    vbase::Result<vantorix_core::gpu::cuda::CudaLibrary, vantorix_core::gpu::cuda::CudaLoadError> library =
        fake_cuda::fake_library();
    void SetUp() override { fake_cuda::g_driver = &driver; }
    void TearDown() override {
        // The descriptor is closed only if it is still open, since closing a number twice could
        // hit an unrelated file that has since been given the same one.
        if (fake_cuda::fd_open(driver.exported_fd)) ::close(driver.exported_fd);
        fake_cuda::g_driver = nullptr;
    }
};

// rgba16float frames become a texture on the shared memory, other formats a storage buffer
// of height x stride bytes; the memory is allocated at the granularity.
TEST_F(CudaImport, OnVulkanTextureForHalfFloatBufferOtherwise) {
    for (const bool is_input : {true, false}) {
        for (const WebGpuFormat format : {WebGpuFormat::Rgba16Float, WebGpuFormat::Rgba32Float}) {
            SCOPED_TRACE(std::string(interop::format_name(format)) + (is_input ? " input" : " output"));
            // Assigning over the member keeps its address, so g_driver still points at it while
            // the recorded state starts again for this pass.
            driver = fake_cuda::FakeDriver{};
            FakeDevice device(NativeBackend::Vulkan);
            device.library = &library;
            {
                // The frame lives in its own block so that it is destroyed before the release
                // check, while the device and its flag are still there.
                const auto frame = interop::import_host_frame_wgpu(device, description(cuda_kind()), format, is_input);
                ASSERT_TRUE(frame.has_value()) << frame.error();
                const auto* memory = std::get_if<vantorix_core::gpu::cuda::CudaSharedMemory>(&frame.value().interop);
                ASSERT_NE(memory, nullptr);
                // The frame needs 15360 * 1080 = 16588800 bytes, and the allocation is rounded up
                // to 16777216. The buffer below keeps the unrounded size.
                EXPECT_EQ(memory->size(), 16777216u);
                ASSERT_EQ(device.calls.size(), 1u);
                const Call& call = device.calls.front();
                if (format == WebGpuFormat::Rgba16Float) {
                    EXPECT_EQ(call.what, "cuda_image");
                    EXPECT_EQ(call.spec.usage, is_input ? 5u : 18u);
                    EXPECT_TRUE(frame.value().texture);
                    EXPECT_FALSE(frame.value().buffer.has_value());
                } else {
                    EXPECT_EQ(call.what, "cuda_buffer");
                    ASSERT_TRUE(frame.value().buffer.has_value());
                    EXPECT_FALSE(frame.value().texture);
                    // Height times stride, 16588800 bytes, and not a size worked out from the
                    // pixel format.
                    EXPECT_EQ(frame.value().buffer->size, 1920u * 8 * 1080);
                    EXPECT_EQ(frame.value().buffer->usage, is_input ? 0x84u : 0x88u);
                    // The usage requested from the device has to match the one the frame reports,
                    // or later users of the buffer would rely on a usage it was not created with.
                    EXPECT_EQ(call.buffer_usage, is_input ? 0x84u : 0x88u);
                }
                EXPECT_FALSE(device.released_memory);
            }
            EXPECT_TRUE(device.released_memory) << "the frame releases its memory and the callback with it";
        }
    }
}

// Goes through three failures at ever earlier points: the Vulkan object, the CUDA allocation and
// the loading of the library. Each error text must reach the caller, and what had been created by
// then must be released.
TEST_F(CudaImport, FailuresFailTheImportAndReleaseTheMemory) {
    FakeDevice device(NativeBackend::Vulkan);
    device.library = &library;
    device.fail_vulkan = true;
    const auto frame = interop::import_host_frame_wgpu(device, description(cuda_kind()), WebGpuFormat::Rgba32Float, true);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), "vkAllocateMemory failed");
    EXPECT_TRUE(device.released_memory);
    // Checks that the release ran through to giving back the address range, as the last call the
    // driver saw.
    EXPECT_EQ(driver.calls.back(), "cuMemAddressFree");

    driver = fake_cuda::FakeDriver{};
    driver.failures["cuMemCreate"] = fake_cuda::kOutOfMemory;
    FakeDevice second(NativeBackend::Vulkan);
    second.library = &library;
    const auto failed = interop::import_host_frame_wgpu(second, description(cuda_kind()), WebGpuFormat::Rgba32Float, true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Call to cuMemCreate failed: CUDA_ERROR_OUT_OF_MEMORY");
    // The CUDA memory is made before the device is asked for an object on it, so a failed
    // allocation must leave the record empty.
    EXPECT_TRUE(second.calls.empty());

    const vbase::Result<vantorix_core::gpu::cuda::CudaLibrary, vantorix_core::gpu::cuda::CudaLoadError> missing =
        vbase::err(vantorix_core::gpu::cuda::CudaLoadError{"the library could not be opened"});
    FakeDevice third(NativeBackend::Vulkan);
    third.library = &missing;
    // Uses rgba16float, the image route, where the two cases above took the buffer route; the
    // library is needed for both.
    const auto unloaded = interop::import_host_frame_wgpu(third, description(cuda_kind()), WebGpuFormat::Rgba16Float, true);
    ASSERT_FALSE(unloaded.has_value());
    EXPECT_EQ(unloaded.error(), "the library could not be opened");
    EXPECT_TRUE(third.calls.empty());
}

TEST(ImportTable, Direct3DKindsGoToTheirDeviceRoutes) {
    // D3D11OnVulkan and D3D11OnDirect3D12 are separate routes but lead to the same device method.
    // NativeBackend::Other is left out because it refuses these frames.
    for (const NativeBackend backend : {NativeBackend::Vulkan, NativeBackend::Direct3D12}) {
        FakeDevice device(backend);
        ASSERT_TRUE(interop::import_host_frame_wgpu(device, description(d3d11_kind()), WebGpuFormat::Rgba8Unorm, true)
                        .has_value());
        ASSERT_EQ(device.calls.size(), 1u);
        EXPECT_EQ(device.calls.front().what, "import_d3d11");
    }
    // No library is set here: on Direct3D 12 the whole CUDA import is handed to the device in one
    // call, so the shared memory path used on Vulkan is not entered.
    FakeDevice device(NativeBackend::Direct3D12);
    ASSERT_TRUE(interop::import_host_frame_wgpu(device, description(cuda_kind()), WebGpuFormat::Rgba8Unorm, false)
                    .has_value());
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls.front().what, "import_cuda_on_direct3d12");
}

}  // namespace
