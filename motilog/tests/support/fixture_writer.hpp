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

// Test processes run in parallel: each writes a private folder, the first to finish puts it
// in place. A folder whose marker file is older than the writer is made again, so that a
// changed writer never leaves its old files behind.
inline std::filesystem::path writer_fixtures(const std::string& folder, const std::string& writer,
                                             const std::string& marker = "manifest.json") {
    const auto dir = std::filesystem::path(VANTORIX_BINARY_DIR) / folder;
    const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/" + writer;
    const auto fresh = [&] {
        std::error_code error;
        const auto made = std::filesystem::last_write_time(dir / marker, error);
        return !error && made >= std::filesystem::last_write_time(script);
    };
    if (fresh()) return dir;
    const auto mine = dir.string() + "." + std::to_string(::getpid());
    if (!vbase_test::run_capture("python3 '" + script + "' '" + mine + "'")) {
        ADD_FAILURE() << "the fixture writer failed: " << script;
        return dir;
    }
    std::error_code error;
    if (std::filesystem::exists(dir)) {
        // Stale: replaced, unless another process has just put a fresh one in place.
        if (fresh()) {
            std::filesystem::remove_all(mine, error);
            return dir;
        }
        std::filesystem::remove_all(dir, error);
    }
    std::filesystem::rename(mine, dir, error);
    if (error) std::filesystem::remove_all(mine, error);  // another process was first
    return dir;
}

inline vbase::Json writer_manifest(const std::filesystem::path& dir) {
    std::ifstream in(dir / "manifest.json");
    return vbase::Json::parse(in);
}

}  // namespace motilog::testing
