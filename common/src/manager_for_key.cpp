#include "vantorix_plugin_base/manager_for_key.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/project/import.hpp"
#include "vantorix_plugin_base/host_values.hpp"
#include "vantorix_plugin_base/services.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"
#include "vbase/platform/file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace vantorix_plugin_base {

namespace {

constexpr const char* kTarget = "vantorix_plugin_base";
// An error text that a load gives, logs and remembers may quote its inputs (the project text,
// the host's paths): this many characters of it at most.
constexpr std::size_t kMaxErrorChars = 4 * vbase::log::kMaxQuotedChars;

std::string bounded(std::string_view text) { return vbase::log::bounded_quote(text, kMaxErrorChars); }

using vantorix_core::CoreError;
using vantorix_core::CoreManager;
using vantorix_core::stabilization::InterpolationKind;

InterpolationKind interpolation_for_popup(const ParamResult<std::int32_t>& index) {
    if (!index) return InterpolationKind::Lanczos4;
    switch (*index) {
        case 1: return InterpolationKind::RobidouxSharp;
        case 2: return InterpolationKind::Bilinear;
        case 3: return InterpolationKind::Bicubic;
        case 4: return InterpolationKind::Robidoux;
        case 5: return InterpolationKind::Mitchell;
        case 6: return InterpolationKind::CatmullRom;
        default: return InterpolationKind::Lanczos4;
    }
}

// The plug-in's starting values, set explicitly: the core's own defaults are the desktop
// application's and differ (its integration method is None).
void set_plugin_defaults(CoreManager& manager) {
    {
        auto s = manager.smoothing->write();
        auto& algorithms = s->algorithms;
        auto& standard = *algorithms[1];
        for (const char* name : {"smoothness", "smoothness_pitch", "smoothness_yaw", "smoothness_roll"}) {
            standard.set_parameter(name, 0.5);
        }
        standard.set_parameter("max_smoothness", 1.0);
        standard.set_parameter("alpha_0_1s", 0.1);
        standard.set_parameter("per_axis", 0.0);
        standard.set_parameter("trim_range_only", 1.0);
        algorithms[2]->set_parameter("time_constant", 0.25);
        algorithms[2]->set_parameter("trim_range_only", 1.0);
        for (const char* name : {"yaw", "pitch", "roll"}) algorithms[3]->set_parameter(name, 0.0);
        s->current_id = vantorix_core::smoothing::Smoothing::kDefaultIndex;
        s->horizon_lock = {.amount = 100.0, .roll = 0.0, .enabled = false};
    }
    *manager.params->write() = vantorix_core::StabilizationParams{};
    auto g = manager.gyro->write();
    g->integration_method = vantorix_core::gyro_source::kIntegrationVqf;
    g->horizon_lock_integration_method = 1;
    g->use_gravity_vectors = false;
    g->lpf = 0.0;
    g->mf = 0;
}

// A problem that does not stop the load: a dialog on the parameter-change path, the log
// elsewhere.
void report_problem(RequestPath path, const std::string& text) {
    if (path == RequestPath::ParamChange) {
        services().show_message(text);
    } else {
        VLOG_ERROR(kTarget, "{}", bounded(text));
    }
}

vbase::Result<void, CoreError> import_text(CoreManager& manager, std::string_view text,
                                           const std::optional<std::string>& project_url) {
    bool is_preset = false;
    auto imported = vantorix_core::project::import_project_file(manager, text, project_url,
                                                                vantorix_core::gyro_source::new_cancel_flag(), is_preset);
    if (!imported) return vbase::err(std::move(imported).error());
    return {};
}

// Sets InputRotation and the video rotation for a rotation that the video's metadata
// states, while the project's values are still to be written back.
ParamResult<void> apply_video_rotation(const BaseInstance& base, HostParams& host, CoreManager& manager,
                                       double rotation) {
    if (rotation == 0.0 || !base.write_back_pending || base.set_by_user.contains(ParamId::InputRotation)) return {};
    const double r = input_rotation_for(rotation);
    VTRY_VOID(host.set_f64(ParamId::InputRotation, r));
    manager.params->write()->video_rotation = r;
    return {};
}

using LoadResult = vbase::Result<void, BaseError>;

LoadResult load_from_video(BaseInstance& base, HostParams& host, CoreManager& manager, const std::string& project_path,
                           std::uint64_t width, std::uint64_t height, RequestPath path, LoadSource& source, bool& embed) {
    const std::string url = vantorix_core::filesystem::path_to_url(project_path);
    source = LoadSource::Video;
    auto loaded = services().load_video_file(manager, url);
    if (!loaded) {
        CoreError video_error = std::move(loaded).error();
        VTRY(const std::string project_data, host.get_string(ParamId::ProjectData));
        if (!project_data.empty()) {
            source = LoadSource::VideoFallback;
            if (auto imported = import_text(manager, project_data, std::nullopt); !imported) {
                return vbase::err(BaseError(map_load_error(host, imported.error())));
            }
            return {};
        }
        VLOG_ERROR(kTarget, "An error occured: {}", bounded(video_error.debug_text()));
        set_loaded_state(host, false);
        VTRY_VOID(host.set_string(ParamId::Status, "Failed to load file info!"));
        (void)host.reserved_op3(
            bounded(fmt::format("Error loading {}: {}.", vbase::log::bounded_quote(project_path), video_error.debug_text())));
        return vbase::err(BaseError(std::move(video_error)));
    }
    const double rotation = loaded->rotation;

    if (width != 0 || height != 0) {
        auto p = manager.params->write();
        p->output_width = width;
        p->output_height = height;
    }
    if (const auto requested = manager.input->read()->requested_output_size) {
        auto p = manager.params->write();
        p->output_width = requested->first;
        p->output_height = requested->second;
    }
    if (auto lens = host.get_string(ParamId::EmbeddedLensProfile); lens && !lens->empty()) {
        if (auto r = manager.load_lens_profile(*lens); !r) {
            report_problem(path, fmt::format("Failed to load lens profile: {}", r.error().debug_text()));
        }
    }
    if (auto preset = host.get_string(ParamId::EmbeddedPreset); preset && !preset->empty()) {
        if (auto r = import_text(manager, *preset, std::nullopt); !r) {
            report_problem(path, fmt::format("Failed to load preset: {}", r.error().debug_text()));
        }
    }
    // Embedded once the build is done: the data then holds the project as the manager renders it,
    // as the button's export of the same manager does.
    VTRY(embed, host.get_bool(ParamId::IncludeProjectData));
    VTRY_VOID(apply_video_rotation(base, host, manager, rotation));
    VTRY_VOID(host.set_string(ParamId::LoadedProject, vantorix_core::filesystem::get_filename(url)));
    return {};
}

// The project file as text. A project document is a JSON object: a file that does not begin
// with one (after a byte order mark and white space) is refused from its first bytes, and never
// read whole for an import that would fail on its first character.
vbase::Result<std::string, std::string> read_project_file(const std::string& path) {
    namespace fs = vantorix_core::filesystem;
    constexpr std::size_t kHeadBytes = 4096;
    {
        auto file = vbase::platform::File::open_read(path);
        if (!file) return vbase::err(file.error().message);
        // A pipe or a device would keep the read waiting, or never end.
        if (const auto regular = file->is_regular_file(); !regular || !*regular)
            return vbase::err(std::string("it is not a regular file"));
        std::vector<std::uint8_t> head(kHeadBytes);
        auto n = file->read(head);
        if (!n) return vbase::err(n.error().message);
        std::string_view start(reinterpret_cast<const char*>(head.data()), *n);
        if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
        const auto first = start.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || start[first] != '{')
            return vbase::err(std::string("it does not begin with a JSON object"));
    }
    auto text = fs::read_to_string(path, fs::kMaxProjectTextBytes);
    if (!text) return vbase::err(text.error().to_string());
    return std::move(*text);
}

LoadResult load_from_project(BaseInstance& base, HostParams& host, CoreManager& manager,
                             const std::string& project_path, std::optional<vbase::platform::FileStamp>& stamp) {
    VTRY(const bool include_project_data, host.get_bool(ParamId::IncludeProjectData));
    std::string text;
    std::string project_data;
    if (include_project_data) {
        VTRY(project_data, host.get_string(ParamId::ProjectData));
    }
    if (include_project_data && !project_data.empty()) {
        text = std::move(project_data);
    } else {
        // Before the read: a file changed during it is read again at the next request.
        stamp = vbase::platform::file_stamp(project_path);
        auto read = read_project_file(project_path);
        if (!read) VLOG_WARN(kTarget, "Project file {} not read: {}", vbase::log::bounded_quote(project_path), bounded(read.error()));
        if (read) {
            text = std::move(*read);
            VTRY(const bool include_again, host.get_bool(ParamId::IncludeProjectData));
            // Not embedded, the data is left as it is: emptied by a load, it would last until
            // the instance's next build, so a duplicate (which builds at once) would lose what
            // the original keeps. Switching embedding off, or another file, empties it.
            if (include_again) VTRY_VOID(host.set_string(ParamId::ProjectData, text));
        }
    }
    const std::string url = vantorix_core::filesystem::path_to_url(project_path);
    if (auto imported = import_text(manager, text, url); !imported) {
        return vbase::err(BaseError(map_load_error(host, imported.error())));
    }
    VTRY_VOID(host.set_string(ParamId::LoadedProject, vantorix_core::filesystem::get_filename(url)));
    if (base.rotation_from_video) {
        const std::string video_path = vantorix_core::filesystem::url_to_path(manager.input->read()->video_url);
        if (auto metadata = services().read_video_metadata(video_path)) {
            VTRY_VOID(apply_video_rotation(base, host, manager, metadata->rotation));
        }
    }
    return {};
}

// What a build read for `source` (every text when there is none): the values that reach the
// manager directly and the texts the clip may come from. Read errors are values of their own.
BuildInputs read_build_inputs(const BaseInstance& base, HostParams& host, std::optional<LoadSource> source) {
    constexpr std::uint64_t kUnreadable = 0xE;
    const auto bits = [](const ParamResult<double>& value) -> std::uint64_t {
        return value ? std::bit_cast<std::uint64_t>(*value) : kUnreadable;
    };
    const auto text = [&](ParamId id) -> std::uint64_t {
        const auto value = host.get_string(id);
        return value ? text_fingerprint(*value) : kUnreadable;
    };
    BuildInputs in;
    in.output_width = bits(host.get_f64(ParamId::OutputWidth));
    in.output_height = bits(host.get_f64(ParamId::OutputHeight));
    if (auto method = host.get_i32(ParamId::IntegrationMethod)) in.integration_method = *method;
    if (auto interpolation = host.get_i32(ParamId::Interpolation)) in.interpolation = *interpolation;
    if (auto overview = host.get_bool(ParamId::ToggleOverview)) in.overview = *overview;
    in.framebuffer_inverted = base.framebuffer_inverted;
    in.stretch_scales_size = base.stretch_scales_size;
    const bool every = !source.has_value();
    if (every || *source != LoadSource::VideoFallback) {
        if (auto include = host.get_bool(ParamId::IncludeProjectData)) in.include_project_data = *include;
    }
    // A project loads from its embedded data while that is on, and a video embeds its project
    // there; a video that does not load falls back to it.
    if (every || *source == LoadSource::VideoFallback || in.include_project_data.value_or(false))
        in.project_data = text(ParamId::ProjectData);
    if (every || *source == LoadSource::Video) {
        in.lens_profile = text(ParamId::EmbeddedLensProfile);
        in.preset = text(ParamId::EmbeddedPreset);
    }
    return in;
}

bool holds_clip(const CoreManager& manager) { return manager.params->read()->duration_ms > 0.0; }

// The instance's record of the build behind `manager`, cached under `key`; none when another
// instance or an older build made it.
BuiltManager* built_entry(BaseInstance& base, const std::string& key, const ManagerRef& manager) {
    const auto it = base.built.find(key);
    if (it == base.built.end() || it->second.manager.lock() != manager) return nullptr;
    return &it->second;
}

// The keyframe record cached from the host's values as they are now, given to the manager, and
// the manager recomputed against it: a manager that missed the parameter handler's marks
// (because only the global cache held it then, after a set-down or an undo) is recomputed whole.
// Keyframes the host changed without reporting it are read again once the frame being rendered
// shows a changed value, as a duplicate, which reads them at its build, would show them.
// Where the manager renders from another caching and `frames_bring_it` (the frames asked for
// carry the latest caching and put it in place themselves, with a whole recomputation), nothing
// waits here: a manager is held for a change only where it must change, since the hold waits
// for the frame that renders from it.
void bring_up_to_date(BaseInstance& base, HostParams& host, CoreManager& manager, BuiltManager& built,
                      std::optional<std::uint64_t> frame, bool frames_bring_it) {
    const bool use_project_keyframes = host.get_bool(ParamId::UseVantorixsKeyframes).value_or(false);
    std::uint64_t frames = 0;
    double fps = 0.0;
    {
        const auto p = manager.params->read();
        frames = p->num_frames;
        fps = std::max(p->fps, 1.0);
    }
    const std::uint64_t signature = keyframe_signature(base, host, use_project_keyframes, frames, fps);
    if (signature != base.param_keyframes->read()->signature ||
        (frame && *frame < frames && keyframes_changed_at(base, host, *frame, fps)))
        cache_keyframed_params(base, host, use_project_keyframes, frames, fps);
    const std::uint64_t version = base.param_keyframes->read()->version;
    const bool current = renders_with(manager, base.param_keyframes->read()->provider);
    if (built.keyframes_version == version && current) return;
    if (!current && frames_bring_it) {
        built.keyframes_version = version;
        return;
    }
    // Render threads may be on the manager: they see the new values only with the marks.
    const auto change = manager.hold_for_change();
    // A frame asked with other values may have put them in place since (and recomputed all).
    const bool other_values = !renders_with(manager, base.param_keyframes->read()->provider);
    install_keyframe_store(base.param_keyframes, manager.keyframes);
    if (built.keyframes_version == version && !other_values) return;
    manager.request_full_recompute();
    built.keyframes_version = version;
}

void remember_build(BaseInstance& base, const std::string& key, const ManagerRef& manager, LoadSource source,
                    const BuildInputs& inputs, std::optional<vbase::platform::FileStamp> project_file,
                    std::string held_note) {
    std::erase_if(base.built, [](const auto& entry) { return entry.second.manager.expired(); });
    base.built[key] = BuiltManager{manager, source, inputs, base.param_keyframes->read()->version, project_file,
                                   std::move(held_note)};
}

// The loaded state, with Status naming the project's values that the controls hold otherwise
// where `held_note` does.
void show_loaded_state(HostParams& host, bool loaded, const std::string& held_note) {
    set_loaded_state(host, loaded);
    if (loaded && !held_note.empty()) (void)host.set_string(ParamId::Status, held_note);
}

// The project file the manager's clip was read from has changed since: another program wrote
// it, and every instance that asks for a manager of it now reads it again, so that a duplicate
// made now and its original show the same clip (or, for a file that no longer loads, the same
// input).
bool project_file_changed(const BuiltManager& built, const std::string& project_path) {
    return built.project_file && vbase::platform::file_stamp(project_path) != built.project_file;
}

// A load that failed is not tried again until its key, its inputs or the project file change;
// the managers still cached under the key no longer show the instance's values. `stamp` is the
// file's before the load read it: a file written again after that read is read again.
void remember_failure(BaseInstance& base, PluginGlobal& global, HostParams& host, const std::string& key,
                      std::optional<vbase::platform::FileStamp> stamp, const BaseError& error) {
    base.failed_load = FailedLoad{key, read_build_inputs(base, host, std::nullopt), std::move(stamp), error,
                                  host.get_string(ParamId::Status).value_or(std::string())};
    base.managers.remove(key);
    base.built.erase(key);
    std::lock_guard lock(global.managers_mutex);
    if (const ManagerRef* cached = global.managers.peek(key); cached && cached->use_count() == 1) global.managers.remove(key);
}

bool is_load_failure(const BaseError& error) { return !std::holds_alternative<ParamError>(error.value); }

// Unsigned 64-bit by truncation, saturating; negative and NaN give 0.
std::uint64_t size_from_param(double value) { return vbase::to_u64(value); }

// `held_note`: the Status text of a write-back whose values the controls hold otherwise, else empty.
LoadResult finish_manager(BaseInstance& base, HostParams& host, CoreManager& manager, bool disable_stretch,
                          std::string& held_note) {
    double duration = 0.0;
    {
        const auto p = manager.params->read();
        base.video_width = p->video_width;
        base.video_height = p->video_height;
        base.output_width = p->output_width;
        base.output_height = p->output_height;
        base.frame_count = p->num_frames;
        base.fps = p->fps;
        duration = p->duration_ms;
    }
    // A build without a write-back (a duplicate's, a restored instance's, another of the same
    // values') shows what the write-back of its values held, until the user changes one.
    if (const auto shown = host.get_string(ParamId::Status); shown && names_held_values(*shown)) held_note = *shown;
    if (duration > 0.0 && base.write_back_pending) {
        // Cleared only once every value has reached the host: a write that fails leaves the
        // project's values to the next build instead of caching the host's defaults over them.
        VTRY(const std::vector<HeldValue> held, write_back_project_values(base, host, manager));
        base.write_back_pending = false;
        base.set_by_user.clear();
        held_note = held.empty() ? std::string() : held_values_status(host, held);
    }
    const bool use_project_keyframes = host.get_bool(ParamId::UseVantorixsKeyframes).value_or(false);
    cache_keyframed_params(base, host, use_project_keyframes, base.frame_count, std::max(base.fps, 1.0));
    base.has_motion_data = manager.gyro->read()->has_motion_data();
    show_loaded_state(host, duration > 0.0, held_note);
    if (disable_stretch) manager.disable_lens_stretch(base.stretch_scales_size);
    VTRY(const bool overview, host.get_bool(ParamId::ToggleOverview));
    manager.set_fov_overview(overview);
    manager.params->write()->framebuffer_inverted = base.framebuffer_inverted;
    manager.set_size();
    VTRY(const double output_width, host.get_f64(ParamId::OutputWidth));
    VTRY(const double output_height, host.get_f64(ParamId::OutputHeight));
    manager.set_processing_size(size_from_param(output_width), size_from_param(output_height));
    install_keyframe_store(base.param_keyframes, manager.keyframes);
    if (auto method = host.get_i32(ParamId::IntegrationMethod)) set_integration_method(manager, *method);
    manager.invalidate_smoothing();
    manager.recompute_all();
    // The speed table is built by the write-back, its only reader; a host that cannot answer
    // the keyframe switch still fails the build.
    VTRY_VOID(host.get_bool(ParamId::UseVantorixsKeyframes));
    return {};
}

}  // namespace

std::string map_load_error(HostParams& host, const CoreError& error) {
    set_loaded_state(host, false);
    return fmt::format("load_gyro_data error: {}", bounded(error.to_string()));
}

ManagerRef new_default_manager(PluginGlobal& global) {
    auto manager = std::make_shared<CoreManager>();
    set_plugin_defaults(*manager);
    {
        std::lock_guard lock(global.managers_mutex);
        bool lent = false;
        global.managers.for_each([&](const std::string&, const ManagerRef& cached) {
            if (lent || !cached) return;
            if (cached->lens_db->read()->loaded()) {
                manager->lens_db = cached->lens_db;
                lent = true;
            }
        });
    }
    return manager;
}

namespace {

vbase::Result<ManagerRef, BaseError> request_manager(BaseInstance& base, HostParams& host, PluginGlobal& global,
                                                     std::uint64_t width, std::uint64_t height, RequestPath path,
                                                     std::optional<std::uint64_t> frame, bool frames_bring_caching) {
    VTRY(const bool disable_stretch, host.get_bool(ParamId::DisableStretch));
    VTRY(const std::string instance_id, host.get_string(ParamId::InstanceId));
    VTRY(const std::string project_path, host.get_string(ParamId::ProjectPath));
    if (project_path.empty()) {
        set_loaded_state(host, false);
        return vbase::err(BaseError(std::string("Path is empty")));
    }
    if (base.timeline_width == 0 && base.timeline_height == 0) {
        base.timeline_width = width;
        base.timeline_height = height;
    }
    const std::string key = manager_cache_key(project_path, disable_stretch, instance_id);
    if (base.failed_load && base.failed_load->key == key) {
        if (read_build_inputs(base, host, std::nullopt) == base.failed_load->inputs &&
            vbase::platform::file_stamp(project_path) == base.failed_load->stamp) {
            if (host.get_string(ParamId::Status).value_or(std::string()) != base.failed_load->status)
                VTRY_VOID(host.set_string(ParamId::Status, base.failed_load->status));
            return vbase::err(base.failed_load->error);
        }
        base.failed_load.reset();
    }
    {
        ManagerRef hit;
        {
            std::lock_guard lock(global.managers_mutex);
            if (const ManagerRef* found = global.managers.get(key)) hit = *found;
        }
        // A cached manager serves while it was built from the instance's values as they are now.
        // Stale marks reach only the managers of the instance's own cache, and some changes
        // applied one after another do not end where a build from the values ends: a manager
        // built from other values, or by another instance, is built again.
        // A project's values still to be written back are written by a build, too.
        BuiltManager* built = hit ? built_entry(base, key, hit) : nullptr;
        if (built && read_build_inputs(base, host, built->source) == built->inputs &&
            !(base.write_back_pending && holds_clip(*hit)) && !project_file_changed(*built, project_path)) {
            bring_up_to_date(base, host, *hit, *built, frame, frames_bring_caching);
            // The state shown is this manager's, not that of a load of another key since.
            const bool loaded = holds_clip(*hit);
            const std::string shown =
                loaded && !built->held_note.empty() ? built->held_note : std::string(loaded_status(loaded));
            if (host.get_string(ParamId::Status).value_or(std::string()) != shown)
                show_loaded_state(host, loaded, built->held_note);
            if (!base.managers.contains(key)) base.managers.put(key, hit);
            return hit;
        }
    }

    VLOG_INFO(kTarget, "new stab manager for key: {}", vbase::log::bounded_quote(key));
    ManagerRef manager = new_default_manager(global);
    {
        const InterpolationKind kind = interpolation_for_popup(host.get_i32(ParamId::Interpolation));
        manager->stabilization->write()->interpolation = kind;
        VLOG_INFO(kTarget, "Interpolation: {}", vantorix_core::stabilization::interpolation_kind_name(kind));
    }
    LoadSource source = LoadSource::Project;
    bool embed = false;
    std::optional<vbase::platform::FileStamp> project_file;
    auto stamp_before_load = vbase::platform::file_stamp(project_path);
    const LoadResult loaded = is_project_path(project_path)
                                  ? load_from_project(base, host, *manager, project_path, project_file)
                                  : load_from_video(base, host, *manager, project_path, width, height, path, source, embed);
    if (!loaded) {
        if (is_load_failure(loaded.error()))
            remember_failure(base, global, host, key, std::move(stamp_before_load), loaded.error());
        return vbase::err(loaded.error());
    }
    std::string held_note;
    VTRY_VOID(finish_manager(base, host, *manager, disable_stretch, held_note));
    if (embed) {
        if (auto exported = vantorix_core::project::export_project_data(*manager))
            VTRY_VOID(host.set_string(ParamId::ProjectData, *exported));
    }
    // After the build's own writes (the write-back, the embedded data), as the next request reads them.
    remember_build(base, key, manager, source, read_build_inputs(base, host, source), project_file,
                   std::move(held_note));
    base.failed_load.reset();
    {
        std::lock_guard lock(global.managers_mutex);
        global.managers.put(key, manager);
    }
    base.managers.put(key, manager);
    return manager;
}

}  // namespace

vbase::Result<ManagerRef, BaseError> stab_manager_for_key(BaseInstance& base, HostParams& host, PluginGlobal& global,
                                                          std::uint64_t width, std::uint64_t height,
                                                          RequestPath path, std::optional<std::uint64_t> frame,
                                                          bool frames_bring_caching) {
    auto manager = request_manager(base, host, global, width, height, path, frame, frames_bring_caching);
    // The controls follow the state found. A render's host access writes no host value: the host
    // takes the switch at its next call on its interface thread.
    const bool loaded = manager && holds_clip(**manager);
    if (base.controls_loaded != loaded) set_loaded_controls(host, loaded);
    base.controls_loaded = loaded;
    return manager;
}

ManagerRef manager_for_frame(BaseInstance& base, HostParams& host, PluginGlobal& global, std::uint64_t width,
                             std::uint64_t height, std::optional<std::uint64_t> frame, bool frames_bring_caching) {
    auto manager =
        stab_manager_for_key(base, host, global, width, height, RequestPath::Render, frame, frames_bring_caching);
    std::string reason;
    if (!manager) {
        reason = bounded(manager.error().to_string());
    } else if (!holds_clip(**manager)) {
        reason = "the project holds no clip";
    } else {
        base.unloaded_reason.clear();
        return std::move(*manager);
    }
    if (reason != base.unloaded_reason) {
        VLOG_WARN(kTarget, "Project not loaded, frames show the input: {}", reason);
        base.unloaded_reason = std::move(reason);
    }
    return nullptr;
}

}  // namespace vantorix_plugin_base
