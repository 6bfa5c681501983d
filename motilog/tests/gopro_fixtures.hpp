#pragma once
// The GoPro files of the reader's tests, made once per build tree by the GPMF fixture writer
// over ffmpeg clips, with the writer's manifest.
#include "support/fixture_writer.hpp"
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

inline std::filesystem::path gpmf_fixtures() { return testing::writer_fixtures("gpmf-fixtures", "gpmf.py"); }

inline vbase::Json gpmf_manifest() { return testing::writer_manifest(gpmf_fixtures()); }

}  // namespace motilog::gopro_testing
