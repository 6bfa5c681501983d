#pragma once
// The MP4 files of the track-walk tests: made at test time by the project's writer scripts
// over files of Debian's ffmpeg, into the build tree, with the writer's manifest; and
// ffprobe's view of them.
#include "support/fixture_writer.hpp"
#include "vbase/json.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace motilog::probe_testing {

using vbase_test::run_capture;

inline bool have_media_tools() {
    static const bool found = run_capture("ffmpeg -version").has_value() && run_capture("ffprobe -version").has_value() &&
                              run_capture("python3 --version").has_value();
    return found;
}

#define MOTILOG_REQUIRE_MEDIA_TOOLS()                                                                   \
    do {                                                                                                \
        if (!::motilog::probe_testing::have_media_tools()) GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing"; \
    } while (false)

// A folder of fixtures that `script` (in scripts/telemetry_fixtures) writes, made once per
// build tree; `marker` is the file the script writes last.
inline std::filesystem::path made_fixtures(const std::string& folder, const std::string& script,
                                           const std::string& marker) {
    return testing::writer_fixtures(folder, script, marker);
}

inline std::filesystem::path track_fixtures() {
    return made_fixtures("telemetry-fixtures", "make_track_fixtures.py", "manifest.json");
}

inline vbase::Json track_manifest() {
    std::ifstream in(track_fixtures() / "manifest.json");
    return vbase::Json::parse(in);
}

inline vbase::Json ffprobe_json(const std::string& args, const std::string& path) {
    const auto out = run_capture("ffprobe -v error -ignore_editlist 1 " + args + " -of json '" + path + "'");
    if (!out) {
        ADD_FAILURE() << "ffprobe failed on " << path;
        return vbase::Json::object();
    }
    return vbase::Json::parse(*out);
}

}  // namespace motilog::probe_testing
