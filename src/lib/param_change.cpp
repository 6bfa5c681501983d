#include "vantorix_adobe/lib/param_change.hpp"

#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/aegp/stream.hpp"
#include "fxhostkit/aegp/suites/suites.hpp"
#include "fxhostkit/pf/interact.hpp"
#include "vantorix_adobe/lib/global_data.hpp"
#include "vantorix_adobe/lib/layer_time.hpp"
#include "vantorix_adobe/parameters/host_params_adapter.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_core/gyro_export.hpp"
#include "vantorix_plugin_base/host_values.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vantorix_plugin_base/param_changed.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
namespace aegp = fxhostkit::aegp;
using fxhostkit::Error;
using fxhostkit::Result;

namespace {

constexpr std::uint64_t kStabilizationSet = 0xF30FFE0000ULL;
constexpr std::uint32_t kCameraLayerFlagOff = 1;  // the original camera is not the active one
constexpr double kFlatSpeed = 0.001;  // percent per frame below which the remapped time stands

bool output_size_param(ParamId id) { return id >= ParamId::OutputWidth && id <= ParamId::OutputSizeSwap; }
bool after_effects(const abi::InData* in_data) { return in_data->appl_id == abi::kApplIdAfterEffects; }

// A host time in the record's scale, clamped to its 32 bits.
abi::AegpTime host_time(double seconds, std::uint32_t scale) {
    return {vbase::to_i32(std::round(seconds * static_cast<double>(scale))), scale};
}

// An instance without an identity of its own is copied: the copy gets a new id, which the
// host's sequence data then names; the original stays in the map.
void claim_identity(std::uint64_t& id, CommandContext& ctx, ParamId changed) {
    const auto shared = instance_of(id);
    if (!shared) return;
    const auto old = (*shared)->read();
    if (output_size_param(changed)) {
        auto params = old->params->write();
        params->source_width = 0;
        params->source_height = 0;
    }
    VCHECK(old->vantorix.has_value(), "assertion failed: self.vantorix.is_some()");
    if (old->vantorix->instance_id_unique) return;
    VLOG_WARN(kLogTarget, "Instance ID changed, creating new cross thread instance!");
    id = copy_instance(*old);
    if (ctx.sequence_id != nullptr) std::memcpy(ctx.sequence_id, &id, sizeof id);
}

// Every cached value but the changed one goes back to the host; the changed one is read
// from the host next time. A parameter the user animated is left out: a host keeps the write
// of an animated value as a keyframe at the current time, which would replace the user's own
// with a value cached from before.
void flush_cache(const SharedParams& params, HostParamsAdapter& host, ParamId changed) {
    InstanceParams snapshot;
    {
        auto p = params->write();
        p->f64_values.erase(changed);
        p->bool_values.erase(changed);
        p->string_values.erase(changed);
        p->i32_values.erase(changed);
        snapshot.f64_values = p->f64_values;
        snapshot.bool_values = p->bool_values;
        snapshot.string_values = p->string_values;
        snapshot.i32_values = p->i32_values;
    }
    using vantorix_plugin_base::set_unless_keyframed;
    for (const auto& [key, value] : snapshot.f64_values) (void)set_unless_keyframed(host, key, value);
    for (const auto& [key, value] : snapshot.bool_values) (void)set_unless_keyframed(host, key, value);
    for (const auto& [key, value] : snapshot.string_values) (void)host.set_string(key, value);
    for (const auto& [key, value] : snapshot.i32_values) (void)set_unless_keyframed(host, key, value);
}

void store_timeline_size(CommandContext& ctx, BaseInstance& base) {
    fxhostkit::pf::InteractSuites bundle;
    auto layer = aegp::suites::PfInterfaceSuite::effect_layer(bundle, ctx.in_data->effect_ref);
    if (!layer) return;
    auto comp = layer->parent_comp();
    if (!comp) return;
    auto item = comp->item();
    if (!item) return;
    const auto size = item->dimensions();
    if (!size) return;
    base.timeline_width = static_cast<std::uint64_t>(static_cast<std::uint32_t>(size->first));
    base.timeline_height = static_cast<std::uint64_t>(static_cast<std::uint32_t>(size->second));
}

// The clip frames at whose times (i / fps) the speed list reads the effect's time-remapped layer:
// as far as the layer's duration and the clip's frames go, beyond which no frame reads it
// (however long the host says the layer is); none where the layer is not remapped.
std::uint64_t remapped_frames(LayerTimes& layer, double fps, std::uint64_t clip_frames) {
    const auto seconds = layer.duration_seconds();
    if (!seconds) return 0;
    return std::min(vbase::to_u64(std::ceil(*seconds * fps)), clip_frames);
}

RemapSample remapping_at_frame(LayerTimes& layer, const abi::InData* in_data, double t) {
    const auto time = host_time(t, in_data->time_scale);
    return layer.remapping_at(time.value, time.scale);
}

// The speed ramp of the effect's time-remapped layer; empty when the layer is not remapped
// or a query fails.
std::vector<double> layer_speed_list(const abi::InData* in_data, double fps, std::uint64_t clip_frames) {
    LayerTimes layer(in_data);
    return sample_speed_list(fps, remapped_frames(layer, fps, clip_frames),
                             [&](double t) { return remapping_at_frame(layer, in_data, t); });
}

// Readings of the remapping that a frame's set-up takes at most to tell whether the layer's timing
// changed: every frame of a layer remapped over up to this many clip frames (nine minutes at
// 30 fps), every few of them, evenly, first and last among them, past it.
constexpr std::uint64_t kTimingReadings = std::uint64_t{1} << 14;

// The layer's timing as the speed list and the caching of keyed values read it: that the layer
// is not remapped, or a digest of its remapping at the times the speed list reads (past the frame
// where the list ends, too: keyed values are read through the whole remapping). The command's
// time step, along which keyed values are read too, is in their caching's signature itself.
std::uint64_t layer_timing(const abi::InData* in_data, double fps, std::uint64_t clip_frames) {
    LayerTimes layer(in_data);
    if (!layer.remapped()) return kLayerNotRemapped;
    std::uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a over the bytes of each word
    const auto add = [&](std::uint64_t word) {
        for (int shift = 0; shift < 64; shift += 8) {
            h ^= (word >> shift) & 0xFFu;
            h *= 0x100000001B3ULL;
        }
    };
    const std::uint64_t frames = remapped_frames(layer, fps, clip_frames);
    add(std::bit_cast<std::uint64_t>(fps));
    add(frames);
    const std::uint64_t stride =
        frames <= kTimingReadings ? 1 : (frames - 1 + kTimingReadings - 2) / (kTimingReadings - 1);
    for (std::uint64_t i = 0; i < frames; i = std::min(i + stride, frames - 1)) {
        const RemapSample sample = remapping_at_frame(layer, in_data, static_cast<double>(i) / fps);
        add(sample.ok ? (sample.seconds ? 2 : 1) : 0);
        if (sample.seconds) add(std::bit_cast<std::uint64_t>(*sample.seconds));
        // As the speed list, the digest ends at a read the host refuses.
        if (!sample.ok || i + 1 == frames) break;
    }
    return remapping_of(h) == 0 ? kLayerNotRemapped + 1 : h;
}

// The clip frames a speed list covers at most.
std::uint64_t speed_list_frames(const BaseInstance& base) {
    return std::min(base.frame_count, vantorix_plugin_base::kMaxCachedFrames);
}

// The speed list read again where the layer's timing is not the one the instance last read it
// at, or `always`, and the instance's record of the timing (`time_remap_hash`, whose remapping
// the caching of keyed values follows) brought up to it. A ramp that is off, or that cannot be
// read, empties the list. True when the list or the remapping that the caching follows changed.
bool refresh_layer_timing(const abi::InData* in_data, HostParamsAdapter& host, const SharedParams& params, double fps,
                          std::uint64_t clip_frames, bool always) {
    const std::uint64_t timing = layer_timing(in_data, fps, clip_frames);
    if (!always && timing == params->read()->time_remap_hash) return false;
    std::vector<double> speeds;
    if (host.get_bool(ParamId::StabilizationSpeedRamp).value_or(false))
        speeds = layer_speed_list(in_data, fps, clip_frames);
    auto p = params->write();
    // Element by element, so that a NaN never counts as unchanged.
    bool same = p->video_speeds.size() == speeds.size();
    for (std::size_t i = 0; same && i < speeds.size(); ++i) same = p->video_speeds[i] == speeds[i];
    if (!same) p->video_speeds = std::move(speeds);
    const bool remapping_changed = remapping_of(p->time_remap_hash) != remapping_of(timing);
    p->time_remap_hash = timing;
    return !same || remapping_changed;
}

// Keyframes of one camera stream from a list of values; false when a host call failed or
// the list ended before the times did.
template <typename ValueOf>
bool add_keyframes(aegp::StreamRef& stream, const std::vector<abi::AegpTime>& times, ValueOf&& value_of) {
    auto suite = aegp::suites::KeyframeSuite::acquire();
    if (!suite) return false;
    auto batch = suite->add_keyframes(stream);
    if (!batch) return false;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::optional<aegp::StreamValue> value = value_of(i);
        if (!value) return false;
        auto index = aegp::suites::KeyframeSuite::insert_keyframe(*batch, times[i]);
        if (!index) return false;
        if (!aegp::suites::KeyframeSuite::set_keyframe_value(*batch, *index, stream.raw(), *value)) return false;
    }
    return true;
}

struct CameraOption {
    bool original;
    bool stabilized;
    std::string_view layer_name;
};
constexpr CameraOption kCameraOptions[] = {{true, false, "Original camera"}, {false, true, "Smoothed camera"}};

// The cameras' keys: one at each comp frame that shows the effect's layer, holding the frame the
// host shows there (through the layer's time remapping, as the render of that frame reads it),
// from the comp's start to the layer's last frame, so that a camera turns as the rendered view
// does at every comp frame whatever the layer's place, stretch or direction. A layer that is not
// remapped shows its clip to the clip's end, a remapped one as long as the host shows it.
std::vector<vantorix_core::gyro_export::ShownKey> camera_keys(const abi::InData* in_data,
                                                              const vantorix_core::CoreManager& manager) {
    double fps = 0.0, clip_seconds = 0.0;
    {
        const auto params = manager.params->read();
        fps = params->fps;
        const double played_fps = params->fps_scale ? params->fps * *params->fps_scale : params->fps;
        clip_seconds = static_cast<double>(params->num_frames) / played_fps;
    }
    LayerTimes layer_times(in_data);
    const double end_seconds = layer_times.remapped() ? layer_times.duration_seconds().value_or(0.0) : clip_seconds;
    std::uint64_t total = 0;
    const auto frames = comp_frames_of_layer(in_data, end_seconds, 1.0 / fps,
                                             vantorix_core::gyro_export::kMaxExportedFrames, total);
    if (total > frames.size()) VLOG_WARN(kLogTarget, "Camera path limited to {} of {} frames", frames.size(), total);
    std::vector<vantorix_core::gyro_export::ShownKey> keys;
    keys.reserve(frames.size());
    for (const CompFrame& frame : frames)
        keys.push_back({frame.comp_seconds, layer_times.render_us(frame.layer.value, frame.layer.scale, fps)});
    return keys;
}

// One camera layer with its orientation and zoom keyframes; a host error ends the whole
// change only where the effect's layer or its composition cannot be had.
Result<void> create_camera(CommandContext& ctx, const vantorix_core::CoreManager& manager, const CameraOption& option,
                           std::span<const vantorix_core::gyro_export::ShownKey> keys) {
    const std::string script = vantorix_core::gyro_export::export_camera_data(
        "camera.jsx", camera_options(option.original, option.stabilized), manager, keys);
    fxhostkit::pf::InteractSuites bundle;
    VTRY(auto layer, aegp::suites::PfInterfaceSuite::effect_layer(bundle, ctx.in_data->effect_ref));
    VTRY(auto comp, layer.parent_comp());

    std::string data = script.substr(0, script.find(';'));
    constexpr std::string_view kPrefix = "var data = ";
    for (auto at = data.find(kPrefix); at != std::string::npos; at = data.find(kPrefix)) data.erase(at, kPrefix.size());
    const auto json = nlohmann::json::parse(data, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    const auto frame_times = json.find("frame_times");
    if (frame_times == json.end() || !frame_times->is_array()) return {};
    std::vector<abi::AegpTime> times;
    for (const auto& seconds : *frame_times)
        if (seconds.is_number()) times.push_back(host_time(seconds.get<double>(), ctx.in_data->time_scale));
    const auto orientations = json.find("orientations");
    if (orientations == json.end() || !orientations->is_array()) return {};

    auto camera = comp.create_camera(option.layer_name);
    if (!camera) return {};
    if (option.original && !camera->set_flag(kCameraLayerFlagOff, false)) return {};

    const auto plugin_id = aegp_plugin_id();
    if (auto stream = aegp::Stream::new_for_layer(plugin_id, *camera, abi::kAegpStreamOrientation)) {
        const bool all = add_keyframes(*stream, times, [&](std::size_t i) -> std::optional<aegp::StreamValue> {
            if (i >= orientations->size()) return std::nullopt;
            const auto& o = (*orientations)[i];
            if (!o.is_array() || o.size() < 3 || !o[0].is_number() || !o[1].is_number() || !o[2].is_number())
                return std::nullopt;
            return aegp::StreamValue::three_d(o[0].get<double>(), o[1].get<double>(), o[2].get<double>());
        });
        if (!all) return {};
    }
    auto zoom_stream = aegp::Stream::new_for_layer(plugin_id, *camera, abi::kAegpStreamZoom);
    if (!zoom_stream) return {};
    const auto zooms = json.find("zooms");
    if (zooms != json.end() && zooms->is_array()) {
        const std::size_t n = std::min(times.size(), zooms->size());
        const std::vector<abi::AegpTime> zoom_times(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n));
        (void)add_keyframes(*zoom_stream, zoom_times, [&](std::size_t i) -> std::optional<aegp::StreamValue> {
            if (!(*zooms)[i].is_number()) return std::nullopt;
            return aegp::StreamValue::one_d((*zooms)[i].get<double>());
        });
    } else if (const auto zoom = json.find("zoom"); zoom != json.end() && zoom->is_number()) {
        const std::vector<abi::AegpTime> now{{ctx.in_data->current_time, ctx.in_data->time_scale}};
        (void)add_keyframes(*zoom_stream, now, [&](std::size_t) { return std::optional(aegp::StreamValue::one_d(zoom->get<double>())); });
    }
    return {};
}

}  // namespace

bool in_stabilization_set(ParamId id) {
    const auto n = static_cast<std::uint32_t>(id);
    return n <= 39 && ((kStabilizationSet >> n) & 1u) != 0;
}

std::vector<double> sample_speed_list(double fps, std::uint64_t max_frames,
                                      const std::function<RemapSample(double t)>& read) {
    std::vector<double> speeds;
    double t_prev = 0.0, w_prev = 0.0;
    for (std::uint64_t i = 0; i < max_frames; ++i) {
        const double t = static_cast<double>(i) / fps;
        const auto sample = read(t);
        if (!sample.ok) break;
        if (!sample.seconds) continue;
        const double w = *sample.seconds;
        if (i == 0) {
            speeds.push_back(100.0);
        } else {
            const double speed = (w - w_prev) / (t - t_prev) * 100.0;
            if (!(std::abs(speed) > kFlatSpeed)) break;
            speeds.push_back(speed);
        }
        t_prev = t;
        w_prev = w;
    }
    return speeds;
}

bool follow_layer_timing(const abi::InData* in_data, Instance& instance, HostParamsAdapter& host) {
    if (!after_effects(in_data) || !instance.vantorix) return false;
    const double fps = instance.vantorix->fps;
    if (!(fps > 0.0)) return false;
    // The instance's record of the rate is 0 until the list has been read at it. Every frame's
    // set-up asks, on every render thread: only the first takes the record's write lock.
    bool first = instance.params->read()->fps == 0.0;
    if (first) {
        auto p = instance.params->write();
        first = p->fps == 0.0;
        if (first) p->fps = fps;
    }
    return refresh_layer_timing(in_data, host, instance.params, fps, speed_list_frames(*instance.vantorix), first);
}

std::string camera_options(bool original, bool stabilized) {
    return fmt::format(R"({{"original":{{"euler_angles":{}}},"stabilized":{{"euler_angles":{}}},"zooming":{{}}}})",
                       original, stabilized);
}

Result<void> user_changed_param(std::uint64_t& id, CommandContext& ctx, ParamId changed) {
    if (in_stabilization_set(changed)) claim_identity(id, ctx, changed);

    VTRY(const auto shared, instance_of(id));
    const SharedParams params = shared->read()->params;
    HostParamsAdapter host(ctx.params, params);
    flush_cache(params, host, changed);

    auto instance = shared->write();
    VCHECK(instance->vantorix.has_value(), "assertion failed: self.vantorix.is_some()");
    auto& base = *instance->vantorix;
    {
        VTRY(auto def, ctx.params.get(param_key(ParamId::UseVantorixsKeyframes).key));
        VTRY(const auto* box, fxhostkit::pf::Parameters::checkbox(def));
        set_use_project_keyframes(*base.param_keyframes->write(), box->value != 0);
    }
    double fps = base.fps;
    if (fps != 0.0) {
        params->write()->fps = fps;
    } else {
        fps = params->read()->fps;
    }
    const bool ae = after_effects(ctx.in_data);
    if (ae && changed == ParamId::OutputSizeToTimeline) store_timeline_size(ctx, base);
    const bool timing_read = ae && fps > 0.0;
    if (timing_read) (void)refresh_layer_timing(ctx.in_data, host, params, fps, speed_list_frames(base), true);

    // Only a change that copies an unclaimed instance claims its identity: claimed here, an
    // instance that two effects still share would never be copied and so stay shared.
    const bool keep_unclaimed = !in_stabilization_set(changed) && !base.instance_id_unique;
    if (keep_unclaimed) base.instance_id_unique = true;
    auto handled = vantorix_plugin_base::param_changed(base, host, ctx.global, changed);
    if (keep_unclaimed) base.instance_id_unique = false;
    if (!handled) VLOG_ERROR(kLogTarget, "param_changed error: {}", handled.error().debug_text());
    // Only the camera export renders from the manager here; the frames the change asks for
    // bring it to the change's values themselves.
    const bool frames_bring_caching = changed != ParamId::CreateCamera;
    auto manager = vantorix_plugin_base::stab_manager_for_key(base, host, ctx.global, 0, 0,
                                                              vantorix_plugin_base::RequestPath::ParamChange,
                                                              std::nullopt, frames_bring_caching);
    // A new effect's first change: its clip's rate is known once the manager holds the clip.
    if (manager && !timing_read && follow_layer_timing(ctx.in_data, *instance, host))
        manager = vantorix_plugin_base::stab_manager_for_key(base, host, ctx.global, 0, 0,
                                                             vantorix_plugin_base::RequestPath::ParamChange,
                                                             std::nullopt, frames_bring_caching);
    if (!manager) return {};
    if (ae && changed == ParamId::CreateCamera) {
        // The path the next render shows: over the layer's trim, with what the change marked
        // stale computed again.
        follow_layer_trim(ctx.in_data, *manager);
        (*manager)->ensure_ready_for_processing();
        const auto keys = camera_keys(ctx.in_data, **manager);
        for (const auto& option : kCameraOptions) VTRY_VOID(create_camera(ctx, **manager, option, keys));
    }
    return {};
}

}  // namespace vantorix_adobe
