// The core installs its file functions in the telemetry package once per process, when it
// builds its first manager, so each test here runs in a process of its own and starts with the
// package's plain-path defaults.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/filesystem/url.hpp"

#include "motilog/filesystem.hpp"
#include "vbase/failure.hpp"
#include "vbase_test/fresh_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace vfs = vantorix_core::filesystem;

TEST(TelemetryFileRegistration, TheFirstManagerInstallsTheCoresFunctionsOnce) {
    vbase_test::in_fresh_process([] {
        const std::string url = "file:///clips/take%201/clip.mp4";
        // The defaults split a URL at its last slash, as they would a path.
        EXPECT_EQ(motilog::filesystem::get_folder(url), "file:///clips/take%201");

        const vantorix_core::CoreManager first;
        EXPECT_EQ(motilog::filesystem::get_folder(url), "file:///clips/take%201/");
        EXPECT_EQ(motilog::filesystem::get_filename(url), "clip.mp4");

        // Later managers and calls leave the installation as it is; the package itself refuses
        // a second one, so the one in place is the core's.
        const vantorix_core::CoreManager second;
        vantorix_core::util::register_motilog_filesystem();
        EXPECT_THROW(motilog::filesystem::set_functions(vfs::telemetry_file_functions()), vbase::InternalFailure);
        EXPECT_EQ(motilog::filesystem::get_folder(url), "file:///clips/take%201/");
    });
}

TEST(TelemetryFileRegistration, ReadersOpenFileUrlsThroughTheCore) {
    vbase_test::in_fresh_process([] {
        const auto dir = std::filesystem::temp_directory_path() / ("vantorix-registration-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "take 1");
        std::ofstream(dir / "take 1" / "clip.mp4") << "video";
        std::ofstream(dir / "take 1" / "clip.gcsv") << "gyro";
        const std::string clip = vfs::path_to_url((dir / "take 1" / "clip.mp4").string());

        // Without the core's functions a file URL names no file the package can open.
        EXPECT_FALSE(motilog::filesystem::read(clip).has_value());

        const vantorix_core::CoreManager manager;
        const auto sidecar = motilog::filesystem::find_sibling_file(clip, "gcsv");
        ASSERT_TRUE(sidecar.has_value());
        const auto bytes = motilog::filesystem::read(*sidecar);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "gyro");
        std::filesystem::remove_all(dir);
    });
}

}  // namespace
