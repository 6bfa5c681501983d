// A host that quits while it renders: the built library is loaded, an effect on the bundled
// sample clip renders frame after frame on a thread of the host's, and the main thread returns
// from `main` while that thread is inside the effect, so that the process's exit (the static
// destructors of the program and of every library) runs under its feet. The host's own exit
// work takes a while after the libraries' destructors have run, as a host's does (its
// settings, its caches), and the thread goes on rendering all that time. The program ends with
// status 0 unless the exit crashes it or waits on the thread.
//
// Usage: effect_exit_mid_render <effect-library> <sample-directory> <seed>
// The seed chooses how long the main thread lets the frames run before it returns.
#include "testhost/effect_library.hpp"
#include "testhost/effect_session.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <thread>

namespace {

// Made before the library is loaded, so destroyed after the library's static objects are.
struct HostsOwnExitWork {
    ~HostsOwnExitWork() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};
HostsOwnExitWork g_exit_work;

std::atomic<int> g_frames_begun{0};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: effect_exit_mid_render <effect-library> <sample-directory> <seed>\n");
        return 2;
    }
    // The frames run on the CPU: GPU runtimes bring exits of their own.
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    try {
        const auto clip = testhost::read_sample_facts(argv[2]);
        // The host's own objects stay until the process is gone, as a quitting host's do: only
        // the exit itself may take away what the thread is using.
        auto* library = new testhost::EffectLibrary(argv[1]);
        if (!library->loaded()) throw testhost::SessionFailure(library->error());
        auto* session = new testhost::EffectSession(*library, fxhostkit::abi::kApplIdAfterEffects);
        session->start();
        const auto sequence = session->add_effect(clip);
        std::thread([session, sequence, clip] {
            for (std::int32_t frame = 0;; ++frame) {
                g_frames_begun.fetch_add(1);
                try {
                    // Frames of the clip in turn, so that each asks the core for work of its own.
                    session->render(sequence, clip, (frame % 30) * 33'333);
                } catch (const std::exception& failure) {
                    std::fprintf(stderr, "effect_exit_mid_render: frame %d: %s\n", frame, failure.what());
                    std::_Exit(1);
                }
            }
        }).detach();
        std::mt19937 random(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        while (g_frames_begun.load() == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20'000)(random)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "effect_exit_mid_render: %s\n", e.what());
        return 1;
    }
    return 0;
}
