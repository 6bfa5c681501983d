#pragma once
// The Sony files of the reader's tests, made once per build tree by the real-time metadata
// fixture writer over ffmpeg clips, with the writer's manifest.
#include "vbase/json.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace motilog::sony_testing {

inline bool have_fixture_tools() {
    static const bool found = vbase_test::run_capture("ffmpeg -version").has_value() &&
                              vbase_test::run_capture("ffprobe -version").has_value() &&
                              vbase_test::run_capture("python3 --version").has_value();
    return found;
}

// Test processes run in parallel: each writes a private folder, the first to finish renames
// it into place.
inline std::filesystem::path rtmd_fixtures() {
    const auto dir = std::filesystem::path(VANTORIX_BINARY_DIR) / "rtmd-fixtures";
    if (std::filesystem::exists(dir / "manifest.json")) return dir;
    const auto mine = dir.string() + "." + std::to_string(::getpid());
    const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/rtmd.py";
    if (!vbase_test::run_capture("python3 '" + script + "' '" + mine + "'")) {
        ADD_FAILURE() << "the fixture writer failed: " << script;
        return dir;
    }
    std::error_code error;
    std::filesystem::rename(mine, dir, error);
    if (error) std::filesystem::remove_all(mine, error);
    return dir;
}

inline vbase::Json rtmd_manifest() {
    std::ifstream in(rtmd_fixtures() / "manifest.json");
    return vbase::Json::parse(in);
}

}  // namespace motilog::sony_testing
