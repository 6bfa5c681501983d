// Direct3D 11 host textures against a fake interop layer that records its calls in order,
// answers Windows result codes and hands out numbered objects.
#include "fake_d3d11.hpp"
#include "vantorix_core/gpu/wgpu_interop_directx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace interop = vantorix_core::gpu::interop;
namespace gpu = vantorix_core::gpu;
using interop::HResult;
using interop::WebGpuFormat;

// HResult is signed, so this code becomes a negative number, which is what marks a failed call.
// Error texts print it back as 0x80070005.
constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005);

using fake_d3d11::FakeD3D11;

// The frame each import is checked against: 1920 x 1080 with four bytes to a pixel, so rows of
// 7680 bytes and no padding.
gpu::FrameBufferDescription description() {
    gpu::FrameBufferDescription d;
    d.size = {1920, 1080, 1920 * 4};
    return d;
}

// The host's side, filled from the fake's own members, so one FakeD3D11 serves both as the API
// that is called and as the owner of the objects passed to it.
gpu::FrameBufferKind::DirectX11 host_of(FakeD3D11& api) { return {api.host_texture, api.device, api.context}; }

// The fake's default handle 0x44 is usable as it comes, so the import ends after two calls: no
// texture, fence or event is made.
TEST(D3D11Import, NtSharedHostTextureNeedsNoCopy) {
    FakeD3D11 api;
    const auto source =
        interop::prepare_d3d11_import(api, host_of(api), description(), WebGpuFormat::Rgba8Unorm, interop::NativeBackend::Vulkan);
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source.value().shared.handle, 0x44);
    EXPECT_EQ(source.value().shared.copy, nullptr) << "no interop holder, no per-frame copies";
    EXPECT_EQ(api.calls, (std::vector<std::string>{"GetDesc", "CreateSharedHandle(host)"}));
}

TEST(D3D11Import, FormatAndSizeChecks) {
    // Each row changes the host texture or the back end and leaves the wanted format at Rgba8Unorm
    // and the wanted size at 1920x1080.
    struct Case {
        std::uint32_t dxgi;
        std::uint32_t width;
        interop::NativeBackend backend;
        std::string error;  // empty: imports
    };
    // Formats 28 and 27 both pass as rgba8unorm. 87 is recognised but is the wrong one, while 88
    // is not recognised at all, and the two get different messages. The last row has a matching
    // texture, so only its back end can be refused.
    const Case cases[] = {
        {28, 1920, interop::NativeBackend::Vulkan, ""},
        {27, 1920, interop::NativeBackend::Direct3D12, ""},
        {87, 1920, interop::NativeBackend::Vulkan, "Texture format mismatch! bgra8unorm vs rgba8unorm"},
        {88, 1920, interop::NativeBackend::Vulkan, "Unsupported texture format: DXGI_FORMAT(88)"},
        {28, 1280, interop::NativeBackend::Vulkan, "Texture size mismatch! 1280x1080 vs 1920x1080"},
        {28, 1920, interop::NativeBackend::Other, "Unsupported backend!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dxgi);
        // A new fake for each row, so that the recorded calls belong to this row alone.
        FakeD3D11 api;
        api.host_desc.format = c.dxgi;
        api.host_desc.width = c.width;
        const auto source = interop::prepare_d3d11_import(api, host_of(api), description(), WebGpuFormat::Rgba8Unorm, c.backend);
        if (c.error.empty()) {
            ASSERT_TRUE(source.has_value()) << source.error();
        } else {
            ASSERT_FALSE(source.has_value());
            EXPECT_EQ(source.error(), c.error);
            // The description has to be read before anything can be compared, so GetDesc is
            // expected even for the unsupported back end. A handle made before the checks would
            // need closing on each refusal.
            EXPECT_EQ(api.calls, (std::vector<std::string>{"GetDesc"})) << "nothing shared on a failed check";
        }
    }
    // A host without a device is refused as well, though its texture would pass the checks. Only
    // the refusal is tested here, not its wording.
    FakeD3D11 api;
    auto host = host_of(api);
    host.device = nullptr;
    EXPECT_FALSE(interop::prepare_d3d11_import(api, host, description(), WebGpuFormat::Rgba8Unorm,
                                               interop::NativeBackend::Vulkan).has_value());
}

// Handles 0 and -1, and a failing CreateSharedHandle, fall back to a shared copy with keyed
// mutex and NT-handle sharing, a fence and an event, released texture, event, fence.
TEST(D3D11Import, UnusableHandlesFallBackToTheSharedCopy) {
    // The first two handles come from a call that succeeds, so its result code alone does not show
    // whether the handle can be used. The third is a good handle whose call is made to fail below.
    for (const std::intptr_t handle : {std::intptr_t{0}, std::intptr_t{-1}, std::intptr_t{0x44}}) {
        SCOPED_TRACE(handle);
        FakeD3D11 api;
        api.host_handle = handle;
        api.host_desc.misc_flags = 0x2;
        if (handle == 0x44) api.results["CreateSharedHandle(host)"] = kAccessDenied;
        {
            auto shared = interop::create_shared_d3d11_texture(api, api.device, api.host_texture);
            ASSERT_TRUE(shared.has_value()) << shared.error().message;
            ASSERT_NE(shared.value().copy, nullptr);
            // This is the handle of the copy, not the host's, also in the round where the host's
            // would have been 0x44.
            EXPECT_EQ(shared.value().handle, 0x500);
            // 0x902 is the host's 0x2 together with 0x900, the bits for the keyed mutex (0x100)
            // and NT-handle sharing (0x800).
            EXPECT_EQ(api.created_desc.misc_flags, 0x902u);
            EXPECT_EQ(api.created_desc.width, 1920u);
            EXPECT_EQ(api.created_desc.format, 28u);
            // The host's own handle is tried first, and its description is read only once a copy
            // is needed, to make a texture of the same size and format.
            EXPECT_EQ(api.calls, (std::vector<std::string>{"CreateSharedHandle(host)", "GetDesc", "CreateTexture2D",
                                                           "CreateSharedHandle(copy)", "CreateFence", "CreateEventA"}));
            // Cleared while the shared texture is still alive, so that the list after the scope
            // holds only what its destruction calls.
            api.calls.clear();
        }
        EXPECT_EQ(api.calls, (std::vector<std::string>{"Release", "CloseHandle", "Release"}));
        EXPECT_TRUE(api.live.empty());
    }
}

TEST(D3D11Import, SharedCopyFailuresReleaseWhatWasMade) {
    struct Case {
        const char* call;
        bool nothing;  // succeeds with no object instead of failing
        std::string message;
    };
    // A failed call is reported with its result code. A call that succeeds without an object has
    // no such code to show and gets a text of its own.
    const Case cases[] = {
        {"CreateTexture2D", false, "CreateTexture2D failed: 0x80070005"},
        {"CreateTexture2D", true, "Call to CreateTexture2D failed"},
        {"CreateSharedHandle(copy)", false, "CreateSharedHandle failed: 0x80070005"},
        {"CreateFence", false, "CreateFence failed: 0x80070005"},
        {"CreateFence", true, "Failed to create fence"},
        {"CreateEventA", false, "CreateEventA failed: 0x80070005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.nothing ? " gives nothing" : " fails"));
        FakeD3D11 api;
        // A host handle of 0 forces the shared copy, without which none of the calls in the table
        // would be reached.
        api.host_handle = 0;
        if (c.nothing) {
            api.yields_nothing.insert(c.call);
        } else {
            api.results[c.call] = kAccessDenied;
        }
        const auto shared = interop::create_shared_d3d11_texture(api, api.device, api.host_texture);
        ASSERT_FALSE(shared.has_value());
        EXPECT_EQ(shared.error().message, c.message);
        // The later the failing step, the more there is to undo: by CreateEventA the texture, its
        // shared handle and the fence exist already.
        EXPECT_TRUE(api.live.empty());
        EXPECT_TRUE(api.open_handles.empty());
    }
}

// A shared copy ready for use. The order of the members matters: shared is destroyed before api,
// and its destruction still calls Release and CloseHandle on api.
struct CopyFixture {
    FakeD3D11 api;
    std::shared_ptr<interop::D3D11SharedTexture> shared;
    CopyFixture() {
        api.host_handle = 0;
        shared = interop::create_shared_d3d11_texture(api, api.device, api.host_texture).value().copy;
        // Drops the calls that made the copy, so a test sees only those of copy_with_keyed_mutex.
        api.calls.clear();
    }
};

TEST(KeyedMutexCopy, CallsInOrderAndTheFenceCountsUp) {
    CopyFixture f;
    ASSERT_TRUE(interop::copy_with_keyed_mutex(*f.shared, f.api.context, f.api.host_texture, true).has_value());
    // ReleaseSync comes after the wait, so the other side cannot take the mutex before the copy
    // has reached its fence. The two Release calls at the end give back the two queried
    // interfaces.
    const std::vector<std::string> order = {"QueryInterface(IDXGIKeyedMutex)", "AcquireSync", "CopyResource",
                                            "QueryInterface(ID3D11DeviceContext4)", "Signal", "SetEventOnCompletion",
                                            "WaitForSingleObject", "ReleaseSync", "Release", "Release"};
    EXPECT_EQ(f.api.calls, order);
    ASSERT_TRUE(interop::copy_with_keyed_mutex(*f.shared, f.api.context, f.api.host_texture, false).has_value());
    ASSERT_EQ(f.api.copies.size(), 2u);
    // The last argument turns the copy round: true puts the shared texture first in the pair,
    // false the host's texture.
    EXPECT_EQ(f.api.copies[0], (std::pair<void*, void*>{f.shared->texture, f.api.host_texture}));
    EXPECT_EQ(f.api.copies[1], (std::pair<void*, void*>{f.api.host_texture, f.shared->texture}));
    // Each copy needs a value of its own. With 1 signalled again, the second wait would be met by
    // the first copy's signal and end too early.
    EXPECT_EQ(f.api.signalled, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(f.shared->fence_value.load(), 2u);
}

// Every failure and time-out is an error; once the mutex is held it is released, and the
// references the copy took are released on every path.
TEST(KeyedMutexCopy, EveryFailureAndTimeOutIsAnErrorWithTheMutexReleased) {
    struct Case {
        std::string name;
        std::function<void(FakeD3D11&)> arrange;
        std::string message;
        // Whether the mutex was held when the step failed, and so whether one ReleaseSync is
        // expected.
        bool acquired;
    };
    // An abandoned mutex is an error, yet the caller owns it from then on, hence true; after a
    // time-out it owns nothing. On Windows neither code is negative, so a test for a negative
    // result would take both for success.
    const Case cases[] = {
        {"no mutex", [](FakeD3D11& a) { a.results["QueryInterface(IDXGIKeyedMutex)"] = interop::kNoInterface; },
         "Failed to query IDXGIKeyedMutex", false},
        {"mutex gives nothing", [](FakeD3D11& a) { a.yields_nothing.insert("QueryInterface(IDXGIKeyedMutex)"); },
         "Failed to query IDXGIKeyedMutex", false},
        {"acquire fails", [](FakeD3D11& a) { a.results["AcquireSync"] = kAccessDenied; },
         "AcquireSync failed: 0x80070005", false},
        {"acquire times out", [](FakeD3D11& a) { a.results["AcquireSync"] = interop::kWaitTimeout; },
         "AcquireSync timed out after 500 ms", false},
        {"acquire abandoned", [](FakeD3D11& a) { a.results["AcquireSync"] = interop::kWaitAbandoned; },
         "AcquireSync: the keyed mutex was abandoned by its owner", true},
        {"no context4", [](FakeD3D11& a) { a.results["QueryInterface(ID3D11DeviceContext4)"] = interop::kNoInterface; },
         "QueryInterface(ID3D11DeviceContext4) failed: 0x80004002", true},
        {"context4 gives nothing", [](FakeD3D11& a) { a.yields_nothing.insert("QueryInterface(ID3D11DeviceContext4)"); },
         "QueryInterface(ID3D11DeviceContext4) gave nothing", true},
        {"signal fails", [](FakeD3D11& a) { a.results["Signal"] = kAccessDenied; }, "Signal failed: 0x80070005", true},
        {"event fails", [](FakeD3D11& a) { a.results["SetEventOnCompletion"] = kAccessDenied; },
         "SetEventOnCompletion failed: 0x80070005", true},
        {"fence times out", [](FakeD3D11& a) { a.wait_result = interop::kWaitTimedOut; },
         "The copy's fence was not reached in 5000 ms", true},
        {"wait fails", [](FakeD3D11& a) { a.wait_result = 0xFFFFFFFF; }, "Waiting for the copy's fence failed: 0xFFFFFFFF",
         true},
        {"release fails", [](FakeD3D11& a) { a.results["ReleaseSync"] = kAccessDenied; },
         "ReleaseSync failed: 0x80070005", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyFixture f;
        // Applied after the fixture has made its shared copy, so the failure can only strike the
        // copy under test.
        c.arrange(f.api);
        // The fixture's own objects are still alive, so the set is compared with this snapshot and
        // not with an empty one.
        const auto live_before = f.api.live;
        const auto copied = interop::copy_with_keyed_mutex(*f.shared, f.api.context, f.api.host_texture, false);
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error().message, c.message);
        const auto releases = std::count(f.api.calls.begin(), f.api.calls.end(), "ReleaseSync");
        // Exactly one, so a second release would fail the test too. When ReleaseSync itself fails
        // the call is still recorded, and it must not be repeated.
        EXPECT_EQ(releases, c.acquired ? 1 : 0);
        EXPECT_EQ(f.api.live, live_before) << "a reference the copy took was kept";
    }
}

}  // namespace
