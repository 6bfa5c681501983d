// The data folder as the log set-up and the settings find it, against what another user may
// have left in the way: a folder of theirs, one open to them, a link to theirs, a link or a pipe
// at the log's or the settings file's name. Their file ("victim", a made-up user's 0600 file)
// comes through untouched, none of their settings is taken, set-up never waits, and the log
// says where it went. Handing things to another user needs root, as CI has.
#include "vantorix_adobe/lib/logging.hpp"
#include "vantorix_core/settings.hpp"
#include "vbase/random.hpp"
#include "vbase_test/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace vantorix_adobe {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr uid_t kOtherUser = 4242;
constexpr const char* kPlanted = R"({"exeLocation": "/planted/program", "lastProject": "/planted/project.vantorix"})";

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void give_away(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0); }

// A folder as another user leaves it: their settings, and a link at the log's name to their file.
void plant(const fs::path& folder, const fs::path& victim, mode_t mode, bool theirs) {
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << kPlanted;
    fs::create_symlink(victim, folder / "vantorix-adobe.log");
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    if (theirs) {
        give_away(folder / "settings.json");
        give_away(folder / "vantorix-adobe.log");
        give_away(folder);
    }
}

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "local");
        fs::create_directories(root_ / "theirs");
        ::chmod((root_ / "tmp").c_str(), 01777);
        std::ofstream(victim()) << "precious";
        ::chmod(victim().c_str(), 0600);
        if (::geteuid() == 0) give_away(victim());
        vantorix_core::settings::reset_for_tests();
        reset_logging_for_tests();
    }
    void TearDown() override {
        reset_logging_for_tests();
        vantorix_core::settings::reset_for_tests();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path victim() const { return root_ / "theirs" / "victim"; }
    fs::path users_folder() const { return root_ / "local" / "Vantorix"; }
    fs::path private_folder() const { return root_ / "tmp" / private_temp_folder_name(); }

    fs::path root_ = fs::temp_directory_path() / ("vantorix-data-folder-" + std::to_string(vbase::random_u64()));
    vbase_test::ScopedEnv local_{"LOCALAPPDATA", (root_ / "local").c_str()};
    vbase_test::ScopedEnv temp_{"TMPDIR", (root_ / "tmp").c_str()};
};

TEST_F(DataFolder, NothingAnotherUserLeftIsFollowedReadOrWaitedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool logs_in_users_folder;
        const char* said;  // a part of what the log says about where it went
    };
    const Case cases[] = {
        {"the folder is another user's", [&] { plant(users_folder(), victim(), 0755, true); }, false,
         "/local/Vantorix is not used: it is owned by another user; using "},
        {"the folder is writable by others", [&] { plant(users_folder(), victim(), 0777, false); }, false,
         "/local/Vantorix is not used: it is writable by other users; using "},
        {"the folder is a link to another user's",
         [&] {
             plant(root_ / "theirs" / "Vantorix", victim(), 0755, true);
             fs::create_directory_symlink(root_ / "theirs" / "Vantorix", users_folder());
         },
         false, "/local/Vantorix is not used: it is owned by another user; using "},
        {"a link at the log's name",
         [&] {
             fs::create_directories(users_folder());
             fs::create_symlink(victim(), users_folder() / "vantorix-adobe.log");
         },
         false, "/local/Vantorix/vantorix-adobe.log: open: Too many levels of symbolic links"},
        {"a pipe at the log's name",
         [&] {
             fs::create_directories(users_folder());
             ASSERT_EQ(::mkfifo((users_folder() / "vantorix-adobe.log").c_str(), 0600), 0);
         },
         false, "/local/Vantorix/vantorix-adobe.log: open: No such device or address"},
        {"a link at the settings' name",
         [&] {
             fs::create_directories(users_folder());
             std::ofstream(root_ / "theirs" / "settings.json") << kPlanted;
             fs::create_symlink(root_ / "theirs" / "settings.json", users_folder() / "settings.json");
         },
         true, ""},
        {"a pipe at the settings' name",
         [&] {
             fs::create_directories(users_folder());
             ASSERT_EQ(::mkfifo((users_folder() / "settings.json").c_str(), 0600), 0);
         },
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(users_folder(), ignored);
        fs::remove_all(root_ / "theirs" / "Vantorix", ignored);
        fs::remove(root_ / "theirs" / "settings.json", ignored);
        fs::remove_all(private_folder(), ignored);
        vantorix_core::settings::reset_for_tests();
        reset_logging_for_tests();
        c.make();

        // The set-up of a host thread, then what the button that starts the desktop application reads.
        std::promise<bool> done;
        auto setup = done.get_future();
        std::thread host([&] {
            const bool logging = thread_setup();
            (void)vantorix_core::settings::settings_store();
            done.set_value(logging);
        });
        const bool in_time = setup.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        EXPECT_TRUE(in_time) << "the set-up waits";
        if (!in_time) {
            // A reader lets a waiting open go on.
            for (const char* name : {"vantorix-adobe.log", "settings.json"}) {
                const int reader = ::open((users_folder() / name).c_str(), O_RDONLY | O_NONBLOCK);
                if (reader >= 0) ::close(reader);
            }
        }
        host.join();
        EXPECT_TRUE(setup.get());

        EXPECT_EQ(contents(victim()), "precious");
        struct stat info {};
        ASSERT_EQ(::stat(victim().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        const auto settings = vantorix_core::settings::settings_store()->read();
        EXPECT_EQ(vantorix_core::settings::exe_location(*settings), std::nullopt);
        EXPECT_EQ(vantorix_core::settings::last_project(*settings), std::nullopt);
        const auto reread = vantorix_core::settings::read_settings_file();
        EXPECT_FALSE(reread && vantorix_core::settings::exe_location(*reread));

        const fs::path log = (c.logs_in_users_folder ? users_folder() : private_folder()) / "vantorix-adobe.log";
        EXPECT_EQ(log_file_path(), log);
        const std::string logged = contents(log);
        if (*c.said != '\0') {
            EXPECT_THAT(logged, HasSubstr(c.said));
            EXPECT_THAT(logged, HasSubstr(private_folder().string()));
            EXPECT_EQ(logged.find("[WARN]"), logged.rfind("[WARN]")) << "said once";
        } else {
            EXPECT_THAT(logged, ::testing::Not(HasSubstr("[WARN]")));
        }
        reset_logging_for_tests();
    }
}

}  // namespace
}  // namespace vantorix_adobe
