#include "vantorix_plugin_base/param_changed.hpp"

#include "vantorix_core/filesystem/access.hpp"
#include "vantorix_core/filesystem/url.hpp"
#include "vantorix_core/project/export.hpp"
#include "vantorix_core/project/probes.hpp"
#include "vantorix_core/settings.hpp"
#include "vantorix_plugin_base/host_values.hpp"
#include "vantorix_plugin_base/launch_command.hpp"
#include "vantorix_plugin_base/services.hpp"
#include "vbase/log.hpp"
#include "vbase/platform/file.hpp"
#include "vbase/random.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace vantorix_plugin_base {

namespace {

constexpr const char* kTarget = "vantorix_plugin_base";
constexpr const char* kNoAppPath =
    "Unable to find Vantorix app path. Make sure to run Vantorix app at least once and that version is at least v1.6.0";

namespace fs = vantorix_core::filesystem;
using vantorix_core::CoreManager;

std::vector<ManagerRef> cached_managers(const BaseInstance& base) {
    std::vector<ManagerRef> managers;
    base.managers.for_each([&](const std::string&, const ManagerRef& m) { managers.push_back(m); });
    return managers;
}

// The frames of the clips the instance has loaded: keyframes are cached for those only, never
// for a count that came with restored state and names no loaded clip.
std::uint64_t loaded_frame_count(const BaseInstance& base) {
    std::uint64_t frames = 0;
    for (const ManagerRef& manager : cached_managers(base)) frames = std::max(frames, manager->params->read()->num_frames);
    return frames;
}

// A manager just marked for the keyframes cached before the marks: the next request need not
// recompute it whole. Only where it was up to date with the caching `before` the marks were
// chosen against: one behind it (the render of another manager read an edit since) is
// recomputed whole by its next request.
void note_marked(BaseInstance& base, const ManagerRef& manager, std::uint64_t before) {
    const std::uint64_t version = base.param_keyframes->read()->version;
    for (auto& [key, built] : base.built)
        if (built.manager.lock() == manager && built.keyframes_version == before) built.keyframes_version = version;
}

// What a new caching of the keyframed values changes of the one before it: an edit the host
// did not report shows here first, on whatever change reads the values next.
enum class Touched : std::uint8_t { Nothing, Undistortion, Smoothing };

bool same_series(const vantorix_core::keyframes::KeyframeSeries& a, const vantorix_core::keyframes::KeyframeSeries& b) {
    // Ids are drawn afresh by each caching; the times, values and easings are what renders.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && std::bit_cast<std::uint64_t>(x.second.value) == std::bit_cast<std::uint64_t>(y.second.value) &&
               x.second.easing == y.second.easing;
    });
}

Touched keyframes_touched(const ParamKeyframeValues& before, const ParamKeyframeValues& after) {
    using vantorix_core::keyframes::KeyframeType;
    if (before.use_project_keyframes != after.use_project_keyframes) return Touched::Smoothing;
    Touched touched = Touched::Nothing;
    const auto differs = [](const auto& kinds, const auto& others, KeyframeType kind) {
        const auto a = kinds.find(kind);
        const auto b = others.find(kind);
        if (a == kinds.end() || b == others.end()) return (a == kinds.end()) != (b == others.end());
        return !same_series(a->second, b->second);
    };
    const auto check = [&](KeyframeType kind) {
        if (!differs(before.store.keyframes, after.store.keyframes, kind)) return;
        // The field of view reaches only the frame transform; every other value the smoothing
        // or what is computed from it (the speed, the rotations, the zoom's limit).
        touched = kind == KeyframeType::Fov ? std::max(touched, Touched::Undistortion) : Touched::Smoothing;
    };
    for (const auto& [kind, series] : before.store.keyframes) check(kind);
    for (const auto& [kind, series] : after.store.keyframes) check(kind);
    return touched;
}

void mark_touched(CoreManager& manager, Touched touched) {
    if (touched == Touched::Smoothing) mark_smoothing_stale(manager);
    if (touched == Touched::Undistortion) mark_undistortion_stale(manager);
}

// Reads the keyframed values again and gives them to every cached manager with the marks of
// the change (`mark`) and of whatever the new values touch.
template <typename Mark>
void recache_keyframes(BaseInstance& base, HostParams& host, Mark&& mark) {
    const bool project_keyframes = host.get_bool(ParamId::UseVantorixsKeyframes).value_or(false);
    SharedParamKeyframeValues before;
    // The caching the marks below start from; a manager a frame of other values has been on
    // since starts from nothing.
    SharedKeyframeProvider before_provider;
    std::uint64_t before_version = 0;
    {
        const auto record = base.param_keyframes->read();
        before = record->values;
        before_provider = record->provider;
        before_version = record->version;
    }
    cache_keyframed_params(base, host, project_keyframes, loaded_frame_count(base), std::max(base.fps, 1.0));
    const Touched touched = keyframes_touched(*before, *base.param_keyframes->read()->values);
    for (const ManagerRef& manager : cached_managers(base)) {
        // The new values and the marks together: a frame renders either before both or after.
        const auto change = manager->hold_for_change();
        const bool from_before = renders_with(*manager, before_provider);
        install_keyframe_store(base.param_keyframes, manager->keyframes);
        if (!from_before) mark_smoothing_stale(*manager);
        mark(*manager);
        mark_touched(*manager, touched);
        note_marked(base, manager, before_version);
    }
}

// The least recently used manager of the instance's cache.
ManagerRef least_recent_manager(const BaseInstance& base) {
    ManagerRef last;
    base.managers.for_each([&](const std::string&, const ManagerRef& m) { last = m; });
    return last;
}

// Another file chosen: the embedded project data belonged to the old one, and the next build
// embeds the new file when IncludeProjectData is on.
ParamResult<void> forget_project_data(HostParams& host) { return host.set_string(ParamId::ProjectData, ""); }

// Reload: the project file as it is now, when it can be read and is to be embedded.
ParamResult<void> refresh_project_data(HostParams& host) {
    VTRY(const std::string path, host.get_string(ParamId::ProjectPath));
    if (!is_project_path(path)) return {};
    if (!host.get_bool(ParamId::IncludeProjectData).value_or(false)) return {};
    auto text = fs::read_to_string(path, fs::kMaxProjectTextBytes);
    if (!text) return {};
    return host.set_string(ParamId::ProjectData, *text);
}

// A new project path. Embedded, the data may be the only copy of a project whose file is
// gone, which the host saves with its own project: it is replaced once the new file has been
// read, never emptied before (a video's export replaces it when the video loads). Not
// embedded, it belonged to the old path.
ParamResult<void> project_path_changed(HostParams& host) {
    if (!host.get_bool(ParamId::IncludeProjectData).value_or(false)) return forget_project_data(host);
    return refresh_project_data(host);
}

// A project or lens chosen: its values are written back at the next load, over the user's.
void arm_write_back(BaseInstance& base) {
    base.write_back_pending = true;
    base.set_by_user.clear();
}

// A value set while the project's values are still to be written back (a load failed, or none
// came yet) stays the user's through that write-back.
void note_set_by_user(BaseInstance& base, ParamId id) {
    if (!base.write_back_pending) return;
    if (std::ranges::find(kWrittenBackControls, id) != kWrittenBackControls.end()) base.set_by_user.insert(id);
    // Both sides set through a button.
    if (id == ParamId::OutputSizeToTimeline || id == ParamId::OutputSizeSwap)
        base.set_by_user.insert({ParamId::OutputWidth, ParamId::OutputHeight});
}

ParamResult<void> browse(BaseInstance& base, HostParams& host) {
    VTRY(const std::string current, host.get_string(ParamId::ProjectPath));
    vbase::platform::FileDialogRequest request{
        .filter_name = "Project and video files",
        .extensions = {"mp4", "mov", "mxf", "braw", "r3d", "insv", "vantorix"},
        .start_folder = std::nullopt};
    if (auto parent = fs::path_parent(current, fs::kNativePathStyle); parent && !parent->empty()) {
        request.start_folder = *parent;
    }
    const auto chosen = services().pick_file(request);
    if (!chosen || chosen->empty()) return {};
    if (*chosen != current) VTRY_VOID(forget_project_data(host));
    VTRY_VOID(host.set_string(ParamId::ProjectPath, *chosen));
    arm_write_back(base);
    return {};
}

ParamResult<void> load_lens(BaseInstance& base, HostParams& host, PluginGlobal& global) {
    const auto folder = vantorix_core::settings::lens_profiles_dir();
    VLOG_INFO(kTarget, "lens directory: {}", folder.value_or(std::string()));
    const auto chosen = services().pick_file({.filter_name = "Lens profiles and presets",
                                              .extensions = {"json", "vantorix"},
                                              .start_folder = folder});
    if (!chosen || chosen->empty()) return {};
    if (auto text = fs::read_to_string(*chosen, fs::kMaxProfileTextBytes)) {
        const ParamId target = chosen->ends_with(".json") ? ParamId::EmbeddedLensProfile : ParamId::EmbeddedPreset;
        VTRY_VOID(host.set_string(target, *text));
        arm_write_back(base);
    }
    evict_unused_managers(base, global);
    return {};
}

std::optional<std::string> settings_text(const char* key) {
    const auto settings = vantorix_core::settings::settings_store()->read();
    const auto it = settings->find(key);
    if (it == settings->end() || !it->second.is_string()) return std::nullopt;
    auto text = it->second.get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

ParamResult<void> open_vantorix(HostParams& host) {
    auto project = host.get_string(ParamId::ProjectPath);
    reload_settings();
    const auto location = settings_text("exeLocation");
    if (!location) {
        services().show_message(kNoAppPath);
        return {};
    }
    if (!project) return {};
    const auto command = launch_command(*location, *project);
    if (!command) {
        services().show_message(fmt::format("Unable to start Vantorix: {}", command.error()));
        return {};
    }
    auto started = services().start_process(
        {.program = command->program, .args = command->args, .no_window = command->creation_flags == kCreateNoWindow});
    if (!started) services().show_message(fmt::format("Unable to start Vantorix: {}", started.error().message));
    return {};
}

ParamResult<void> open_recent_project(HostParams& host) {
    reload_settings();
    const auto last = settings_text("lastProject");
    if (!last) return {};
    VTRY(const std::string current, host.get_string(ParamId::ProjectPath));
    if (*last != current) VTRY_VOID(forget_project_data(host));
    return host.set_string(ParamId::ProjectPath, *last);
}

ParamResult<void> export_into_project_data(HostParams& host, const BaseInstance& base) {
    const ManagerRef manager = least_recent_manager(base);
    if (!manager) return {};
    auto exported = vantorix_core::project::export_project_data(*manager);
    if (!exported) return {};
    return host.set_string(ParamId::ProjectData, *exported);
}

ParamResult<void> include_project_data(const BaseInstance& base, HostParams& host) {
    VTRY(const std::string path, host.get_string(ParamId::ProjectPath));
    const bool on = host.get_bool(ParamId::IncludeProjectData).value_or(false);
    if (!on) return host.set_string(ParamId::ProjectData, "");
    if (!is_project_path(path)) return export_into_project_data(host, base);
    auto text = fs::read_to_string(path, fs::kMaxProjectTextBytes);
    if (!text) return host.set_string(ParamId::ProjectData, "");
    if (vantorix_core::project::project_has_gyro_data(*text)) return host.set_string(ParamId::ProjectData, *text);
    return export_into_project_data(host, base);
}

ParamResult<void> stabilization_changed(BaseInstance& base, HostParams& host, PluginGlobal& global, ParamId id) {
    // The values are the user's from here on: Status no longer names those a load held.
    for (auto& [key, built] : base.built) built.held_note.clear();
    VTRY_VOID(host.set_string(ParamId::Status, "Calculating..."));
    if (!base.instance_id_unique) {
        base.instance_id_unique = true;
        VTRY_VOID(host.set_string(ParamId::InstanceId, std::to_string(vbase::random_u64())));
        evict_unused_managers(base, global);
    }
    std::optional<std::int32_t> method;
    if (id == ParamId::IntegrationMethod) {
        if (auto read = host.get_i32(ParamId::IntegrationMethod)) method = *read;
    }
    recache_keyframes(base, host, [&](CoreManager& manager) {
        switch (id) {
            case ParamId::Smoothness:
            case ParamId::ZoomLimit:
            case ParamId::HorizonLockAmount:
            case ParamId::HorizonLockRoll:
            case ParamId::AdditionalPitch:
            case ParamId::AdditionalYaw:
            case ParamId::RecalculateKeyframes:
            // From the smoothing on: the smoothing reads the video rotation and the speed, the
            // project's keyframes may hold any kind, and the zoom's limit passes smooth again from
            // the path they find, so a zoom computed again alone would start from its own last
            // passes and end elsewhere than a zoom of a fresh smoothing.
            case ParamId::LensCorrectionStrength:
            case ParamId::Rotation:
            case ParamId::VideoSpeed:
            case ParamId::UseVantorixsKeyframes: mark_smoothing_stale(manager); break;
            case ParamId::IntegrationMethod:
                if (method) set_integration_method(manager, *method);
                mark_smoothing_stale(manager);
                break;
            default: mark_undistortion_stale(manager); break;
        }
    });
    return host.set_string(ParamId::Status, "OK");
}

ParamResult<void> apply_output_size(const BaseInstance& base, HostParams& host) {
    for (const ManagerRef& manager : cached_managers(base)) {
        VTRY(const double width, host.get_f64(ParamId::OutputWidth));
        VTRY(const double height, host.get_f64(ParamId::OutputHeight));
        const auto change = manager->hold_for_change();
        manager->set_processing_size(vbase::to_u64(width), vbase::to_u64(height));
        // The zoom's limit passes start from a fresh smoothing (see the stabilisation change).
        mark_smoothing_stale(*manager);
    }
    return {};
}

ParamResult<void> output_size_changed(const BaseInstance& base, HostParams& host, ParamId id) {
    if (id == ParamId::OutputSizeToTimeline) {
        VTRY_VOID(host.set_f64(ParamId::OutputWidth, static_cast<double>(base.timeline_width)));
        VTRY_VOID(host.set_f64(ParamId::OutputHeight, static_cast<double>(base.timeline_height)));
    } else if (id == ParamId::OutputSizeSwap) {
        VTRY(const double width, host.get_f64(ParamId::OutputWidth));
        VTRY(const double height, host.get_f64(ParamId::OutputHeight));
        VTRY_VOID(host.set_f64(ParamId::OutputWidth, height));
        VTRY_VOID(host.set_f64(ParamId::OutputHeight, width));
    }
    return apply_output_size(base, host);
}

ParamResult<void> overview_changed(const BaseInstance& base, HostParams& host) {
    VTRY(const bool on, host.get_bool(ParamId::ToggleOverview));
    for (const ManagerRef& manager : cached_managers(base)) {
        const auto change = manager->hold_for_change();
        manager->params->write()->fov_overview = on;
        mark_undistortion_stale(*manager);
    }
    return {};
}

}  // namespace

void mark_smoothing_stale(CoreManager& manager) {
    manager.computation_id.store(vbase::random_u64());
    manager.smoothing_stale.request();
    manager.zooming_stale.request();
    manager.undistortion_stale.request();
}

void mark_zoom_stale(CoreManager& manager) {
    manager.computation_id.store(vbase::random_u64());
    manager.zooming_stale.request();
    manager.undistortion_stale.request();
}

void mark_undistortion_stale(CoreManager& manager) {
    manager.computation_id.store(vbase::random_u64());
    manager.undistortion_stale.request();
}

void evict_unused_managers(BaseInstance& base, PluginGlobal& global) {
    // What is loaded again is tried again, too.
    base.failed_load.reset();
    std::vector<std::string> keys;
    base.managers.for_each([&](const std::string& key, const ManagerRef&) { keys.push_back(key); });
    base.managers.clear();
    std::lock_guard lock(global.managers_mutex);
    for (const std::string& key : keys) {
        const ManagerRef* cached = global.managers.peek(key);
        if (cached && cached->use_count() == 1) global.managers.remove(key);
    }
}

void release_clips(BaseInstance& base, PluginGlobal& global) {
    evict_unused_managers(base, global);
    base.built.clear();
    auto record = base.param_keyframes->write();
    record->replace(
        std::make_shared<const ParamKeyframeValues>(ParamKeyframeValues{{}, record->values->use_project_keyframes}));
    record->signature = 0;
}

void reload_settings() {
    auto fresh = vantorix_core::settings::read_settings_file();
    if (!fresh) return;
    *vantorix_core::settings::settings_store()->write() = std::move(*fresh);
}

ParamResult<void> param_changed(BaseInstance& base, HostParams& host, PluginGlobal& global, ParamId id) {
    note_set_by_user(base, id);
    switch (id) {
        case ParamId::ProjectPath:
            arm_write_back(base);
            evict_unused_managers(base, global);
            return project_path_changed(host);
        case ParamId::ReloadProject:
            arm_write_back(base);
            evict_unused_managers(base, global);
            return refresh_project_data(host);
        case ParamId::DontDrawOutside: evict_unused_managers(base, global); return {};
        case ParamId::Browse: return browse(base, host);
        case ParamId::LoadLens: return load_lens(base, host, global);
        case ParamId::OpenVantorix: return open_vantorix(host);
        case ParamId::OpenRecentProject: return open_recent_project(host);
        case ParamId::IncludeProjectData: return include_project_data(base, host);
        case ParamId::Fov:
        case ParamId::Smoothness:
        case ParamId::ZoomLimit:
        case ParamId::LensCorrectionStrength:
        case ParamId::HorizonLockAmount:
        case ParamId::HorizonLockRoll:
        case ParamId::AdditionalPitch:
        case ParamId::AdditionalYaw:
        case ParamId::InputRotation:
        case ParamId::Rotation:
        case ParamId::VideoSpeed:
        case ParamId::IntegrationMethod:
        case ParamId::UseVantorixsKeyframes:
        case ParamId::RecalculateKeyframes: return stabilization_changed(base, host, global, id);
        case ParamId::OutputWidth:
        case ParamId::OutputHeight:
        case ParamId::OutputSizeToTimeline:
        case ParamId::OutputSizeSwap: return output_size_changed(base, host, id);
        case ParamId::ToggleOverview: return overview_changed(base, host);
        // The camera path is exported from the values the next render uses: edits the host did
        // not report are read first.
        case ParamId::CreateCamera: recache_keyframes(base, host, [](CoreManager&) {}); return {};
        case ParamId::Interpolation: {
            base.failed_load.reset();
            base.managers.clear();
            global.clear_managers();
            return {};
        }
        default: return {};
    }
}

}  // namespace vantorix_plugin_base
