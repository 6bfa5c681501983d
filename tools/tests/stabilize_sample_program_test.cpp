// The sample program as a user runs it, on a copy of the bundled clip: the project pass is
// optional, and the exit status reports only real failures and a run that stabilised nothing.
// Hostile lens profiles go through the program's pipeline.
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"
#include "vbase/json.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// A copy of the bundled clip in `root`/clip, without its project document unless `with_project`.
fs::path copy_of_sample(const fs::path& root, bool with_project = false) {
    const fs::path clip = root / "clip";
    fs::create_directories(root);
    fs::copy(fs::path(VANTORIX_SOURCE_DIR) / "samples/synthetic", clip, fs::copy_options::recursive);
    if (!with_project) fs::remove(clip / "clip.vantorix");
    return clip;
}

TEST(StabilizeSampleProgram, AClipWithoutAProjectDocumentSkipsThePassAndSucceeds) {
    const fs::path root = fs::temp_directory_path() / ("vantorix-sample-" + std::to_string(::getpid()));
    const fs::path clip = copy_of_sample(root);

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

// Focal lengths and coefficients that a damaged lens file can hold: each edits the sample's
// lens.json.
using LensEdit = std::function<void(vbase::Json&)>;

vbase::Json& camera_matrix(vbase::Json& lens) { return lens["fisheye_params"]["camera_matrix"]; }

LensEdit focal_length(double f, const char* model = nullptr) {
    return [f, model](vbase::Json& lens) {
        if (model) lens["distortion_model"] = model;
        camera_matrix(lens)[0][0] = camera_matrix(lens)[1][1] = f;
    };
}

// Every coefficient of the model's six at `c`; its last, ξ, divides the rays' x and y.
LensEdit insta360_coefficients(double c) {
    return [c](vbase::Json& lens) {
        lens["distortion_model"] = "insta360";
        lens["fisheye_params"]["distortion_coeffs"] = {c, c, c, c, c, c};
    };
}

// A clip whose lens leaves no frame to stabilise (a focal length at the end of the range of a
// double; a lens that maps every ray onto the principal point) stabilises nothing: every frame
// is written as its input, the core logs its cause once, and the run fails naming it.
TEST(StabilizeSampleProgram, AClipWithNoFrameStabilisedWritesTheInputAndFails) {
    const struct {
        const char* name;
        LensEdit edit;
        const char* cause;
    } cases[] = {
        {"f 1e308", focal_length(1e308), "its zoom found none of the input frame in view"},
        {"insta360 coefficients 1e10", insta360_coefficients(1e10),
         "its view shows less than a pixel of the input frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::temp_directory_path() / ("vantorix-unstable-" + std::to_string(::getpid()));
        const fs::path clip = copy_of_sample(root);
        {
            std::ifstream in(clip / "lens.json");
            vbase::Json lens = vbase::Json::parse(in);
            c.edit(lens);
            std::ofstream(clip / "lens.json") << lens.dump();
        }

        const ProgramRun run = run_program(clip, root / "out");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("(48 not stabilised)"), std::string::npos) << run.output;
        const std::string logged =
            std::string("not stabilised, ") + c.cause + " (further such frames are not reported)";
        const std::size_t first = run.output.find(logged);
        EXPECT_NE(first, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("not stabilised, ", first + 1), std::string::npos)
            << "the cause once: " << run.output;
        EXPECT_NE(run.output.find(std::string("stabilize_sample: no frame was stabilised (the core: ") + c.cause +
                                  "); the frames written are the input's"),
                  std::string::npos)
            << run.output;
        for (const char* name : {"frame_0000.png", "frame_0031.png"}) {
            const auto written = vantorix_tools::read_png((root / "out" / name).string());
            const auto input = vantorix_tools::read_png((clip / "frames" / name).string());
            ASSERT_TRUE(written && input) << name;
            EXPECT_TRUE(written->rgba == input->rgba) << name;
        }
        fs::remove_all(root);
    }
}

// A clip whose every gyroscope reading is 1e308 (a number, so the CSV reader takes it) has no
// motion to stabilise: the core's load says so and the run fails before it renders.
TEST(StabilizeSampleProgram, AClipWithNoUsableMotionSampleFails) {
    const fs::path root = fs::temp_directory_path() / ("vantorix-nomotion-" + std::to_string(::getpid()));
    const fs::path clip = copy_of_sample(root, true);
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

// Lens profiles that a damaged lens file can hold, each through the sample program's
// pipeline (the profile loaded from its JSON text into the manager that the program builds,
// every frame rendered): a frame is either refused, its output then its input, or a picture of
// more than one colour. A lens that maps the whole view onto one point of the input would give
// frames of one colour counted as stabilised.
TEST(StabilizeSampleProgram, AHostileLensGivesRefusedFramesOrPictures) {
    struct Case {
        std::string name;
        LensEdit edit;
        // The lens position (mm) that every frame's telemetry names, for interpolated profiles.
        std::optional<double> lens_position = std::nullopt;
        bool stabilises = false;  // every frame
    };
    std::vector<Case> cases = {{"the sample's own lens", [](vbase::Json&) {}, std::nullopt, true},
                               {"f 1e5", focal_length(1e5), std::nullopt, true}};
    for (const char* model : {"opencv_fisheye", "opencv_standard", "poly3", "poly5", "ptlens", "sony"}) {
        for (const double f : {0.0, 1e-300, 5e-324}) {
            cases.push_back({fmt::format("{} f {}", model, f), focal_length(f, model)});
        }
    }
    const auto add = [&cases](std::string name, LensEdit edit) { cases.push_back({std::move(name), std::move(edit)}); };
    add("f 1e300", focal_length(1e300));
    add("fx 0", [](vbase::Json& lens) { camera_matrix(lens)[0][0] = 0.0; });
    add("gopro superview f 0", [](vbase::Json& lens) {
        lens["digital_lens"] = "gopro_superview";
        focal_length(0.0)(lens);
    });
    add("insta360 coefficients 1e10", insta360_coefficients(1e10));
    add("insta360 coefficients -1e10", insta360_coefficients(-1e10));
    add("calibration size 2^64 - 1", [](vbase::Json& lens) {
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        lens["calib_dimension"] = {{"w", kMax}, {"h", kMax}};
    });
    add("crop 1e300", [](vbase::Json& lens) { lens["crop"] = 1e300; });
    add("sony calibrated at 1 x 1", [](vbase::Json& lens) {
        lens["distortion_model"] = "sony";
        lens["calib_dimension"] = {{"w", 1}, {"h", 1}};
    });
    add("all-zero matrix", [](vbase::Json& lens) { camera_matrix(lens) = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}; });
    add("skew 1e300", [](vbase::Json& lens) { camera_matrix(lens)[0][1] = 1e300; });
    cases.push_back({"one interpolation, f 0 at the frames' lens position",
                     [](vbase::Json& lens) {
                         const vbase::Json f0 = {{0, 0, 160}, {0, 0, 120}, {0, 0, 1}};
                         lens["interpolations"] = {{"24.0", {{"camera_matrix", f0}}}};
                     },
                     24.0});

    const std::string sample = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic";
    auto clip = vantorix_tools::read_sample_clip(sample);
    ASSERT_TRUE(clip) << clip.error();
    std::vector<vantorix_tools::Image> inputs;
    for (std::uint64_t i = 0; i < clip->frames; ++i) {
        auto input = vantorix_tools::read_png(clip->frame_path(i));
        ASSERT_TRUE(input) << input.error();
        inputs.push_back(std::move(*input));
    }
    std::ifstream in(sample + "/lens.json");
    const vbase::Json sample_lens = vbase::Json::parse(in);
    const auto one_colour = [](const vantorix_tools::Image& image) {
        for (std::size_t i = 4; i < image.rgba.size(); i += 4) {
            if (!std::equal(image.rgba.begin() + i, image.rgba.begin() + i + 4, image.rgba.begin())) return false;
        }
        return true;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vbase::Json lens = sample_lens;
        c.edit(lens);
        clip->lens_json = lens.dump();
        auto made = vantorix_tools::make_manager(*clip);
        ASSERT_TRUE(made) << made.error();
        vantorix_core::CoreManager& manager = **made;
        if (c.lens_position) {
            {
                const auto g = manager.gyro->read();
                auto metadata = g->file_metadata->write();
                for (std::uint64_t i = 0; i < clip->frames; ++i) {
                    metadata->lens_positions[vantorix_tools::frame_timestamp_us(*clip, i)] = *c.lens_position;
                }
            }
            manager.recompute_all();
        }
        std::uint64_t stabilised = 0;
        for (std::uint64_t i = 0; i < clip->frames; ++i) {
            vantorix_tools::Image input = inputs[i], output;
            const auto frame = vantorix_tools::stabilize_frame(manager, *clip, i, input, output);
            ASSERT_TRUE(frame) << frame.error();
            if (*frame) {
                ++stabilised;
                EXPECT_FALSE(one_colour(output)) << "frame " << i << " is of one colour";
            } else {
                EXPECT_TRUE(output.rgba == inputs[i].rgba) << "frame " << i << " refused but not its input";
            }
        }
        if (c.stabilises) {
            EXPECT_EQ(stabilised, clip->frames);
        }
    }
}

// A clip whose motion is two samples 1 ms apart, between two of its 48 frames, has no motion
// for any frame: each frame is written as its input and counted as not stabilised, and the run
// fails, where it once stabilised all 48 by the two samples' orientation.
TEST(StabilizeSampleProgram, AClipOfTwoMotionSamplesStabilisesNothingAndFails) {
    const fs::path root = fs::temp_directory_path() / ("vantorix-twosamples-" + std::to_string(::getpid()));
    const fs::path clip = copy_of_sample(root);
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
