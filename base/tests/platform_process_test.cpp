// Starting another program: it runs on its own, as no child of this process and with no thread
// of ours waiting for it (a library that started it may be unloaded while it runs), and a
// program that cannot start is reported with the system's text.
#include "vbase/platform/process.hpp"
#include "vbase/random.hpp"
#include "vbase_test/fresh_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using vbase::platform::OsError;
using vbase::platform::start_process;

class StartProcess : public ::testing::Test {
protected:
    void SetUp() override { stdfs::create_directories(root_); }
    void TearDown() override {
        std::error_code ignored;
        stdfs::remove_all(root_, ignored);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    stdfs::path root_ = stdfs::temp_directory_path() / ("vbase-process-" + std::to_string(vbase::random_u64()));
};

std::set<std::string> our_threads() {
    std::set<std::string> ids;
    for (const auto& task : stdfs::directory_iterator("/proc/self/task")) ids.insert(task.path().filename().string());
    return ids;
}

// Whether this process has any child, running or ended and not yet reaped; reaps none.
bool has_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

std::string wait_for_line(const std::string& file) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && !in.eof()) return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST_F(StartProcess, TheProgramIsNoChildOfOursAndNoThreadWaitsForIt) {
    const auto threads = our_threads();
    const std::string marker = path("pid"), gate = path("gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // The program writes its id, then runs until the test opens and closes the gate.
    ASSERT_TRUE(start_process({.program = "/bin/sh", .args = {"-c", "echo $$ > \"$0\"; read line < \"$1\"", marker, gate}}));
    const std::string pid_text = wait_for_line(marker);
    ASSERT_FALSE(pid_text.empty());
    const pid_t pid = std::stoi(pid_text);

    EXPECT_EQ(our_threads(), threads);
    const auto parent = parent_of(pid);
    ASSERT_TRUE(parent.has_value());
    EXPECT_NE(*parent, ::getpid());
    EXPECT_FALSE(has_children());

    const int open_gate = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(open_gate, 0);
    ASSERT_EQ(::write(open_gate, "\n", 1), 1);
    ::close(open_gate);
    EXPECT_FALSE(has_children());
    EXPECT_EQ(our_threads(), threads);
}

TEST_F(StartProcess, AProgramThatEndsAtOnceLeavesNothingBehind) {
    const auto threads = our_threads();
    ASSERT_TRUE(start_process({.program = "/bin/true", .args = {}}));
    // Nothing is left to reap, not even for a moment.
    EXPECT_FALSE(has_children());
    EXPECT_EQ(our_threads(), threads);
}

TEST_F(StartProcess, AProgramThatCannotStartIsReportedWithTheSystemsText) {
    {
        std::ofstream(path("not-executable")) << "#!/bin/sh\n";
    }
    struct Case {
        std::string program;
        OsError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {path("missing"), OsError::Kind::NotFound, "No such file or directory"},
        {path("not-executable"), OsError::Kind::PermissionDenied, "Permission denied"},
        {path(""), OsError::Kind::PermissionDenied, "Permission denied"},  // a folder
    };
    const auto threads = our_threads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto started = start_process({.program = c.program, .args = {"x"}});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, c.kind);
        EXPECT_NE(started.error().message.find(c.text), std::string::npos) << started.error().message;
        EXPECT_FALSE(has_children());
    }
    EXPECT_EQ(our_threads(), threads);
}

// Makes the kernel answer ENOSYS to the given calls in this process and the programs it starts,
// as an older kernel or a sandbox does; false where that cannot be had.
bool refuse_calls(const std::vector<int>& numbers) {
#if defined(__x86_64__)
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const int number : numbers) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
    (void)numbers;
    return false;
#endif
}

// What `pthread_atfork` handlers of the host's did: the prepare handler counts in the host, the
// child's writes into a pipe that the host reads.
std::atomic<int> g_prepared{0};
int g_child_handler_pipe = -1;

// A host with an open descriptor that is not close-on-exec, SIGPIPE ignored, two signals blocked
// in the calling thread and fork handlers of its own: the program it starts sees none of that,
// however the descriptors have to be closed.
TEST_F(StartProcess, TheProgramInheritsNoDescriptorSignalStateOrForkHandlerOfTheHost) {
    struct Case {
        const char* name;
        std::vector<int> refused;  // calls the kernel refuses
    };
    const Case cases[] = {
        {"every descriptor closed at once", {}},
        {"no call that closes a range", {SYS_close_range}},
        {"neither that nor a listing of /proc/self/fd", {SYS_close_range, SYS_getdents64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = path(std::string("report-") + std::to_string(&c - cases));
        vbase_test::in_fresh_process([&] {
            // The last way closes every possible descriptor in turn: keep their number small.
            struct rlimit limit {};
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
            if (!c.refused.empty() && !refuse_calls(c.refused)) {
                GTEST_SKIP() << "the kernel cannot be made to refuse calls here";
            }
            const int project = ::open("/proc/self/exe", O_RDONLY);  // as a host's open project file
            ASSERT_GE(project, 3);
            int handler_pipe[2];
            ASSERT_EQ(::pipe2(handler_pipe, O_NONBLOCK), 0);
            g_child_handler_pipe = handler_pipe[1];
            ASSERT_EQ(::pthread_atfork([] { ++g_prepared; }, nullptr,
                                       [] { (void)!::write(g_child_handler_pipe, "c", 1); }),
                      0);
            ASSERT_NE(::signal(SIGPIPE, SIG_IGN), SIG_ERR);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGUSR1);
            sigaddset(&blocked, SIGTERM);
            ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);

            ASSERT_TRUE(start_process({.program = VBASE_LAUNCH_PROBE, .args = {report}}));
            std::ifstream in;
            for (int i = 0; i < 500 && !stdfs::exists(report); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            in.open(report);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "descriptors: 0 1 2\nignored:\nblocked:\n");

            EXPECT_EQ(g_prepared.load(), 0);
            char byte = 0;
            EXPECT_EQ(::read(handler_pipe[0], &byte, 1), -1) << "the child's fork handler ran";
            // The host keeps what it had.
            sigset_t now;
            ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
            EXPECT_EQ(sigismember(&now, SIGUSR1), 1);
            EXPECT_EQ(sigismember(&now, SIGINT), 0);
            EXPECT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN);
            EXPECT_NE(::fcntl(project, F_GETFD), -1);
            // A process of its own leaves without its tear-down, and may not list folders.
            std::error_code ignored;
            stdfs::remove(report, ignored);
            stdfs::remove(stdfs::path(report).parent_path(), ignored);
        });
    }
}

}  // namespace
