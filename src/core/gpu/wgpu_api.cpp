#if VANTORIX_HAS_WEBGPU
#include "vantorix_core/gpu/wgpu_api.hpp"

#include <fmt/format.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

namespace vantorix_core::gpu::wgpu {

namespace {

struct Loaded {
    WgpuApi table;
    bool complete = false;
    std::string problem;
};

// The folder of the module this code is linked into (the plug-in library, or a program that
// links the core), with its final slash; empty when the loader cannot say.
std::string own_folder() {
    Dl_info info{};
    link_map* module = nullptr;
    static const int anchor = 0;
    if (dladdr1(&anchor, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 || module == nullptr) return {};
    std::string path = module->l_name != nullptr ? module->l_name : "";
    if (path.empty()) {
        // The main program: its link map carries no name.
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return {};
        path.assign(exe, static_cast<std::size_t>(n));
    }
    if (path.front() != '/') return {};
    return path.substr(0, path.rfind('/') + 1);
}

const Loaded& loaded() {
    static const Loaded library = [] {
        Loaded out;
        // Only from the folder of the module itself, where the build and an installation put
        // it: never a search that the working folder or the environment could redirect to a
        // planted copy.
        const std::string folder = own_folder();
        if (folder.empty()) {
            out.problem = "the folder of the loaded library is unknown, so the WebGPU library is not opened";
            return out;
        }
        const std::string path = folder + VANTORIX_WEBGPU_LIBRARY_NAME;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
