// A host process that keeps loading and unloading the effect, as a host does that purges its
// effects or quits: each cycle opens the built library, sets it up, renders one frame of the
// bundled sample clip through SmartPreRender and SmartRender on a render thread, sets it down
// (unless told not to, like a host that unloads without it) and closes it. The program links
// no thread pool of its own: the library brings the pool in. After every cycle no thread but
// the main one (and a sanitizer's own, there before the first load) may be left, and the
// library may no longer have code mapped.
//
// With --host-thread every frame renders on one thread of the host's that lives through all
// cycles, as a host's pool of render threads does: the library must still go at each unload,
// no thread may stay but that one and the pool's workers it keeps alive in the scheduler (no
// more than the pool ever starts), and the process's resident memory after the last cycle is
// within 2 MiB of what it was after the fifth (not under a sanitizer, whose allocator keeps
// freed memory back).
//
// Usage: effect_unload_cycles <effect-library> <sample-directory> <cycles> [--without-setdown]
//        [--host-thread]
// Exit status 0 when every cycle passed, 1 when a check failed; a crash ends it by signal.
#include "fxhostkit/abi/records.hpp"
#include "testhost/effect_library.hpp"
#include "testhost/effect_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The process's threads but the calling one and those in `kept`, by id, with their names.
std::map<std::string, std::string> other_threads(const std::map<std::string, std::string>& kept = {}) {
    std::map<std::string, std::string> found;
    const auto self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto id = task.path().filename().string();
        if (id == self || kept.contains(id)) continue;
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        found.emplace(id, name.empty() ? id : name);
    }
    return found;
}

// The threads that the process keeps of its own once it has run a thread, before the library
// is ever loaded: none, or a sanitizer's runtime's.
const std::map<std::string, std::string>& runtime_threads() {
    static const auto kept = [] {
        std::thread([] {}).join();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return other_threads();
    }();
    return kept;
}

// The files whose path holds `part` and whose code is mapped. Only code counts: a sanitizer's
// symbolizer keeps the library's debug sections mapped, read-only, after the unload.
std::vector<std::string> mapped(const std::string& part) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // "start-end perms offset device inode path"
        const auto perms = line.find(' ');
        if (perms == std::string::npos || line.compare(perms + 1, 4, "r-xp") != 0) continue;
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const auto path = line.substr(slash);
        if (path.find(part) != std::string::npos && (found.empty() || found.back() != path)) found.push_back(path);
    }
    return found;
}

// A thread of the host's that outlives the library's loads, as a host's pool of render
// threads does: it runs what it is handed, one job at a time.
class HostThread {
public:
    HostThread() : thread_([this] { serve(); }) {}
    ~HostThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !job_; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || job_; });
            if (stopping_) return;
            job_();
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool stopping_ = false;
    std::thread thread_;
};

// A sanitizer's allocator keeps freed memory back (its quarantine) and maps shadow memory for
// each load: the resident memory says nothing of the library's own then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif
#else
constexpr bool kResidentMemoryTells = true;
#endif

// The process's resident memory, in bytes.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// One load, frame and unload of the library. The frame renders on a thread of the host's:
// one of its own, gone before the set-down, or `host_thread`, which lives on.
void cycle(const std::string& library_path, const testhost::SampleFacts& clip, bool setdown, HostThread* host_thread) {
    {
        testhost::EffectLibrary library(library_path);
        if (!library.loaded()) throw Failure(library_path + ": " + library.error());
        testhost::EffectSession session(library, fxhostkit::abi::kApplIdAfterEffects);
        session.start();
        const auto sequence = session.add_effect(clip);
        std::string render_failure;
        const auto job = [&] {
            try {
                session.render(sequence, clip);
            } catch (const std::exception& failure) {
                render_failure = failure.what();
            }
        };
        if (host_thread != nullptr) {
            host_thread->run(job);
        } else {
            std::thread render(job);
            render.join();
        }
        if (!render_failure.empty()) throw Failure(render_failure);
        session.set_down_effect(sequence);
        if (setdown) session.set_down();
    }
    const auto file = std::filesystem::path(library_path).filename().string();
    if (!mapped(file).empty()) throw Failure("still mapped after the unload: " + mapped(file).front());
}

// No thread may be left but those in `kept` and, with a thread of the host's alive that has
// rendered, the pool's workers, which cannot be ended then: they live on in the scheduler, whose
// code stays loaded, and are no more than the pool ever starts (one a processor), however many
// loads they serve.
void expect_no_thread_left(const std::map<std::string, std::string>& kept, std::size_t pool_workers) {
    // A joined thread leaves the process's task list a moment after the join returns.
    auto left = other_threads(kept);
    for (int wait = 0; left.size() > pool_workers && wait < 200; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        left = other_threads(kept);
    }
    if (left.size() > pool_workers) {
        std::string names;
        for (const auto& [id, name] : left) names += " " + name;
        throw Failure("threads left after the unload:" + names);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool setdown = true, with_host_thread = false;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-setdown") == 0) setdown = false;
        else if (std::strcmp(argv[i], "--host-thread") == 0) with_host_thread = true;
        else argc = 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: effect_unload_cycles <effect-library> <sample-directory> <cycles> "
                             "[--without-setdown] [--host-thread]\n");
        return 2;
    }
    // The cycles run on the CPU: GPU runtimes keep threads of their own.
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    const int cycles = std::atoi(argv[3]);
    try {
        if (!mapped("libtbb.so").empty()) throw Failure("this program has a thread pool of its own: " + mapped("libtbb.so").front());
        (void)runtime_threads();
        const auto clip = testhost::read_sample_facts(argv[2]);
        std::optional<HostThread> host_thread;
        if (with_host_thread) host_thread.emplace();
        std::map<std::string, std::string> kept = runtime_threads();
        if (host_thread) kept = other_threads();  // with the host's thread
        const std::size_t pool_workers = host_thread ? std::max(1u, std::thread::hardware_concurrency()) : 0;
        // The memory of the process once the first cycles have left what stays for its life.
        constexpr int kSettled = 5;
        constexpr std::uint64_t kSlack = 2 << 20;
        std::uint64_t settled = 0;
        for (int i = 0; i < cycles; ++i) {
            try {
                cycle(argv[1], clip, setdown, host_thread ? &*host_thread : nullptr);
                expect_no_thread_left(kept, pool_workers);
            } catch (const std::exception& failure) {
                throw Failure("cycle " + std::to_string(i + 1) + ": " + failure.what());
            }
            if (i + 1 == kSettled) settled = resident_bytes();
        }
        if (kResidentMemoryTells && host_thread && cycles > kSettled && resident_bytes() > settled + kSlack)
            throw Failure("resident memory grew from " + std::to_string(settled >> 10) + " KiB after " +
                          std::to_string(kSettled) + " cycles to " + std::to_string(resident_bytes() >> 10) + " KiB after " +
                          std::to_string(cycles));
        std::printf("%d cycles of load, render, %s and unload%s: no thread left\n", cycles,
                    setdown ? "set-down" : "no set-down", host_thread ? " with a host thread alive" : "");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "effect_unload_cycles: %s\n", e.what());
        return 1;
    }
}
