// Preparing a manager for a camera video or log file: facts, reset, motion data, lens
// profile, sizes and the default preset.
#include "vantorix_core/core_manager.hpp"
#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/gyro_source/file_loader.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_core/settings.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vantorix_core {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core";
// Shorter clips integrate with the complementary filter.
constexpr double kShortClipMs = 10000.0;
constexpr std::string_view kDefaultPreset = "default.vantorix";

// The error for facts that describe no clip a manager can hold, if they do not: a load that
// kept none of the video would report a success with nothing to render.
std::optional<CoreError> unplayable(const VideoMetadata& md) {
    const auto refused = [](std::string text) {
        return CoreError(motilog::IoError{motilog::IoErrorKind::InvalidData, std::move(text), {}});
    };
    if (md.width == 0 || md.height == 0) {
        return refused(fmt::format("The video gives a picture size of {} x {}, which holds no picture", md.width, md.height));
    }
    if (!playable_rate(md.fps)) {
        return refused(fmt::format("The video's frame rate of {} fps is none a camera takes frames at: the slowest "
                                   "is a frame an hour ({} fps), the fastest {} a second",
                                   md.fps, kMinFrameRate, kMaxFrameRate));
    }
    if (!std::isfinite(md.duration_s)) return refused(fmt::format("The video's duration of {} s is no length", md.duration_s));
    // A duration of less than half a frame is none.
    if (!(md.fps * md.duration_s >= kMinClipFrames)) {
        return refused(fmt::format("The video's duration of {} s holds no frame at {} fps", md.duration_s, md.fps));
    }
    // No clip has more frames; a count beyond it comes from broken facts.
    if (!playable_clip(md.fps, md.duration_s)) {
        return refused(fmt::format("The video claims {} frames, more than any clip has ({})", md.frame_count(),
                                   kMaxClipFrames));
    }
    return std::nullopt;
}

std::optional<std::string> default_preset_path() {
    if (const auto lens_profiles = settings::lens_profiles_dir()) {
        const std::string in_data_dir = filesystem::path_join(*lens_profiles, kDefaultPreset, filesystem::kNativePathStyle);
        if (filesystem::exists(in_data_dir)) return in_data_dir;
    }
    // Most installations have no presets directory (the lens collection is inside the
    // library): its absence is no cause for a warning on every load.
    const auto profiles = LensProfileDatabase::locate_profiles_directory();
    if (!profiles) return std::nullopt;
    const std::string beside = filesystem::path_join(*profiles, kDefaultPreset, filesystem::kNativePathStyle);
    if (filesystem::exists(beside)) return beside;
    return std::nullopt;
}

}  // namespace

vbase::Result<VideoMetadata, CoreError> CoreManager::load_video_file(std::string_view url,
                                                                     const std::optional<VideoMetadata>& metadata) {
    std::optional<VideoMetadata> slot = metadata;
    return load_video_file(url, slot);
}

vbase::Result<VideoMetadata, CoreError> CoreManager::load_video_file(std::string_view location,
                                                                     std::optional<VideoMetadata>& slot) {
    // A relative path is resolved here, once: the sibling look-ups of the readers need a folder.
    const std::string absolute = filesystem::absolute_location(location);
    const std::string_view url = absolute;
    if (!slot) {
        VTRY(VideoMetadata read, read_video_metadata(url));
        slot = read;
    }
    const VideoMetadata md = *slot;
    VLOG_INFO(kLogTarget, "Loading video file: {}", md.debug_text());
    if (auto refused = unplayable(md)) return vbase::err(std::move(*refused));

    {
        auto p = params->write();
        p->fps = md.fps;
        p->num_frames = md.frame_count();
        p->duration_ms = md.duration_s * 1000.0;
        p->video_width = md.width;
        p->video_height = md.height;
    }
    if (md.duration_s * 1000.0 < kShortClipMs) gyro->write()->integration_method = gyro_source::kIntegrationComplementary;
    overlay_data->sources[0]->write()->clear();
    *keyframes->write() = keyframes::KeyframeStore{};
    const auto cancel = gyro_source::new_cancel_flag();
    {
        const auto p = params->read();
        auto g = gyro->write();
        g->duration_ms = p->fps_scale ? p->duration_ms / *p->fps_scale : p->duration_ms;
        g->clear();
        g->filepath = std::string(url);
        g->file_metadata = new_shared_file_metadata();
    }
    invalidate_smoothing();

    std::pair<std::uint64_t, std::uint64_t> size;
    double fps = 0.0;
    {
        const auto p = params->read();
        size = {p->video_width, p->video_height};
        fps = p->fps;
    }
    gyro_source::ProgressThrottle throttle;
    const gyro_source::FileLoadOptions options;
    // A file of no format the readers know, or one that does not open, still loads as a clip
    // without motion data. A camera file whose telemetry gives no motion fails the load, which
    // says why: loaded, it would render unsteadied frames while the effect showed a success.
    auto loaded = gyro_source::load_file_metadata(url, options, size, fps, gyro_source::progress_throttle(throttle),
                                                  cancel);
    if (!loaded && gyro_source::gives_no_motion(loaded.error())) return vbase::err(std::move(loaded).error());
    if (loaded) {
        TelemetryFileMetadata record = std::move(loaded).value();
        if (record.detected_source && record.detected_source->starts_with("GoPro ")) record.frame_readout_time.reset();
        if (record.lens_profile) gyro_source::apply_file_lens_profile(*this, *record.lens_profile, url);
        if (record.frame_rate && std::abs(*record.frame_rate - fps) > 1.0) override_fps(*record.frame_rate);
        params->write()->frame_readout_direction = record.frame_readout_direction;
        gyro_source::apply_blackmagic_rotation(*this, record);
        params->write()->frame_readout_time = record.frame_readout_time.value_or(0.0);
        const std::optional<CameraIdentifier> camera = record.camera_identifier;
        if (!cancel->load()) {
            auto g = gyro->write();
            g->load_from_telemetry(std::move(record));
            g->sample_index = options.sample_index;
        }
        if (camera) *camera_id->write() = *camera;
    }

    bool file_lens_object = false;
    {
        const auto g = gyro->read();
        const auto meta = g->file_metadata->read();
        file_lens_object = meta->lens_profile && meta->lens_profile->is_object();
    }
    std::string camera_text;
    if (const auto camera = camera_id->read(); camera->has_value()) camera_text = normalize_gopro_model((*camera)->identifier);
    if (!file_lens_object && !camera_text.empty()) {
        gyro_source::ensure_lens_database_loaded(*this);
        // The database's lock is released before the profile loads: that takes it again,
        // and a second read behind a waiting writer would never be granted.
        const bool known = lens_db->read()->get(camera_text) != nullptr;
        if (known) {
            if (auto loaded = load_lens_profile(camera_text); !loaded) {
                VLOG_ERROR(kLogTarget, "An error occured: {}", loaded.error().debug_text());
                return vbase::err(std::move(loaded).error());
            }
            const auto l = lens->read();
            if (l->frame_readout_time) {
                const double t = *l->frame_readout_time;
                auto p = params->write();
                p->frame_readout_time = std::abs(t);
                p->frame_readout_direction = l->frame_readout_direction.value_or(
                    t < 0.0 ? ReadoutDirection::BottomToTop : ReadoutDirection::TopToBottom);
            }
        }
    }

    std::pair<std::uint64_t, std::uint64_t> output{md.width, md.height};
    if (const auto l = lens->read(); l->output_dimension) output = {l->output_dimension->w, l->output_dimension->h};
    {
        auto p = params->write();
        p->video_width = md.width;
        p->video_height = md.height;
    }
    set_size();
    set_processing_size(output.first, output.second);

    if (const auto preset = default_preset_path()) {
        // A preset that is not applied is said to be, with why: the user who saved it sees no
        // other sign of it.
        auto bytes = filesystem::read_to_string(*preset, filesystem::kMaxProjectTextBytes);
        if (!bytes) {
            VLOG_WARN(kLogTarget, "The default preset {} is not applied: {}", *preset, bytes.error().to_string());
        } else {
            bool is_preset = false;
            const auto imported =
                project::import_project_file(*this, *bytes, *preset, gyro_source::new_cancel_flag(), is_preset);
            if (!imported) {
                VLOG_WARN(kLogTarget, "The default preset {} is not applied: {}", *preset, imported.error().to_string());
            } else if (!is_preset) {
                input->write()->project_file_path = *preset;
            }
        }
    }
    return md;
}

}  // namespace vantorix_core
