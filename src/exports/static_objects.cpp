#include "static_objects.hpp"

#include "vbase/pool_lifetime.hpp"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

extern "C" void* __dso_handle;

namespace vantorix_adobe::exports {

namespace {

struct Registration {
    void (*destructor)(void*);
    void* object;
    Registration* older;
};

// Constant-initialised and trivially destroyed: usable while the static objects are made,
// which is when they register, and at any time after.
constinit std::mutex g_mutex;
constinit Registration* g_newest = nullptr;
constinit std::atomic<bool> g_exiting{false};

// The exit has begun. Loops still on the worker pool end first, and later ones run on their
// callers' threads: the scheduler's own exit work, which the C library runs after this, tears
// it down.
void note_exit(void*) {
    g_exiting.store(true, std::memory_order_release);
    (void)vbase::pool::close_for_exit(std::chrono::seconds(2));
}

// The one handler left with the C library, under this library's handle: at the exit it runs
// before the loader's finishing functions, and before the exit work of the libraries this one
// brought in (they registered theirs earlier); at an unload, after our finishing functions.
[[gnu::constructor]] void register_exit_note() {
    using AtExit = int (*)(void (*)(void*), void*, void*);
    if (auto* c_library = reinterpret_cast<AtExit>(::dlsym(RTLD_NEXT, "__cxa_atexit")))
        (void)c_library(&note_exit, nullptr, &__dso_handle);
}

}  // namespace

void run_static_destructors() noexcept {
    for (;;) {
        Registration* newest = nullptr;
        {
            std::lock_guard lock(g_mutex);
            newest = g_newest;
            if (newest == nullptr) return;
            g_newest = newest->older;
        }
        newest->destructor(newest->object);
        std::free(newest);
    }
}

bool process_exits() noexcept { return g_exiting.load(std::memory_order_acquire); }

}  // namespace vantorix_adobe::exports

// What the compiler calls for every static object of the library (and of the libraries linked
// into it) as the object is made. Local to the library: the export map hides it, so nothing
// outside binds to it.
extern "C" int __cxa_atexit(void (*destructor)(void*), void* object, void*) noexcept {
    using vantorix_adobe::exports::Registration;
    auto* registration = static_cast<Registration*>(std::malloc(sizeof(Registration)));
    if (registration == nullptr) return -1;
    std::lock_guard lock(vantorix_adobe::exports::g_mutex);
    *registration = {destructor, object, vantorix_adobe::exports::g_newest};
    vantorix_adobe::exports::g_newest = registration;
    return 0;
}
