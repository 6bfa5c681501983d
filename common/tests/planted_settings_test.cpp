// The buttons that start the desktop application and load its last project take their values
// only from a data folder of the user's own: settings that another user could plant start no
// program of theirs and load no project of theirs. Handing a folder to another user (a made-up
// id) needs root, as CI has.
#include "base_fixture.hpp"
#include "vantorix_plugin_base/param_changed.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace vantorix_plugin_base {
namespace {

using testing::BaseTest;
using testing::write_file;

constexpr uid_t kOtherUser = 4242;
constexpr const char* kPlanted = R"({"exeLocation": "/planted/program", "lastProject": "/planted/project.vantorix"})";

class PlantedSettings : public BaseTest {
protected:
    ParamResult<void> change(ParamId id) { return param_changed(base_, host_, global_, id); }
    BaseInstance base_;
    vbase_test::ScopedEnv temp_{"TMPDIR", (dir_ + "/tmp").c_str()};
};

TEST_F(PlantedSettings, StartNoProgramAndLoadNoProject) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    namespace fs = std::filesystem;
    const std::string folder = path("Vantorix");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"the data folder is another user's",
         [&] {
             write_file(folder + "/settings.json", kPlanted);
             ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
         }},
        {"the data folder is writable by others",
         [&] {
             write_file(folder + "/settings.json", kPlanted);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         }},
        {"the settings file is a link",
         [&] {
             write_file(path("elsewhere/settings.json"), kPlanted);
             fs::create_directories(folder);
             fs::create_symlink(path("elsewhere/settings.json"), folder + "/settings.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(path("tmp"), ignored);
        fs::create_directories(path("tmp"));
        ::chmod(path("tmp").c_str(), 01777);
        vantorix_core::settings::reset_for_tests();
        c.make();
        host_.values[ParamId::ProjectPath] = std::string("/clips/mine.vantorix");
        recorded_->messages.clear();
        ASSERT_TRUE(change(ParamId::OpenVantorix));
        EXPECT_TRUE(recorded_->starts.empty());
        ASSERT_EQ(recorded_->messages.size(), 1u);
        EXPECT_EQ(recorded_->messages[0].rfind("Unable to find Vantorix app path.", 0), 0u);
        ASSERT_TRUE(change(ParamId::OpenRecentProject));
        EXPECT_EQ(std::get<std::string>(host_.values[ParamId::ProjectPath]), "/clips/mine.vantorix");
    }
}

}  // namespace
}  // namespace vantorix_plugin_base
