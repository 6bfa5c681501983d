/*
 * Checks which project file is chosen for a video clip and where a picture of a given aspect ratio
 * lands inside a frame. The lookup tests create real files in a temporary folder, since the result
 * depends on what lies beside the clip. The rectangle test is a plain table and touches no files.
 */
#include "base_fixture.hpp"
#include "vantorix_plugin_base/project_lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantorix_plugin_base {
namespace {

using testing::make_temp_dir;
using testing::write_file;

// Every test gets a new object and so its own folder, which keeps one test's files out of
// another's lookup.
class ProjectLookup : public ::testing::Test {
protected:
    ~ProjectLookup() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_ = make_temp_dir();
};

TEST_F(ProjectLookup, TheClipsOwnProjectFirst) {
    write_file(path("C0001.MP4"), "v");
    write_file(path("C0001.vantorix"), "{}");
    write_file(path("C0001_edit.vantorix"), "{}");
    EXPECT_EQ(find_project_for_video(path("C0001.MP4")), path("C0001.vantorix"));
    // Without an extension to replace, the project's extension is added to the whole name.
    write_file(path("clip"), "v");
    write_file(path("clip.vantorix"), "{}");
    EXPECT_EQ(find_project_for_video(path("clip")), path("clip.vantorix"));
}

TEST_F(ProjectLookup, SiblingProjectsOfTheSameClipOnly) {
    write_file(path("C0001.MP4"), "v");
    // Another clip's project, a folder, and names that are no project.
    write_file(path("C00010.vantorix"), "{}");
    // Sharing the prefix is not enough: a letter or digit after C0001 means another clip, while
    // the space and underscore below are accepted.
    write_file(path("C0001a.vantorix"), "{}");
    std::filesystem::create_directories(path("C0001 folder.vantorix"));
    write_file(path("C0001.vantorix.bak"), "{}");
    EXPECT_EQ(find_project_for_video(path("C0001.MP4")), std::nullopt);

    write_file(path("C0001_edit.vantorix"), "{}");
    write_file(path("C0001 old.vantorix"), "{}");
    // The first in byte order: ' ' (0x20) sorts before '_' (0x5F).
    EXPECT_EQ(find_project_for_video(path("C0001.MP4")), path("C0001 old.vantorix"));
    std::filesystem::remove(path("C0001 old.vantorix"));
    EXPECT_EQ(find_project_for_video(path("C0001.MP4")), path("C0001_edit.vantorix"));
}

TEST_F(ProjectLookup, NothingWithoutAFolderOrMatch) {
    EXPECT_EQ(find_project_for_video(path("missing/C0001.MP4")), std::nullopt);
    write_file(path("C0002.MP4"), "v");
    EXPECT_EQ(find_project_for_video(path("C0002.MP4")), std::nullopt);
    EXPECT_EQ(find_project_for_video(""), std::nullopt);
}

TEST(FitRect, Table) {
    struct Case {
        std::uint64_t w, h;
        double aspect;
        Rect expected;
    };
    // Worked row: 1080 / (16/9) = 607.5 gives height 608, and (1920 - 608) / 2 = 656 is the top.
    // The 1.85 row keeps the full frame although its ratio is 1.78, so a small difference is
    // tolerated; 1.1 against 1.0 is already fitted.
    const std::vector<Case> cases = {
        {1920, 1080, 16.0 / 9.0, {0, 0, 1920, 1080}},
        {1920, 1080, 1.85, {0, 0, 1920, 1080}},
        {1920, 1080, 1.0, {420, 0, 1080, 1080}},
        {1440, 1080, 16.0 / 9.0, {0, 135, 1440, 810}},
        {1080, 1920, 16.0 / 9.0, {0, 656, 1080, 608}},
        {1000, 1000, 1.1, {0, 45, 1000, 909}},
        {640, 0, 1.0, {320, 0, 0, 0}},
        {0, 0, 1.0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_rect_to_aspect(c.w, c.h, c.aspect), c.expected) << c.w << " x " << c.h << " @ " << c.aspect;
    }
}

}  // namespace
}  // namespace vantorix_plugin_base
