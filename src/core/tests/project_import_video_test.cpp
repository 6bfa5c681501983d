// The import procedure as a whole, the video facts, the lens calibration and the input
// record.
#include "project_import_support.hpp"

#include "vbase/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace project_test {
namespace {

using vantorix_core::CoreError;
using vantorix_core::StabilizationParams;

std::pair<std::uint64_t, std::uint64_t> output_size(const CoreManager& m) {
    const auto p = m.params->read();
    return {p->output_width, p->output_height};
}

TEST(ImportProcedure, TextThatIsNoJsonFailsAndTouchesNothing) {
    CoreManager m;
    bool is_preset = true;
    auto result = vantorix_core::project::import_project_file(m, "{\"videofile\": ", std::nullopt,
                                                              vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<CoreError::JSONError>(result.error().value));
    EXPECT_TRUE(result.error().to_string().starts_with("JSON error ")) << result.error().to_string();
    EXPECT_TRUE(is_preset) << "the caller's flag stays";
    EXPECT_EQ(*m.params->read(), StabilizationParams{});
    EXPECT_EQ(m.computation_id.load(), 0u) << "nothing recomputed";
}

TEST(ImportProcedure, JsonThatIsNoObjectComesBackAndTouchesNothing) {
    for (const char* text : {"[]", "42", "\"x\"", "null", "[{\"videofile\": \"/a.mp4\"}]"}) {
        CoreManager m;
        bool is_preset = true;
        auto result = vantorix_core::project::import_project_file(m, text, std::nullopt,
                                                                  vantorix_core::gyro_source::new_cancel_flag(), is_preset);
        ASSERT_TRUE(result) << text;
        EXPECT_EQ(*result, Json::parse(text));
        EXPECT_TRUE(is_preset) << text;
        EXPECT_EQ(m.computation_id.load(), 0u) << text;
        EXPECT_EQ(m.input->read()->video_url, "") << text;
    }
}

TEST(ImportProcedure, AnEmptyObjectIsAPresetNamedAfterItsFile) {
    CoreManager m;
    {
        auto p = m.params->write();
        p->video_width = 1920;
        p->video_height = 1080;
    }
    m.input->write()->video_url = "file:///clips/kept.mp4";
    const Imported imported = import_text(m, "{}", "file:///presets/my%20look.vantorix");
    EXPECT_TRUE(imported.is_preset);
    EXPECT_EQ(imported.document, Json::object());
    const auto input = *m.input->read();
    EXPECT_EQ(input.preset_name, "my look");
    EXPECT_EQ(input.video_url, "file:///clips/kept.mp4");
    EXPECT_EQ(input.image_sequence_start, 0);
    // No size request without "video_info" or "output"; the closing recomputation still runs.
    EXPECT_EQ(output_size(m), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_NE(m.computation_id.load(), 0u);
}

TEST(ImportProcedure, PresetNames) {
    struct Case {
        const char* document;
        std::optional<std::string> project_path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"{}", std::nullopt, "Untitled"},
        {"{}", "/presets/clip.vantorix", "clip"},
        {"{}", "/presets/a.vantorix.b.vantorix", "a.b"},
        {R"({"name": "Handheld"})", "/presets/clip.vantorix", "Handheld"},
        {R"({"name": 5})", std::nullopt, "Untitled"},
        {R"({"videofile": ""})", std::nullopt, "Untitled"},
        // A document with a video is no preset: its "name" is not read.
        {R"({"videofile": "/clips/a.mp4", "name": "Handheld"})", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        CoreManager m;
        const Imported imported = import_text(m, c.document, c.project_path);
        EXPECT_EQ(imported.is_preset, c.expected.has_value()) << c.document;
        EXPECT_EQ(m.input->read()->preset_name, c.expected) << c.document;
    }
}

TEST(ImportProcedure, APlainVideoPathBecomesAFileUrlInTheDocument) {
    CoreManager m;
    const Imported imported = import_text(m, R"({"videofile": "/clips/take 1/a.mp4", "name": "x"})");
    EXPECT_FALSE(imported.is_preset);
    EXPECT_EQ(imported.document["videofile"], "file:///clips/take%201/a.mp4");
}

TEST(ImportProcedure, ARelativeVideoPathStaysAsWrittenAndIsNoPreset) {
    // It names no file by itself, but the project does name a video.
    CoreManager m;
    const Imported imported = import_text(m, R"({"videofile": "frames/a_%04d.png"})");
    EXPECT_FALSE(imported.is_preset);
    EXPECT_EQ(imported.document["videofile"], "frames/a_%04d.png");
}

TEST(ImportProcedure, AVideofileOfAnotherTypeIsReplacedByTheEmptyText) {
    CoreManager m;
    const Imported imported = import_text(m, R"({"videofile": 7})");
    EXPECT_TRUE(imported.is_preset);
    EXPECT_EQ(imported.document["videofile"], "");
}

struct VideoInfoCase {
    const char* name;
    const char* video_info;
    // Expected afterwards; the manager starts with 640 x 480, 8000 ms, fps_scale 2.
    std::uint64_t width, height;
    std::optional<double> fps_scale;
    double gyro_duration_ms;
};

void PrintTo(const VideoInfoCase& c, std::ostream* os) { *os << c.name; }

class VideoInfo : public ::testing::TestWithParam<VideoInfoCase> {};

TEST_P(VideoInfo, SetsTheClipAndPassesDurationAndScaleOn) {
    const VideoInfoCase& c = GetParam();
    CoreManager m;
    {
        auto p = m.params->write();
        p->video_width = 640;
        p->video_height = 480;
        p->duration_ms = 8000.0;
        p->fps_scale = 2.0;
    }
    import_text(m, std::string(R"({"videofile": "/clips/a.mp4", "video_info": )") + c.video_info + "}");
    const auto p = *m.params->read();
    EXPECT_EQ(p.video_width, c.width);
    EXPECT_EQ(p.video_height, c.height);
    EXPECT_EQ(p.fps_scale, c.fps_scale);
    EXPECT_DOUBLE_EQ(m.gyro->read()->duration_ms, c.gyro_duration_ms);
    EXPECT_EQ(m.keyframes->read()->fps_scale, c.fps_scale);
    // The video size (or the one held) is the size the closing recomputation asks for.
    EXPECT_EQ(output_size(m), (std::pair{c.width, c.height}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoInfo,
    ::testing::Values(
        VideoInfoCase{"size", R"({"width": 1920, "height": 1080})", 1920, 1080, 2.0, 4000.0},
        VideoInfoCase{"width_alone", R"({"width": 1920})", 640, 480, 2.0, 4000.0},
        VideoInfoCase{"float_width", R"({"width": 1920.0, "height": 1080})", 640, 480, 2.0, 4000.0},
        VideoInfoCase{"negative_height", R"({"width": 1920, "height": -1080})", 640, 480, 2.0, 4000.0},
        VideoInfoCase{"scale_and_duration", R"({"fps_scale": 2, "duration_ms": 10000})", 640, 480, 2.0, 5000.0},
        VideoInfoCase{"scale_null_clears", R"({"fps_scale": null})", 640, 480, std::nullopt, 8000.0},
        VideoInfoCase{"scale_text_clears", R"({"fps_scale": "2"})", 640, 480, std::nullopt, 8000.0},
        VideoInfoCase{"scale_absent_stays", R"({"duration_ms": 1000.0})", 640, 480, 2.0, 500.0},
        // A scale divides the duration: zero or a negative one is no scale.
        VideoInfoCase{"scale_zero_clears", R"({"fps_scale": 0})", 640, 480, std::nullopt, 8000.0},
        VideoInfoCase{"scale_negative_clears", R"({"fps_scale": -1.5})", 640, 480, std::nullopt, 8000.0},
        // Not an object: the duration and the size already held are passed on all the same.
        VideoInfoCase{"not_an_object", R"("1920x1080")", 640, 480, 2.0, 4000.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoInfo, ReadsRotationFramesAndRate) {
    CoreManager m;
    import_text(m, R"({"video_info": {"rotation": 90, "num_frames": 300, "fps": 29.97, "duration_ms": 10010.0,
                        "vfr_fps": 1.0, "created_at": 5}})");
    const auto p = *m.params->read();
    EXPECT_EQ(p.video_rotation, 90.0);
    EXPECT_EQ(p.num_frames, 300u);
    EXPECT_EQ(p.fps, 29.97);
    EXPECT_EQ(p.duration_ms, 10010.0);

    CoreManager n;
    import_text(n, R"({"video_info": {"rotation": "90", "num_frames": 300.0, "fps": null}})");
    const auto q = *n.params->read();
    EXPECT_EQ(q.video_rotation, 0.0);
    EXPECT_EQ(q.num_frames, 0u);
    EXPECT_EQ(q.fps, 0.0);
}

// The zoom sizes its per-frame work by the count: a count that the clip's rate and duration
// do not give is replaced by the one they give; a count that no rate and duration check, or
// that facts no clip has would check, is refused with an error naming the fact, and the
// manager keeps what it held.
TEST(VideoInfo, AClaimedFrameCountIsCheckedAgainstTheClipsRateAndDuration) {
    struct Case {
        const char* video_info;
        std::uint64_t frames;
        const char* warning;  // "" for none
        const char* refusal;  // "" when it imports
    };
    const Case cases[] = {
        {R"({"num_frames": 300, "fps": 30.0, "duration_ms": 10000.0})", 300, "", ""},
        {R"({"num_frames": 303, "fps": 30.0, "duration_ms": 10000.0})", 303, "", ""},
        {R"({"num_frames": 10100, "fps": 30.0, "duration_ms": 333333.0})", 10100, "", ""},
        {R"({"num_frames": 304, "fps": 30.0, "duration_ms": 10000.0})", 300, "Frame count 304 does not match", ""},
        {R"({"num_frames": 10000000, "fps": 30.0, "duration_ms": 10000.0})", 300,
         "Frame count 10000000 does not match 10000 ms at 30 fps: 300 frames used", ""},
        {R"({"num_frames": 100000000000, "fps": 30.0, "duration_ms": 1000.0})", 30, "Frame count 100000000000 does", ""},
        {R"({"num_frames": 1, "fps": 29.97, "duration_ms": 60000.0})", 1799, "Frame count 1 does not match", ""},
        // A count of 0 claims no frames: a rate and a duration of 0 beside it are none.
        {R"({"num_frames": 0, "fps": 0, "duration_ms": 0})", 0, "", ""},
        // Without a rate or a duration nothing checks the count.
        {R"({"num_frames": 1000})", 0, "",
         "The project gives no duration (duration_ms) for its 1000 claimed frames, and the project holds no motion "
         "data that could confirm another (nor does it give an fps)"},
        {R"({"num_frames": 1000, "fps": 0})", 0, "", "no duration (duration_ms) for its 1000 claimed frames, and the "
         "project holds no motion data that could confirm another (nor is the fps 0 a frame rate)"},
        // Without motion data, a missing duration is what the count gives at the rate.
        {R"({"num_frames": 1000, "fps": 30.0})", 1000, "", ""},
        {R"({"num_frames": 1000, "duration_ms": 10000.0})", 0, "", "no frame rate (fps) for its 1000 claimed frames"},
        {R"({"num_frames": 1000, "fps": "30", "duration_ms": 10000.0})", 0, "", "no frame rate (fps)"},
        {R"({"num_frames": 1000, "fps": 30.0, "duration_ms": -5.0})", 0, "",
         "The duration_ms -5 is no duration: a clip's is above 0 ms"},
        {R"({"num_frames": 10000000, "fps": 0, "duration_ms": 10000.0})", 0, "",
         "The fps 0 is no frame rate: a video's is at least a frame an hour (0.0002777777777777778) and at most 10000 "
         "a second"},
        {R"({"num_frames": 300, "fps": -30.0, "duration_ms": 10000.0})", 0, "", "The fps -30 is no frame rate"},
        {R"({"num_frames": 300, "fps": 1e300, "duration_ms": 10000.0})", 0, "", "The fps 1e+300 is no frame rate"},
        {R"({"num_frames": 10000001})", 0, "", "no duration (duration_ms)"},
        // A duration that gives more frames than any clip has is no clip's either.
        {R"({"num_frames": 1000, "fps": 30.0, "duration_ms": 1e12})", 0, "",
         "The duration_ms 1000000000000 at 30 fps gives more frames than any clip has (10000000)"},
        // Nor is a rate or a duration alone that no clip has.
        {R"({"fps": -30.0})", 0, "", "The fps -30 is no frame rate"},
        {R"({"duration_ms": -1.0})", 0, "", "The duration_ms -1 is no duration"},
    };
    const StabilizationParams untouched = *CoreManager().params->read();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video_info);
        CoreManager m;
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const auto result = try_import(m, std::string(R"({"video_info": )") + c.video_info + "}");
        if (*c.refusal != '\0') {
            ASSERT_FALSE(result);
            EXPECT_TRUE(std::holds_alternative<CoreError::JSONError>(result.error().value));
            const std::string error = result.error().source().value_or("");
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_TRUE(*m.params->read() == untouched);
            EXPECT_TRUE(capture.entries().empty());
            continue;
        }
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(m.params->read()->num_frames, c.frames);
        const auto warnings = capture.find("Frame count");
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].message.find(c.warning), std::string::npos) << warnings[0].message;
        }
    }

    // A count alone laid over the clip the manager holds is no fact of it: the preset's
    // settings apply, in silence, and the clip keeps its facts. Before, it was held against the
    // clip's rate and duration and the preset refused whole.
    CoreManager m;
    import_text(m, R"({"video_info": {"num_frames": 30, "fps": 30.0, "duration_ms": 1000.0}})");
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    ASSERT_TRUE(try_import(m, R"({"video_info": {"num_frames": 10000001}, "stabilization": {"fov": 2.0}})"));
    EXPECT_TRUE(capture.find("Frame count").empty());
    EXPECT_EQ(m.params->read()->num_frames, 30u);
    EXPECT_EQ(m.params->read()->duration_ms, 1000.0);
    EXPECT_EQ(m.params->read()->fov, 2.0);
}

// 100 samples, 100 ms apart: the motion data spans 10,100 / 100 x 9,900 ms = 9,999 ms.
std::string motion_of_ten_seconds() {
    std::string samples;
    for (int i = 0; i < 100; ++i) {
        samples += fmt::format("{}[{}, [0.1, {}, 0.0], [0.0, 0.0, 1.0], null]", i == 0 ? "" : ", ", 100 * i,
                               i % 2 == 0 ? 0.2 : -0.2);
    }
    return R"("gyro_source": {"filepath": "motion.csv", "raw_imu": [)" + samples + "]}";
}

// A fact that a clip with motion data needs and that the document gives unusable, or leaves
// out, comes from the document's other facts that its motion data confirms, first
// vfr_duration_ms, then num_frames at fps, then the time the motion data spans itself; a rate
// from num_frames over a duration that the motion data confirms. One warning says what was
// repaired. Where nothing is confirmed the document is refused.
TEST(VideoInfo, FactsAClipNeedsAreRepairedFromOthersItsMotionDataConfirms) {
    struct Case {
        const char* video_info;
        double fps, duration_ms;
        std::uint64_t frames;
        const char* said;  // the warning, or the refusal when `fps` is 0
    };
    const Case cases[] = {
        {R"({"fps": 30.0, "duration_ms": 0, "vfr_duration_ms": 10000.0, "num_frames": 300})", 30.0, 10000.0, 300,
         "The duration_ms 0 is no duration: 10000 ms from vfr_duration_ms"},
        {R"({"fps": 30.0, "duration_ms": -1, "vfr_duration_ms": 50000.0, "num_frames": 300})", 30.0, 10000.0, 300,
         "The duration_ms -1 is no duration: 10000 ms from num_frames at fps"},
        {R"({"fps": 30.0, "num_frames": 600})", 30.0, 9999.0, 300,
         "No duration_ms: 9999 ms from the time the motion data spans; frame count 600 does not "
         "match 9999 ms at 30 fps: 300 frames used"},
        {R"({"fps": 0, "duration_ms": 10000.0, "num_frames": 300})", 30.0, 10000.0, 300,
         "The fps 0 is no frame rate: 30 from num_frames over duration_ms"},
        {R"({"duration_ms": 0, "num_frames": 300})", 300.0 / 9.999, 9999.0, 300,
         "no fps: 30.003"},
        // A duration the motion data does not confirm gives no rate.
        {R"({"fps": 0, "duration_ms": 20000.0, "num_frames": 600})", 0.0, 0.0, 0,
         "The fps 0 is no frame rate: a video's is at least a frame an hour (0.0002777777777777778) and at most 10000 a "
         "second, and no other fact of the project gives one that its motion data confirms"},
        // Nor does a count of more frames than any camera takes in the time.
        {R"({"fps": 0, "duration_ms": 10000.0, "num_frames": 10000000})", 0.0, 0.0, 0, "The fps 0 is no frame rate"},
        {R"({"duration_ms": 10000.0})", 0.0, 0.0, 0,
         "The project gives no frame rate (fps) for its motion data, and no other fact of the project gives one "
         "that its motion data confirms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video_info);
        CoreManager m;
        vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
        const auto result = try_import(m, std::string(R"({"videofile": "clip.mp4", "video_info": )") + c.video_info +
                                                 ", " + motion_of_ten_seconds() + "}");
        if (c.fps == 0.0) {
            ASSERT_FALSE(result);
            const std::string error = result.error().source().value_or("");
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            EXPECT_TRUE(m.gyro->read()->file_metadata->read()->raw_imu.empty());
            continue;
        }
        ASSERT_TRUE(result) << result.error().to_string();
        const auto p = *m.params->read();
        EXPECT_NEAR(p.fps, c.fps, 1e-9);
        EXPECT_NEAR(p.duration_ms, c.duration_ms, 1e-9);
        EXPECT_EQ(p.num_frames, c.frames);
        const auto repaired = capture.find(c.said);
        ASSERT_EQ(repaired.size(), 1u);
        const auto entries = capture.entries();
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const auto& e) { return e.target == "vantorix_core::project"; }),
                  1);
        EXPECT_EQ(repaired[0].target, "vantorix_core::project");
        EXPECT_EQ(m.gyro->read()->file_metadata->read()->raw_imu.size(), 100u);
    }

    // A scale that would make the rate one no camera has is none.
    CoreManager m;
    import_text(m, R"({"video_info": {"fps": 30.0, "duration_ms": 1000.0, "num_frames": 30, "fps_scale": 1e300}})");
    EXPECT_FALSE(m.params->read()->fps_scale);
}

// A small project whose count claims ten million frames of a 10 s clip, with motion data for
// the zoom to follow: the import does the work of the 300 frames that its rate and duration
// give, not of the ten million.
TEST(VideoInfo, AClipOfTenMillionClaimedFramesIsZoomedForItsOwnFrames) {
    std::string samples;
    for (int i = 0; i <= 100; ++i) {
        samples += fmt::format("{}[{}, [0.1, {}, 0.0], [0.0, 0.0, 1.0], null]", i == 0 ? "" : ", ", 100 * i,
                               i % 2 == 0 ? 0.2 : -0.2);
    }
    const std::string text = R"({"videofile": "clip.mp4", "video_info": {"width": 1920, "height": 1080,
        "num_frames": 10000000, "fps": 30.0, "duration_ms": 10000.0}, "gyro_source": {"filepath": "motion.csv",
        "integration_method": 1, "raw_imu": [)" + samples + "]}}";
    CoreManager m;
    vbase::log::ScopedCapture capture(vbase::log::Level::Warn);
    import_text(m, text);
    EXPECT_EQ(capture.find("Frame count 10000000 does not match").size(), 1u);
    const auto p = *m.params->read();
    EXPECT_EQ(p.num_frames, 300u);
    // One field of view for each frame the zoom looked at.
    EXPECT_EQ(p.minimal_fovs.size(), 300u);
    EXPECT_EQ(p.fovs.size(), 300u);
}

TEST(Calibration, ALensProfileReplacesTheProfileAndOtherValuesLeaveIt) {
    const std::string lens_text = read_file(std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic/lens.json");
    CoreManager m;
    import_text(m, R"({"calibration_data": )" + lens_text + "}");
    const auto profile = *m.lens->read();
    EXPECT_EQ(profile.name, "Synthetic fisheye 320x240");
    ASSERT_EQ(profile.fisheye_params.camera_matrix.size(), 3u);
    EXPECT_EQ(profile.fisheye_params.camera_matrix[0][0], 190.0);

    for (const char* bad : {R"("a lens")", "null", R"({"fisheye_params": 5})"}) {
        import_text(m, std::string(R"({"calibration_data": )") + bad + "}");
        EXPECT_EQ(*m.lens->read(), profile) << bad;
    }
}

TEST(InputRecord, ImageSequenceFields) {
    CoreManager m;
    import_text(m, R"({"image_sequence_start": -5, "image_sequence_fps": 24})");
    EXPECT_EQ(m.input->read()->image_sequence_start, -5);
    EXPECT_EQ(m.input->read()->image_sequence_fps, 24.0);
    // Narrowed to 32 bits; floats are no integers.
    import_text(m, R"({"image_sequence_start": 4294967297, "image_sequence_fps": "30"})");
    EXPECT_EQ(m.input->read()->image_sequence_start, 1);
    EXPECT_EQ(m.input->read()->image_sequence_fps, 24.0);
    import_text(m, R"({"image_sequence_start": 3.0})");
    EXPECT_EQ(m.input->read()->image_sequence_start, 1);
}

TEST(InputRecord, VideoUrlOfAProjectWithMotionDataIsTakenEvenWhenMissing) {
    CoreManager m;
    m.input->write()->video_url = "file:///old.mp4";
    import_text(m, R"({"videofile": "/gone/a.mp4", "gyro_source": {"raw_imu": [[0, [1, 2, 3], null, null]]}})",
                "/projects/p.vantorix");
    EXPECT_EQ(m.input->read()->video_url, "file:///gone/a.mp4");
}

TEST(InputRecord, VideoUrlWithoutMotionData) {
    ScratchDir dir;
    const std::string project = dir.path("p.vantorix");
    {
        // Found neither where it was nor beside the project: the old value stays.
        CoreManager m;
        m.input->write()->video_url = "file:///old.mp4";
        const Imported imported = import_text(m, R"({"videofile": "/gone/a.mp4"})", project);
        EXPECT_EQ(m.input->read()->video_url, "file:///old.mp4");
        EXPECT_EQ(imported.document["videofile"], "file:///gone/a.mp4");
    }
    {
        // Moved beside the project.
        dir.write("a.mp4");
        CoreManager m;
        const Imported imported = import_text(m, R"({"videofile": "/gone/a.mp4"})", project);
        EXPECT_EQ(m.input->read()->video_url, dir.url("a.mp4"));
        EXPECT_EQ(imported.document["videofile"], dir.url("a.mp4"));
    }
}

TEST(InputRecord, AMovedImageSequenceIsFoundButItsPatternNeverOpens) {
    ScratchDir dir;
    dir.write("shot_00001.png");
    dir.write("shot_00002.png");
    CoreManager m;
    m.input->write()->video_url = "file:///old/shot_%2505d.png";
    const Imported imported =
        import_text(m, R"({"videofile": "/gone/shot_%05d.png", "image_sequence_start": 1})", dir.path("p.vantorix"));
    EXPECT_EQ(imported.document["videofile"], dir.url("") + "shot_%2505d.png");
    EXPECT_EQ(m.input->read()->video_url, "file:///old/shot_%2505d.png");
}

}  // namespace
}  // namespace project_test
