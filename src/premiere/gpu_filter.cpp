#include "vantorix_adobe/premiere/gpu_filter.hpp"

#include "cuthostkit/gpu_filter.hpp"
#include "cuthostkit/suites/suites.hpp"
#include "cuthostkit/types.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "vantorix_adobe/lib/global_data.hpp"
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/lib/render.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"
#include "vantorix_adobe/parameters/host_params_adapter.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_core/gpu/frame_copy.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"
#include "vantorix_plugin_base/manager_for_key.hpp"
#include "vantorix_plugin_base/project_lookup.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"

#include <cstring>
#include <new>
#include <set>
#include <utility>
#include <span>

namespace vantorix_adobe::premiere {

namespace abi = cuthostkit::abi;
namespace gpu = vantorix_core::gpu;
namespace st = vantorix_core::stabilization;
using cuthostkit::Error;
using cuthostkit::NodePropertyKey;
using cuthostkit::PixelFormat;
using cuthostkit::Result;

namespace {

constexpr std::int32_t kNoMoreFilters = static_cast<std::int32_t>(0x80000001);
constexpr std::uint32_t kFilterInterfaceVersion = 2;
constexpr std::uint32_t kFrameworkCuda = 0;
constexpr std::uint32_t kFrameworkOpenCl = 1;

// What a filter instance keeps from create to dispose.
struct GpuFilterPrivate {
    cuthostkit::suites::GpuFilterSuites suites;
    abi::FilterInstance* instance = nullptr;
    abi::GpuDeviceInfo device{};
    // The instance used while the clip's saved instance cannot be read: one per filter
    // instance, so that a clip with broken data does not make (and load) a new one per frame.
    std::optional<std::uint64_t> fallback_instance;
};

GpuFilterPrivate* private_of(abi::FilterInstance* instance) {
    VCHECK(instance != nullptr, "assertion failed: !instance_data.is_null()");
    return static_cast<GpuFilterPrivate*>(instance->private_data);
}

// One filter function: the basic suite kept for the call and every failure turned into a
// status, since nothing may cross the host's boundary.
template <typename Body>
std::int32_t filter_call(const abi::PrSuites* suites, Body&& body) noexcept {
    try {
        cuthostkit::FilterCallScope scope(suites);
        const Result<void> result = body();
        return result ? 0 : cuthostkit::to_status(result.error());
    } catch (const std::bad_alloc&) {
        return cuthostkit::to_status(Error::OutOfMemory);
    } catch (const std::exception& failure) {
        VLOG_ERROR(kLogTarget, "GPU filter failed: {}", failure.what());
        return cuthostkit::to_status(Error::Fail);
    } catch (...) {
        return cuthostkit::to_status(Error::Fail);
    }
}

// The parameters of the clip's effect at a time, as the parameter adapter reads them.
class FilterParams final : public PremiereParamSource {
public:
    FilterParams(const GpuFilterPrivate& filter, const abi::FilterInstance* instance)
        : filter_(filter), instance_(instance) {}
    cuthostkit::Result<cuthostkit::ParamValue> read(std::int32_t index, std::int64_t time) override {
        return cuthostkit::GpuFilterInstance::get_param(filter_.suites.video_segment(), instance_, index, time);
    }
    cuthostkit::Result<void> next_keyframe(std::int32_t index) override {
        VTRY_VOID(cuthostkit::GpuFilterInstance::next_keyframe_time(filter_.suites.video_segment(), instance_, index));
        return {};
    }
    std::optional<std::string> memory_text(const cuthostkit::ParamMemory& block) override {
        const auto* ptr = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(block.value));
        if (ptr == nullptr) return std::nullopt;
        const std::uint32_t size = filter_.suites.memory_manager().ptr_size(ptr);
        auto text = fxhostkit::pf::decode_flat({reinterpret_cast<const std::uint8_t*>(ptr), size});
        if (!text) return std::nullopt;
        return std::move(text->val);
    }

private:
    const GpuFilterPrivate& filter_;
    const abi::FilterInstance* instance_;
};

// The frame's host objects.
struct Frame {
    void* memory;
    std::int32_t row_bytes;
    abi::Rect bounds;
};

Result<Frame> read_frame(const cuthostkit::suites::GpuFilterSuites& suites, abi::PPixHand frame) {
    VTRY(void* memory, suites.gpu_device().gpu_ppix_data(frame));
    VTRY(const auto row_bytes, suites.ppix().row_bytes(frame));
    VTRY(const auto bounds, suites.ppix().bounds(frame));
    return Frame{memory, row_bytes, bounds};
}

// The instance the clip's saved data names; none when the clip carries none.
std::optional<std::uint64_t> clip_instance(GpuFilterPrivate& filter, std::int32_t effect_node) {
    const auto opaque = filter.suites.video_segment().get_node_property(effect_node, NodePropertyKey::FilterOpaqueData);
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&opaque);
    if (bytes == nullptr || bytes->size() <= 2) return std::nullopt;
    const std::span<const std::uint8_t> stored(bytes->data() + 2, bytes->size() - 2);
    // The usual case on every frame: the instance is live, and its id is all that is read of
    // data that may be long (a speed list) or followed by bytes of no use.
    if (stored.size() >= 8) {
        std::uint64_t id = 0;
        std::memcpy(&id, stored.data(), 8);
        if (instance_is_live(id)) return id;
    }
    if (const auto decoded = decode_instance(stored); !decoded) {
        if (!filter.fallback_instance || !instance_is_live(*filter.fallback_instance)) {
            filter.fallback_instance = create_instance();
            log_unreadable_instance(stored, decoded.error(), *filter.fallback_instance);
        }
        return filter.fallback_instance;
    }
    return unflatten_instance(stored);
}

void fill_from_clip(const cuthostkit::suites::VideoSegmentSuite& segment, abi::NodeId media, const abi::RenderParams& render,
                    InstanceParams& params) {
    const auto media_path = segment.get_node_property(media, NodePropertyKey::MediaInstanceString);
    if (const auto* path = std::get_if<std::string>(&media_path)) {
        const auto project = vantorix_plugin_base::find_project_for_video(*path);
        params.string_values[ParamId::ProjectPath] = project ? *project : *path;
        params.footage_path = *path;
        params.source_width = render.render_width;
        params.source_height = render.render_height;
    }
    const auto rate = segment.get_node_property(media, NodePropertyKey::StreamFrameRate);
    if (const auto* ticks = std::get_if<cuthostkit::TimeTicks>(&rate)) params.frame_duration_ticks = ticks->ticks;
    const auto num = segment.get_node_property(media, NodePropertyKey::StreamPixelAspectRatioNum);
    const auto den = segment.get_node_property(media, NodePropertyKey::StreamPixelAspectRatioDen);
    const auto* n = std::get_if<std::int32_t>(&num);
    const auto* d = std::get_if<std::int32_t>(&den);
    if (n != nullptr && d != nullptr &&
        vbase::to_i64(std::round(static_cast<double>(*n) / static_cast<double>(*d) * 100.0)) != 100)
        params.bool_values[ParamId::DisableStretch] = true;
}

Result<void> refresh_speed_list(const cuthostkit::suites::VideoSegmentSuite& segment, abi::NodeId clip, abi::NodeId media,
                                const SharedParams& params) {
    const auto remap = segment.get_node_property(clip, NodePropertyKey::TimeRemapping);
    std::string text;
    if (const auto* t = std::get_if<cuthostkit::TimeRemappingText>(&remap)) text = t->text;
    if (const auto* t = std::get_if<std::string>(&remap)) text = *t;
    const std::uint64_t hash = vantorix_plugin_base::hash_text(text);
    if (hash == params->read()->time_remap_hash) return {};
    const auto rate = segment.get_node_property(media, NodePropertyKey::StreamFrameRate);
    const auto* d = std::get_if<cuthostkit::TimeTicks>(&rate);
    if (d == nullptr) return {};
    std::optional<Error> failure;
    auto list = premiere_speed_list(cuthostkit::suites::TimeSuite::ticks_per_second(), static_cast<double>(d->ticks),
                                    [&](std::int64_t t) -> std::optional<std::int64_t> {
                                        auto m = segment.node_info(clip, t);
                                        if (!m) {
                                            failure = m.error();
                                            return std::nullopt;
                                        }
                                        return *m;
                                    });
    if (list.failed) return vbase::err(failure.value_or(Error::Fail));
    auto p = params->write();
    p->video_speeds = std::move(list.speeds);
    p->time_remap_hash = hash;
    return {};
}

// The two frames as the core takes them: their sizes and the host's GPU memory.
Result<gpu::FrameBuffers> frame_buffers(const GpuFilterPrivate& filter, const Frame& input, const Frame& output) {
    gpu::FrameBuffers buffers;
    const auto in_w = static_cast<std::uint64_t>(static_cast<std::int64_t>(input.bounds.right) - input.bounds.left);
    const auto in_h = static_cast<std::uint64_t>(static_cast<std::int64_t>(input.bounds.bottom) - input.bounds.top);
    const auto out_w = static_cast<std::uint64_t>(static_cast<std::int64_t>(output.bounds.right) - output.bounds.left);
    const auto out_h = static_cast<std::uint64_t>(static_cast<std::int64_t>(output.bounds.bottom) - output.bounds.top);
    buffers.input.size = {in_w, in_h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(input.row_bytes))};
    buffers.output.size = {out_w, out_h, static_cast<std::uint64_t>(static_cast<std::uint32_t>(output.row_bytes))};
    switch (filter.device.device_framework) {
        case kFrameworkCuda:
            buffers.input.data = gpu::FrameBufferKind::CUDABuffer{input.memory};
            buffers.output.data = gpu::FrameBufferKind::CUDABuffer{output.memory};
            break;
        case kFrameworkOpenCl:
            buffers.input.data = gpu::FrameBufferKind::OpenCL{input.memory, filter.device.command_queuePV};
            buffers.output.data = gpu::FrameBufferKind::OpenCL{output.memory, nullptr};
            break;
        default:
            VLOG_ERROR(kLogTarget, "Invalid GPU framework");
            return vbase::err(Error::InvalidParms);
    }
    return buffers;
}

// The bytes of a pixel of the GPU formats the filter renders.
std::optional<std::uint64_t> bytes_per_pixel(PixelFormat format) {
    if (format == PixelFormat::GpuBgra4444_32f) return 16;
    if (format == PixelFormat::GpuBgra4444_16f) return 8;
    return std::nullopt;
}

// A frame with nothing to stabilise it with: the output shows the input, copied within the
// host's GPU memory. A frame that cannot be copied so is reported as not rendered, rather
// than as the output the host left.
Result<void> show_input(const GpuFilterPrivate& filter, PixelFormat format, const Frame& input, const Frame& output,
                        std::string_view why) {
    const auto bytes = bytes_per_pixel(format);
    if (!bytes) {
        VLOG_INFO(kLogTarget, "Frame not rendered: {}; no copy of {} frames", why, cuthostkit::pixel_format_name(format));
        return vbase::err(Error::Fail);
    }
    VTRY(const gpu::FrameBuffers buffers, frame_buffers(filter, input, output));
    if (const auto copied = gpu::copy_input_to_output(buffers, *bytes); !copied) {
        VLOG_INFO(kLogTarget, "Frame not rendered: {}; {}", why, copied.error().message);
        return vbase::err(Error::Fail);
    }
    VLOG_DEBUG(kLogTarget, "Input shown: {}", why);
    return {};
}

// A required parameter read; its failure is a failed render.
template <typename T>
Result<T> required(vantorix_plugin_base::ParamResult<T> value) {
    if (!value) return vbase::err(Error::Fail);
    return std::move(*value);
}

Result<void> render_frame(abi::FilterInstance* instance, const abi::RenderParams* render, const abi::PPixHand* frames,
                          std::size_t frame_count, abi::PPixHand* out_frame) {
    auto* filter = private_of(instance);
    VCHECK(filter != nullptr, "assertion failed: !self.instance_ptr.is_null()");
    filter->instance = instance;
    instance->in_render = 1;
    if (render == nullptr || frames == nullptr || frame_count == 0 || out_frame == nullptr)
        return vbase::err(Error::InvalidParms);
    const auto& suites = filter->suites;
    VTRY(const PixelFormat format, suites.ppix().pixel_format(*out_frame));
    VTRY(const Frame input, read_frame(suites, frames[0]));
    VTRY(const Frame output, read_frame(suites, *out_frame));

    const auto id = clip_instance(*filter, instance->node_id);
    if (!id) return show_input(*filter, format, input, output, "the clip carries no instance");
    auto shared = find_instance(*id);
    VCHECK(shared.has_value(), "Instance not found in static map");
    auto locked = (*shared)->write();
    const SharedParams params = locked->params;
    const auto& segment = suites.video_segment();
    VTRY(const abi::NodeId clip, segment.owner_node(instance->node_id));
    VTRY(const abi::NodeId media, segment.input_node(clip, 0));

    FilterParams source(*filter, instance);
    source.clip_time = render->clip_time;
    source.ticks_per_frame = render->frame_duration;
    {
        constexpr ParamId kKeyframeable[] = {ParamId::Fov,         ParamId::Smoothness,  ParamId::ZoomLimit,
                                             ParamId::LensCorrectionStrength, ParamId::HorizonLockAmount,
                                             ParamId::HorizonLockRoll,        ParamId::VideoSpeed,
                                             ParamId::Rotation,    ParamId::AdditionalYaw, ParamId::AdditionalPitch};
        std::set<ParamId> keyframed;
        for (const auto id_of : kKeyframeable) {
            const auto index = param_index_of(id_of);
            if (!index) continue;
            const auto next = source.next_keyframe(static_cast<std::int32_t>(*index));
            if (next || next.error() != Error::NoKeyframeAfterInTime) keyframed.insert(id_of);
        }
        auto p = params->write();
        p->keyframed_params = std::move(keyframed);
        if (p->footage_path.empty()) fill_from_clip(segment, media, *render, *p);
    }
    HostParamsAdapter host(source, params);
    if (host.get_bool(ParamId::StabilizationSpeedRamp).value_or(false))
        VTRY_VOID(refresh_speed_list(segment, clip, media, params));

    VTRY(const std::string project_path, required(host.get_string(ParamId::ProjectPath)));
    if (project_path.empty()) return show_input(*filter, format, input, output, "no project");
    VTRY(const std::string instance_id, required(host.get_string(ParamId::InstanceId)));
    VTRY(const bool disable_stretch, required(host.get_bool(ParamId::DisableStretch)));
    VTRY(const double output_width, required(host.get_f64(ParamId::OutputWidth)));
    VTRY(const double output_height, required(host.get_f64(ParamId::OutputHeight)));
    const std::string key = vantorix_plugin_base::manager_cache_key(project_path, disable_stretch, instance_id);
    for (const auto point : {NodePropertyKey::InPointMediaTimeAsTicks, NodePropertyKey::OutPointMediaTimeAsTicks}) {
        const auto value = segment.get_node_property(media, point);
        if (const auto* ticks = std::get_if<std::int64_t>(&value)) VTRY_VOID(segment.node_info(clip, *ticks));
    }

    VCHECK(locked->vantorix.has_value(), "assertion failed: self.vantorix.is_some()");
    auto& base = *locked->vantorix;
    base.timeline_width = render->render_width;
    base.timeline_height = render->render_height;
    const auto global = premiere_plugin_global();
    // Without the host's global set-up there is no manager cache to render from.
    if (!global) return show_input(*filter, format, input, output, "no global set-up");
    const auto out_w = static_cast<std::uint64_t>(static_cast<std::int64_t>(output.bounds.right) - output.bounds.left);
    const auto out_h = static_cast<std::uint64_t>(static_cast<std::int64_t>(output.bounds.bottom) - output.bounds.top);
    const auto manager = vantorix_plugin_base::manager_for_frame(base, host, global->global, out_w, out_h);
    if (!manager) return show_input(*filter, format, input, output, fmt::format("no clip loaded for key {}", key));

    const double fps = manager->params->read()->fps;
    const double ticks_per_second = cuthostkit::suites::TimeSuite::ticks_per_second();
    const double frame_ticks = params->read()->frame_duration_ticks != 0
                                   ? static_cast<double>(params->read()->frame_duration_ticks)
                                   : ticks_per_second / fps;
    const std::int64_t frame = frame_number(static_cast<double>(render->clip_time) / frame_ticks);
    const std::int64_t t_us = vbase::to_i64(std::round(1'000'000.0 / fps * static_cast<double>(frame)));
    const auto rect = vantorix_plugin_base::fit_rect_to_aspect(out_w, out_h, output_width / std::max(output_height, 1.0));

    VTRY(const double rotation, required(host.get_f64(ParamId::InputRotation)));
    VTRY(gpu::FrameBuffers buffers, frame_buffers(*filter, input, output));
    buffers.output.rect = gpu::FrameBufferRect{rect.x, rect.y, rect.width, rect.height};
    buffers.input.rotation = -static_cast<float>(rotation);

    vbase::Result<void, vantorix_core::CoreError> processed;
    if (format == PixelFormat::GpuBgra4444_32f) {
        if (auto r = manager->process_pixels<st::RGBAf>(t_us, buffers); !r) processed = vbase::err(std::move(r).error());
    } else if (format == PixelFormat::GpuBgra4444_16f) {
        if (auto r = manager->process_pixels<st::RGBAf16>(t_us, buffers); !r) processed = vbase::err(std::move(r).error());
    } else {
        processed = vbase::err(vantorix_core::CoreError(
            vantorix_core::CoreError::UnsupportedFormat{std::string(cuthostkit::pixel_format_name(format))}));
    }
    if (!processed) {
        // A frame refused for a transform that is not finite: the core has said why, once for all.
        if (std::holds_alternative<vantorix_core::CoreError::NoStabilizationData>(processed.error().value))
            VLOG_DEBUG(kLogTarget, "Failed to process pixels: {}", processed.error().debug_text());
        else
            VLOG_ERROR(kLogTarget, "Failed to process pixels: {}", processed.error().debug_text());
        // The frame in the host's memory is not the stabilised one: the host is told.
        return vbase::err(Error::Fail);
    }
    return {};
}

std::int32_t create(abi::FilterInstance* instance) {
    if (instance == nullptr) return cuthostkit::to_status(Error::Fail);
    return filter_call(instance->suites, [&]() -> Result<void> {
        if (fxhostkit::current_basic_suite() == nullptr) return vbase::err(Error::NotImplemented);
        VTRY(auto device_suite, cuthostkit::suites::GpuDeviceSuite::acquire());
        VTRY(const auto device, device_suite.device_info(instance->device_index));
        VTRY(auto suites, cuthostkit::suites::GpuFilterSuites::complete(std::move(device_suite)));
        instance->private_data = new GpuFilterPrivate{std::move(suites), instance, device, std::nullopt};
        return {};
    });
}

std::int32_t dispose(abi::FilterInstance* instance) {
    if (instance == nullptr) return cuthostkit::to_status(Error::Fail);
    return filter_call(instance->suites, [&]() -> Result<void> {
        delete private_of(instance);
        instance->private_data = nullptr;
        return {};
    });
}

std::int32_t frame_dependencies(abi::FilterInstance* instance, const abi::RenderParams*, void*) {
    if (instance == nullptr) return cuthostkit::to_status(Error::Fail);
    return filter_call(instance->suites, [&]() -> Result<void> {
        if (auto* filter = private_of(instance)) filter->instance = instance;
        return vbase::err(Error::NotImplemented);
    });
}

std::int32_t render(abi::FilterInstance* instance, const abi::RenderParams* params, const abi::PPixHand* frames,
                    std::size_t frame_count, abi::PPixHand* out_frame) {
    if (instance == nullptr) return cuthostkit::to_status(Error::Fail);
    return filter_call(instance->suites, [&] { return render_frame(instance, params, frames, frame_count, out_frame); });
}

}  // namespace

std::int64_t frame_number(double x) { return vbase::to_i64(whole_frame(x)); }

std::int32_t gpu_filter_entry(std::uint32_t, std::int32_t* index, std::int32_t startup, abi::PrSuites* suites,
                              abi::FilterFunctions* functions, abi::FilterInfo* info) noexcept {
    bool no_more_filters = false;
    const std::int32_t status = filter_call(suites, [&]() -> Result<void> {
        if (startup != 1) return {};
        if (functions != nullptr) *functions = {&create, &dispose, &frame_dependencies, &frame_dependencies, &render};
        if (index == nullptr) return vbase::err(Error::InvalidParms);
        // One filter only.
        if (*index >= 1) {
            no_more_filters = true;
            return {};
        }
        if (*index != 0) *index += 1;
        if (info != nullptr) *info = abi::FilterInfo{kFilterInterfaceVersion, {}};
        return {};
    });
    return no_more_filters ? kNoMoreFilters : status;
}

}  // namespace vantorix_adobe::premiere
