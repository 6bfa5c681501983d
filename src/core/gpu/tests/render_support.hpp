#pragma once
// A small clip rendered through the core's frame entry: a core manager with a lens of the
// chosen model, a turning camera, and host frames of a smooth texture, so that the CPU path
// and the OpenCL back end can render the same frame.
#include "gpu_test_support.hpp"
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/stabilization/cpu_undistort/half.hpp"
#include "vbase/quat.hpp"
#include "vbase_test/scoped_env.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gpu_test {

namespace st = vantorix_core::stabilization;
namespace gpu = vantorix_core::gpu;
using vantorix_core::CoreManager;

struct ClipSettings {
    std::uint64_t width = 61;  // odd sizes: no row is a multiple of a vector width
    std::uint64_t height = 45;
    std::string model = "opencv_fisheye";
    std::vector<double> coefficients = {0.02, 0.01, 0.0, 0.0};
    std::optional<std::string> digital_lens;
    std::vector<double> digital_lens_params;
    st::InterpolationKind interpolation = st::InterpolationKind::Bilinear;
    double readout_ms = 0.0;  // rolling shutter when above 0
    double lens_correction_amount = 1.0;
    std::uint8_t background_mode = 0;
    double fov = 1.0;
};

inline vbase::Quat quat(const Eigen::Quaterniond& q) { return vbase::Quat{.x = q.x(), .y = q.y(), .z = q.z(), .w = q.w()}; }

inline std::unique_ptr<CoreManager> make_manager(const ClipSettings& c) {
    auto m = std::make_unique<CoreManager>();
    {
        auto p = m->params->write();
        p->video_width = c.width;
        p->video_height = c.height;
        p->fps = 30.0;
        p->num_frames = 30;
        p->duration_ms = 1000.0;
        p->adaptive_zoom_window = 0.0;
        p->frame_readout_time = c.readout_ms;
        p->lens_correction_amount = c.lens_correction_amount;
        p->background_mode = c.background_mode;
        p->fov = c.fov;
    }
    {
        auto l = m->lens->write();
        const double f = 0.8 * static_cast<double>(c.width);
        l->calib_dimension = {c.width, c.height};
        l->fisheye_params.camera_matrix = {{f, 0.0, c.width / 2.0}, {0.0, f, c.height / 2.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = c.coefficients;
        l->distortion_model = c.model;
        l->digital_lens = c.digital_lens;
        if (!c.digital_lens_params.empty()) l->digital_lens_params = c.digital_lens_params;
    }
    {
        // A camera that sways about two axes, and a fixed correction, so every matrix row differs.
        auto g = m->gyro->write();
        g->duration_ms = 1000.0;
        for (std::int64_t t = 0; t <= 1000; ++t) {
            const double s = static_cast<double>(t) / 1000.0;
            const Eigen::Quaterniond q = Eigen::AngleAxisd(0.2 * std::sin(6.0 * s), Eigen::Vector3d::UnitY()) *
                                         Eigen::AngleAxisd(0.1 * std::cos(5.0 * s), Eigen::Vector3d::UnitX());
            g->quaternions.emplace(t * 1000, quat(q));
            g->smoothed_quaternions.emplace(t * 1000, quat(Eigen::Quaterniond(Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitZ()))));
        }
    }
    m->stabilization->write()->interpolation = c.interpolation;
    m->set_processing_size(c.width, c.height);
    m->recompute_undistortion();
    return m;
}

// A smooth texture: neighbouring pixels differ by at most about 30 of 255.
inline float texture(std::uint64_t x, std::uint64_t y, int channel) {
    return 0.5f + 0.4f * std::sin(0.3f * static_cast<float>(x) + static_cast<float>(channel)) *
                      std::cos(0.25f * static_cast<float>(y) + 0.5f * static_cast<float>(channel));
}

// Host frames of one pixel type; the input holds the texture, the output a marker value. Rows
// may be `padding` bytes longer than their pixels.
template <typename Pixel>
struct Frames {
    std::uint64_t width, height, stride;
    std::vector<std::uint8_t> in, out;
    gpu::FrameBuffers buffers;

    Frames(std::uint64_t w, std::uint64_t h, std::uint64_t padding = 0)
        : width(w), height(h), stride(w * Pixel::kBytesPerPixel + padding) {
        in.resize(stride * h);
        out.assign(stride * h, 0x5A);
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                st::cpu_undistort::Float4 v{};
                for (int c = 0; c < 4; ++c) v[c] = texture(x, y, c) * max_value();
                st::cpu_undistort::store_pixel<Pixel>(in.data() + y * stride + x * Pixel::kBytesPerPixel, v);
            }
        }
        buffers.input.size = {w, h, stride};
        buffers.input.data = gpu::FrameBufferKind::Cpu{in};
        buffers.output.size = {w, h, stride};
        buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    }
    static float max_value() { return st::PixelFormat<Pixel>::kMaxPixelValue; }
    // Channel c of output pixel (x, y) on a 0..255 scale.
    float out_at(const std::vector<std::uint8_t>& bytes, std::uint64_t x, std::uint64_t y, int c) const {
        return st::cpu_undistort::load_pixel<Pixel>(bytes.data() + y * stride + x * Pixel::kBytesPerPixel)[c] * 255.0f /
               max_value();
    }
};

// The largest difference of the two renderings over the channels of every pixel but the
// `allowed_outliers` worst, on a 0..255 scale.
template <typename Pixel>
float difference(const Frames<Pixel>& f, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                 std::size_t allowed_outliers, float* worst_overall = nullptr) {
    std::vector<float> per_pixel;
    for (std::uint64_t y = 0; y < f.height; ++y) {
        for (std::uint64_t x = 0; x < f.width; ++x) {
            float worst = 0.0f;
            for (int c = 0; c < 4; ++c) {
                const float d = std::fabs(f.out_at(a, x, y, c) - f.out_at(b, x, y, c));
                worst = std::isnan(d) ? 1e9f : std::max(worst, d);
            }
            per_pixel.push_back(worst);
        }
    }
    std::sort(per_pixel.begin(), per_pixel.end());
    if (worst_overall) *worst_overall = per_pixel.back();
    return per_pixel[per_pixel.size() - 1 - std::min(allowed_outliers, per_pixel.size() - 1)];
}

}  // namespace gpu_test
