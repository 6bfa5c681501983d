// The bundled clip as a camera video (made by scripts/telemetry_fixtures/sample_video.py with
// Debian's ffmpeg): loaded through the core's video loading, its camera path follows the one
// of the clip's own files, and its frames, decoded from the video, stabilise as well.
#include "feature_motion.hpp"
#include "vantorix_tools/sample_clip.hpp"
#include "vantorix_tools/sample_video.hpp"
#include "vantorix_tools/video_frames.hpp"

#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using vantorix_tools::Image;

const std::string kSample = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic";

class SampleVideo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vbase_test::run_capture("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264rgb"))
            GTEST_SKIP() << "ffmpeg with libx264rgb missing";
        root_ = fs::temp_directory_path() / ("vantorix-sample-video-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        const std::string script = std::string(VANTORIX_SOURCE_DIR) + "/scripts/telemetry_fixtures/sample_video.py";
        for (const char* camera : {"gopro", "sony", "insta360"}) {
            const std::string path = (root_ / (std::string(camera) + ".mp4")).string();
            ASSERT_TRUE(vbase_test::run_capture("python3 '" + script + "' '" + kSample + "' '" + path + "' " + camera));
        }
        video_ = (root_ / "gopro.mp4").string();
        auto clip = vantorix_tools::read_sample_clip(kSample);
        ASSERT_TRUE(clip) << clip.error();
        clip_ = std::move(clip).value();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
    std::string video_;
    vantorix_tools::SampleClip clip_;
};

TEST_F(SampleVideo, DecodesToTheClipsOwnPixels) {
    auto frames = vantorix_tools::VideoFrames::open(video_);
    ASSERT_TRUE(frames) << frames.error();
    for (std::uint64_t i = 0; i < clip_.frames; ++i) {
        auto frame = frames->next();
        ASSERT_TRUE(frame) << frame.error();
        ASSERT_TRUE(*frame) << "frame " << i;
        const auto png = vantorix_tools::read_png(clip_.frame_path(i));
        ASSERT_TRUE(png);
        EXPECT_EQ((*frame)->rgba, png->rgba) << "frame " << i;
    }
    const auto end = frames->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_FALSE(vantorix_tools::VideoFrames::open((root_ / "missing.mp4").string()));
}

TEST_F(SampleVideo, LoadsAndStabilisesLikeTheClipsFiles) {
    auto manager = vantorix_tools::make_manager_from_video(video_, clip_);
    ASSERT_TRUE(manager) << manager.error();
    {
        const auto g = (*manager)->gyro->read();
        const auto record = g->file_metadata->read();
        EXPECT_EQ(record->detected_source, "GoPro HERO9 Black");
        EXPECT_EQ(record->raw_imu.size(), 1600u);
        EXPECT_EQ(g->integration_method, 1u) << "a short clip integrates by the complementary filter";
    }
    const auto reference = vantorix_tools::make_manager(clip_);
    ASSERT_TRUE(reference) << reference.error();
    const auto distance = vantorix_tools::camera_path_distance(**manager, **reference, clip_);
    EXPECT_LT(distance.max, 0.01) << "mean " << distance.mean;

    const auto out = (root_ / "video").string();
    const auto render = vantorix_tools::stabilize_video(**manager, clip_, video_, out);
    ASSERT_TRUE(render) << render.error();
    EXPECT_EQ(render->frames, clip_.frames);

    std::vector<cv::Mat> input, output;
    for (std::uint64_t i = 0; i < clip_.frames; ++i) {
        const auto before = vantorix_tools::read_png(clip_.frame_path(i));
        const auto after = vantorix_tools::read_png(fmt::format("{}/frame_{:04d}.png", out, i));
        ASSERT_TRUE(before && after) << i;
        input.push_back(vantorix_tools_test::grey(*before));
        output.push_back(vantorix_tools_test::grey(*after));
    }
    const auto moved = vantorix_tools_test::frame_to_frame_motion(input);
    const auto steadied = vantorix_tools_test::frame_to_frame_motion(output);
    EXPECT_GT(moved.mean, 5.0);
    EXPECT_LT(steadied.mean, 0.2 * moved.mean) << "input " << moved.mean << " px, output " << steadied.mean << " px";
    EXPECT_LT(steadied.worst, 2.0) << "input worst " << moved.worst << " px";
}

// The clip's motion written in each camera's sensor axes and units loads back into the clip's
// own camera path, within what the format's quantisation allows: 1e-4 rad/s and 1e-3 m/s² for
// the GoPro track, 0.005 deg/s and 1/2048 g for the Sony one, 1000/32768 deg/s and 8/32768 g
// for the Insta360 trailer. Half an Insta360 step on each axis, all of one sign for the clip's
// 1.6 s, would turn the camera 0.0153 × √3 × 1.6 ≈ 0.042°: hence its 0.05°. The Insta360
// camera names itself with its brand, which the source's name does not repeat.
TEST_F(SampleVideo, EachCamerasTrackGivesTheClipsCameraPath) {
    struct Row {
        const char* file;
        const char* source;
        double max_degrees;
    };
    const Row rows[] = {{"gopro.mp4", "GoPro HERO9 Black", 0.01}, {"sony.mp4", "Sony ILCE-7M4", 0.05},
                        {"insta360.mp4", "Insta360 GO 3", 0.05}};
    const auto reference = vantorix_tools::make_manager(clip_);
    ASSERT_TRUE(reference) << reference.error();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        auto manager = vantorix_tools::make_manager_from_video((root_ / row.file).string(), clip_);
        ASSERT_TRUE(manager) << manager.error();
        EXPECT_EQ((*manager)->gyro->read()->file_metadata->read()->detected_source, row.source);
        const auto distance = vantorix_tools::camera_path_distance(**manager, **reference, clip_);
        EXPECT_LT(distance.max, row.max_degrees) << "mean " << distance.mean;
        // Far from the path the wrong axes would give.
        const auto wrong = vantorix_tools::make_manager(clip_, "XYZ");
        ASSERT_TRUE(wrong) << wrong.error();
        EXPECT_GT(vantorix_tools::camera_path_distance(**manager, **wrong, clip_).max, 1.0);
    }
}

}  // namespace
