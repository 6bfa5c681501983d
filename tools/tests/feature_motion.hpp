#pragma once
// How much a sequence of frames moves from one to the next, by OpenCV's feature tracking.
#include "vantorix_tools/png_io.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <numeric>
#include <vector>

namespace vantorix_tools_test {

using vantorix_tools::Image;

inline cv::Mat grey(const Image& image) {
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
inline Motion frame_to_frame_motion(const std::vector<cv::Mat>& frames) {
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

}  // namespace vantorix_tools_test
