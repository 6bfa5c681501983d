// A host process that keeps loading and unloading the effect, as a host does that purges its
// effects or quits: each cycle opens the built library, sets it up, renders one frame of the
// bundled sample clip through SmartPreRender and SmartRender on a render thread, sets it down (unless told not
// to, like a host that unloads without it) and closes it. The program links no thread pool of
// its own: the library brings the pool in. After every cycle no thread but the main one (and
// a sanitizer's own, there before the first load) may be left, and the library may no longer
// have code mapped.
//
// Usage: effect_unload_cycles <effect-library> <sample-directory> <cycles> [--without-setdown]
// Exit status 0 when every cycle passed, 1 when a check failed; a crash ends it by signal.
#include "fxhostkit/abi/records.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/pf/command.hpp"
#include "testhost/ae_host.hpp"
#include "testhost/effect_library.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace abi = fxhostkit::abi;
using fxhostkit::pf::RawCommand;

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

struct Clip {
    std::int32_t width = 0, height = 0, duration_ms = 0;
};

Clip read_clip(const std::filesystem::path& dir) {
    std::ifstream file(dir / "clip.json");
    if (!file) throw Failure("no clip.json in " + dir.string());
    const auto json = nlohmann::json::parse(file);
    return {json.at("width").get<std::int32_t>(), json.at("height").get<std::int32_t>(),
            static_cast<std::int32_t>(std::lround(json.at("duration_ms").get<double>()))};
}

std::int32_t call(testhost::AeHost& host, const testhost::EffectLibrary& library, RawCommand command,
                  abi::Handle global, abi::Handle sequence, void* extra = nullptr) {
    auto& in = host.in_data();
    in.global_data = global;
    in.sequence_data = sequence;
    std::memset(&host.out_data(), 0, sizeof(abi::OutData));
    auto pointers = host.params().pointers();
    return library.effect_main(static_cast<std::uint32_t>(command), &in, &host.out_data(),
                               pointers.size() > 1 ? pointers.data() : nullptr, nullptr, extra);
}

void expect(std::int32_t code, RawCommand command) {
    if (code != 0)
        throw Failure(std::string(fxhostkit::pf::raw_command_name(command)) + " answered " + std::to_string(code));
}

// One load, frame and unload of the library.
void cycle(const std::string& library_path, const std::filesystem::path& sample_dir, const Clip& clip, bool setdown) {
    testhost::AeHost host;
    auto& scene = host.scene();
    // The effect finds the clip's project beside its footage.
    const auto footage = (std::filesystem::absolute(sample_dir) / "clip.mov").u16string();
    const int layer = scene.add_layer(scene.add_comp_item(clip.width, clip.height),
                                      scene.add_footage_item(footage, clip.width, clip.height));
    scene.set_effect_layer(layer);
    scene.layers[static_cast<std::size_t>(layer)].duration = {clip.duration_ms, 1000};
    host.in_data().time_scale = 1'000'000;
    host.in_data().current_time = 500'000;
    std::vector<abi::Handle> values;
    {
        testhost::EffectLibrary library(library_path);
        if (!library.loaded()) throw Failure(library_path + ": " + library.error());
        expect(call(host, library, RawCommand::GlobalSetup, nullptr, nullptr), RawCommand::GlobalSetup);
        const abi::Handle global = host.out_data().global_data;
        expect(call(host, library, RawCommand::ParamsSetup, global, nullptr), RawCommand::ParamsSetup);
        for (std::size_t i = 1; i < host.params().count(); ++i) {
            auto& record = host.params().record(i);
            if (record.param_type != 11 || record.u.arbitrary.value != nullptr) continue;
            const auto text = fxhostkit::pf::make_text_value("");
            record.u.arbitrary.value = host.heap().create_with({reinterpret_cast<const std::uint8_t*>(&text), sizeof text});
            values.push_back(record.u.arbitrary.value);
        }
        expect(call(host, library, RawCommand::SequenceSetup, global, nullptr), RawCommand::SequenceSetup);
        const abi::Handle sequence = host.out_data().sequence_data;

        // The frame renders on a thread of its own, as a host's render threads do; the thread
        // is gone before the set-down, so that the library's per-thread state goes with it.
        auto& input = host.add_world({.width = clip.width, .height = clip.height, .sentinel = 0x40});
        auto& output = host.add_world({.width = clip.width, .height = clip.height});
        std::string render_failure;
        std::thread render([&] {
            try {
                auto& pre_render = host.pre_render_extra({0, 0, clip.width, clip.height}, &input);
                expect(call(host, library, RawCommand::SmartPreRender, global, sequence, &pre_render),
                       RawCommand::SmartPreRender);
                auto& smart = host.smart_render_extra(&input, &output, pre_render.output->pre_render_data);
                expect(call(host, library, RawCommand::SmartRender, global, sequence, &smart), RawCommand::SmartRender);
                host.release_pre_render_data();
                if (output.untouched()) throw Failure("SmartRender left the output untouched");
            } catch (const std::exception& failure) {
                render_failure = failure.what();
            }
        });
        render.join();
        if (!render_failure.empty()) throw Failure(render_failure);

        expect(call(host, library, RawCommand::SequenceSetdown, global, sequence), RawCommand::SequenceSetdown);
        if (setdown) expect(call(host, library, RawCommand::GlobalSetdown, global, nullptr), RawCommand::GlobalSetdown);
        for (const auto handle : values) {
            auto* text = static_cast<fxhostkit::pf::ArbTextValue*>(*handle);
            fxhostkit::pf::free_text_value(*text);
            host.heap().dispose(handle);
        }
    }
    const auto file = std::filesystem::path(library_path).filename().string();
    // A joined thread leaves the process's task list a moment after the join returns.
    auto left = other_threads(runtime_threads());
    for (int wait = 0; !left.empty() && wait < 200; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        left = other_threads(runtime_threads());
    }
    if (!left.empty()) {
        std::string names;
        for (const auto& [id, name] : left) names += " " + name;
        throw Failure("threads left after the unload:" + names);
    }
    if (!mapped(file).empty()) throw Failure("still mapped after the unload: " + mapped(file).front());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--without-setdown") != 0)) {
        std::fprintf(stderr, "usage: effect_unload_cycles <effect-library> <sample-directory> <cycles> [--without-setdown]\n");
        return 2;
    }
    // The cycles run on the CPU: GPU runtimes keep threads of their own.
    ::setenv("NO_OPENCL", "1", 1);
    ::setenv("NO_WGPU", "1", 1);
    const int cycles = std::atoi(argv[3]);
    const bool setdown = argc == 4;
    try {
        if (!mapped("libtbb.so").empty()) throw Failure("this program has a thread pool of its own: " + mapped("libtbb.so").front());
        (void)runtime_threads();
        const auto clip = read_clip(argv[2]);
        for (int i = 0; i < cycles; ++i) {
            try {
                cycle(argv[1], argv[2], clip, setdown);
            } catch (const Failure& failure) {
                throw Failure("cycle " + std::to_string(i + 1) + ": " + failure.what());
            }
        }
        std::printf("%d cycles of load, render, %s and unload: no thread left\n", cycles,
                    setdown ? "set-down" : "no set-down");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "effect_unload_cycles: %s\n", e.what());
        return 1;
    }
}
