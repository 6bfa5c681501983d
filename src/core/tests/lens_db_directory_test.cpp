// The lens database in the process: `load_all` on the per-user directory below the data
// directory (computed once per process, so each scenario is its own test), and the search
// for a camera presets directory next to the working directory or the executable.
#include "lens_db_support.hpp"

#include "vantorix_core/settings.hpp"
#include "vbase/platform/folder.hpp"

#include <cstdlib>
#include <unistd.h>

namespace lens_db_test {
namespace {

using vbase::log::Level;

// Changes the working directory for the lifetime of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : previous_(stdfs::current_path()) { stdfs::current_path(path); }
    ~WorkingDirectory() { stdfs::current_path(previous_); }

private:
    stdfs::path previous_;
};

TEST(LensDbProcess, LoadAllReadsTheDataDirectory) {
    vantorix_core::settings::reset_for_tests();  // the data directory as a new process finds it
    ProfileDir scratch;
    const std::string local = stdfs::path(scratch.root()).parent_path().string();
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    const std::string profiles = local + "/Vantorix/lens_profiles";
    stdfs::create_directories(profiles);
    std::ofstream(profiles + "/mine.json") << profile_json("mine");

    vbase::log::ScopedCapture capture(Level::Info);
    LensProfileDatabase db;
    db.load_all();
    EXPECT_EQ(vantorix_core::settings::data_dir(), local + "/Vantorix");
    ASSERT_NE(db.get("mine"), nullptr);
    EXPECT_EQ(db.get("mine")->path_to_file, profiles + "/mine.json");
    // No collection there: the built-in one is loaded too.
    EXPECT_NE(db.get("vantorix-syntheticactioncamera-wide-3840x2160@30000"), nullptr);
    EXPECT_EQ(capture.find("Loading lens profiles from " + profiles).size(), 1u) << messages(capture.entries());
    ::unsetenv("LOCALAPPDATA");
}

TEST(LensDbProcess, PresetsDirectoryBesideTheWorkingDirectory) {
    ProfileDir scratch;
    const std::string base = stdfs::path(scratch.root()).parent_path().string();
    stdfs::create_directories(base + "/camera_presets");
    stdfs::create_directories(base + "/lens_profiles/x");
    WorkingDirectory cwd(base);
    // The second candidate comes before the third.
    EXPECT_EQ(LensProfileDatabase::find_profiles_directory(), stdfs::canonical(base + "/camera_presets").string());
    stdfs::create_directories(base + "/resources/camera_presets");
    EXPECT_EQ(LensProfileDatabase::find_profiles_directory(),
              stdfs::canonical(base + "/resources/camera_presets").string());

    // Its result is logged, in debug form, when info messages are on.
    vbase::log::ScopedCapture capture(Level::Info);
    LensProfileDatabase db;
    db.load_all_from(base + "/missing", {});
    const auto logged = capture.find("Lens profiles directory: ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message,
              "Lens profiles directory: \"" + stdfs::canonical(base + "/resources/camera_presets").string() + "\"");
}

TEST(LensDbProcess, NoPresetsDirectoryWarns) {
    ProfileDir scratch;
    const std::string base = stdfs::path(scratch.root()).parent_path().string();
    stdfs::remove_all(scratch.root());
    WorkingDirectory cwd(base);
    vbase::log::ScopedCapture capture(Level::Warn);
    EXPECT_EQ(LensProfileDatabase::find_profiles_directory(), "");
    const auto exe = vbase::platform::executable_path();
    ASSERT_TRUE(exe.has_value());
    const auto warnings = capture.find("Unknown lens directory: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Unknown lens directory: \"./resources/camera_presets/\", exe: Some(\"" +
                                       stdfs::path(*exe).parent_path().string() + "\")");
    EXPECT_EQ(warnings[0].level, Level::Warn);
}

TEST(LensDbProcess, InfoOffSkipsTheSearch) {
    ProfileDir scratch;
    const std::string base = stdfs::path(scratch.root()).parent_path().string();
    WorkingDirectory cwd(base);
    vbase::log::ScopedCapture capture(Level::Warn);
    LensProfileDatabase db;
    db.load_all_from(base + "/missing", {});
    EXPECT_TRUE(capture.entries().empty()) << messages(capture.entries());
}

}  // namespace
}  // namespace lens_db_test
