#pragma once
// The GoPro files of the reader's tests, made once per build tree by the GPMF fixture writer
// over ffmpeg clips, with the writer's manifest.
#include "vbase/json.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace motilog::gopro_testing {

inline bool have_fixture_tools() {
    static const bool found =
        vbase_test::run_capture("ffmpeg -version").has_value() && vbase_test::run_capture("python3 --version").has_value();
    return found;
}

// Test processes run in parallel: each writes a private folder, the first to finish renames
// it into place. Files older than the writer are made again.
inline std::filesystem::path gpmf_fixtures() {
    const auto dir = std::filesystem::path(VANTORIX_BINARY_DIR) / "gpmf-fixtures";
    const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/gpmf.py";
    std::error_code error;
    const auto made = std::filesystem::last_write_time(dir / "manifest.json", error);
    if (!error && made >= std::filesystem::last_write_time(script)) return dir;
    const auto mine = dir.string() + "." + std::to_string(::getpid());
    if (!vbase_test::run_capture("python3 '" + script + "' '" + mine + "'")) {
        ADD_FAILURE() << "the fixture writer failed: " << script;
        return dir;
    }
    if (std::filesystem::exists(dir)) {
        // Stale: replaced, unless another process has just put a fresh one in place.
        const auto other = std::filesystem::last_write_time(dir / "manifest.json", error);
        if (!error && other >= std::filesystem::last_write_time(script)) {
            std::filesystem::remove_all(mine, error);
            return dir;
        }
        std::filesystem::remove_all(dir, error);
    }
    std::filesystem::rename(mine, dir, error);
    if (error) std::filesystem::remove_all(mine, error);
    return dir;
}

inline vbase::Json gpmf_manifest() {
    std::ifstream in(gpmf_fixtures() / "manifest.json");
    return vbase::Json::parse(in);
}

}  // namespace motilog::gopro_testing
