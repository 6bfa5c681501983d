#include "vantorix_core/core_manager.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vantorix_core/settings.hpp"
#include "vbase/numeric.hpp"
#include "vbase/random.hpp"

#include <algorithm>
#include <cmath>

namespace vantorix_core {

namespace {

// A stretch factor counts as set above this, unless it is exactly 1.
constexpr double kStretchUnset = 0.01;
// Frame rates closer than this are the same rate.
constexpr double kSameFpsTolerance = 0.001;

bool stretch_set(double factor) { return factor > kStretchUnset && factor != 1.0; }

// Rounded to nearest (halves away from zero), saturated to unsigned, then made even.
std::uint64_t even_size(double value) { return vbase::to_u64(vbase::round_half_away(value)) & ~std::uint64_t{1}; }

}  // namespace

CoreManager::CoreManager()
    : gyro(vbase::make_shared_locked<gyro_source::GyroSource>()),
      lens(vbase::make_shared_locked<LensProfile>()),
      smoothing(vbase::make_shared_locked<smoothing::Smoothing>()),
      stabilization(vbase::make_shared_locked<stabilization::Stabilization>()),
      camera_id(vbase::make_shared_locked<std::optional<CameraIdentifier>>()),
      lens_db(vbase::make_shared_locked<LensProfileDatabase>()),
      input(vbase::make_shared_locked<InputInfo>()),
      keyframes(vbase::make_shared_locked<keyframes::KeyframeStore>()),
      params(vbase::make_shared_locked<StabilizationParams>()),
      gyro_loader(std::make_shared<gyro_source::FileGyroLoader>()) {
    gpu_decoding = settings::gpu_decode_allowed(*settings::settings_store()->read());
    // From the first manager on, the telemetry readers open files through the core.
    util::register_motilog_filesystem();
}

void CoreManager::set_size() {
    std::uint64_t video_w = 0, video_h = 0, output_w = 0, output_h = 0;
    {
        const auto p = params->read();
        video_w = p->video_width;
        video_h = p->video_height;
        output_w = p->output_width;
        output_h = p->output_height;
    }
    if (video_w == 0 || video_h == 0 || output_w == 0 || output_h == 0) return;
    {
        auto s = stabilization->write();
        s->back_end_state = stabilization::BackEndState::none();
        s->input_size = {video_w, video_h};
        s->output_size = {output_w, output_h};
        s->frame_params_cache.clear();
        if (s->overlay_buffer.drawing_enabled) {
            s->overlay_buffer.buffer = gpu::DrawingBuffer::for_sizes(video_w, video_h, output_w, output_h);
            // Dirty before: the first frame after carries the zero cells.
            s->overlay_buffer.handed_over_empty.store(false);
        }
    }
    lens->write()->optimal_fov.reset();
    invalidate_smoothing();
}

void CoreManager::set_processing_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return;
    {
        auto p = params->upgradable_read();
        const double r = std::abs(p->video_rotation);
        const bool swapped = r == 90.0 || r == 270.0;
        const double a = static_cast<double>(swapped ? p->video_height : p->video_width);
        const double b = static_cast<double>(swapped ? p->video_width : p->video_height);
        const double s = vbase::nan_min(a / static_cast<double>(width), b / static_cast<double>(height));
        // A side that the fit rounds to nothing is the narrowest even frame, 2: left at 0, the
        // size would set nothing up, and the frames would keep the set-up of the size before.
        const auto side = [&](double value) {
            const std::uint64_t n = even_size(value);
            return n == 0 && a > 0.0 && b > 0.0 ? std::uint64_t{2} : n;
        };
        const std::uint64_t out_w = side(static_cast<double>(width) * s);
        const std::uint64_t out_h = side(s * static_cast<double>(height));
        if (out_w == p->output_width && out_h == p->output_height) return;
        auto w = std::move(p).upgrade();
        w->output_width = out_w;
        w->output_height = out_h;
    }
    set_size();
}

void CoreManager::invalidate_smoothing() {
    computation_id.exchange(vbase::random_u64());
    smoothing_checksum.exchange(0);
    computation_id.exchange(vbase::random_u64());
    zooming_checksum.exchange(0);
}

void CoreManager::request_full_recompute() {
    computation_id.exchange(vbase::random_u64());
    smoothing_stale.request();
    zooming_stale.request();
    undistortion_stale.request();
}

void CoreManager::set_trim_ranges(std::vector<std::pair<double, double>> ranges) {
    if (!ranges.empty() && ranges.front() == std::pair{0.0, 1.0}) ranges.clear();
    params->write()->trim_ranges = std::move(ranges);
    invalidate_smoothing();
}

void CoreManager::set_fov_overview(bool enabled) { params->write()->fov_overview = enabled; }

void CoreManager::disable_lens_stretch(bool scale_video_size) {
    double h = 0.0, v = 0.0;
    {
        const auto l = lens->read();
        h = l->input_horizontal_stretch;
        v = l->input_vertical_stretch;
    }
    if (!stretch_set(h) && !stretch_set(v)) return;
    if (scale_video_size) {
        // A side whose factor is unset keeps its size: scaling it by a raw 0 would empty it.
        auto p = params->write();
        if (stretch_set(h)) p->video_width = vbase::to_u64(vbase::round_half_away(h * static_cast<double>(p->video_width)));
        if (stretch_set(v)) p->video_height = vbase::to_u64(vbase::round_half_away(v * static_cast<double>(p->video_height)));
    }
    auto l = lens->write();
    l->input_horizontal_stretch = 1.0;
    l->input_vertical_stretch = 1.0;
}

void CoreManager::recompute_gyro() {
    gyro->write()->apply_transforms();
    invalidate_smoothing();
}

std::vector<std::string> CoreManager::smoothing_algorithm_names() const { return smoothing->read()->names(); }

void CoreManager::override_fps(double new_fps) {
    auto p = params->write();
    // Without a clip frame rate, or with a rate that no video has, there is no meaningful
    // scale: an infinite or NaN one would stop the clip's motion.
    const bool usable = playable_rate(p->fps) && playable_rate(new_fps);
    if (usable && std::abs(new_fps - p->fps) > kSameFpsTolerance) {
        p->fps_scale = new_fps / p->fps;
    } else {
        p->fps_scale.reset();
    }
    gyro->write()->duration_ms = p->fps_scale ? p->duration_ms / *p->fps_scale : p->duration_ms;
    keyframes->write()->fps_scale = p->fps_scale;
}

void CoreManager::draw_overlays(gpu::DrawingBuffer& buffer) const {
    std::fill(buffer.data.begin(), buffer.data.end(), std::uint8_t{0});
    buffer.dirty = false;
}

}  // namespace vantorix_core

namespace vantorix_core::stabilization {

ComputeParams ComputeParams::from_manager(const CoreManager& manager) {
    LensProfile lens = *manager.lens->read();
    const auto params = manager.params->read();
    OffsetMap offsets = manager.gyro->read()->offsets;
    keyframes::KeyframeStore store = *manager.keyframes->read();
    store.gyro_offsets = std::move(offsets);
    return ComputeParams(manager.gyro, std::move(lens), *params, std::move(store));
}

}  // namespace vantorix_core::stabilization
