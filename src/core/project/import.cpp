// The import procedure: parse, locate the video, then the sections in their fixed order,
// the input record, and one recomputation at the end. The video facts, the lens
// calibration and the input record are read here; the other sections have files of their
// own.
#include "vantorix_core/project/import.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/import_pvt.hpp"
#include "vantorix_core/project/motion_forms.hpp"
#include "vantorix_core/project/probes.hpp"
#include "vantorix_core/project/probes_pvt.hpp"
#include "vantorix_core/project/reading.hpp"
#include "vantorix_core/video_metadata.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <utility>

namespace vantorix_core::project {

namespace detail {

namespace {

constexpr std::string_view kLogTarget = "vantorix_core::project";
// What the derived profiles of the calibration may take: real ones, a few dozen lens
// positions, need a fraction of the least.
constexpr std::size_t kMinDerivedProfileBytes = std::size_t{1} << 20;
constexpr std::size_t kDerivedProfileBytesPerByte = 2;

std::string without_all(std::string text, std::string_view part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
    return text;
}

// A size member of `section` past the bound, as the error that refuses the document.
std::optional<CoreError> oversized(const vbase::Json* section, std::string_view key, std::string_view what) {
    if (!section || !section->is_object()) return std::nullopt;
    const auto value = read_unsigned(*section, key);
    if (!value || *value <= kMaxVideoSide) return std::nullopt;
    return CoreError(lens_profile::JsonError{
        .message = lens_profile::invalid_value(lens_profile::describe_integer(*value),
                                               fmt::format("{} of at most {} pixels", what, kMaxVideoSide)),
        .position = {}});
}

}  // namespace

std::optional<CoreError> refuse_impossible_sizes(const vbase::Json& document) {
    namespace v = video_info_key;
    namespace o = output_key;
    const vbase::Json* info = member(document, key::kVideoInfo);
    const vbase::Json* output = member(document, key::kOutput);
    if (auto e = oversized(info, v::kWidth, "a video width")) return e;
    if (auto e = oversized(info, v::kHeight, "a video height")) return e;
    if (auto e = oversized(output, o::kOutputWidth, "an output width")) return e;
    if (auto e = oversized(output, o::kOutputHeight, "an output height")) return e;
    return std::nullopt;
}

std::string location_as_url(const std::string& location) {
    if (filesystem::is_url(location)) return location;
    // A relative path names no file by itself; as written it can still be found by its name
    // beside the project, and a project that names a video must not turn into a preset. It
    // is no failure to report either, so the conversion runs without the access layer's log.
    auto url = filesystem::path_to_file_url(location, filesystem::kNativePathStyle);
    return url ? std::move(*url) : location;
}

void import_video_info(ImportContext& ctx) {
    const vbase::Json* info = member(ctx.document, key::kVideoInfo);
    if (!info && !ctx.facts.write) return;
    auto p = ctx.manager.params->write();
    if (info && info->is_object() && !ctx.facts.over_clip) {
        namespace k = video_info_key;
        const auto width = read_unsigned(*info, k::kWidth);
        const auto height = read_unsigned(*info, k::kHeight);
        if (width && height) {
            p->video_width = *width;
            p->video_height = *height;
        }
        if (const auto rotation = read_number(*info, k::kRotation)) p->video_rotation = *rotation;
    }
    // As settled before any section ran.
    if (ctx.facts.write) {
        p->fps = ctx.facts.fps;
        p->duration_ms = ctx.facts.duration_ms;
        p->num_frames = ctx.facts.num_frames;
        p->fps_scale = ctx.facts.fps_scale;
    }
    if (info) ctx.pending_size = {p->video_width, p->video_height, true};
    ctx.manager.gyro->write()->duration_ms = p->fps_scale ? p->duration_ms / *p->fps_scale : p->duration_ms;
    ctx.manager.keyframes->write()->fps_scale = p->fps_scale;
}

void import_calibration(ImportContext& ctx) {
    const vbase::Json* calibration = member(ctx.document, key::kCalibrationData);
    if (!calibration) return;
    const auto database = ctx.manager.lens_db->read();
    auto lens = ctx.manager.lens->write();
    // A value that is no lens profile leaves the profile as it was.
    (void)lens->load_from_json_value(*calibration);
    // Each derived profile is a copy of the whole profile, and the recomputations copy them
    // all again: the document's bytes bound what they may take.
    lens_profile::DerivedProfileBudget budget(*lens);
    budget.at_most(std::max(kMinDerivedProfileBytes, kDerivedProfileBytesPerByte * ctx.text_bytes));
    lens->resolve_interpolations(*database, &budget);
}

void import_input_record(ImportContext& ctx) {
    std::optional<std::string> preset_name;
    if (ctx.is_preset) {
        if (const std::string* name = read_string(ctx.document, key::kName)) {
            preset_name = *name;
        } else if (ctx.project_url) {
            preset_name = without_all(filesystem::get_filename(*ctx.project_url), kProjectExtension);
        } else {
            preset_name = std::string(kUntitledPreset);
        }
    }
    std::optional<std::string> video_url;
    if (!ctx.video_url.empty()) {
        if (ctx.has_motion_data) {
            video_url = ctx.video_url;
        } else if (filesystem::can_open_file(ctx.resolved_video_url)) {
            video_url = ctx.resolved_video_url;
        }
    }

    auto input = ctx.manager.input->write();
    if (preset_name) input->preset_name = std::move(preset_name);
    if (const auto start = read_i32(ctx.document, key::kImageSequenceStart)) input->image_sequence_start = *start;
    if (const auto fps = read_number(ctx.document, key::kImageSequenceFps)) input->image_sequence_fps = *fps;
    if (video_url) input->video_url = std::move(*video_url);
}

}  // namespace detail

namespace {

vbase::Result<vbase::Json, CoreError> import_unguarded(CoreManager& manager, std::string_view text,
                                                       const std::optional<std::string>& project_path,
                                                       const gyro_source::CancelFlag& cancel, bool& is_preset) {
    auto parsed = vbase::parse_json(text);
    if (!parsed) return vbase::err(CoreError(lens_profile::JsonError{.message = parsed.error(), .position = {}}));
    vbase::Json document = std::move(parsed).value();
    if (!document.is_object()) return document;
    // Before any section changes the manager.
    if (auto refused = detail::refuse_impossible_sizes(document)) return vbase::err(std::move(*refused));

    detail::ImportContext ctx(manager, document, project_path, cancel);
    ctx.text_bytes = text.size();

    if (const std::string* video = read_string(document, key::kVideoFile); video && !video->empty()) {
        ctx.video_url = detail::location_as_url(*video);
    }
    // The embedded record answers the probe and, later, may become the motion data.
    if (const vbase::Json* gyro = object_member(document, key::kGyroSource)) {
        const std::string* compact = read_string(*gyro, gyro_key::kFileMetadata);
        auto record = read_embedded_record(compact ? std::string_view(*compact) : std::string_view());
        if (record) {
            ctx.embedded = std::move(record).value();
        } else if (record.error().kind != gyro_source::FileMetadataError::Kind::NotFound) {
            // The motion data and the lens data it held are lost to the import: a record that
            // was written whole decodes.
            VLOG_WARN(detail::kLogTarget, "The project's file_metadata record does not decode, as {}: nothing of it is read",
                      embedded_record_failure(record.error()));
        }
        if (const std::string* samples = read_string(*gyro, gyro_key::kRawImu)) {
            ctx.compact_samples = decode_compact_samples(*samples).value_or(std::vector<motilog::IMUData>{});
        }
        ctx.has_motion_data = detail::gyro_source_has_data(*gyro, ctx.embedded && record_has_motion_data(*ctx.embedded),
                                                           ctx.compact_samples ? &*ctx.compact_samples : nullptr);
    }
    if (const auto start = read_signed(document, key::kImageSequenceStart)) {
        ctx.image_sequence_start = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*start));
    }
    ctx.resolved_video_url = ctx.has_motion_data
                                 ? ctx.video_url
                                 : get_new_videofile_url(ctx.video_url, project_path, ctx.image_sequence_start);
    if (vbase::Json* video = member(document, key::kVideoFile)) *video = ctx.resolved_video_url;
    ctx.is_preset = ctx.video_url.empty();
    is_preset = ctx.is_preset;

    // The motion data is read first: the video facts are checked against it, before any
    // section changes the manager.
    detail::plan_gyro_source(ctx);
    if (auto refused = detail::settle_video_facts(ctx)) return vbase::err(std::move(*refused));
    detail::import_video_info(ctx);
    detail::import_gyro_source(ctx);
    detail::import_calibration(ctx);
    detail::import_stabilization(ctx);
    detail::import_output(ctx);
    detail::import_offsets(ctx);
    detail::import_keyframes(ctx);
    detail::import_trim_and_background(ctx);
    detail::import_input_record(ctx);

    manager.recompute_gyro();
    if (ctx.pending_size.set && ctx.pending_size.width != 0 && ctx.pending_size.height != 0) {
        manager.set_processing_size(ctx.pending_size.width, ctx.pending_size.height);
    }
    manager.set_size();
    manager.recompute_smoothness();
    manager.recompute_adaptive_zoom();
    manager.recompute_undistortion();
    return document;
}

}  // namespace

vbase::Result<vbase::Json, CoreError> import_project_file(CoreManager& manager, std::string_view text,
                                                          const std::optional<std::string>& project_path,
                                                          const gyro_source::CancelFlag& cancel, bool& is_preset) {
    // A failure inside comes back as an error, as from any other core entry.
    try {
        return import_unguarded(manager, text, project_path, cancel, is_preset);
    } catch (const std::bad_alloc&) {
        VLOG_ERROR(detail::kLogTarget, "Out of memory importing the project");
        return vbase::err(CoreError(motilog::IoError{motilog::IoErrorKind::OutOfMemory, "out of memory", {}}));
    } catch (const std::exception& e) {
        VLOG_ERROR(detail::kLogTarget, "Failed to import the project: {}", e.what());
        return vbase::err(CoreError(CoreError::Unknown{}));
    }
}

}  // namespace vantorix_core::project
