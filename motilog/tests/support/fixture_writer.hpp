#pragma once
// Files made once per build tree by a Python fixture writer of scripts/telemetry_fixtures,
// into a folder of the build tree that holds the writer's manifest.json.
#include "vbase/json.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace motilog::testing {

// Test processes run in parallel: each writes a private folder, the first to finish renames
// it into place.
inline std::filesystem::path writer_fixtures(const std::string& folder, const std::string& writer) {
    const auto dir = std::filesystem::path(VANTORIX_BINARY_DIR) / folder;
    if (std::filesystem::exists(dir / "manifest.json")) return dir;
    const auto mine = dir.string() + "." + std::to_string(::getpid());
    const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/" + writer;
    if (!vbase_test::run_capture("python3 '" + script + "' '" + mine + "'")) {
        ADD_FAILURE() << "the fixture writer failed: " << script;
        return dir;
    }
    std::error_code error;
    std::filesystem::rename(mine, dir, error);
    if (error) std::filesystem::remove_all(mine, error);
    return dir;
}

inline vbase::Json writer_manifest(const std::filesystem::path& dir) {
    std::ifstream in(dir / "manifest.json");
    return vbase::Json::parse(in);
}

}  // namespace motilog::testing
