// Starting another program: it runs on its own, as no child of this process and with no thread
// of ours waiting for it (a library that started it may be unloaded while it runs), and a
// program that cannot start is reported with the system's text.
#include "vbase/platform/process.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
