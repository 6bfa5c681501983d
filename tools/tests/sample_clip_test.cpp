// The bundled clip through the core, judged by OpenCV's feature tracking: the camera shakes
// by several pixels a frame in the input; the stabilised frames keep only the slow pan.
#include "vantorix_tools/png_io.hpp"
#include "vantorix_tools/sample_clip.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using vantorix_tools::Image;
using vantorix_tools::SampleClip;

const std::string kSample = std::string(VANTORIX_SOURCE_DIR) + "/samples/synthetic";

cv::Mat grey(const Image& image) {
    const cv::Mat rgba(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC4,
                       const_cast<std::uint8_t*>(image.rgba.data()));
    cv::Mat out;
    cv::cvtColor(rgba, out, cv::COLOR_RGBA2GRAY);
    return out;
}

struct Motion {
    double mean = 0.0;  // of the per-pair median displacement, pixels
    double worst = 0.0;
};

// Corners away from the borders of each frame, tracked into the next one; the median
// displacement of a pair is its motion.
Motion frame_to_frame_motion(const std::vector<cv::Mat>& frames) {
    constexpr int kMargin = 24;  // the stabilised view's borders move with the correction
    std::vector<double> medians;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        cv::Mat mask = cv::Mat::zeros(frames[i].size(), CV_8U);
        mask(cv::Rect(kMargin, kMargin, frames[i].cols - 2 * kMargin, frames[i].rows - 2 * kMargin)).setTo(255);
        std::vector<cv::Point2f> corners;
        cv::goodFeaturesToTrack(frames[i], corners, 200, 0.01, 8, mask);
        std::vector<cv::Point2f> tracked;
        std::vector<unsigned char> found;
        std::vector<float> error;
        cv::calcOpticalFlowPyrLK(frames[i], frames[i + 1], corners, tracked, found, error, cv::Size(21, 21), 3);
        std::vector<double> moved;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            if (found[k]) moved.push_back(cv::norm(tracked[k] - corners[k]));
        }
        EXPECT_GT(moved.size(), 30u) << "pair " << i;
        std::nth_element(moved.begin(), moved.begin() + static_cast<long>(moved.size() / 2), moved.end());
        medians.push_back(moved[moved.size() / 2]);
    }
    return {std::accumulate(medians.begin(), medians.end(), 0.0) / static_cast<double>(medians.size()),
            *std::max_element(medians.begin(), medians.end())};
}

struct Stabilised {
    std::vector<cv::Mat> input, output;
    std::vector<std::string> backends;
};

Stabilised stabilize(const SampleClip& clip, std::string_view axes) {
    const auto manager = vantorix_tools::make_manager(clip, axes);
    Stabilised run;
    for (std::uint64_t i = 0; i < clip.frames; ++i) {
        auto input = vantorix_tools::read_png(clip.frame_path(i));
        EXPECT_TRUE(input) << (input ? "" : input.error());
        if (!input) return run;
        Image output;
        const auto frame = vantorix_tools::stabilize_frame(*manager, clip, i, *input, output);
        EXPECT_TRUE(frame) << (frame ? "" : frame.error());
        if (!frame) return run;
        run.backends.emplace_back(frame->backend);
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
    EXPECT_EQ(clip->lens.distortion_model, "opencv_fisheye");
    EXPECT_EQ(vantorix_tools::frame_timestamp_us(*clip, 3), 100'000);

    const auto missing = vantorix_tools::read_sample_clip(kSample + "/frames");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("clip.json: cannot be opened"), std::string::npos);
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
