#include "vantorix_adobe/lib/render.hpp"

#include "cuthostkit/types.hpp"
#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/aegp/stream.hpp"
#include "fxhostkit/aegp/suites/suites.hpp"
#include "fxhostkit/pf/gpu.hpp"
#include "fxhostkit/pf/interact.hpp"
#include "fxhostkit/pf/suites/render.hpp"
#include "vantorix_adobe/lib/global_data.hpp"
#include "vantorix_adobe/lib/layer_time.hpp"
#include "vantorix_adobe/parameters/host_params_adapter.hpp"
#include "vantorix_core/gpu/frame_copy.hpp"
#include "vantorix_core/stabilization/pixel_formats.hpp"
#include "vbase/failure.hpp"
#include "vbase/log.hpp"
#include "vbase/numeric.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
namespace aegp = fxhostkit::aegp;
namespace gpu = vantorix_core::gpu;
namespace st = vantorix_core::stabilization;
using fxhostkit::Error;
using fxhostkit::Result;
using fxhostkit::pf::Command;
using fxhostkit::pf::PixelFormat;
using vantorix_core::CoreError;

namespace {

constexpr double kMicrosecondsPerSecond = 1'000'000.0;

std::uint64_t widen(std::int32_t value) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(value)); }

gpu::FrameBufferSize size_of(const abi::World& world) {
    return {widen(world.width), widen(world.height), static_cast<std::uint64_t>(std::llabs(world.row_bytes))};
}

// The CPU pixels of a world as the core takes them: rows from the top of the picture down.
// A bottom-up world (negative row bytes) goes through a top-down copy, since the core reads
// its rows in memory order and would otherwise see the picture upside down.
class CpuPixels {
public:
    CpuPixels(abi::World* world, const abi::InData* in_data, bool is_input) : world_(world) {
        const auto buffer = fxhostkit::pf::Layer::borrowed(world, in_data).buffer();
        if (world->row_bytes > 0) {
            span_ = {buffer.start, buffer.length};
            return;
        }
        scratch_.resize(buffer.length);
        if (is_input) for_each_row([&](std::uint8_t* row, std::uint8_t* top_down) { std::memcpy(top_down, row, stride()); });
        span_ = scratch_;
    }
    gpu::FrameBufferKind kind() { return gpu::FrameBufferKind::Cpu{span_}; }
    // Puts a rendered top-down copy into the world.
    void write_back() {
        if (scratch_.empty()) return;
        for_each_row([&](std::uint8_t* row, std::uint8_t* top_down) { std::memcpy(row, top_down, stride()); });
    }

private:
    std::size_t stride() const { return static_cast<std::size_t>(std::llabs(world_->row_bytes)); }
    template <typename Fn>
    void for_each_row(Fn&& fn) {
        auto* top = static_cast<std::uint8_t*>(world_->data);
        for (std::int32_t y = 0; y < world_->height; ++y)
            fn(top + static_cast<std::ptrdiff_t>(y) * world_->row_bytes, scratch_.data() + static_cast<std::size_t>(y) * stride());
    }

    abi::World* world_;
    std::vector<std::uint8_t> scratch_;
    std::span<std::uint8_t> span_;
};

// A world of no pixels (a zero width or height).
bool empty(const abi::World& world) { return world.width <= 0 || world.height <= 0; }

enum class PixelType : std::uint8_t { Rgba8, Rgba16, RgbaF };

// A pixel of the GPU worlds, four 32-bit floats.
constexpr std::uint64_t kGpuPixelBytes = 16;

// The gate of a manager's frames: one frame in the core at a time. The core renders a manager's
// frames one after another anyway (a frame sets up a back end of its own thread's), and a frame
// that waits there for its turn holds the manager's results, which a parameter change waits for:
// a change would wait for every frame queued there. Waiting here, a frame holds nothing, and a
// change waits for the one frame that renders. Gates live as long as a frame holds them.
std::shared_ptr<std::mutex> frame_gate(const vantorix_core::CoreManager& manager) {
    static std::mutex gates_mutex;
    static std::unordered_map<const vantorix_core::CoreManager*, std::weak_ptr<std::mutex>> gates;
    const std::lock_guard lock(gates_mutex);
    std::weak_ptr<std::mutex>& slot = gates[&manager];
    std::shared_ptr<std::mutex> gate = slot.lock();
    if (gate) return gate;
    std::erase_if(gates, [](const auto& entry) { return entry.second.expired(); });
    gate = std::make_shared<std::mutex>();
    gates[&manager] = gate;
    return gate;
}

// The frame of the values it was asked with: other frames of the instance may have brought the
// manager to theirs since its set-up.
vbase::Result<void, CoreError> process(const RenderContext& context, PixelType type, std::int64_t t_us,
                                       gpu::FrameBuffers& buffers) {
    auto run = [&](auto result) -> vbase::Result<void, CoreError> {
        if (!result) return vbase::err(std::move(result).error());
        return {};
    };
    const vantorix_plugin_base::FrameKeyframes asked(context.keyframes);
    const vantorix_core::FrameInputs* inputs = context.keyframes ? &asked : nullptr;
    auto& manager = *context.manager;
    const std::shared_ptr<std::mutex> gate = frame_gate(manager);
    const std::lock_guard turn(*gate);
    switch (type) {
        case PixelType::Rgba8: return run(manager.process_pixels<st::RGBA8>(t_us, buffers, inputs));
        case PixelType::Rgba16: return run(manager.process_pixels<st::RGBA16>(t_us, buffers, inputs));
        case PixelType::RgbaF: return run(manager.process_pixels<st::RGBAf>(t_us, buffers, inputs));
    }
    return {};
}

// A frame that is not rendered: the host is told, and the log says why.
Result<void> not_rendered(std::string_view why) {
    VLOG_INFO(kLogTarget, "Frame not rendered: {}", why);
    return vbase::err(Error::Generic);
}

Result<int> bit_depth(const fxhostkit::pf::Layer& input, const abi::InData* in_data);

// Sets the output's pixels outside the first `rows` rows of `columns` pixels to zero bytes:
// transparent black in every format the effect takes.
Result<void> clear_outside(const abi::InData* in_data, abi::World* output, std::int32_t columns, std::int32_t rows) {
    VTRY(const int depth, bit_depth(fxhostkit::pf::Layer::borrowed(output, in_data), in_data));
    if (depth != 8 && depth != 16 && depth != 32) return vbase::err(Error::UnrecogizedParameterType);
    const auto pixel = static_cast<std::size_t>(depth / 2);  // four channels
    const auto width = static_cast<std::size_t>(output->width);
    auto* top = static_cast<std::uint8_t*>(output->data);
    for (std::int32_t y = 0; y < output->height; ++y) {
        const auto from = y < rows ? static_cast<std::size_t>(columns) : 0;
        if (from < width)
            std::memset(top + static_cast<std::ptrdiff_t>(y) * output->row_bytes + from * pixel, 0, (width - from) * pixel);
    }
    return {};
}

}  // namespace

Result<void> copy_input(const abi::InData* in_data, abi::World* input, abi::World* output) {
    if (input == nullptr || output == nullptr || in_data->utils == nullptr || in_data->effect_ref == nullptr ||
        in_data->utils->copy == nullptr)
        return vbase::err(Error::BadCallbackParameter);
    if (empty(*output)) return {};
    if (empty(*input)) return not_rendered("the input has no pixels");
    if (input->width == output->width && input->height == output->height)
        return fxhostkit::check(in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr));
    // The part both hold, top-left onto top-left, as it is: a copy between rectangles of
    // different sizes may stretch.
    const std::int32_t columns = std::min(input->width, output->width);
    const std::int32_t rows = std::min(input->height, output->height);
    abi::Rect source{0, 0, columns, rows};
    abi::Rect destination = source;
    VTRY_VOID(fxhostkit::check(in_data->utils->copy(in_data->effect_ref, input, output, &source, &destination)));
    return clear_outside(in_data, output, columns, rows);
}

namespace {

// A frame the core could not render: CPU worlds show the input rather than what the core
// left in the output; on the GPU the host is told.
Result<void> after_failure(const CoreError& error, const abi::InData* in_data, abi::World* input, abi::World* output,
                           bool on_gpu) {
    // A frame refused for a transform that is not finite: the core has said why, once for all.
    if (std::holds_alternative<CoreError::NoStabilizationData>(error.value))
        VLOG_DEBUG(kLogTarget, "Failed to process pixels: {}", error.debug_text());
    else
        VLOG_ERROR(kLogTarget, "Failed to process pixels: {}", error.debug_text());
    if (on_gpu) return vbase::err(Error::Generic);
    return copy_input(in_data, input, output);
}

// The timestamp of the frame the layer shows at the host's time: through its time remapping,
// snapped to its frame unless the layer blends frames.
std::int64_t render_time_us(const abi::InData* in_data, const RenderContext& context) {
    const double fps = context.manager->params->read()->fps;
    return LayerTimes(in_data).render_us(in_data->current_time, in_data->time_scale, fps);
}

// The input pixels of a smart render, checked back in on every way out.
class InputCheckout {
public:
    InputCheckout(const abi::SmartRenderCallbacks* callbacks, abi::EffectRef effect_ref)
        : callbacks_(callbacks), effect_ref_(effect_ref) {}
    InputCheckout(const InputCheckout&) = delete;
    InputCheckout& operator=(const InputCheckout&) = delete;
    ~InputCheckout() { (void)check_in(); }

    Result<void> check_in() {
        if (!held_) return {};
        held_ = false;
        if (callbacks_->checkin_layer_pixels == nullptr) return vbase::err(Error::InvalidCallback);
        return fxhostkit::check(callbacks_->checkin_layer_pixels(effect_ref_, 0));
    }

private:
    const abi::SmartRenderCallbacks* callbacks_;
    abi::EffectRef effect_ref_;
    bool held_ = true;
};

struct SmartFrame {
    CommandContext& ctx;
    const abi::InData* in_data;
    const abi::SmartRenderExtra& extra;
    const RenderContext& context;
    abi::World* input;
    bool is_gpu;
};

std::optional<PixelType> smart_pixel_type(PixelFormat format) {
    switch (format) {
        case PixelFormat::Argb32: return PixelType::Rgba8;
        case PixelFormat::Argb64: return PixelType::Rgba16;
        case PixelFormat::Argb128:
        case PixelFormat::GpuBgra128: return PixelType::RgbaF;
        default: return std::nullopt;
    }
}

// The GPU objects of both worlds, by the host's framework.
Result<void> describe_gpu_worlds(const abi::InData* in_data, const abi::SmartRenderExtra& extra, abi::World* input,
                                 abi::World* output, gpu::FrameBuffers& buffers) {
    auto suite = fxhostkit::pf::suites::GpuDeviceSuite::acquire();
    if (!suite) return vbase::err(Error::MissingSuite);
    VTRY(const auto info, suite->device_info(in_data->effect_ref, fxhostkit::pf::device_index(extra)));
    VTRY(void* const in_memory, suite->gpu_world_data(in_data->effect_ref, fxhostkit::pf::Layer::borrowed(input, in_data)));
    VTRY(void* const out_memory, suite->gpu_world_data(in_data->effect_ref, fxhostkit::pf::Layer::borrowed(output, in_data)));
    switch (fxhostkit::pf::what_gpu(extra)) {
        case fxhostkit::pf::GpuFramework::OpenCl:
            buffers.input.data = gpu::FrameBufferKind::OpenCL{in_memory, info.command_queuePV};
            buffers.output.data = gpu::FrameBufferKind::OpenCL{out_memory, nullptr};
            break;
        case fxhostkit::pf::GpuFramework::Cuda:
            buffers.input.data = gpu::FrameBufferKind::CUDABuffer{in_memory};
            buffers.output.data = gpu::FrameBufferKind::CUDABuffer{out_memory};
            break;
        default:
            VLOG_ERROR(kLogTarget, "Invalid GPU framework");
            return vbase::err(Error::BadCallbackParameter);
    }
    buffers.input.texture_copy = true;
    buffers.output.texture_copy = true;
    return {};
}

// The smart render's output world; a render that cannot reach it has not rendered.
Result<abi::World*> checkout_output(const abi::SmartRenderCallbacks& callbacks, const abi::InData* in_data) {
    if (callbacks.checkout_output == nullptr) return vbase::err(Error::InvalidCallback);
    abi::World* output = nullptr;
    VTRY_VOID(fxhostkit::check(callbacks.checkout_output(in_data->effect_ref, &output)));
    if (output == nullptr) return vbase::err(Error::BadCallbackParameter);
    return output;
}

// The input world's pixel format; a GPU render takes only the GPU format.
Result<PixelFormat> input_format(const abi::World& input, bool is_gpu) {
    PixelFormat format{};
    {
        VTRY(const auto worlds, fxhostkit::pf::suites::WorldSuite::acquire());
        VTRY(format, worlds.pixel_format(input));
    }
    if (is_gpu && format != PixelFormat::GpuBgra128) {
        VLOG_INFO(kLogTarget, "GPU render requested but pixel format is not GpuBgra128. It's: {}",
                  fxhostkit::pf::pixel_format_name(format));
        return vbase::err(Error::UnrecogizedParameterType);
    }
    return format;
}

Result<void> render_checked_out(const SmartFrame& frame) {
    auto* in_data = frame.in_data;
    VTRY(abi::World* const output, checkout_output(*frame.extra.callbacks, in_data));
    // An output of no pixels is rendered by doing nothing; an input of none gives nothing to
    // write into one that has some.
    if (empty(*output)) return {};
    if (empty(*frame.input)) return not_rendered("the input has no pixels");
    VTRY(const PixelFormat format, input_format(*frame.input, frame.is_gpu));
    const std::int64_t t_us = render_time_us(in_data, frame.context);

    gpu::FrameBuffers buffers;
    buffers.input.size = size_of(*frame.input);
    buffers.output.size = size_of(*output);
    std::optional<CpuPixels> cpu_in, cpu_out;
    if (frame.is_gpu) {
        VTRY_VOID(describe_gpu_worlds(in_data, frame.extra, frame.input, output, buffers));
    } else {
        buffers.input.data = cpu_in.emplace(frame.input, in_data, true).kind();
        buffers.output.data = cpu_out.emplace(output, in_data, false).kind();
    }
    HostParamsAdapter host(frame.ctx.params, frame.context.params, true);
    const double rotation = host.get_f64(ParamId::InputRotation).value_or(0.0);
    buffers.input.rotation = -static_cast<float>(rotation);

    const auto type = smart_pixel_type(format);
    const auto processed =
        type ? process(frame.context, *type, t_us, buffers)
             : vbase::Result<void, CoreError>(vbase::err(CoreError(CoreError::UnsupportedFormat{
                   std::string(fxhostkit::pf::pixel_format_name(format))})));
    if (!processed) return after_failure(processed.error(), in_data, frame.input, output, frame.is_gpu);
    if (cpu_out) cpu_out->write_back();
    return {};
}

// A smart render without a render context: the input copied, by the host on the CPU and
// within the host's GPU memory on the GPU.
Result<void> show_input(const abi::SmartRenderExtra& extra, const abi::InData* in_data, abi::World* input, bool on_gpu) {
    VTRY(abi::World* const output, checkout_output(*extra.callbacks, in_data));
    if (!on_gpu) return copy_input(in_data, input, output);
    if (empty(*output)) return {};
    if (empty(*input)) return not_rendered("the input has no pixels");
    VTRY_VOID(input_format(*input, true));
    gpu::FrameBuffers buffers;
    buffers.input.size = size_of(*input);
    buffers.output.size = size_of(*output);
    VTRY_VOID(describe_gpu_worlds(in_data, extra, input, output, buffers));
    if (const auto copied = gpu::copy_input_to_output(buffers, kGpuPixelBytes); !copied)
        return not_rendered(copied.error().message);
    return {};
}

// The smart render of a frame whose input the host did not hand over: a success only where
// there is no output to write either.
Result<void> without_input(const abi::SmartRenderCallbacks& callbacks, const abi::InData* in_data) {
    if (callbacks.checkout_output == nullptr) return {};
    abi::World* output = nullptr;
    VTRY_VOID(fxhostkit::check(callbacks.checkout_output(in_data->effect_ref, &output)));
    if (output == nullptr || empty(*output)) return {};
    return not_rendered("the host handed over no input");
}

// Bits per channel of a legacy render's input world.
Result<int> bit_depth(const fxhostkit::pf::Layer& input, const abi::InData* in_data) {
    const std::uint32_t flags = input.flags();
    if ((flags & abi::kWorldFlagDeep) != 0) return 16;
    if ((flags & abi::kWorldFlagFloat) != 0) return 32;
    if (in_data->appl_id == abi::kApplIdPremiere) {
        auto suite = fxhostkit::pf::suites::PixelFormatSuite::acquire();
        if (!suite) return 8;
        const auto raw = suite->premiere_pixel_format(input.world());
        if (!raw) return 8;
        const auto format = cuthostkit::pixel_format_from_raw(*raw);
        if (format == cuthostkit::PixelFormat::GpuBgra4444_32f || format == cuthostkit::PixelFormat::GpuBgra4444_16f)
            return vbase::err(Error::UnrecogizedParameterType);
        const std::string_view name = cuthostkit::pixel_format_name(format);
        if (name.find("32f") != std::string_view::npos) return 32;
        if (name.find("16u") != std::string_view::npos) return 16;
        if (name.find("10u") != std::string_view::npos) return 10;
        if (name.find("12u") != std::string_view::npos) return 12;
        return 8;
    }
    auto worlds = fxhostkit::pf::suites::WorldSuite::acquire();
    if (!worlds) return 8;
    const auto format = worlds->pixel_format(input.world());
    if (!format) return 8;
    if (*format == PixelFormat::Argb128 || *format == PixelFormat::GpuBgra128) return 32;
    if (*format == PixelFormat::Argb64) return 16;
    return 8;
}

}  // namespace

std::int64_t host_time_us(std::int32_t current_time, std::uint32_t time_scale) {
    return vbase::to_i64(
        std::round(static_cast<double>(current_time) / static_cast<double>(time_scale) * kMicrosecondsPerSecond));
}

double whole_frame(double f) {
    constexpr double kNearlyNext = 0.999 + 1e-9;
    return f - std::trunc(f) > kNearlyNext ? std::ceil(f) : std::floor(f);
}

double footage_rate(double fps) {
    // A rate given to two decimals lies within half a hundredth of the rate it was rounded from.
    constexpr double kRounding = 0.005;
    const double whole = std::round(fps * 1.001);
    const double ntsc = whole * 1000.0 / 1001.0;
    if (whole >= 1.0 && std::abs(fps - whole) > kRounding && std::abs(fps - ntsc) <= kRounding) return ntsc;
    return fps;
}

std::int64_t snap_to_frame(std::int64_t t_us, double fps) {
    // The frame the host's time falls in at the footage's own rate (a rounded rate's frames drift
    // a frame from the host's in about a thousand); its start on the clip's time line at `fps`, where
    // the clip's frames lie.
    const double frame = whole_frame(footage_rate(fps) / kMicrosecondsPerSecond * static_cast<double>(t_us));
    return vbase::to_i64(std::round(frame * (kMicrosecondsPerSecond / fps)));
}

gpu::FrameBufferRect aspect_crop(std::uint64_t in_w, std::uint64_t in_h, std::uint64_t video_w, std::uint64_t video_h) {
    const double w_in = static_cast<double>(in_w), h_in = static_cast<double>(in_h);
    const double a = w_in / h_in;
    const double v = static_cast<double>(video_w) / static_cast<double>(video_h);
    if (std::abs(a - v) <= 0.1) return {0, 0, in_w, in_h};
    std::uint64_t w = in_w, h = in_h;
    if (a > v) {
        w = vbase::to_u64(std::round(v * h_in));
    } else {
        h = vbase::to_u64(std::round(w_in / v));
    }
    const auto half = [](double room) { return vbase::to_u64(room / 2.0); };
    return {half(w_in - static_cast<double>(w)), half(h_in - static_cast<double>(h)), w, h};
}

Result<void> smart_render(CommandContext& ctx, Command& command, bool is_gpu) {
    const auto* smart = std::get_if<Command::SmartExtra>(&command.payload());
    VCHECK(smart != nullptr, "SmartRender without its extra record");
    const auto* extra = static_cast<const abi::SmartRenderExtra*>(smart->extra);
    const abi::InData* in_data = smart->in_data;
    VCHECK(extra != nullptr && extra->input != nullptr, "assertion failed: !extra.input.is_null()");
    void* data = extra->input->pre_render_data;
    const RenderContextBox* box = nullptr;
    if (data == nullptr) {
        VLOG_ERROR(kLogTarget, "empty stab data in smart_render");
    } else {
        box = render_context_of(data);
        VCHECK(box != nullptr, "Invalid type for pre_render_data: {}", fmt::ptr(data));
    }
    const auto* callbacks = extra->callbacks;
    if (callbacks == nullptr || callbacks->checkout_layer_pixels == nullptr) return vbase::err(Error::InvalidCallback);
    abi::World* input = nullptr;
    VTRY_VOID(fxhostkit::check(callbacks->checkout_layer_pixels(in_data->effect_ref, 0, &input)));
    if (input == nullptr) return without_input(*callbacks, in_data);
    InputCheckout checkout(callbacks, in_data->effect_ref);
    // Nothing to stabilise with (no instance, or no clip loaded): the output shows the input.
    const bool stabilise = box != nullptr && box->context.manager != nullptr;
    const auto rendered = stabilise ? render_checked_out({ctx, in_data, *extra, box->context, input, is_gpu})
                                    : show_input(*extra, in_data, input, is_gpu);
    auto checked_in = checkout.check_in();
    if (!rendered) return rendered;
    return checked_in;
}

Result<void> legacy_render(CommandContext& ctx, Command& command) {
    auto* layers = std::get_if<Command::Layers>(&command.payload());
    VCHECK(layers != nullptr, "Render without its layers");
    const abi::InData* in_data = ctx.in_data;
    if (in_data == nullptr) return vbase::err(Error::BadCallbackParameter);
    abi::World* input = layers->input.world_ptr();
    abi::World* output = layers->output.world_ptr();
    if (in_data->frame_data == nullptr) return copy_input(in_data, input, output);
    if (input == nullptr || output == nullptr) return vbase::err(Error::BadCallbackParameter);
    if (empty(*output)) return {};
    if (empty(*input)) return not_rendered("the input has no pixels");
    const auto* box = render_context_of(in_data->frame_data);
    VCHECK(box != nullptr, "Invalid type for frame_data: {}", fmt::ptr(in_data->frame_data));
    const auto& context = box->context;
    // The frame the layer shows, as on the smart path: a frame is the same on either.
    const std::int64_t t_us = render_time_us(in_data, context);

    gpu::FrameBuffers buffers;
    buffers.input.size = size_of(*input);
    buffers.output.size = size_of(*output);
    {
        const auto params = context.manager->params->read();
        buffers.input.rect = aspect_crop(buffers.input.size.width, buffers.input.size.height, params->video_width,
                                         params->video_height);
    }
    CpuPixels cpu_in(input, in_data, true), cpu_out(output, in_data, false);
    buffers.input.data = cpu_in.kind();
    buffers.output.data = cpu_out.kind();

    VTRY(const int depth, bit_depth(layers->input, in_data));
    PixelType type{};
    switch (depth) {
        case 8: type = PixelType::Rgba8; break;
        case 16: type = PixelType::Rgba16; break;
        case 32: type = PixelType::RgbaF; break;
        default:
            // The formats offered at set-up all have 8-bit, 16-bit or float channels.
            VLOG_ERROR(kLogTarget, "Unknown bit depth: {}", depth);
            return vbase::err(Error::UnrecogizedParameterType);
    }
    const auto processed = process(context, type, t_us, buffers);
    if (!processed) return after_failure(processed.error(), in_data, input, output, false);
    cpu_out.write_back();
    return {};
}

}  // namespace vantorix_adobe
