#include "vantorix_adobe/lib/commands.hpp"

#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/aegp/suites/suites.hpp"
#include "fxhostkit/pf/interact.hpp"
#include "vantorix_adobe/lib/layer_time.hpp"
#include "vantorix_adobe/lib/param_change.hpp"
#include "vantorix_adobe/lib/render.hpp"
#include "vantorix_adobe/parameters/host_params_adapter.hpp"
#include "vantorix_adobe/ui/control_panel.hpp"
#include "vantorix_plugin_base/host_values.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vantorix_plugin_base/param_changed.hpp"
#include "vantorix_plugin_base/project_lookup.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"
#include "vbase/pool_lifetime.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
namespace aegp = fxhostkit::aegp;
using fxhostkit::Error;
using fxhostkit::Result;
using fxhostkit::pf::Command;

namespace {

double ratio(abi::Ratio r) { return static_cast<double>(r.num) / static_cast<double>(r.den); }

// A refused host parameter read: the host's own code when it gave one.
Error host_error_of(const vantorix_plugin_base::ParamError& error) {
    if (const auto* code = std::get_if<std::int32_t>(&error.value)) {
        if (fxhostkit::check(*code).has_value()) return Error::Generic;
        // Codes outside the host's set end up as a generic failure, not an internal one.
        switch (static_cast<Error>(static_cast<std::uint32_t>(*code))) {
            case Error::OutOfMemory:
            case Error::InternalStructDamaged:
            case Error::InvalidIndex:
            case Error::InvalidCallback:
            case Error::BadCallbackParameter:
            case Error::InvalidParms:
            case Error::MissingSuite: return static_cast<Error>(static_cast<std::uint32_t>(*code));
            default: return Error::Generic;
        }
    }
    return Error::Generic;
}

// The layer that shows the footage: the effect's own layer when its source is footage, or
// the first layer of its precomposition whose source is. `failed` when a query on the way
// failed; neither set when there is no footage.
struct FootageLayer {
    bool failed = false;
    std::optional<aegp::Layer> layer;
    std::optional<aegp::Item> item;
};

FootageLayer find_footage_layer(fxhostkit::pf::InteractSuites& bundle, abi::EffectRef effect_ref) {
    auto failed = [] { return FootageLayer{true, std::nullopt, std::nullopt}; };
    auto layer = aegp::suites::PfInterfaceSuite::effect_layer(bundle, effect_ref);
    if (!layer) return failed();
    auto item = layer->source_item();
    if (!item) return failed();
    auto type = item->item_type();
    if (!type) return failed();
    if (*type == aegp::ItemType::Footage) return {false, std::move(*layer), std::move(*item)};
    if (*type != aegp::ItemType::Comp) return {};
    auto comp = item->as_comp();
    if (!comp) return failed();
    auto count = comp->num_layers();
    if (!count) return failed();
    for (std::int32_t i = 0; i < *count; ++i) {
        auto inner = comp->layer_by_index(static_cast<std::uint32_t>(i));
        if (!inner) return failed();
        auto source = inner->source_item();
        if (!source) return failed();
        auto inner_type = source->item_type();
        if (!inner_type) return failed();
        if (*inner_type == aegp::ItemType::Footage) return {false, std::move(*inner), std::move(*source)};
    }
    return {};
}

struct Footage {
    bool failed = false;  // a query on the way failed
    std::optional<std::string> path;
    double pixel_aspect = 1.0;
};

Footage find_footage(fxhostkit::pf::InteractSuites& bundle, abi::EffectRef effect_ref) {
    auto found = find_footage_layer(bundle, effect_ref);
    if (found.failed) return {true, std::nullopt, 1.0};
    if (!found.item) return {};
    auto footage = aegp::Footage::main_footage(*found.item);
    if (!footage) return {true, std::nullopt, 1.0};
    auto path = footage->path();
    if (!path) return {true, std::nullopt, 1.0};
    Footage result{false, std::move(*path), 1.0};
    if (auto par = found.item->pixel_aspect_ratio()) result.pixel_aspect = ratio(*par);
    return result;
}

// In and out points of the footage's layer, in seconds.
std::optional<std::pair<double, double>> detect_trim(fxhostkit::pf::InteractSuites& bundle, abi::EffectRef effect_ref) {
    auto found = find_footage_layer(bundle, effect_ref);
    if (!found.layer) return std::nullopt;
    auto in = found.layer->in_point();
    if (!in) return std::nullopt;
    auto duration = found.layer->duration();
    if (!duration) return std::nullopt;
    const auto [out_value, out_scale] = add_host_times(in->value, in->scale, duration->value, duration->scale);
    return std::pair{static_cast<double>(in->value) / static_cast<double>(in->scale),
                     static_cast<double>(out_value) / static_cast<double>(out_scale)};
}

// The clip's frame that the host asks for, in the clip's frames of `fps` (the rate of the
// instance's clip): the frame its render shows at the command's time, through the layer's time
// remapping; none before a clip has a rate.
std::optional<std::uint64_t> shown_frame(const abi::InData* in_data, double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return std::nullopt;
    const std::int64_t t_us = LayerTimes(in_data).render_us(in_data->current_time, in_data->time_scale, fps);
    const double frame = whole_frame(static_cast<double>(t_us) * fps / 1'000'000.0);
    if (!(frame >= 0.0)) return std::nullopt;
    return vbase::to_u64(frame);
}

void update_trim(const ManagerRef& manager, const std::optional<std::pair<double, double>>& trim);

// The manager of the frame a set-up command asks for, as both render paths take it: for the
// clip's frame the layer shows at the command's time, with the speed ramp of a new effect, or of a
// layer whose timing changed, read first.
ManagerRef frame_manager(const abi::InData* in_data, CommandContext& ctx, Instance& instance, HostParamsAdapter& host,
                         std::int64_t width, std::int64_t height) {
    auto& base = *instance.vantorix;
    // The frame carries the instance's latest keyframe caching (`RenderContext::keyframes`).
    const auto request = [&] {
        return vantorix_plugin_base::manager_for_frame(base, host, ctx.global, static_cast<std::uint64_t>(width),
                                                       static_cast<std::uint64_t>(height),
                                                       shown_frame(in_data, base.fps), true);
    };
    auto manager = request();
    // The clip's rate is known once a manager holds the clip; the layer's timing may have changed
    // since the last frame without a word from the host.
    if (manager && follow_layer_timing(in_data, instance, host)) manager = request();
    return manager;
}

// Fills the instance's record from the footage of the effect's layer; whether a project was
// found beside the footage.
bool find_footage_and_project(InstanceParams* params, CommandContext& ctx) {
    auto* in_data = ctx.in_data;
    params->source_width = static_cast<std::uint64_t>(static_cast<std::uint32_t>(in_data->width));
    params->source_height = static_cast<std::uint64_t>(static_cast<std::uint32_t>(in_data->height));

    fxhostkit::pf::InteractSuites bundle;
    const auto footage = find_footage(bundle, in_data->effect_ref);
    if (!footage.failed) {
        if (std::lround(footage.pixel_aspect * 100.0) != 100) params->bool_values[ParamId::DisableStretch] = true;
        if (auto layer = aegp::suites::PfInterfaceSuite::effect_layer(bundle, in_data->effect_ref)) {
            if (auto comp = layer->parent_comp()) {
                if (auto item = comp->item()) {
                    if (auto size = item->dimensions()) {
                        params->source_width = static_cast<std::uint64_t>(static_cast<std::uint32_t>(size->first));
                        params->source_height = static_cast<std::uint64_t>(static_cast<std::uint32_t>(size->second));
                    }
                }
            }
        }
    }
    if (footage.path && !footage.path->empty()) {
        const auto project = vantorix_plugin_base::find_project_for_video(*footage.path);
        params->string_values[ParamId::ProjectPath] = project ? *project : *footage.path;
        params->footage_path = *footage.path;
        return project.has_value();
    }
    if (in_data->appl_id == abi::kApplIdAfterEffects) write_message(ctx.out_data->return_msg, kNoFootageMessage);
    return false;
}

// In After Effects a project found beside the footage is loaded while the effect is set up, on
// the host's interface thread, and its values go into the host's controls with the set-up: they
// are the controls' values before the user can change, undo or save anything, and the first
// frame finds the clip loaded. Without the host's definitions nothing written would reach it,
// and the first frame loads the project as before.
void load_project_at_set_up(Instance& instance, CommandContext& ctx) {
    if (!ctx.params.has_definitions() || ctx.in_data->appl_id != abi::kApplIdAfterEffects) return;
    VCHECK(instance.vantorix.has_value(), "assertion failed: self.vantorix.is_some()");
    HostParamsAdapter host(ctx.params, instance.params);
    // A failed load is remembered and shown as at a frame's; the first frame tries it again
    // once the file changes.
    (void)vantorix_plugin_base::stab_manager_for_key(*instance.vantorix, host, ctx.global, 0, 0,
                                                     vantorix_plugin_base::RequestPath::ParamChange);
    host.leave_to_host(vantorix_plugin_base::kWrittenBackControls);
}

Result<void> sequence_setup(std::uint64_t id, CommandContext& ctx) {
    VTRY(const auto shared, instance_of(id));
    bool project_beside = false;
    {
        const auto instance = shared->read();
        auto params = instance->params->write();
        project_beside = find_footage_and_project(&*params, ctx);
    }
    if (project_beside) load_project_at_set_up(*shared->write(), ctx);
    return {};
}

Result<void> frame_setup(std::uint64_t id, CommandContext& ctx, Command& command) {
    VTRY(const auto shared, instance_of(id));
    auto instance = shared->write();
    // A render reads the host's values and writes none: what it learns stays in the instance.
    HostParamsAdapter host(ctx.params, instance->params, true);
    auto project = host.get_string(ParamId::ProjectPath);
    if (!project) return vbase::err(host_error_of(project.error()));
    if (project->empty()) return {};

    VCHECK(instance->vantorix.has_value(), "assertion failed: self.vantorix.is_some()");
    auto* layers = std::get_if<Command::Layers>(&command.payload());
    VCHECK(layers != nullptr, "FrameSetup without its layers");
    const auto& extent = layers->output.world().extent_hint;
    const auto w = static_cast<std::int64_t>(extent.right - extent.left);
    const auto h = static_cast<std::int64_t>(extent.bottom - extent.top);
    // In After Effects the layer's trim, as before a smart render: a frame is the same on either
    // path. Premiere's frames, like its filter's, keep the project's.
    const bool layer_trim = ctx.in_data->appl_id == abi::kApplIdAfterEffects;
    fxhostkit::pf::InteractSuites bundle;
    const auto trim = layer_trim ? detect_trim(bundle, ctx.in_data->effect_ref) : std::nullopt;
    auto manager = frame_manager(ctx.in_data, ctx, *instance, host, w, h);
    // Nothing to stabilise: no frame data, and the output keeps the input's size, which the
    // render copies.
    if (!manager) return {};
    if (layer_trim) update_trim(manager, trim);
    // The output size as the manager renders it: a load writes a project's own size back.
    auto out_w = host.get_f64(ParamId::OutputWidth);
    if (!out_w) return vbase::err(host_error_of(out_w.error()));
    auto out_h = host.get_f64(ParamId::OutputHeight);
    if (!out_h) return vbase::err(host_error_of(out_h.error()));
    // The host's fields are signed: a size is computed in a type that holds any of them.
    const auto width = vbase::saturating_cast<std::int32_t>(std::round(ratio(ctx.in_data->downsample_x) * *out_w));
    const auto height = vbase::saturating_cast<std::int32_t>(std::round(ratio(ctx.in_data->downsample_y) * *out_h));
    ctx.out_data->width = std::max(width, 0);
    ctx.out_data->height = std::max(height, 0);
    auto keyframes = instance->vantorix->param_keyframes->read()->provider;
    ctx.out_data->frame_data =
        new RenderContextBox{RenderContextBox::kTag, {std::move(manager), instance->params, std::move(keyframes)}};
    return {};
}

Result<void> frame_setdown(CommandContext& ctx) {
    void* data = ctx.in_data->frame_data;
    if (data == nullptr) return {};
    auto* box = render_context_of(data);
    VCHECK(box != nullptr, "Invalid type for frame_data: {}", fmt::ptr(data));
    delete box;
    ctx.in_data->frame_data = nullptr;
    return {};
}

void update_trim(const ManagerRef& manager, const std::optional<std::pair<double, double>>& trim) {
    double duration_ms = 0.0;
    std::pair<double, double> stored{0.0, 1.0};
    {
        const auto params = manager->params->read();
        duration_ms = params->duration_ms;
        if (!params->trim_ranges.empty()) stored = params->trim_ranges.front();
    }
    // A manager without a clip has no duration to take fractions of.
    if (!(duration_ms > 0.0) || !std::isfinite(duration_ms)) return;
    const std::pair current{vbase::saturating_cast<std::int64_t>(std::round(stored.first * duration_ms)),
                            vbase::saturating_cast<std::int64_t>(std::round(stored.second * duration_ms))};
    const double wanted_start = trim ? trim->first * 1000.0 : 0.0;
    const double wanted_end = trim ? trim->second * 1000.0 : duration_ms / 1000.0 * 1000.0;
    const std::pair wanted{vbase::saturating_cast<std::int64_t>(std::round(wanted_start)),
                           vbase::saturating_cast<std::int64_t>(std::round(wanted_end))};
    if (current == wanted) return;
    VLOG_INFO(kLogTarget, "Trim range changed: ({}, {}) != ({}, {})", current.first, current.second, wanted.first,
              wanted.second);
    // Other threads may be rendering with the manager: the new range and its marks together.
    const auto change = manager->hold_for_change();
    manager->set_trim_ranges({{wanted_start / duration_ms, wanted_end / duration_ms}});
    manager->request_full_recompute();
}

Result<void> smart_pre_render(std::uint64_t id, CommandContext& ctx, Command& command) {
    const auto* smart = std::get_if<Command::SmartExtra>(&command.payload());
    VCHECK(smart != nullptr, "SmartPreRender without its extra record");
    auto* extra = static_cast<abi::PreRenderExtra*>(smart->extra);
    auto* in_data = smart->in_data;
    if (extra->input == nullptr || extra->output == nullptr) return vbase::err(Error::BadCallbackParameter);
    if (extra->input->what_gpu >= 4) return vbase::err(Error::BadCallbackParameter);
    abi::RenderRequest request = extra->input->output_request;
    request.rect = abi::Rect{0, 0, in_data->width, in_data->height};
    auto* output = extra->output;
    if (extra->input->what_gpu != 0) output->flags |= abi::kRenderOutputGpuPossible;
    if (extra->callbacks == nullptr || extra->callbacks->checkout_layer == nullptr) return {};
    abi::CheckoutResult checked{};
    if (extra->callbacks->checkout_layer(in_data->effect_ref, 0, 0, &request, in_data->current_time, in_data->time_step,
                                         in_data->time_scale, &checked) != 0)
        return {};

    VTRY(const auto shared, instance_of(id));
    auto instance = shared->write();
    const SharedParams params = instance->params;
    fxhostkit::pf::InteractSuites bundle;
    const auto trim = detect_trim(bundle, in_data->effect_ref);
    HostParamsAdapter host(ctx.params, params, true);
    auto out_w = host.get_f64(ParamId::OutputWidth);
    if (!out_w) return vbase::err(host_error_of(out_w.error()));
    auto out_h = host.get_f64(ParamId::OutputHeight);
    if (!out_h) return vbase::err(host_error_of(out_h.error()));

    VCHECK(instance->vantorix.has_value(), "assertion failed: self.vantorix.is_some()");
    const auto w = static_cast<std::int64_t>(vbase::saturating_cast<std::int32_t>(std::trunc(*out_w)));
    const auto h = static_cast<std::int64_t>(vbase::saturating_cast<std::int32_t>(std::trunc(*out_h)));
    auto manager = frame_manager(in_data, ctx, *instance, host, w, h);
    if (!manager) {
        // Nothing to stabilise: the output is the input's own rectangle, which the render copies.
        output->result_rect = checked.result_rect;
        output->max_result_rect = checked.max_result_rect;
    } else {
        // The output size as the manager renders it: a load writes a project's own size back.
        out_w = host.get_f64(ParamId::OutputWidth);
        if (!out_w) return vbase::err(host_error_of(out_w.error()));
        out_h = host.get_f64(ParamId::OutputHeight);
        if (!out_h) return vbase::err(host_error_of(out_h.error()));
        const double dx = ratio(in_data->downsample_x), dy = ratio(in_data->downsample_y);
        const double ox = (static_cast<double>(checked.ref_width) - *out_w) / 2.0;
        const double oy = (static_cast<double>(checked.ref_height) - *out_h) / 2.0;
        const abi::Rect rect{vbase::saturating_cast<std::int32_t>(std::round(ox * dx)),
                             vbase::saturating_cast<std::int32_t>(std::round(oy * dy)),
                             vbase::saturating_cast<std::int32_t>(std::round((*out_w + ox) * dx)),
                             vbase::saturating_cast<std::int32_t>(std::round((*out_h + oy) * dy))};
        output->result_rect = rect;
        output->max_result_rect = rect;
        output->flags |= abi::kRenderOutputExtraPixels;
        update_trim(manager, trim);
    }
    vantorix_plugin_base::SharedKeyframeProvider keyframes;
    if (manager) keyframes = instance->vantorix->param_keyframes->read()->provider;
    output->pre_render_data =
        new RenderContextBox{RenderContextBox::kTag, {std::move(manager), params, std::move(keyframes)}};
    output->delete_pre_render_data = &delete_render_context;
    return {};
}

// The instance stays in the map (for an undo), but the managers it holds (whole clips) and its
// cached keyframes are released; the next request builds them again.
Result<void> sequence_setdown(std::uint64_t id, CommandContext& ctx) {
    VTRY(const auto shared, instance_of(id));
    auto instance = shared->write();
    // Once the process's exit has begun, the clips go with it.
    const vbase::pool::TeardownGuard teardown;
    if (teardown && instance->vantorix) vantorix_plugin_base::release_clips(*instance->vantorix, ctx.global);
    return {};
}

}  // namespace

void follow_layer_trim(const abi::InData* in_data, const ManagerRef& manager) {
    fxhostkit::pf::InteractSuites bundle;
    update_trim(manager, detect_trim(bundle, in_data->effect_ref));
}

Result<SharedInstance> instance_of(std::uint64_t id) {
    auto instance = find_instance(id);
    if (!instance) {
        VLOG_ERROR(kLogTarget, "Instance {} not found in static map", id);
        return vbase::err(Error::InternalStructDamaged);
    }
    return std::move(*instance);
}

RenderContextBox* render_context_of(void* data) {
    if (data == nullptr) return nullptr;
    auto* box = static_cast<RenderContextBox*>(data);
    return box->tag == RenderContextBox::kTag ? box : nullptr;
}

extern "C" void delete_render_context(void* data) {
    try {
        if (data == nullptr) return;
        auto* box = render_context_of(data);
        VCHECK(box != nullptr, "Invalid type for pre_render_data");
        box->tag = 0;
        delete box;
    } catch (const std::exception& failure) {
        VLOG_ERROR(kLogTarget, "EffectMain returned error: {}", failure.what());
    } catch (...) {
        VLOG_ERROR(kLogTarget, "EffectMain returned error: {}", "unknown failure");
    }
}

std::pair<std::int32_t, std::uint32_t> add_host_times(std::int32_t a, std::uint32_t a_scale, std::int32_t b,
                                                      std::uint32_t b_scale) {
    if (a_scale != 0 && b_scale != 0) {
        const std::uint64_t g = std::gcd(std::uint64_t{a_scale}, std::uint64_t{b_scale});
        const std::int64_t left = std::int64_t{a} * static_cast<std::int64_t>(b_scale / g);
        const std::int64_t right = std::int64_t{b} * static_cast<std::int64_t>(a_scale / g);
        const std::uint64_t scale = std::uint64_t{b_scale} * (a_scale / g);
        const std::int64_t sum = left + right;
        constexpr auto lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
        if (left >= lo && left <= hi && right >= lo && right <= hi && sum >= lo && sum <= hi &&
            scale <= std::numeric_limits<std::uint32_t>::max())
            return {static_cast<std::int32_t>(sum), static_cast<std::uint32_t>(scale)};
    }
    const double t = static_cast<double>(b) / static_cast<double>(b_scale) + static_cast<double>(a) / static_cast<double>(a_scale);
    // A zero scale makes t infinite or NaN, whose exponent no int holds: such a t, like one
    // below 1, gets the exponent 0.
    const double exponent = std::floor(std::log2(t));
    const int k = std::isfinite(exponent) && exponent > 0 ? static_cast<int>(exponent) : 0;
    const std::uint32_t scale = std::uint32_t{1} << static_cast<unsigned>(((30 - k) % 32 + 32) % 32);
    return {vbase::saturating_cast<std::int32_t>(t * static_cast<double>(scale)), scale};
}

void write_message(char (&field)[256], std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

namespace {

// The host's next call on its interface thread takes what the instance's renders learned (a
// load's project values, its Status, the controls' state), so that the controls show what the
// frames use. Without waiting for the instance.
void catch_up_host(std::uint64_t id, CommandContext& ctx, std::optional<ParamId> changed = std::nullopt,
                   HostParamsAdapter::CaughtUp kept = HostParamsAdapter::CaughtUp::HostHolds) {
    if (auto params = find_instance_params(id))
        HostParamsAdapter(ctx.params, std::move(*params)).catch_up_host(changed, kept);
}

}  // namespace

Result<void> handle_command(std::uint64_t id, CommandContext& context, Command& command) {
    switch (command.kind()) {
        case Command::Kind::SequenceSetup: return sequence_setup(id, context);
        // An effect saved, duplicated or handed back by an undo: what it renders with and the
        // host's controls lack (a frame's load the controls had not caught up with before the
        // save) goes into them with the set-up, before the user can act on either.
        case Command::Kind::SequenceResetup:
            catch_up_host(id, context, std::nullopt, HostParamsAdapter::CaughtUp::InstanceKeeps);
            return {};
        case Command::Kind::SequenceSetdown: return sequence_setdown(id, context);
        case Command::Kind::FrameSetup: return frame_setup(id, context, command);
        case Command::Kind::FrameSetdown: return frame_setdown(context);
        case Command::Kind::SmartPreRender: return smart_pre_render(id, context, command);
        case Command::Kind::SmartRender: return smart_render(context, command, false);
        case Command::Kind::SmartRenderGpu: return smart_render(context, command, true);
        case Command::Kind::Render: return legacy_render(context, command);
        case Command::Kind::UserChangedParam: {
            const auto index = std::get<Command::ChangedParam>(command.payload()).index;
            for (const auto& [key, entry] : context.params.map()) {
                if (entry.index == static_cast<std::uint64_t>(index)) {
                    catch_up_host(id, context, static_cast<ParamId>(key));
                    return user_changed_param(id, context, static_cast<ParamId>(key));
                }
            }
            return {};
        }
        case Command::Kind::Event:
            catch_up_host(id, context);
            return draw_control_panel(id, context,
                                      *static_cast<fxhostkit::abi::EventExtra*>(std::get<Command::Extra>(command.payload()).extra));
        case Command::Kind::UpdateParamsUi: catch_up_host(id, context); return {};
        case Command::Kind::DoDialog:
            catch_up_host(id, context);
            return user_changed_param(id, context, ParamId::OpenVantorix);
        // Parameter changes, drawing and rendering are handled elsewhere; here they only succeed.
        default: return {};
    }
}

}  // namespace vantorix_adobe
