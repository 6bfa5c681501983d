// The sample program as a user runs it, on a copy of the bundled clip: the project pass is
// optional, and the exit status reports only real failures and a run that stabilised nothing.
#include "vantorix_tools/png_io.hpp"
#include "vbase/json.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun run_program(const fs::path& clip, const fs::path& out) {
    const std::string program = std::string(VANTORIX_BINARY_DIR) + "/tools/stabilize_sample";
    const std::string command = "'" + program + "' '" + clip.string() + "' '" + out.string() + "' 2>&1";
    ProgramRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(StabilizeSampleProgram, AClipWithoutAProjectDocumentSkipsThePassAndSucceeds) {
    const fs::path root = fs::temp_directory_path() / ("vantorix-sample-" + std::to_string(::getpid()));
    const fs::path clip = root / "clip";
    fs::create_directories(root);
    fs::copy(fs::path(VANTORIX_SOURCE_DIR) / "samples/synthetic", clip, fs::copy_options::recursive);
    fs::remove(clip / "clip.vantorix");

    const ProgramRun run = run_program(clip, root / "out");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("clip.vantorix: none, the project pass is skipped"), std::string::npos) << run.output;
    // The missing document is no failure (the core may still log its own lines, such as the
    // absence of an OpenCL device).
    EXPECT_EQ(run.output.find("IoError"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(root / "out" / "frame_0047.png"));
    EXPECT_FALSE(fs::exists(root / "out" / "project"));

    // A clip whose frames cannot be read is a real failure.
    fs::remove(clip / "frames" / "frame_0010.png");
    EXPECT_EQ(run_program(clip, root / "out2").status, 1);
    fs::remove_all(root);
}

// A clip whose lens gives no finite transform for any frame (a focal length at the end of
// the range of a double) stabilises nothing: every frame is written as its input, the run
// says so and fails.
TEST(StabilizeSampleProgram, AClipWithNoFrameStabilisedWritesTheInputAndFails) {
    const fs::path root = fs::temp_directory_path() / ("vantorix-unstable-" + std::to_string(::getpid()));
    const fs::path clip = root / "clip";
    fs::create_directories(root);
    fs::copy(fs::path(VANTORIX_SOURCE_DIR) / "samples/synthetic", clip, fs::copy_options::recursive);
    fs::remove(clip / "clip.vantorix");
    {
        std::ifstream in(clip / "lens.json");
        vbase::Json lens = vbase::Json::parse(in);
        lens["fisheye_params"]["camera_matrix"][0][0] = 1e308;
        lens["fisheye_params"]["camera_matrix"][1][1] = 1e308;
        std::ofstream(clip / "lens.json") << lens.dump();
    }

    const ProgramRun run = run_program(clip, root / "out");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("(48 not stabilised)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("stabilize_sample: no frame was stabilised"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("its transform is not finite", run.output.find("its transform is not finite") + 1),
              std::string::npos)
        << "the cause once: " << run.output;
    for (const char* name : {"frame_0000.png", "frame_0031.png"}) {
        const auto written = vantorix_tools::read_png((root / "out" / name).string());
        const auto input = vantorix_tools::read_png((clip / "frames" / name).string());
        ASSERT_TRUE(written && input) << name;
        EXPECT_TRUE(written->rgba == input->rgba) << name;
    }
    fs::remove_all(root);
}

// A clip whose every gyroscope reading is 1e308 (a number, so the CSV reader takes it) has no
// motion to stabilise: the core's load says so and the run fails before it renders.
TEST(StabilizeSampleProgram, AClipWithNoUsableMotionSampleFails) {
    const fs::path root = fs::temp_directory_path() / ("vantorix-nomotion-" + std::to_string(::getpid()));
    const fs::path clip = root / "clip";
    fs::create_directories(root);
    fs::copy(fs::path(VANTORIX_SOURCE_DIR) / "samples/synthetic", clip, fs::copy_options::recursive);
    {
        std::ifstream in(clip / "gyro.csv");
        std::string line, text;
        std::getline(in, line);
        text = line + "\n";
        while (std::getline(in, line)) {
            // t_ms, then the three gyroscope fields, then the accelerometer's.
            std::istringstream fields(line);
            std::string value;
            for (int field = 0; std::getline(fields, value, ','); ++field) {
                text += (field > 0 ? "," : "") + (field >= 1 && field <= 3 ? std::string("1e308") : value);
            }
            text += "\n";
        }
        std::ofstream(clip / "gyro.csv") << text;
    }

    const ProgramRun run = run_program(clip, root / "out");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("No usable motion data: none of the 1601 motion samples"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("stabilize_sample: " + clip.string() + "/gyro.csv: the core found no usable motion sample"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Rendered"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(root / "out" / "frame_0000.png"));
    fs::remove_all(root);
}

// A clip whose motion is two samples 1 ms apart, between two of its 48 frames, has no motion
// for any frame: each frame is written as its input and counted as not stabilised, and the run
// fails, where it once stabilised all 48 by the two samples' orientation.
TEST(StabilizeSampleProgram, AClipOfTwoMotionSamplesStabilisesNothingAndFails) {
    const fs::path root = fs::temp_directory_path() / ("vantorix-twosamples-" + std::to_string(::getpid()));
    const fs::path clip = root / "clip";
    fs::create_directories(root);
    fs::copy(fs::path(VANTORIX_SOURCE_DIR) / "samples/synthetic", clip, fs::copy_options::recursive);
    fs::remove(clip / "clip.vantorix");
    {
        std::ifstream in(clip / "gyro.csv");
        std::string line, text;
        std::getline(in, line);
        text = line + "\n";
        // 516 and 517 ms: frames 15 and 16 are at 500 and 533.3 ms.
        while (std::getline(in, line)) {
            if (line.starts_with("516.000,") || line.starts_with("517.000,")) text += line + "\n";
        }
        std::ofstream(clip / "gyro.csv") << text;
    }

    const ProgramRun run = run_program(clip, root / "out");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("(48 not stabilised)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("it has no motion data"), std::string::npos) << run.output;
    const auto written = vantorix_tools::read_png((root / "out" / "frame_0015.png").string());
    const auto input = vantorix_tools::read_png((clip / "frames" / "frame_0015.png").string());
    ASSERT_TRUE(written && input);
    EXPECT_TRUE(written->rgba == input->rgba);
    fs::remove_all(root);
}

}  // namespace
