#pragma once
// The Sony files of the reader's tests, made by the real-time metadata fixture writer over
// ffmpeg clips, with the writer's manifest.
#include "support/fixture_writer.hpp"
#include "vbase_test/command.hpp"

namespace motilog::sony_testing {

inline bool have_fixture_tools() {
    static const bool found = vbase_test::run_capture("ffmpeg -version").has_value() &&
                              vbase_test::run_capture("ffprobe -version").has_value() &&
                              vbase_test::run_capture("python3 --version").has_value();
    return found;
}

inline std::filesystem::path rtmd_fixtures() { return testing::writer_fixtures("rtmd-fixtures", "rtmd.py"); }
inline vbase::Json rtmd_manifest() { return testing::writer_manifest(rtmd_fixtures()); }

}  // namespace motilog::sony_testing
