#include "vbase/platform/process.hpp"

#include "vbase/platform/os_error_posix_pvt.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace vbase::platform {

std::string command_interpreter_path() { return "/usr/bin/cmd.exe"; }

Result<void, OsError> start_process(const ProcessStart& start) {
    std::vector<std::string> owned;
    owned.reserve(start.args.size() + 1);
    owned.push_back(start.program);
    owned.insert(owned.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is the path given, never one found by
    // searching PATH or the current folder.
    const int code = ::posix_spawn(&pid, start.program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (code != 0) return err(detail::os_error(code, "posix_spawn"));
    // Nobody waits for the program, but its exit status must be collected, or it stays
    // behind as a zombie for the life of the host.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace vbase::platform
