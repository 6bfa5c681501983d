// The Direct3D 12 steps of the host-frame import against a fake Direct3D 12 layer and the
// fake CUDA driver: the Direct3D 11 texture opened on Direct3D 12, and CUDA memory shared
// through a Direct3D 12 buffer.
#include "fake_cuda_driver.hpp"
#include "vantorix_core/gpu/wgpu_interop_directx.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace interop = vantorix_core::gpu::interop;
namespace gpu = vantorix_core::gpu;
namespace cuda = vantorix_core::gpu::cuda;
using interop::HResult;

// Negative as an HResult, and so a failure. It differs from the kFail used for OpenSharedHandle,
// which shows that the error text carries the code of the failing call.
constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);

// Stands in for Direct3D 12 by keeping books: objects and handles enter a set when made and leave
// it when released or closed. Sets that are empty at the end mean nothing leaked, and giving
// something back twice fails at once.
class FakeD3D12 final : public interop::D3D12Api {
public:
    std::vector<std::string> calls;
    // Result by call name. A call without an entry succeeds.
    std::map<std::string, HResult> results;
    std::uint64_t requested_width = 0;
    std::uint64_t reported_size = 0;  // 0: the requested width
    std::set<void*> live;
    std::set<std::intptr_t> open_handles;

    HResult create_shared_buffer(void*, std::uint64_t width, void** resource) override {
        // Kept for the tests and for allocation_size, which reports it when no other size is set.
        requested_width = width;
        return produce("CreateCommittedResource", resource);
    }
    std::uint64_t allocation_size(void*, void*) override {
        calls.push_back("GetResourceAllocationInfo");
        return reported_size != 0 ? reported_size : requested_width;
    }
    HResult create_shared_handle(void*, void*, std::intptr_t* handle) override {
        const HResult hr = answer("CreateSharedHandle");
        // A failed call writes no handle and opens none, so there is nothing for the caller to
        // close.
        if (hr >= 0) {
            *handle = next_handle++;
            open_handles.insert(*handle);
        }
        return hr;
    }
    HResult open_shared_handle(void*, std::intptr_t handle, void** resource) override {
        // The handle must still be open here, so closing it before the resource is opened fails
        // the test.
        EXPECT_TRUE(open_handles.contains(handle));
        return produce("OpenSharedHandle", resource);
    }
    void release(void* object) override {
        calls.push_back("Release");
        EXPECT_EQ(live.erase(object), 1u);
    }
    void close_handle(std::intptr_t handle) override {
        calls.push_back("CloseHandle");
        EXPECT_EQ(open_handles.erase(handle), 1u);
    }
    // Plays the handle that comes from the Direct3D 11 side. It has to be entered as open, or
    // opening and closing it would count as errors. Whoever receives it must close it.
    std::intptr_t host_handle() {
        open_handles.insert(0x77);
        return 0x77;
    }

private:
    HResult answer(const std::string& call) {
        // Recorded before the result is looked up, so failed calls appear in the list too.
        calls.push_back(call);
        const auto it = results.find(call);
        return it == results.end() ? interop::kOk : it->second;
    }
    // The common path of calls that give an object: the pointer is written and counted as live
    // only on success. The objects are mere numbers and must not be dereferenced.
    HResult produce(const std::string& call, void** out) {
        const HResult hr = answer(call);
        if (hr >= 0) {
            *out = reinterpret_cast<void*>(next_object++);
            live.insert(*out);
        }
        return hr;
    }
    std::uintptr_t next_object = 0xD000;
    std::intptr_t next_handle = 0x600;
};

// The WebGPU side: wrapped resources and own textures, recorded; each holds nothing real.
struct Wrapping {
    std::vector<std::string> made;
    std::uint64_t buffer_size = 0;
    std::uint32_t buffer_usage = 0;
    interop::TextureSpec texture_spec;
    bool fail_buffer = false;

    // The callbacks hold this Wrapping's address and the address of api, so both must outlive the
    // device and stay where they are.
    interop::Direct3D12Device device(FakeD3D12& api) {
        interop::Direct3D12Device d;
        d.api = &api;
        d.device = reinterpret_cast<void*>(0xDE);
        d.wrap_texture = [this](void*, const interop::TextureSpec& spec) -> vbase::Result<interop::DeviceObject, std::string> {
            made.push_back("texture");
            texture_spec = spec;
            return interop::DeviceObject(std::make_shared<int>(1));
        };
        d.wrap_buffer = [this](void*, std::uint64_t size, std::uint32_t usage) -> vbase::Result<interop::DeviceObject, std::string> {
            // Noted before the refusal below, so a refused buffer is listed in made as well.
            made.push_back("buffer");
            buffer_size = size;
            buffer_usage = usage;
            if (fail_buffer) return vbase::err(std::string("the layer refused the buffer"));
            return interop::DeviceObject(std::make_shared<int>(2));
        };
        return d;
    }
};

TEST(D3D12Import, Direct3D11TextureIsOpenedWrappedAndItsHandleClosed) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        FakeD3D12 api;
        Wrapping wrapping;
        if (fails) api.results["OpenSharedHandle"] = interop::kFail;
        auto device = wrapping.device(api);
        const interop::TextureSpec spec{1920, 1080, interop::WebGpuFormat::Rgba8Unorm, interop::own_texture_usage(true)};
        // The call takes over the host's handle: it is closed whether or not the texture could be
        // opened.
        const auto texture = interop::open_d3d11_on_direct3d12(device, api.host_handle(), spec);
        EXPECT_EQ(texture.has_value(), !fails);
        if (fails) {
            EXPECT_EQ(texture.error(), "OpenSharedHandle failed: 0x80004005");
            EXPECT_EQ(api.calls, (std::vector<std::string>{"OpenSharedHandle", "CloseHandle"}));
        } else {
            EXPECT_EQ(wrapping.texture_spec.usage, 6u);
            // The reference gained by opening is released as well. In the failing round there is
            // none, so only the handle is closed.
            EXPECT_EQ(api.calls, (std::vector<std::string>{"OpenSharedHandle", "Release", "CloseHandle"}));
        }
        EXPECT_TRUE(api.live.empty());
        EXPECT_TRUE(api.open_handles.empty());
    }
}

class CudaOnD3D12 : public ::testing::Test {
protected:
    fake_cuda::FakeDriver driver;
    vbase::Result<cuda::CudaLibrary, cuda::CudaLoadError> library = fake_cuda::fake_library();
    FakeD3D12 api;
    Wrapping wrapping;
    // The fake CUDA functions find their driver through this global. An imported frame calls the
    // driver when it is destroyed, so it must be gone before TearDown clears the pointer.
    void SetUp() override { fake_cuda::g_driver = &driver; }
    void TearDown() override { fake_cuda::g_driver = nullptr; }

    vbase::Result<interop::ImportedFrame, std::string> import(std::uint64_t stride, std::uint64_t height) {
        gpu::FrameBufferDescription description;
        // A width of stride / 8 keeps the stride larger than the pixels need: 7000 gives 875
        // pixels, so the expected row size can only come from the stride.
        description.size = {stride / 8, height, stride};
        auto device = wrapping.device(api);
        // The frame's own texture is made through this callback, and its entry in made shows
        // whether and when the import got that far.
        return interop::import_cuda_on_direct3d12(device, library, description, [this]() -> vbase::Result<interop::DeviceObject, std::string> {
            wrapping.made.push_back("own texture");
            return interop::DeviceObject(std::make_shared<int>(3));
        });
    }
};

// A stride of 7000 asks for rows of 7168 bytes; the device's larger allocation is what is
// wrapped and imported, and the handle is closed once CUDA has it.
TEST_F(CudaOnD3D12, PaddedRowsTheAllocatedSizeAndTheExternalForm) {
    // 7000 rounded up to a multiple of 256 is 28 * 256 = 7168. A hundred such rows are 716800
    // bytes, and the fake reports 65536 more, 782336 in all, so the two sizes cannot be mistaken
    // for each other.
    api.reported_size = 7168 * 100 + 65536;
    {
        const auto frame = import(7000, 100);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(api.requested_width, 7168u * 100);
        EXPECT_EQ(wrapping.buffer_size, 7168u * 100 + 65536);
        // In WebGPU's usage bits this is storage (0x80), copy destination (0x08) and copy source
        // (0x04).
        EXPECT_EQ(wrapping.buffer_usage, 0x8cu);
        EXPECT_EQ(driver.last_import.size, 7168u * 100 + 65536);
        // CUDA's flag for dedicated memory, which it asks for when the memory comes from a
        // committed Direct3D 12 resource.
        EXPECT_EQ(driver.last_import.flags, 1u);
        EXPECT_EQ(driver.last_mapping.size, 7168u * 100 + 65536);
        EXPECT_EQ(wrapping.made, (std::vector<std::string>{"buffer", "own texture"}));
        EXPECT_EQ(api.calls, (std::vector<std::string>{"CreateCommittedResource", "GetResourceAllocationInfo",
                                                       "CreateSharedHandle", "CloseHandle", "Release"}));
        const auto* memory = std::get_if<cuda::CudaSharedMemory>(&frame->interop);
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(std::holds_alternative<cuda::CudaSharedMemory::ExternalForm>(memory->form()));
        EXPECT_EQ(memory->device_pointer(), fake_cuda::kAddress);
        ASSERT_TRUE(frame->buffer);
        EXPECT_EQ(frame->buffer->size, 7168u * 100 + 65536);
        EXPECT_TRUE(frame->texture);
        // Copies between buffer and texture must step by the padded row. With 7000, each row would
        // start 168 bytes further off than the one before.
        EXPECT_EQ(frame->row_pitch, 7168u);
    }
    // The frame's memory goes with it.
    EXPECT_EQ(driver.calls.back(), "cuDestroyExternalMemory");
}

// Every failed step fails the import, with what was made before it released.
TEST_F(CudaOnD3D12, EveryFailedStepFailsTheImport) {
    struct Case {
        const char* step;
        // True when the step is a Direct3D 12 call, which fails through api.results. The others
        // fail through the wrapping or the CUDA driver, chosen by the step's name.
        bool d3d12;
        const char* error;
    };
    const Case cases[] = {
        {"CreateCommittedResource", true, "CreateCommittedResource failed: 0x8007000E"},
        {"CreateSharedHandle", true, "CreateSharedHandle failed: 0x8007000E"},
        {"wrap", false, "the layer refused the buffer"},
        {"cuImportExternalMemory", false, "Call to cuImportExternalMemory failed: CUDA_ERROR_OUT_OF_MEMORY"},
        {"cuExternalMemoryGetMappedBuffer", false, "Call to cuExternalMemoryGetMappedBuffer failed: CUDA_ERROR_OUT_OF_MEMORY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        api = FakeD3D12{};
        // Assigned in place, so the address that SetUp stored in g_driver stays valid.
        driver = fake_cuda::FakeDriver{};
        wrapping = Wrapping{};
        if (c.d3d12) api.results[c.step] = kOutOfMemory;
        if (std::string(c.step) == "wrap") wrapping.fail_buffer = true;
        if (std::string(c.step).starts_with("cu")) driver.failures[c.step] = fake_cuda::kOutOfMemory;
        // 4096 is a multiple of 256 already, so no padding is involved here.
        const auto frame = import(4096, 10);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error(), c.error);
        EXPECT_TRUE(api.live.empty()) << "the buffer resource released";
        EXPECT_TRUE(api.open_handles.empty()) << "the shared handle closed";
        // The own texture comes last, so a failure at an earlier step must leave it unmade.
        EXPECT_EQ(std::count(wrapping.made.begin(), wrapping.made.end(), "own texture"), 0);
    }
}

}  // namespace
