// A host that sets the effect's last registration down while the process exits, in one of two
// ways. `static-registry`: the host keeps its registrations in a static registry of its own,
// made before the library is loaded, whose destructor sets each one down, so the set-down
// runs after the libraries' own exit work. `thread`: a thread of the host's sets the only
// registration up and sets it down again and again (rendering a frame the first time), while
// the main thread returns from `main`. The program links no thread pool of its own: the library brings it in.
// It ends with status 0 unless the exit crashes it or waits on the thread.
//
// Usage: effect_exit_set_down <static-registry|thread> <effect-library> <sample-directory> <seed>
// The seed chooses how long the main thread lets the thread run before it returns.
#include "testhost/effect_library.hpp"
#include "testhost/effect_session.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <thread>
#include <vector>

namespace {

// Made before the library is loaded, so destroyed after the library's and its pool's exit work:
// the host's own exit work takes a while, as a host's does (its settings, its caches).
struct HostsOwnExitWork {
    ~HostsOwnExitWork() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};
HostsOwnExitWork g_exit_work;

// The host's registrations, set down when the registry goes at the exit.
struct Registry {
    std::vector<testhost::EffectSession*> sessions;
    ~Registry() {
        for (auto* session : sessions) {
            try {
                session->set_down();
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "effect_exit_set_down: set-down at the exit: %s\n", failure.what());
                std::_Exit(1);
            }
        }
    }
};
Registry g_registry;

std::atomic<int> g_cycles_begun{0};

void fail(const char* what) {
    std::fprintf(stderr, "effect_exit_set_down: %s\n", what);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "static-registry") != 0 && std::strcmp(argv[1], "thread") != 0)) {
        std::fprintf(stderr, "usage: effect_exit_set_down <static-registry|thread> <effect-library> <sample-directory> <seed>\n");
        return 2;
    }
    // The frames run on the CPU: GPU runtimes bring exits of their own.
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    const bool on_thread = std::strcmp(argv[1], "thread") == 0;
    try {
        const auto clip = testhost::read_sample_facts(argv[3]);
        // The host's own objects stay until the process is gone, as a quitting host's do.
        auto* library = new testhost::EffectLibrary(argv[2]);
        if (!library->loaded()) throw testhost::SessionFailure(library->error());
        if (!on_thread) {
            auto* session = new testhost::EffectSession(*library, fxhostkit::abi::kApplIdAfterEffects);
            session->start();
            // A frame first, so that the pool's workers run when the registration is set down.
            session->render(session->add_effect(clip), clip);
            g_registry.sessions.push_back(session);
            return 0;
        }
        std::thread([library, clip] {
            for (int cycle = 0;; ++cycle) {
                g_cycles_begun.fetch_add(1);
                try {
                    testhost::EffectSession session(*library, fxhostkit::abi::kApplIdAfterEffects);
                    session.start();
                    // The first frame starts the pool's workers; later cycles are quick.
                    if (cycle == 0) session.render(session.add_effect(clip), clip);
                    session.set_down();
                } catch (const std::exception& failure) {
                    fail(failure.what());
                }
            }
        }).detach();
        std::mt19937 random(static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
        while (g_cycles_begun.load() == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "effect_exit_set_down: %s\n", e.what());
        return 1;
    }
    return 0;
}
