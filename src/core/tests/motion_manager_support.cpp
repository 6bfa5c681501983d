/*
 * Builds a CoreManager from synthetic footage, runs its smoothing and zoom, and samples the
 * outcome frame by frame. The calls go in order: loaded_manager, then recompute, then frames_of or
 * unstabilised_frames, since loading alone leaves the zoom and the frames' snapshot uncomputed.
 * Log entries travel through the caller's vector, which loaded_manager overwrites and recompute
 * extends.
 */
#include "motion_manager_support.hpp"

#include "vantorix_core/gyro_source/gyro_source.hpp"
#include "vantorix_core/stabilization/frame_transform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace motion_support {

namespace gs = vantorix_core::gyro_source;
namespace st = vantorix_core::stabilization;
using vantorix_core::CoreManager;
using vbase::Quat;

Warnings warnings(const vbase::log::ScopedCapture& capture) {
    Warnings out;
    for (const auto& e : capture.entries()) {
        // Severer levels have lower values, so this keeps errors as well as warnings.
        if (e.level <= vbase::log::Level::Warn) out.push_back(e);
    }
    return out;
}

std::unique_ptr<CoreManager> loaded_manager(const Footage& footage, std::size_t method, const Options& options,
                                            Warnings& warned) {
    auto m = std::make_unique<CoreManager>();
    {
        // Each write handle lives in its own block, so none is still held when set_processing_size
        // runs.
        auto p = m->params->write();
        p->video_width = kWidth;
        p->video_height = kHeight;
        p->fps = kFps;
        p->num_frames = footage.frames;
        p->duration_ms = footage.video_ms;
        p->adaptive_zoom_window = options.zoom_window_s;
        p->adaptive_zoom_method = options.zoom_method;
    }
    {
        auto l = m->lens->write();
        l->calib_dimension = {kWidth, kHeight};
        // The optical centre (80, 60) is the middle of the 160 x 120 frame; change it along with
        // kWidth and kHeight.
        l->fisheye_params.camera_matrix = {{110.0, 0.0, 80.0}, {0.0, 110.0, 60.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = {0.03, -0.01, 0.0, 0.0};
    }
    // Optional so that the capture can be restarted partway through the load.
    std::optional<vbase::log::ScopedCapture> capture(std::in_place);
    {
        vantorix_core::TelemetryFileMetadata record;
        record.raw_imu = std::vector<motilog::IMUData>(footage.samples.begin(), footage.samples.end());
        if (method == gs::kIntegrationNone && footage.recorded) {
            record.quaternions = *footage.recorded;
            if (options.merged) record.detected_source = "GoPro HERO";
        }
        auto g = m->gyro->write();
        g->duration_ms = footage.video_ms;
        // Must precede load_from_telemetry, which already integrates by this method.
        g->integration_method = method;
        EXPECT_TRUE(g->load_from_telemetry(std::move(record)));
        if (options.lpf > 0.0) {
            // Drops what the unfiltered integration logged; `warned` then holds only entries from
            // the filtered pass onwards.
            capture.reset();
            capture.emplace();
            g->lpf = options.lpf;
            g->apply_transforms();
        }
    }
    m->smoothing->write()->horizon_lock.enabled = options.horizon_lock;
    m->set_processing_size(kWidth, kHeight);
    warned = warnings(*capture);
    return m;
}

void recompute(CoreManager& m, std::size_t smoothing, Warnings& warned) {
    const vbase::log::ScopedCapture capture;
    m.smoothing->write()->set_current(smoothing);
    m.invalidate_smoothing();
    m.recompute_all();
    const auto more = warnings(capture);
    warned.insert(warned.end(), more.begin(), more.end());
}

double degrees_between(const Quat& a, const Quat& b) {
    const Quat d = vbase::conj(a) * b;
    // The absolute w makes q and -q the same rotation, keeping the result within 0 to 180. A
    // quarter turn has vector length and |w| both near 0.707: atan2 gives 45 degrees, doubled to
    // 90.
    return 2.0 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::abs(d.w)) * vbase::kRadToDeg;
}

Frames frames_of(const CoreManager& m, std::uint64_t frames) {
    Frames f;
    {
        const auto g = m.gyro->read();
        for (std::uint64_t i = 0; i < frames; ++i) {
            const Quat camera = g->quat_at_timestamp(g->quaternions, frame_ms(i));
            f.camera.push_back(camera);
            // smoothed_quaternions holds corrections, not the smoothed path: an identity there
            // leaves the view equal to the camera.
            f.view.push_back(camera * vbase::conj(g->quat_at_timestamp(g->smoothed_quaternions, frame_ms(i))));
        }
    }
    const st::ComputeParams& params = m.stabilization->read()->compute_params;
    for (std::uint64_t i = 0; i < frames; ++i) {
        f.fovs.push_back(params.frame_zoom(params.fovs, i).value_or(1.0));
        f.faults.push_back(st::FrameTransform::at_timestamp(params, frame_ms(i), i).fault());
    }
    return f;
}

std::vector<std::uint64_t> unstabilised_frames(CoreManager& m, std::uint64_t frames) {
    namespace gpu = vantorix_core::gpu;
    std::vector<std::uint8_t> in(kWidth * kHeight * 4, 200), out(in.size());
    gpu::FrameBuffers buffers;
    buffers.input.size = buffers.output.size = {kWidth, kHeight, kWidth * 4};
    buffers.input.data = gpu::FrameBufferKind::Cpu{in};
    buffers.output.data = gpu::FrameBufferKind::Cpu{out};
    std::vector<std::uint64_t> unstabilised;
    for (std::uint64_t i = 0; i < frames; ++i) {
        // Refilled for each frame so that pixels left by the previous one cannot pass for a fresh
        // render.
        std::fill(out.begin(), out.end(), std::uint8_t{7});
        // Timestamps are whole microseconds: frame 1, at 33.333 ms, becomes 33333.
        const auto rendered = m.process_pixels<st::RGBA8>(static_cast<std::int64_t>(std::llround(frame_ms(i) * 1000.0)),
                                                          buffers);
        // One byte of exactly 200 is enough, so partly covered frames pass.
        const bool shows_input = std::any_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 200; });
        if (!rendered || !shows_input) unstabilised.push_back(i);
    }
    return unstabilised;
}

}  // namespace motion_support
