// A whole frame through the manager against an independent rendering of the same view:
// OpenCV's fisheye projection gives, for every output pixel, where the stabilised camera's
// ray meets the input frame, and OpenCV's remap samples it there.
#include "vantorix_core/core_manager.hpp"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
using vantorix_core::CoreManager;

constexpr int kW = 160;
constexpr int kH = 120;
constexpr double kFocal = 100.0;
const std::vector<double> kDistortion = {0.05, -0.02, 0.003, -0.0005};

cv::Mat textured_frame() {
    cv::Mat frame(kH, kW, CV_8UC4);
    cv::RNG rng(7);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double v = 0.5 + 0.25 * std::sin(x * 0.21) * std::cos(y * 0.17) + 0.2 * std::sin((x + 2 * y) * 0.05);
            const auto c = cv::saturate_cast<unsigned char>(v * 255.0);
            frame.at<cv::Vec4b>(y, x) = {c, static_cast<unsigned char>(255 - c), static_cast<unsigned char>((x * 3) % 256), 255};
        }
    }
    return frame;
}

struct View {
    const char* name;
    Eigen::Quaterniond correction;  // the smoothing's correction, in the core's camera frame
    double video_rotation = 0.0;    // degrees
    double fov = 1.0;
};

void PrintTo(const View& v, std::ostream* os) { *os << v.name; }

class EndToEnd : public ::testing::TestWithParam<View> {};

TEST_P(EndToEnd, FrameMatchesOpenCvsRendering) {
    const View& view = GetParam();
    CoreManager m;
    {
        auto p = m.params->write();
        p->video_width = kW;
        p->video_height = kH;
        p->fps = 30.0;
        p->num_frames = 30;
        p->duration_ms = 1000.0;
        p->fov = view.fov;
        p->video_rotation = view.video_rotation;
    }
    {
        auto l = m.lens->write();
        l->calib_dimension = {kW, kH};
        l->fisheye_params.camera_matrix = {{kFocal, 0.0, 0.0}, {0.0, kFocal, 0.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = kDistortion;
    }
    {
        // A still camera with a fixed correction: the stabilised view is the camera turned by it.
        const vbase::Quat c{.x = view.correction.x(), .y = view.correction.y(), .z = view.correction.z(),
                            .w = view.correction.w()};
        auto g = m.gyro->write();
        g->duration_ms = 1000.0;
        g->quaternions = {{0, vbase::Quat{}}, {1'000'000, vbase::Quat{}}};
        g->smoothed_quaternions = {{0, c}, {1'000'000, c}};
    }
    m.set_processing_size(kW, kH);
    m.recompute_undistortion();

    cv::Mat input = textured_frame();
    cv::Mat output(kH, kW, CV_8UC4, cv::Scalar::all(0));
    gpu::FrameBuffers buffers;
    buffers.input.size = {kW, kH, kW * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{std::span<std::uint8_t>(input.data, input.total() * 4)};
    buffers.output.size = {kW, kH, kW * 4};
    buffers.output.data = gpu::FrameBufferKind::Cpu{std::span<std::uint8_t>(output.data, output.total() * 4)};
    const auto frame = m.process_pixels<st::RGBA8>(0, buffers);
    ASSERT_TRUE(frame) << frame.error().debug_text();
    ASSERT_EQ(frame->backend, "CPU");

    // The reference: an output pixel's ray in image axes (y down, z forward) is K'⁻¹ p; the
    // input camera sees it turned back by the video rotation and the correction, both
    // conjugated into image axes by the half turn about x.
    const Eigen::Matrix3d s = Eigen::Vector3d(1, -1, -1).asDiagonal();
    const Eigen::Matrix3d rz =
        Eigen::AngleAxisd(view.video_rotation * EIGEN_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Matrix3d to_input = s * (rz * view.correction.toRotationMatrix()).transpose() * s;
    const double f_out = kFocal / view.fov;
    std::vector<cv::Point3d> rays;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Eigen::Vector3d ray = to_input * Eigen::Vector3d((x - kW / 2.0) / f_out, (y - kH / 2.0) / f_out, 1.0);
            rays.emplace_back(ray.x(), ray.y(), ray.z());
        }
    }
    const cv::Matx33d k(kFocal, 0, kW / 2.0, 0, kFocal, kH / 2.0, 0, 0, 1);
    std::vector<cv::Point2d> sources;
    cv::fisheye::projectPoints(rays, sources, cv::Vec3d::all(0), cv::Vec3d::all(0), k, kDistortion);
    cv::Mat map_x(kH, kW, CV_32F), map_y(kH, kW, CV_32F);
    for (int i = 0; i < kW * kH; ++i) {
        map_x.at<float>(i / kW, i % kW) = static_cast<float>(sources[i].x);
        map_y.at<float>(i / kW, i % kW) = static_cast<float>(sources[i].y);
    }
    cv::Mat reference;
    cv::remap(input, reference, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));

    // Pixels whose source lies well inside the input; near the border both take background
    // taps, each its own way.
    double total = 0.0;
    int compared = 0, worst = 0;
    for (int i = 0; i < kW * kH; ++i) {
        const cv::Point2d p = sources[i];
        if (rays[i].z <= 0.0 || p.x < 2.0 || p.y < 2.0 || p.x > kW - 3.0 || p.y > kH - 3.0) continue;
        const cv::Vec4b a = output.at<cv::Vec4b>(i / kW, i % kW);
        const cv::Vec4b b = reference.at<cv::Vec4b>(i / kW, i % kW);
        for (int c = 0; c < 4; ++c) {
            const int d = std::abs(int(a[c]) - int(b[c]));
            total += d;
            worst = std::max(worst, d);
        }
        ++compared;
    }
    ASSERT_GT(compared, kW * kH / 2);
    EXPECT_LT(total / (compared * 4.0), 0.5);
    EXPECT_LE(worst, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Views, EndToEnd,
    ::testing::Values(View{"lens_only", Eigen::Quaterniond::Identity(), 0.0, 1.0},
                      View{"turned", Eigen::Quaterniond(Eigen::AngleAxisd(0.06, Eigen::Vector3d(0.3, 1.0, 0.2).normalized())),
                           0.0, 1.0},
                      View{"turned_rotated_zoomed_out",
                           Eigen::Quaterniond(Eigen::AngleAxisd(-0.04, Eigen::Vector3d(1.0, 0.1, 0.5).normalized())), 8.0,
                           1.25}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
