/*
 * Checks the text of log lines, where the log file is made and with which rights, and how the
 * plugin's global data is dropped and handed on. The file tests give thread_setup two directories,
 * the preferred one and the temporary one to fall back to, write through the logging macros and
 * read the file back while the logger is still installed. Logger, kept records and Premiere slot
 * are shared by the whole process, so the file tests reset the logger around each run and the slot
 * test ends by releasing the records.
 */
#include "vantorix_adobe/lib/global_data.hpp"
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/lib/logging.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vbase/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantorix_adobe {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using vbase::log::Level;

// Starts from an empty directory even if a previous run or a previous call with the same name left
// one behind; the loop over planted files below asks for the same names again and again. Removing
// it afterwards is up to the caller.
std::filesystem::path scratch(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("vantorix-log-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A file that does not exist gives an empty list, so a missing log shows up as a wrong number of
// lines.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogLine, InfoAndDebugFormats) {
    // 46800 + 300 + 9 = 47109 seconds after the epoch. A formatter that used local time would fail
    // in any zone with an offset.
    const std::time_t t = 3600 * 13 + 60 * 5 + 9;  // 13:05:09 UTC
    EXPECT_EQ(format_log_line({Level::Info, "vantorix_adobe", "hello"}, t, 7), "13:05:09 [INFO] hello\n");
    // Only the debug format carries the thread number, here 7, and the target; at the other levels
    // tested both are left out.
    EXPECT_EQ(format_log_line({Level::Debug, "vantorix_core::gpu", "x = 1"}, t, 7),
              "13:05:09 [DEBUG] (7) vantorix_core::gpu: x = 1\n");
    EXPECT_EQ(format_log_line({Level::Warn, "a", "w"}, 0, 1), "00:00:00 [WARN] w\n");
    EXPECT_EQ(format_log_line({Level::Error, "a", "e"}, 0, 1), "00:00:00 [ERROR] e\n");
    // There are two independent reasons to drop a line: the trace level, even from our own target,
    // and a foreign target, even at error level. A nested target such as vantorix_core::gpu::wgpu
    // still counts as ours.
    EXPECT_TRUE(log_dropped({Level::Trace, "vantorix_adobe", "t"}));
    EXPECT_TRUE(log_dropped({Level::Error, "isoboxer::reader", "box"}));
    EXPECT_FALSE(log_dropped({Level::Error, "vantorix_core::gpu::wgpu", "ours"}));
}

// Each test starts as a new process would: no logger installed, this thread not set up.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override { reset_logging_for_tests(); }
    // Resetting afterwards as well keeps the logger from outliving the directory its file was in.
    void TearDown() override { reset_logging_for_tests(); }
};

TEST_F(LogFile, FallsBackToTheTemporaryDirectoryAndFiltersTheLines) {
    const auto temp = scratch("fallback");
    // Nobody can create a directory under /proc, not even root, so the first choice fails
    // whichever user runs the tests.
    ASSERT_TRUE(thread_setup({"/proc/no-such-dir/vantorix", temp}));
    const auto file = temp / private_temp_folder_name() / "vantorix-adobe.log";
    EXPECT_EQ(log_file_path(), file);
    // Four lines go in and two come out: the trace line is dropped for its level, the isoboxer
    // line for its target.
    VLOG_INFO(kLogTarget, "info line");
    VLOG_DEBUG("vantorix_core::x", "debug line");
    VLOG_TRACE(kLogTarget, "trace line");
    VLOG_ERROR("isoboxer", "box line");
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    // MatchesRegex has to match the whole line. The time and the thread number differ from run to
    // run, so only their form is checked.
    EXPECT_THAT(lines[0], MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] \\[INFO\\] info line"));
    EXPECT_THAT(lines[1], MatchesRegex("[0-9:]+ \\[DEBUG\\] \\([0-9]+\\) vantorix_core::x: debug line"));
    std::filesystem::remove_all(temp);
}

TEST_F(LogFile, TwoThreadsStartingTogetherMakeOneLoggerAndOneFile) {
    const auto data = scratch("data");
    const auto temp = scratch("temp");
    // The barrier lets both threads go at the same moment, so that they compete to install the
    // logger instead of one finding it ready.
    std::barrier start(2);
    auto body = [&](int n) {
        start.arrive_and_wait();
        ASSERT_TRUE(thread_setup({data, temp}));
        VLOG_INFO(kLogTarget, "thread {}", n);
    };
    std::thread a(body, 1), b(body, 2);
    a.join();
    b.join();
    EXPECT_FALSE(std::filesystem::exists(temp / "vantorix-adobe.log"));
    auto lines = lines_of(data / "vantorix-adobe.log");
    // Which thread writes first is open, so the lines are sorted by their last character, the
    // thread number.
    std::sort(lines.begin(), lines.end(), [](const auto& x, const auto& y) { return x.back() < y.back(); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("[INFO] thread 1"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("[INFO] thread 2"));
    // A later thread finds the logger and leaves the file as it is.
    std::thread([&] { ASSERT_TRUE(thread_setup({data, temp})); }).join();
    EXPECT_EQ(lines_of(data / "vantorix-adobe.log").size(), 2u);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(temp);
}

// Reads a file without regard to line ends. A missing file gives an empty string, so a deleted
// victim fails the comparison just as an emptied one does.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What another user may have left in the shared temporary directory before the fallback runs;
// a file of someone else's, "victim", must come through untouched.
TEST_F(LogFile, TheFallbackFollowsNoLinkAndEmptiesNoFileItDidNotMake) {
    namespace fs = std::filesystem;
    enum class Plant { LinkAtTheOldName, LinkAsTheFolder, LinkInsideTheFolder, OpenFolder, StaleLog };
    // logs tells whether thread_setup is expected to succeed with this plant in place.
    struct Case {
        const char* name;
        Plant plant;
        bool logs;
    };
    // Only a link in place of the folder itself makes the fallback give up. In the other rows
    // logging goes ahead, with a new file in the user's own folder.
    const Case cases[] = {
        {"a link where the log used to go", Plant::LinkAtTheOldName, true},
        {"a link in place of the user's folder", Plant::LinkAsTheFolder, false},
        {"a link at the log's name in the user's folder", Plant::LinkInsideTheFolder, true},
        {"the user's folder open to others", Plant::OpenFolder, true},
        {"an earlier process's log", Plant::StaleLog, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each row has to drop the logger of the row
        // before; otherwise it would go on using that row's file.
        reset_logging_for_tests();
        const auto temp = scratch("planted");
        const auto elsewhere = scratch("elsewhere");
        const auto victim = elsewhere / "victim";
        std::ofstream(victim) << "precious";
        const auto own = temp / private_temp_folder_name();
        switch (c.plant) {
            case Plant::LinkAtTheOldName: fs::create_symlink(victim, temp / "vantorix-adobe.log"); break;
            case Plant::LinkAsTheFolder: fs::create_directory_symlink(elsewhere, own); break;
            case Plant::LinkInsideTheFolder:
                fs::create_directory(own);
                fs::create_symlink(victim, own / "vantorix-adobe.log");
                break;
            case Plant::OpenFolder:
                fs::create_directory(own);
                // create_directory is subject to the umask, so the rights are opened explicitly.
                fs::permissions(own, fs::perms::all);
                break;
            case Plant::StaleLog:
                fs::create_directory(own);
                // A hard link makes the stale log and the victim one and the same file: truncating
                // the log would empty the victim. The old name has to be removed and a new file
                // made.
                fs::create_hard_link(victim, own / "vantorix-adobe.log");
                break;
        }
        ASSERT_EQ(thread_setup({"/proc/no-such-dir/vantorix", temp}), c.logs);
        // Written even where the set-up was refused, to show that the line does not end up in the
        // victim or in its directory.
        VLOG_INFO(kLogTarget, "written");
        EXPECT_EQ(contents(victim), "precious");
        // With the folder planted as a link, a log made through it would appear here.
        EXPECT_FALSE(fs::exists(elsewhere / "vantorix-adobe.log"));
        if (c.logs) {
            const auto file = own / "vantorix-adobe.log";
            EXPECT_EQ(log_file_path(), file);
            EXPECT_FALSE(fs::is_symlink(file));
            // Exactly one line: nothing of an earlier log is carried over.
            EXPECT_THAT(lines_of(file), ElementsAre(::testing::EndsWith("[INFO] written")));
            // Mode 0700 for the folder and 0600 for the file, also where the folder was planted
            // open to everyone. The mask leaves out bits beyond the nine access bits.
            EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        reset_logging_for_tests();
        fs::remove_all(temp);
        fs::remove_all(elsewhere);
    }
}

TEST(GlobalData, DropLogsTheManagersBetweenItsTwoLines) {
    (void)create_instance();
    PluginGlobal global;
    // Keeping a second owner of this manager makes its count 2 while the other two have 1, so the
    // log shows which one it is: put first, it is dropped last.
    const auto kept = vantorix_plugin_base::new_default_manager(global);
    global.managers.put("a", kept);
    global.managers.put("b", vantorix_plugin_base::new_default_manager(global));
    global.managers.put("c", vantorix_plugin_base::new_default_manager(global));
    // Capturing starts after the managers are made, so nothing logged while they were created can
    // get among the expected lines.
    vbase::log::ScopedCapture capture;
    drop_plugin_global(global);
    std::vector<std::string> texts;
    for (const auto& entry : capture.entries())
        if (entry.target == kLogTarget) texts.push_back(entry.message);
    const auto address = fmt::format("{}", static_cast<const void*>(&global));
    EXPECT_THAT(texts, ElementsAre("dropping plugin: " + address, "arc count: 1", "arc count: 1", "arc count: 2",
                                   "dropped plugin: " + address));
    // The instance made at the start gives this check its force: dropping the global data has to
    // clear the instances too.
    EXPECT_EQ(instance_count(), 0u);
    EXPECT_TRUE(global.managers.empty());
    // The logged 2 still included the map's reference; now the test's own is the only one left.
    EXPECT_EQ(kept.use_count(), 1);
}

// The filter's record is the first Premiere registration's for as long as it is kept; when it
// is released, the oldest record still kept takes over, a Premiere one first.
TEST(GlobalData, ThePremiereSlotKeepsTheFirstRecordAndPassesItOnWhileAnyIsKept) {
    const auto make = [](bool premiere) {
        auto record = std::make_shared<EffectGlobalData>();
        record->premiere = premiere;
        return record;
    };
    const auto first = make(true), second = make(true), effects = make(false), third = make(true);
    // The order of these calls decides which record is oldest: first, effects, second, third. The
    // returned numbers are what releases them.
    const auto n_first = keep_global_record(first), n_effects = keep_global_record(effects);
    const auto n_second = keep_global_record(second), n_third = keep_global_record(third);
    set_premiere_plugin_global(first);
    // The slot is taken, so this call changes nothing.
    set_premiere_plugin_global(second);
    EXPECT_EQ(premiere_plugin_global(), first);
    EXPECT_EQ(release_global_record(n_second), second);  // not the filter's: the slot stays
    EXPECT_EQ(premiere_plugin_global(), first);
    EXPECT_EQ(release_global_record(n_first), first);
    EXPECT_EQ(premiere_plugin_global(), third);  // a Premiere record before an older other one
    EXPECT_EQ(release_global_record(n_third), third);
    EXPECT_EQ(premiere_plugin_global(), effects);
    EXPECT_EQ(release_global_record(n_effects), effects);
    EXPECT_EQ(premiere_plugin_global(), nullptr);
    set_premiere_plugin_global(second);  // an empty slot takes the next one
    EXPECT_EQ(premiere_plugin_global(), second);
    // second is in the slot without having been kept again, and releasing all records still
    // empties the slot. That leaves nothing for later tests in the same process.
    release_global_records();
    EXPECT_EQ(premiere_plugin_global(), nullptr);
}

}  // namespace
}  // namespace vantorix_adobe
