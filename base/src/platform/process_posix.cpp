#include "vbase/platform/process.hpp"

#include "vbase/platform/os_error_posix_pvt.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vbase::platform {

namespace {

// Why the program did not start, as the process that tried writes it to its parent.
struct StartFailure {
    int step = 0;  // 1: the second fork, 2: execve
    int code = 0;  // errno
};

// In a child of a process that may run many threads: nothing but async-signal-safe calls.
[[noreturn]] void fail_start(int fd, int step) {
    const StartFailure failure{step, errno};
    (void)!::write(fd, &failure, sizeof failure);
    ::_exit(127);
}

void close_both(const int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

std::string command_interpreter_path() { return "/usr/bin/cmd.exe"; }

Result<void, OsError> start_process(const ProcessStart& start) {
    // Everything the children use is made here: after a fork they may not allocate.
    std::vector<std::string> owned;
    owned.reserve(start.args.size() + 1);
    owned.push_back(start.program);
    owned.insert(owned.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const char* const program = start.program.c_str();

    // The program runs as a grandchild: the child between ends at once and is reaped here, so
    // the program is handed to the system's reaper and nothing of ours has to wait for it,
    // not even a thread, which would outlive an unloaded library. The grandchild reports a
    // failed start through the pipe, which its exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return err(detail::os_error(errno, "pipe2"));
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        close_both(report);
        return err(detail::os_error(code, "fork"));
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t launched = ::fork();
        if (launched < 0) fail_start(report[1], 1);
        if (launched == 0) {
            // execve, not execvp: the program is the path given, never one found by searching
            // PATH or the current folder.
            ::execve(program, argv.data(), environ);
            fail_start(report[1], 2);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    StartFailure failure;
    std::size_t got = 0;
    while (got < sizeof failure) {
        const auto n = ::read(report[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(report[0]);
    if (got == sizeof failure) return err(detail::os_error(failure.code, failure.step == 1 ? "fork" : "execve"));
    return {};
}

}  // namespace vbase::platform
