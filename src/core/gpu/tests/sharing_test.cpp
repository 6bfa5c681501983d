// Frames in the host's OpenGL textures or Direct3D 11 textures, which the machine's OpenCL
// cannot share: the entry-point table stands in for the sharing calls with real OpenCL images
// on the machine's device, so the back end's image copies, acquisitions and releases run for
// real. The rendered frame must equal the CPU path's.
#include "render_support.hpp"
#include "vantorix_core/gpu/opencl.hpp"

#include <cstring>
#include <map>

namespace {

using namespace gpu_test;
using vbase_test::ScopedEnv;
namespace opencl = vantorix_core::gpu::opencl;

// In microseconds, as the clip's quaternions are keyed: 200'000 is 200 ms into the 1000 ms clip.
// The CPU frame, the OpenCL frame and the cache key in finish() must all use the same time.
constexpr std::int64_t kTime = 200'000;

// The host's textures: OpenCL images standing in for them, by texture name or pointer value.
struct Textures {
    std::uint64_t width = 0, height = 0;
    // Read when an image is first requested for a name; pixels stored after that no longer reach
    // the image.
    std::map<std::uintptr_t, std::vector<std::uint8_t>> initial;
    // The map owns one reference to each image, which TearDown drops.
    std::map<std::uintptr_t, cl_mem> images;
    // Calls, not objects: one call that passes several images still adds one.
    int acquired = 0, released = 0;
};
Textures* g_textures = nullptr;

// Creates the image on the first request for a name and returns the same one afterwards. Either
// way the caller gets a reference of its own to release, as it would from the real sharing calls.
cl_mem image_for(cl_context context, std::uintptr_t name, cl_int* status) {
    Textures& t = *g_textures;
    if (auto it = t.images.find(name); it != t.images.end()) {
        clRetainMemObject(it->second);
        if (status) *status = CL_SUCCESS;
        return it->second;
    }
    const cl_image_format format{CL_RGBA, CL_UNORM_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = t.width;
    desc.image_height = t.height;
    std::vector<std::uint8_t>& bytes = t.initial[name];
    // A name that was never filled starts as 0x5A in every byte, the marker Frames uses for its
    // output. At 61 x 45 that is 10980 bytes. An input already stored at this size stays as it is.
    bytes.resize(t.width * t.height * 4, 0x5A);
    // The pixels are copied during this call, with rows taken as tightly packed because the
    // descriptor's row pitch is 0.
    cl_mem image = clCreateImage(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &format, &desc, bytes.data(), status);
    t.images[name] = image;
    // Creation gives one reference, which the map keeps; this second one is the caller's.
    clRetainMemObject(image);
    return image;
}

cl_mem CL_API_CALL fake_gl_texture(cl_context context, cl_mem_flags, cl_uint, cl_int, cl_uint texture, cl_int* status) {
    return image_for(context, texture, status);
}
cl_mem CL_API_CALL fake_d3d11_texture(cl_context context, cl_mem_flags, void* texture, cl_uint, cl_int* status) {
    return image_for(context, reinterpret_cast<std::uintptr_t>(texture), status);
}
// The images are ordinary OpenCL objects that need no handover, so counting the call is enough.
// The OpenGL and Direct3D 11 entry points have the same signature and share this function.
cl_int CL_API_CALL fake_acquire(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*, cl_event*) {
    ++g_textures->acquired;
    return CL_SUCCESS;
}
cl_int CL_API_CALL fake_release(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*, cl_event*) {
    ++g_textures->released;
    return CL_SUCCESS;
}
// The Direct3D 11 calls are found by name at run time, unlike the OpenGL ones, which have their
// own slots in the table. Other names give null.
void* CL_API_CALL fake_extension(cl_platform_id, const char* name) {
    if (std::strcmp(name, "clCreateFromD3D11Texture2DKHR") == 0) return reinterpret_cast<void*>(&fake_d3d11_texture);
    if (std::strcmp(name, "clEnqueueAcquireD3D11ObjectsKHR") == 0) return reinterpret_cast<void*>(&fake_acquire);
    if (std::strcmp(name, "clEnqueueReleaseD3D11ObjectsKHR") == 0) return reinterpret_cast<void*>(&fake_release);
    return nullptr;
}
// The sharing properties name a context this OpenCL does not know: the context is made
// without them.
cl_context CL_API_CALL plain_context(const cl_context_properties*, cl_uint n, const cl_device_id* devices,
                                     void(CL_CALLBACK* notify)(const char*, const void*, std::size_t, void*), void* data,
                                     cl_int* status) {
    return clCreateContext(nullptr, n, devices, notify, data, status);
}

// Starts from the real loader's table, so whatever is not replaced here runs on the machine's
// OpenCL.
opencl::ClApi sharing_api() {
    opencl::ClApi api = opencl::icd_loader_api();
    api.create_from_gl_texture = &fake_gl_texture;
    api.enqueue_acquire_gl_objects = &fake_acquire;
    api.enqueue_release_gl_objects = &fake_release;
    api.get_extension_function_address_for_platform = &fake_extension;
    api.create_context = &plain_context;
    return api;
}

class Sharing : public ::testing::Test {
protected:
    void SetUp() override {
        GPU_TEST_REQUIRE_DEVICE();
        g_textures = &textures;
        textures.width = settings.width;
        textures.height = settings.height;
    }
    void TearDown() override {
        // The cached back ends go first, while the images and g_textures still exist, and so that
        // the next test cannot find one built on this test's images.
        st::cached_opencl().clear();
        for (auto& [name, image] : textures.images) {
            clReleaseMemObject(image);
        }
        g_textures = nullptr;
    }
    // The host's input texture holds the frame's input pixels.
    void fill_input(std::uintptr_t name, const std::vector<std::uint8_t>& pixels) { textures.initial[name] = pixels; }
    // Copies a texture back to host memory in tight rows, the layout of Frames without padding.
    // Call finish() first: this queue is a new one and does not wait for work on the back end's. A
    // name that was never requested makes at() throw.
    std::vector<std::uint8_t> read(std::uintptr_t name) {
        const Device& d = *any_device();
        cl_int status = CL_SUCCESS;
        cl_context context = nullptr;
        // A queue can only read images of its own context, so the context is taken from the image.
        // The query adds no reference, so there is none to release.
        clGetMemObjectInfo(textures.images.at(name), CL_MEM_CONTEXT, sizeof(context), &context, nullptr);
        cl_command_queue queue = clCreateCommandQueue(context, d.device, 0, &status);
        std::vector<std::uint8_t> bytes(textures.width * textures.height * 4);
        const std::size_t origin[3] = {0, 0, 0};
        const std::size_t region[3] = {textures.width, textures.height, 1};
        clEnqueueReadImage(queue, textures.images.at(name), CL_TRUE, origin, region, 0, 0, bytes.data(), 0, nullptr, nullptr);
        clReleaseCommandQueue(queue);
        return bytes;
    }
    // The shared textures are written on the back end's queue; the host waits for it.
    static void finish(CoreManager& manager, const gpu::FrameBuffers& buffers) {
        // The key is computed again from the time, buffers and pixel format, so pass the same
        // buffers as the frame just rendered.
        const std::uint32_t key = st::backend_cache_key_hash(*manager.stabilization->read(), kTime, buffers,
                                                              st::PixelFormat<st::RGBA8>::kName);
        gpu::OpenClBackend* backend = st::cached_opencl().find(key);
        ASSERT_NE(backend, nullptr);
        ASSERT_EQ(clFinish(opencl::backend_info(*backend).queue), CL_SUCCESS);
    }
    std::vector<std::uint8_t> cpu_frame(CoreManager& manager, Frames<st::RGBA8>& f) {
        // Set for this call only, so later frames can use OpenCL again.
        const ScopedEnv no_opencl("NO_OPENCL", "1");
        EXPECT_TRUE(manager.process_pixels<st::RGBA8>(kTime, f.buffers));
        return f.out;
    }
    ClipSettings settings;
    Textures textures;
    opencl::ClApi api = sharing_api();
};

TEST_F(Sharing, OpenGlTexturesInAndOut) {
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    const std::vector<std::uint8_t> expected = cpu_frame(*manager, f);
    // Must precede the first frame, which creates the image from these pixels.
    fill_input(7, f.in);
    gpu::FrameBuffers buffers = f.buffers;
    buffers.input.data = gpu::FrameBufferKind::OpenGL{7, nullptr};
    buffers.output.data = gpu::FrameBufferKind::OpenGL{8, nullptr};
    buffers.output.texture_copy = true;  // keeps the texture name out of the key
    const opencl::ScopedClApi scoped(api);
    const AdmitCpuDevices admit;
    const auto run = manager->process_pixels<st::RGBA8>(kTime, buffers);
    ASSERT_TRUE(run) << run.error().debug_text();
    EXPECT_EQ(run->backend, "OpenCL");
    EXPECT_EQ(textures.acquired, 2);
    EXPECT_EQ(textures.released, 2);
    finish(*manager, buffers);
    // Of the 2745 pixels, the two worst may differ by more; the rest must be within 2 of 255 in
    // each channel.
    EXPECT_LE(difference(f, read(8), expected, 2), 2.0f);

    // The host hands another output texture: a temporary image of it for this frame.
    buffers.output.data = gpu::FrameBufferKind::OpenGL{9, nullptr};
    const auto again = manager->process_pixels<st::RGBA8>(kTime, buffers);
    ASSERT_TRUE(again) << again.error().debug_text();
    finish(*manager, buffers);
    // Texture 9 started as the 0x5A marker, so a match shows that this frame went to it and not to
    // texture 8.
    EXPECT_LE(difference(f, read(9), expected, 2), 2.0f);
}

TEST_F(Sharing, Direct3d11TextureSharedByInputAndOutput) {
    auto manager = make_manager(settings);
    Frames<st::RGBA8> f(settings.width, settings.height);
    const std::vector<std::uint8_t> expected = cpu_frame(*manager, f);
    constexpr std::uintptr_t kTexture = 0x4400;
    fill_input(kTexture, f.in);
    gpu::FrameBuffers buffers = f.buffers;
    void* texture = reinterpret_cast<void*>(kTexture);
    buffers.input.data = gpu::FrameBufferKind::DirectX11{texture, reinterpret_cast<void*>(0x1), reinterpret_cast<void*>(0x2)};
    buffers.output.data = buffers.input.data;
    const opencl::ScopedClApi scoped(api);
    const AdmitCpuDevices admit;
    const auto run = manager->process_pixels<st::RGBA8>(kTime, buffers);
    ASSERT_TRUE(run) << run.error().debug_text();
    EXPECT_EQ(run->backend, "OpenCL");
    EXPECT_EQ(textures.images.size(), 1u);  // one image for both
    EXPECT_EQ(textures.acquired, 2);         // once for the input copy, once for the output
    EXPECT_EQ(textures.released, 2);
    finish(*manager, buffers);
    // The same texture held the input, so the result has replaced it; the expected frame came from
    // the host copy beforehand.
    EXPECT_LE(difference(f, read(kTexture), expected, 2), 2.0f);
}

}  // namespace
