#if VANTORIX_HAS_WEBGPU
#include "vantorix_core/gpu/wgpu_api.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

#include <atomic>

namespace vantorix_core::gpu::wgpu {

namespace {

struct Loaded {
    WgpuApi table;
    bool complete = false;
    std::string problem;
};

const Loaded& loaded() {
    static const Loaded library = [] {
        Loaded out;
        // One absolute path, fixed at build time: never a search that the working folder or
        // the environment could redirect.
        void* module = dlopen(VANTORIX_WEBGPU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            out.problem = fmt::format("the WebGPU library could not be opened: {}", why != nullptr ? why : "");
            return out;
        }
#define VANTORIX_WGPU_RESOLVE(name)                                                                         \
    out.table.name = reinterpret_cast<decltype(out.table.name)>(dlsym(module, "wgpu" #name));               \
    if (out.table.name == nullptr && out.problem.empty()) out.problem = "the WebGPU library lacks wgpu" #name;
        VANTORIX_WGPU_ENTRY_POINTS(VANTORIX_WGPU_RESOLVE)
#undef VANTORIX_WGPU_RESOLVE
        // The module stays loaded for the life of the process: its objects outlive any caller.
        out.complete = out.problem.empty();
        return out;
    }();
    return library;
}

std::atomic<const WgpuApi*> g_override{nullptr};

}  // namespace

const WgpuApi* library_api() {
    const Loaded& library = loaded();
    return library.complete ? &library.table : nullptr;
}

const std::string& library_problem() { return loaded().problem; }

const WgpuApi* api() {
    if (const WgpuApi* replaced = g_override.load()) return replaced;
    return library_api();
}

ScopedWgpuApi::ScopedWgpuApi(const WgpuApi& table) : previous_(g_override.exchange(&table)) {}
ScopedWgpuApi::~ScopedWgpuApi() { g_override.store(previous_); }

}  // namespace vantorix_core::gpu::wgpu

#endif  // VANTORIX_HAS_WEBGPU
