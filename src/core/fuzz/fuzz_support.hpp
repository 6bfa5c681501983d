#pragma once
// What the core's libFuzzer targets share: logging that formats every message and delivers
// none, a loud stop when a property breaks, and a scratch folder for readers that take paths.
#include "vbase/log.hpp"

#include <tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fuzz_support {

// Format every message, so that the log texts of the readers are exercised too.
inline void quiet_full_logging() {
    vbase::log::clear_sinks();
    vbase::log::set_max_level(vbase::log::Level::Trace);
}

// Every parallel loop on the calling thread alone: runs stay reproducible and several
// targets can run side by side without taking the whole machine.
inline void one_worker_thread() {
    static const tbb::global_control control(tbb::global_control::max_allowed_parallelism, 1);
}

// A broken property: libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// One folder per process below the system's temporary folder, removed at exit.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorix-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("cannot create a scratch folder");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace fuzz_support
