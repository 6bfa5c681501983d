/*
 * Calls that can fail go through answer(), which logs a name and looks up its result code; those
 * that create an object go through produce(), which also hands out a made-up pointer and enters it
 * in live. Shared handles are tracked separately in open_handles. Releasing or closing removes the
 * entry, so a test can check for leaks by expecting both sets to be empty at the end. The pointers
 * are only compared, never dereferenced.
 */
#pragma once
// A fake Direct3D 11 layer: it records the calls, hands out objects and handles it tracks,
// and answers the failure codes a test asks of it.
#include "vantorix_core/gpu/wgpu_interop_directx.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake_d3d11 {

namespace interop = vantorix_core::gpu::interop;
using interop::HResult;

class FakeD3D11 final : public interop::D3D11Api {
public:
    std::vector<std::string> calls;
    std::map<std::string, HResult> results;  // call -> result code instead of S_OK
    // Consulted only by produce(): the call returns its success code but leaves the out pointer
    // untouched and tracks nothing.
    std::set<std::string> yields_nothing;    // calls that succeed without an object
    std::intptr_t host_handle = 0x44;        // CreateSharedHandle's handle for the host texture
    std::uint32_t wait_result = interop::kWaitObject0;
    interop::Texture2DDesc host_desc{1920, 1080, 1, 1, 28};
    interop::Texture2DDesc created_desc;
    std::vector<std::uint64_t> signalled;
    std::set<void*> live;  // objects handed out and not yet released
    std::set<std::intptr_t> open_handles;
    std::vector<std::pair<void*, void*>> copies;  // (destination, source)

    void* host_texture = reinterpret_cast<void*>(0x1000);
    void* device = reinterpret_cast<void*>(0x2000);
    void* context = reinterpret_cast<void*>(0x3000);

    interop::Texture2DDesc texture_desc(void* texture) override {
        calls.push_back("GetDesc");
        // Any texture other than the host's is described by the latest create_texture request.
        return texture == host_texture ? host_desc : created_desc;
    }
    HResult create_shared_handle(void* resource, std::intptr_t* handle) override {
        // Two names for one call let a test fail the host texture's handle while the copy's still
        // succeeds, or the reverse.
        const HResult hr = answer(resource == host_texture ? "CreateSharedHandle(host)" : "CreateSharedHandle(copy)");
        if (hr >= 0) {
            *handle = resource == host_texture ? host_handle : next_handle++;
            // 0 and -1 are handed out but not tracked, so passing either to close_handle fails its
            // expectation.
            if (*handle != 0 && *handle != -1) open_handles.insert(*handle);
        }
        return hr;
    }
    HResult create_texture(void*, const interop::Texture2DDesc& desc, void** texture) override {
        // Kept even when the creation is told to fail, so the requested description can still be
        // checked.
        created_desc = desc;
        return produce("CreateTexture2D", texture);
    }
    HResult create_fence(void*, void** fence) override { return produce("CreateFence", fence); }
    HResult create_event(void** event) override { return produce("CreateEventA", event); }
    HResult query_keyed_mutex(void*, void** mutex) override { return produce("QueryInterface(IDXGIKeyedMutex)", mutex); }
    HResult acquire_sync(void*, std::uint64_t key, std::uint32_t ms) override {
        EXPECT_EQ(key, 0u);
        EXPECT_EQ(ms, 500u);
        return answer("AcquireSync");
    }
    HResult release_sync(void*, std::uint64_t key) override {
        EXPECT_EQ(key, 0u);
        return answer("ReleaseSync");
    }
    void copy_resource(void*, void* destination, void* source) override {
        calls.push_back("CopyResource");
        copies.emplace_back(destination, source);
    }
    HResult query_context4(void*, void** context4) override {
        return produce("QueryInterface(ID3D11DeviceContext4)", context4);
    }
    HResult signal(void*, void*, std::uint64_t value) override {
        signalled.push_back(value);
        return answer("Signal");
    }
    HResult set_event_on_completion(void*, std::uint64_t, void*) override { return answer("SetEventOnCompletion"); }
    std::uint32_t wait_for(void*, std::uint32_t ms) override {
        EXPECT_EQ(ms, 5000u);
        calls.push_back("WaitForSingleObject");
        return wait_result;
    }
    void release(void* object) override {
        calls.push_back("Release");
        // erase returns 1 only for an object still in live, so a second release of the same
        // pointer fails the test.
        EXPECT_EQ(live.erase(object), 1u) << "released twice or never handed out";
    }
    void close_handle(std::intptr_t handle) override {
        calls.push_back("CloseHandle");
        // Events come from produce() and sit in live, yet they are closed like handles, so live is
        // tried first. An event at 0x9000 is found there, while a shared handle such as 0x500
        // falls through to open_handles.
        if (live.erase(reinterpret_cast<void*>(handle)) == 0) {
            EXPECT_EQ(open_handles.erase(handle), 1u);
        }
    }

private:
    HResult answer(const std::string& call) {
        calls.push_back(call);
        const auto it = results.find(call);
        return it == results.end() ? interop::kOk : it->second;
    }
    HResult produce(const std::string& call, void** out) {
        const HResult hr = answer(call);
        // Any non-negative code is success, not just kOk, so a test that sets a positive result
        // still gets an object.
        if (hr >= 0 && !yields_nothing.contains(call)) {
            *out = reinterpret_cast<void*>(next_object++);
            live.insert(*out);
        }
        return hr;
    }
    // Counts up by one and never reuses a value: the first object is 0x9000, the next 0x9001. A
    // stale pointer therefore cannot match a newer object.
    std::uintptr_t next_object = 0x9000;
    std::intptr_t next_handle = 0x500;
};

}  // namespace fake_d3d11
