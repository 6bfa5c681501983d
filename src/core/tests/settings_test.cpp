// The settings file and the per-user data directory. `data_dir` and `settings_store` are
// computed once per process, so every environment scenario is its own test (CTest runs
// each test in a process of its own) and sets the environment before the first call.
#include "vantorix_core/settings.hpp"
#include "vbase/log.hpp"
#include "vbase/random.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace vantorix_core::settings;

class TempFolder {
public:
    TempFolder()
        : path_(
              (stdfs::temp_directory_path() / ("vantorix-settings-" + std::to_string(vbase::random_u64()))).string()) {
        stdfs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        stdfs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(SettingsParse, OneObjectOrNothing) {
    struct Case {
        std::string_view text;
        std::size_t size;  // members read
    };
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
    std::ofstream(expected + "/settings.json")
        << "\n{\"gpudecode\": false, \"lastProject\": \"/clips/a.vantorix\"}\n\n";

    vbase::log::ScopedCapture capture;
    std::string first;
    std::string second;
    std::thread a([&] { first = data_dir(); });
    std::thread b([&] { second = data_dir(); });
    a.join();
    b.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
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
    EXPECT_EQ(settings_store()->read()->size(), 2u);
    ::unsetenv("LOCALAPPDATA");
}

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
    EXPECT_EQ(logged[0].message.rfind(
                  "Failed to create lens profiles directory at " + local.path() + "/Vantorix/lens_profiles: ", 0),
              0u)
        << logged[0].message;
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
