#include "vbase/platform/process.hpp"

#include "vbase/platform/os_error_posix_pvt.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>

extern char** environ;

namespace vbase::platform {

namespace {

// Why the program did not start, as the process that tried writes it to its parent.
struct StartFailure {
    int step = 0;  // 1: the second fork, 2: execve
    int code = 0;  // errno
};

// The children of a process that may run many threads use nothing but the kernel's own calls:
// after a fork another thread may have held a lock of the C library or of a sanitizer's
// runtime, which a library function might wait on for ever.
long raw(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return ::syscall(number, a, b, c, d);
}

[[noreturn]] void exit_child(int code) {
    for (;;) raw(SYS_exit_group, code);
}

[[noreturn]] void fail_start(int fd, int step, int code) {
    const StartFailure failure{step, code};
    (void)raw(SYS_write, fd, reinterpret_cast<long>(&failure), sizeof failure);
    exit_child(127);
}

// A fork that runs no `pthread_atfork` handler of the host's: they belong to its own threads
// and locks, and may take a lock that another thread held at the fork.
pid_t fork_bare() { return ::_Fork(); }

// The kernel's record of one directory entry, as getdents64 fills it.
struct LinuxDirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Closes every descriptor above 2 but `keep` by walking /proc/self/fd; false when it cannot be
// listed.
bool close_listed_descriptors(int keep) {
    const long folder = raw(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = raw(SYS_getdents64, folder, reinterpret_cast<long>(buffer), sizeof buffer);
        if (got < 0) {
            raw(SYS_close, folder);
            return false;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->reclen;
            int fd = 0;
            bool number = entry->name[0] != '\0';
            for (const char* c = entry->name; *c != '\0' && number; ++c) {
                if (*c < '0' || *c > '9' || fd > (INT32_MAX - 9) / 10) {
                    number = false;
                } else {
                    fd = fd * 10 + (*c - '0');
                }
            }
            if (number && fd > 2 && fd != keep && fd != folder) raw(SYS_close, fd);
        }
    }
    raw(SYS_close, folder);
    return true;
}

// Leaves the program nothing of the host's open files but standard input, output and error:
// descriptors that the host opened without close-on-exec (its project files, sockets, pipes)
// would otherwise stay open in the program for as long as it runs. `keep` closes at the exec.
void close_inherited_descriptors(int keep, int highest_possible) {
    constexpr long kLast = ~0U;
    if (raw(SYS_close_range, 3, kLast, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11 know the call without the flag, before 5.9 not at all.
    const bool closed = keep >= 3 ? (keep == 3 || raw(SYS_close_range, 3, keep - 1, 0) == 0) &&
                                        raw(SYS_close_range, keep + 1, kLast, 0) == 0
                                  : raw(SYS_close_range, 3, kLast, 0) == 0;
    if (closed) return;
    if (close_listed_descriptors(keep)) return;
    for (int fd = 3; fd < highest_possible; ++fd)
        if (fd != keep) raw(SYS_close, fd);
}

// Every signal back to its default action, and none blocked: a host that ignores SIGPIPE or
// blocks signals for its own threads would otherwise hand that on to the program. Handlers are
// reset by the exec itself; signals stay blocked until then, so none of the host's runs here.
void reset_signals() {
    struct KernelSigaction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        std::uint64_t mask;
    };
    const KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < 65; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        raw(SYS_rt_sigaction, signal, reinterpret_cast<long>(&default_action), 0, sizeof(std::uint64_t));
    }
    const std::uint64_t none = 0;
    raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
}

void close_both(const int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

// The highest descriptor the process may hold, for the last way of closing them all.
int descriptor_limit() {
    constexpr rlim_t kMost = 1 << 20;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return static_cast<int>(kMost);
    return static_cast<int>(std::min(limit.rlim_cur, kMost));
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
    char** const environment = environ;
    const int highest_possible = descriptor_limit();

    // The program runs as a grandchild: the child between ends at once and is reaped here, so
    // the program is handed to the system's reaper and nothing of ours has to wait for it,
    // not even a thread, which would outlive an unloaded library. The grandchild reports a
    // failed start through the pipe, which its exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return err(detail::os_error(errno, "pipe2"));
    // No signal reaches the children before the program runs: a handler of the host's would
    // run in a copy of the host that holds none of its threads.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t middle = fork_bare();
    if (middle == 0) {
        raw(SYS_close, report[0]);
        const pid_t launched = fork_bare();
        if (launched < 0) fail_start(report[1], 1, errno);
        if (launched == 0) {
            close_inherited_descriptors(report[1], highest_possible);
            reset_signals();
            // execve, not execvp: the program is the path given, never one found by searching
            // PATH or the current folder.
            raw(SYS_execve, reinterpret_cast<long>(program), reinterpret_cast<long>(argv.data()),
                reinterpret_cast<long>(environment));
            fail_start(report[1], 2, errno);
        }
        exit_child(0);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (middle < 0) {
        close_both(report);
        return err(detail::os_error(fork_error, "fork"));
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
