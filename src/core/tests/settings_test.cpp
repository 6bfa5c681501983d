// The settings file and the per-user data directory. `data_dir` and `settings_store` are
// computed once per process, so every environment scenario is its own test (CTest runs
// each test in a process of its own) and sets the environment before the first call.
#include "vantorix_core/settings.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"
#include "vbase_test/fresh_process.hpp"
#include "vbase_test/scoped_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace vantorix_core::settings;

// Owns a directory under the system's temporary one for as long as the object lives. The 64 random
// bits in its name keep tests that run side by side apart.
class TempFolder {
public:
    TempFolder()
        : path_(
              (stdfs::temp_directory_path() / ("vantorix-settings-" + std::to_string(vbase::random_u64()))).string()) {
        stdfs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload reports a failed removal instead of throwing, which a destructor
        // must not do; the result is dropped because a leftover folder says nothing about the
        // test.
        std::error_code ignored;
        stdfs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(SettingsParse, OneObjectOrNothing) {
    struct Case {
        // A view with a length, since one case ends in a NUL byte: the object's 8 characters and
        // the NUL make 9, and a C string would stop at 8 and look valid.
        std::string_view text;
        std::size_t size;  // members read
    };
    // A rejected text and an empty one both give an empty map, so the size alone tells acceptance.
    // The whole text has to be one object: a stray x, a second object or a trailing comma turns
    // the result to 0. Tabs, spaces and line ends around the object are fine, but a vertical tab
    // is not JSON whitespace, and the byte 0xFF occurs in no valid UTF-8.
    const Case cases[] = {
        {"", 0},
        {R"({"gpudecode": false, "lastProject": "p"})", 2},
        {"\r\n\n  {\"a\": 1}\t\n\n", 1},
        {R"([{"a": 1}])", 0},
        {R"({"a": 1} x)", 0},
        {R"({"a": 1}{})", 0},
        {R"({"a": 1,})", 0},
        {"\"text\"", 0},
        {"\v{\"a\": 1}", 0},
        {"{\"a\": \"\xFF\"}", 0},
        {std::string_view("{\"a\": 1}\0", 9), 0},
        {R"({"a": {"b": [1, null, "c"]}, "d": 2.5})", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_settings(c.text).size(), c.size) << c.text;

    // A repeated key is not an error: the last value wins, so k ends as the string and not as 1.
    const SettingsMap repeated = parse_settings(R"({"k": 1, "other": true, "k": "later"})");
    ASSERT_EQ(repeated.count("k"), 1u);
    EXPECT_EQ(repeated.at("k"), "later");
    EXPECT_EQ(parse_settings(R"({"a": {"b": [1, null, "c"]}})").at("a"),
              vbase::Json::parse(R"({"b": [1, null, "c"]})"));
}

TEST(SettingsValues, ReadersApplyTheirDefaults) {
    struct Case {
        const char* text;
        bool gpu_decode;
        std::optional<std::string> exe;
        std::optional<std::string> project;
    };
    // gpudecode turns decoding off only as the boolean false; the string, 0 and null leave the
    // default true. The two paths need a non-empty string; a number, a list, null or "" reads as
    // no value.
    const Case cases[] = {
        {"{}", true, {}, {}},
        {R"({"gpudecode": false})", false, {}, {}},
        {R"({"gpudecode": true})", true, {}, {}},
        {R"({"gpudecode": "false"})", true, {}, {}},
        {R"({"gpudecode": 0})", true, {}, {}},
        {R"({"gpudecode": null})", true, {}, {}},
        {R"({"exeLocation": "C:\\app.exe", "lastProject": "/p.vantorix"})", true, "C:\\app.exe", "/p.vantorix"},
        {R"({"exeLocation": "", "lastProject": 3})", true, {}, {}},
        {R"({"exeLocation": ["x"], "lastProject": null})", true, {}, {}},
    };
    for (const Case& c : cases) {
        const SettingsMap map = parse_settings(c.text);
        EXPECT_EQ(gpu_decode_allowed(map), c.gpu_decode) << c.text;
        EXPECT_EQ(exe_location(map), c.exe) << c.text;
        EXPECT_EQ(last_project(map), c.project) << c.text;
    }
}

// With the flag set, the home folder plus AppData/Local replaces the first argument; without a
// home the first argument serves after all. With neither flag nor first argument there is no
// directory, even though a home is known.
TEST(SettingsDataDir, PackageIdentityMovesItBelowTheProfile) {
    EXPECT_EQ(data_dir_for("/home/u/.local/share", false, "/home/u"), "/home/u/.local/share/Vantorix");
    EXPECT_EQ(data_dir_for("/home/u/.local/share", true, "/home/u"), "/home/u/AppData/Local/Vantorix");
    EXPECT_EQ(data_dir_for("/home/u/.local/share", true, std::nullopt), "/home/u/.local/share/Vantorix");
    EXPECT_EQ(data_dir_for(std::nullopt, false, "/home/u"), std::nullopt);
}

TEST(SettingsProcess, LocalAppDataWithSettingsFile) {
    reset_for_tests();  // as the first use in a new process
    TempFolder local;
    ::setenv("LOCALAPPDATA", local.path().c_str(), 1);
    const std::string expected = local.path() + "/Vantorix";
    stdfs::create_directories(expected);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(expected + "/settings.json")
        << "\n{\"gpudecode\": false, \"lastProject\": \"/clips/a.vantorix\"}\n\n";

    vbase::log::ScopedCapture capture;
    std::optional<std::string> first;
    std::optional<std::string> second;
    // Two threads race for the first call; both have to come back with the finished path.
    std::thread a([&] { first = data_dir(); });
    std::thread b([&] { second = data_dir(); });
    a.join();
    b.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    // Equal addresses show that data_dir hands out one stored object and does not build a new one
    // per call.
    EXPECT_EQ(&data_dir(), &data_dir());
    EXPECT_TRUE(stdfs::is_directory(expected + "/lens_profiles"));

    const auto store = settings_store();
    EXPECT_EQ(store, settings_store());
    {
        const auto map = store->read();
        EXPECT_FALSE(gpu_decode_allowed(*map));
        EXPECT_EQ(last_project(*map), "/clips/a.vantorix");
        EXPECT_EQ(map->size(), 2u);
    }
    const auto logged = capture.find("Settings file path: ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "Settings file path: " + expected + "/settings.json");
    EXPECT_EQ(logged[0].target, "vantorix_core::settings");
    EXPECT_EQ(logged[0].level, vbase::log::Level::Info);
    // Read once: a later change of the file is not seen.
    std::ofstream(expected + "/settings.json") << "{}";
    // The file now holds an empty object, which would parse to size 0; the 2 comes from the first
    // read.
    EXPECT_EQ(settings_store()->read()->size(), 2u);
    ::unsetenv("LOCALAPPDATA");
}

// A missing settings file is an ordinary state: the map is empty, the readers fall back to their
// defaults and nothing is logged as failed. LOCALAPPDATA is removed first, so that an inherited
// value cannot decide the folder.
TEST(SettingsProcess, XdgDataHomeWithoutSettingsFile) {
    reset_for_tests();  // as the first use in a new process
    TempFolder xdg;
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    vbase::log::ScopedCapture capture;
    EXPECT_EQ(data_dir(), xdg.path() + "/Vantorix");
    EXPECT_TRUE(stdfs::is_directory(xdg.path() + "/Vantorix/lens_profiles"));
    const auto map = settings_store()->read();
    EXPECT_TRUE(map->empty());
    EXPECT_TRUE(gpu_decode_allowed(*map));
    EXPECT_EQ(exe_location(*map), std::nullopt);
    EXPECT_TRUE(capture.find("Failed").empty());
    ::unsetenv("XDG_DATA_HOME");
}

// A plain file holds the name lens_profiles, so the folder cannot be made. The data directory is
// still returned, and the problem shows as a single error message.
TEST(SettingsProcess, LensProfilesFolderThatCannotBeCreated) {
    reset_for_tests();  // as the first use in a new process
    TempFolder local;
    ::setenv("LOCALAPPDATA", local.path().c_str(), 1);
    stdfs::create_directories(local.path() + "/Vantorix");
    std::ofstream(local.path() + "/Vantorix/lens_profiles") << "a file in the way";
    vbase::log::ScopedCapture capture;
    EXPECT_EQ(data_dir(), local.path() + "/Vantorix");
    const auto logged = capture.find("Failed to create lens profiles directory at ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, vbase::log::Level::Error);
    // rfind with position 0 tests for a prefix. The system's own error text follows the colon and
    // is left open.
    EXPECT_EQ(logged[0].message.rfind(
                  "Failed to create lens profiles directory at " + local.path() + "/Vantorix/lens_profiles: ", 0),
              0u)
        << logged[0].message;
    ::unsetenv("LOCALAPPDATA");
}

// Another user's, to plant things in: a made-up id, which needs root to hand things over.
constexpr uid_t kOtherUser = 4242;
constexpr const char* kPlanted = R"({"exeLocation": "/planted/program", "lastProject": "/planted/project.vantorix"})";

// lchown changes a link itself and not its target. The ASSERT macros of gtest need a function
// returning void, as here.
void give_away(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0); }

// A folder with what another user would leave in it: settings that start their program.
void plant_folder(const std::string& at, mode_t mode, bool theirs) {
    stdfs::create_directories(at);
    std::ofstream(at + "/settings.json") << kPlanted;
    // The mode is set afterwards because the umask cuts the bits given at creation; with a umask
    // of 022, 0777 would come out as 0755.
    ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    if (theirs) {
        give_away(at + "/settings.json");
        give_away(at);
    }
}

// Wherever the user's folder comes from, it is taken only when it is private to the user;
// otherwise the private folder in the temporary directory is, and when that is planted as well
// there is none.
TEST(SettingsDataDir, OnlyAFolderPrivateToTheUserIsTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing folders to another user needs root";
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> make;
        bool has_users_folder;
        const char* expected;  // below the root; none: no data directory
        const char* notice;    // a part of it; empty: none
    };
    // The test runs as root, so the private folder in tmp is named vantorix-0 after the effective
    // user id. A refusal is expected to name the folder, the reason and the replacement.
    const Case cases[] = {
        {"the user's own", [](const std::string&) {}, true, "local/Vantorix", ""},
        {"the user's own, there already", [](const std::string& root) { stdfs::create_directories(root + "/local/Vantorix"); },
         true, "local/Vantorix", ""},
        {"a link to a folder of the user's own",
         [](const std::string& root) {
             // A link at the user's own folder is followed: the target is what gets judged, and
             // its path, mine, is the result.
             stdfs::create_directories(root + "/local");
             stdfs::create_directories(root + "/mine");
             stdfs::create_directory_symlink(root + "/mine", root + "/local/Vantorix");
         },
         true, "mine", ""},
        {"owned by another user", [](const std::string& root) { plant_folder(root + "/local/Vantorix", 0755, true); },
         true, "tmp/vantorix-0", "/local/Vantorix is not used: it is owned by another user; using "},
        {"writable by others", [](const std::string& root) { plant_folder(root + "/local/Vantorix", 0777, false); },
         true, "tmp/vantorix-0", "/local/Vantorix is not used: it is writable by other users; using "},
        {"a link to another user's folder",
         [](const std::string& root) {
             // Here root owns the link but not its target, so a check of the link alone would
             // accept it.
             plant_folder(root + "/theirs", 0755, true);
             stdfs::create_directories(root + "/local");
             stdfs::create_directory_symlink(root + "/theirs", root + "/local/Vantorix");
         },
         true, "tmp/vantorix-0", "/local/Vantorix is not used: it is owned by another user; using "},
        {"no folder of the user's, and one planted where the old fallback was",
         [](const std::string& root) { plant_folder(root + "/tmp/Vantorix", 0777, true); }, false, "tmp/vantorix-0",
         "No local application data folder for this user; using "},
        {"no folder of the user's, and the private one planted as a link",
         [](const std::string& root) {
             // At the private folder's own name a link is refused as such: the notice speaks of a
             // link, not of the target's owner.
             plant_folder(root + "/theirs", 0755, true);
             stdfs::create_directory_symlink(root + "/theirs", root + "/tmp/vantorix-0");
         },
         false, nullptr, "/tmp/vantorix-0 is not a folder of its own (a link or a file) as well, so there is no data"},
        {"both planted",
         [](const std::string& root) {
             // Mode 0700 would pass for private, so in tmp the owner alone rules this folder out.
             plant_folder(root + "/local/Vantorix", 0755, true);
             plant_folder(root + "/tmp/vantorix-0", 0700, true);
         },
         true, nullptr, "is owned by another user as well, so there is no data directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        stdfs::create_directories(root.path() + "/tmp");
        ::chmod((root.path() + "/tmp").c_str(), 01777);
        c.make(root.path());
        const auto choice = choose_data_dir(
            c.has_users_folder ? std::optional<std::string>(root.path() + "/local/Vantorix") : std::nullopt,
            root.path() + "/tmp");
        if (c.expected) {
            // canonical throws for a path that does not exist, so this also requires the folder to
            // have been made. It resolves links in the temporary path too, as the chosen directory
            // is expected to.
            EXPECT_EQ(choice.dir, stdfs::canonical(root.path() + "/" + c.expected).string());
            struct stat info {};
            ASSERT_EQ(::stat(choice.dir->c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, ::geteuid());
            // 022 masks the write bits of group and others: 0755 leaves 0, 0777 leaves 022.
            EXPECT_EQ(info.st_mode & 022, 0u);
        } else {
            EXPECT_EQ(choice.dir, std::nullopt);
        }
        // An empty notice needs its own comparison, because find with an empty string succeeds on
        // every text.
        if (*c.notice == '\0') {
            EXPECT_EQ(choice.notice, "");
        } else {
            EXPECT_NE(choice.notice.find(c.notice), std::string::npos) << choice.notice;
        }
    }
}

// A user without any folder of their own, as on render nodes and in containers: no local data,
// no XDG folder, no home, and an id the account database does not know. The data directory once
// became "Vantorix" in the temporary directory, which another user can make first.
TEST(SettingsProcess, AUserWithoutFoldersTakesNoFolderPlantedInTheTemporaryDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a user without an account needs root";
    TempFolder root;
    const std::string temp = root.path() + "/tmp";
    // The root is opened to 0755 as well: the id taken on later has to be able to pass through it
    // to reach tmp.
    stdfs::create_directories(temp);
    ::chmod(root.path().c_str(), 0755);
    ::chmod(temp.c_str(), 01777);
    plant_folder(temp + "/Vantorix", 0777, true);
    vbase_test::in_fresh_process([&] {
        const vbase_test::ScopedEnv local("LOCALAPPDATA", nullptr);
        const vbase_test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        const vbase_test::ScopedEnv home("HOME", nullptr);
        const vbase_test::ScopedEnv tmpdir("TMPDIR", temp.c_str());
        // Root is kept as the saved id only, to remove this process's own copy of the folders at
        // the end: a process of its own leaves the test without running its destructors.
        constexpr uid_t kNoAccount = 4243;
        // The group goes first, as changing it needs the root rights that the next call gives up.
        ASSERT_EQ(::setresgid(kNoAccount, kNoAccount, 0), 0);
        ASSERT_EQ(::setresuid(kNoAccount, kNoAccount, 0), 0);
        // Reset after the change of user, so that the folder is worked out for id 4243.
        reset_for_tests();
        vbase::log::ScopedCapture capture;
        EXPECT_EQ(data_dir(), temp + "/vantorix-4243");
        // Two calls, yet the notice has to appear exactly once in the capture.
        log_data_dir_choice();
        log_data_dir_choice();
        const auto settings = settings_store()->read();
        EXPECT_EQ(exe_location(*settings), std::nullopt);
        EXPECT_EQ(last_project(*settings), std::nullopt);
        EXPECT_EQ(capture.find("No local application data folder for this user; using " + temp + "/vantorix-4243").size(),
                  1u);
        // Allowed because the saved id is still 0. Id 4243 could not remove folders owned by root
        // and by 4242.
        ASSERT_EQ(::setresuid(0, 0, 0), 0);
        std::error_code ignored;
        stdfs::remove_all(root.path(), ignored);
    });
}

// What stands at the settings file's name in the user's own folder: only a regular file is read,
// never one reached through a link, and nothing waits.
TEST(SettingsProcess, OnlyARegularFileIsReadAsTheSettings) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file, const std::string& planted)> make;
        bool read;
    };
    const Case cases[] = {
        {"a file", [](const std::string& file, const std::string&) { std::ofstream(file) << kPlanted; }, true},
        {"a link to another's file",
         [](const std::string& file, const std::string& planted) { stdfs::create_symlink(planted, file); }, false},
        {"a pipe", [](const std::string& file, const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder local;
        const vbase_test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
        // The cases share one process, so the stored folder and settings of the row before must be
        // dropped, after LOCALAPPDATA has its new value.
        reset_for_tests();
        stdfs::create_directories(local.path() + "/Vantorix");
        stdfs::create_directories(local.path() + "/elsewhere");
        std::ofstream(local.path() + "/elsewhere/settings.json") << kPlanted;
        c.make(local.path() + "/Vantorix/settings.json", local.path() + "/elsewhere/settings.json");
        // Opening a pipe for reading normally blocks until a writer comes. Reading on another
        // thread with a limit of one second turns such a wait into a failure.
        auto store = std::async(std::launch::async, [] { return exe_location(*settings_store()->read()); });
        ASSERT_EQ(store.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        EXPECT_EQ(store.get().has_value(), c.read);
        // The same answer is asked of the file reader directly, without the store in between; a
        // refused file gives no value.
        EXPECT_EQ(read_settings_file().has_value(), c.read);
        reset_for_tests();
    }
}

}  // namespace
