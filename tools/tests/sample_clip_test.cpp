// The bundled clip through the core, judged by OpenCV's feature tracking: the camera shakes
// by several pixels a frame in the input; the stabilised frames keep only the slow pan.
#include "feature_motion.hpp"
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"
#include "vbase/json.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using vantorix_tools::Image;
using vantorix_tools_test::Motion;
using vantorix_tools_test::frame_to_frame_motion;
using vantorix_tools_test::grey;
using vantorix_tools::SampleClip;

const std::string kSample = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic";

struct Stabilised {
    std::vector<cv::Mat> input, output;
    std::vector<std::string> backends;
};

Stabilised stabilize(const SampleClip& clip, std::string_view axes) {
    const auto made = vantorix_tools::make_manager(clip, axes);
    Stabilised run;
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (!made) return run;
    const auto& manager = *made;
    for (std::uint64_t i = 0; i < clip.frames; ++i) {
        auto input = vantorix_tools::read_png(clip.frame_path(i));
        EXPECT_TRUE(input) << (input ? "" : input.error());
        if (!input) return run;
        Image output;
        const auto frame = vantorix_tools::stabilize_frame(*manager, clip, i, *input, output);
        EXPECT_TRUE(frame && *frame) << (frame ? "not stabilised" : frame.error());
        if (!frame || !*frame) return run;
        run.backends.emplace_back((*frame)->backend);
        run.input.push_back(grey(*input));
        run.output.push_back(grey(output));
    }
    return run;
}

TEST(SampleClip, ReadsTheBundledFiles) {
    const auto clip = vantorix_tools::read_sample_clip(kSample);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->width, 320u);
    EXPECT_EQ(clip->height, 240u);
    EXPECT_EQ(clip->frames, 48u);
    EXPECT_EQ(clip->imu.size(), 1601u);
    const auto lens = vantorix_core::LensProfile::load_from_json(clip->lens_json);
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->distortion_model, "opencv_fisheye");
    EXPECT_EQ(vantorix_tools::frame_timestamp_us(*clip, 3), 100'000);

    const auto missing = vantorix_tools::read_sample_clip(kSample + "/frames");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("clip.json: cannot be opened"), std::string::npos);
}

// A lens.json that the core keeps but refuses as incomplete: the error names the members the
// profile lacks, by their names in the file.
TEST(SampleClip, AnIncompleteLensProfileIsRefusedNamingWhatItLacks) {
    auto clip = vantorix_tools::read_sample_clip(kSample);
    ASSERT_TRUE(clip) << clip.error();
    const vbase::Json sample = vbase::Json::parse(clip->lens_json);
    const struct {
        const char* name;
        std::vector<const char*> removed;
        const char* expected;
    } cases[] = {
        {"no calibrator version", {"calibrator_version"}, "it has no \"calibrator_version\""},
        {"no calibration size", {"calib_dimension"}, "it has no \"calib_dimension\""},
        {"neither", {"calib_dimension", "calibrator_version"},
         "it has no \"calibrator_version\", no \"calib_dimension\""},
    };
    for (const auto& c : cases) {
        vbase::Json lens = sample;
        for (const char* member : c.removed) lens.erase(member);
        clip->lens_json = lens.dump();
        const auto made = vantorix_tools::make_manager(*clip);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error(), kSample + "/lens.json: the lens profile is incomplete: " + c.expected) << c.name;
    }
}

// The stabilised view keeps the pan of 8°/s (about 0.9 px a frame at the centre) and loses
// the shake; the input moves by 7.8 px a frame on average and up to 16.
TEST(SampleClip, StabilisedFramesMoveFarLessThanTheInput) {
    const auto clip = vantorix_tools::read_sample_clip(kSample);
    ASSERT_TRUE(clip) << clip.error();
    const Stabilised run = stabilize(*clip, vantorix_tools::kSampleImuOrientation);
    ASSERT_EQ(run.output.size(), clip->frames);
    for (const auto& backend : run.backends) EXPECT_EQ(backend, "CPU");

    const Motion before = frame_to_frame_motion(run.input);
    const Motion after = frame_to_frame_motion(run.output);
    EXPECT_GT(before.mean, 5.0);
    EXPECT_LT(after.mean, 0.2 * before.mean) << "input " << before.mean << " px, output " << after.mean << " px";
    EXPECT_LT(after.worst, 2.0) << "input worst " << before.worst << " px";
    // The output is a picture, not a background fill.
    cv::Mat textured;
    cv::Laplacian(run.output[20], textured, CV_16S);
    EXPECT_GT(cv::countNonZero(textured), run.output[20].total() / 4);
}

// Wrong axis letters turn the view the wrong way, and the output then shakes more than the
// input: the image's own axes ("XYZ"), or the half turn to the core's frame without the
// integrators' quarter turn ("Xyz"). Only "yxz" makes the two conventions meet.
TEST(SampleClip, OtherAxisLettersDoNotStabilise) {
    const auto clip = vantorix_tools::read_sample_clip(kSample);
    ASSERT_TRUE(clip) << clip.error();
    for (const char* axes : {"XYZ", "Xyz"}) {
        const Stabilised run = stabilize(*clip, axes);
        ASSERT_EQ(run.output.size(), clip->frames);
        EXPECT_GT(frame_to_frame_motion(run.output).mean, frame_to_frame_motion(run.input).mean) << axes;
    }
}

}  // namespace
