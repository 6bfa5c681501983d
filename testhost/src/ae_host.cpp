/*
 * Answers an effect's calls from within the process, taking the place of the host application. The
 * free functions have plain C signatures and no context, so they reach their host through one
 * atomic pointer to the active AeHost, which each new host takes over. Those that return a code
 * first ask the host for a failure planned by the test, then answer from its state or record what
 * they were told under its lock. The constructor puts the functions into suite tables and into the
 * callback fields of the in-data record. For a smart render, a caller asks for the pre-render
 * extra, then the smart-render extra, then releases the pre-render data, and leak_report
 * afterwards names what was left open.
 */
#include "testhost/suite_table_pvt.hpp"
#include "testhost/ae_host.hpp"

#include "fxhostkit/abi/suites.hpp"
#include "vbase/failure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace testhost {

namespace abi = fxhostkit::abi;

namespace {

using detail::at;
using detail::table;

// The one code these functions choose themselves, for missing pointers, unknown worlds and
// rectangles that do not fit. Other non-zero codes come from `failures` or from the parameter
// store.
constexpr std::int32_t kParameter = 3;
// Does not own the host. The constructor, destructor and activate() change it while render threads
// may be reading it, hence the atomic.
std::atomic<AeHost*> g_active{nullptr};

AeHost& host() { return AeHost::active(); }

// Leaves the calling function with the planned code, if there is one. It stands before argument
// checks and recording, so a planned failure writes no output and leaves no record: with
// failures["World.pixel_format"] = 4, world_pixel_format returns 4 and `*out` keeps its old value.
// An entry of 0 counts as no failure.
#define TESTHOST_CALL(name)                                 \
    if (const auto code = host().failure(name); code != 0) \
    return code

// The five handle functions have no planned failures, as they return no code to carry one. Each
// host has its own heap, so a handle must be locked, unlocked and disposed of while the host that
// made it is active.
abi::Handle new_handle(std::uint64_t size) { return host().heap().create(static_cast<std::size_t>(size)); }
void* lock_handle(abi::Handle handle) { return host().heap().lock(handle); }
void unlock_handle(abi::Handle handle) { host().heap().unlock(handle); }
void dispose_handle(abi::Handle handle) { host().heap().dispose(handle); }
std::uint64_t handle_size(abi::Handle handle) { return host().heap().size_of(handle); }

std::int32_t const_sequence_data(abi::EffectRef, abi::Handle* out) {
    TESTHOST_CALL("EffectSequenceData.const_sequence_data");
    *out = host().const_sequence_data;
    return 0;
}

std::int32_t set_options_button_name(abi::EffectRef, const char* name) {
    TESTHOST_CALL("EffectUi.set_options_button_name");
    // A null name is kept as an empty string, so the call still shows up in the record.
    host().note([&] { host().options_button_names.emplace_back(name != nullptr ? name : ""); });
    return 0;
}

std::int32_t drawing_reference(void*, void** out) {
    TESTHOST_CALL("CustomUi.drawing_reference");
    *out = host().draw().drawing();
    return 0;
}

std::int32_t update_param_ui(abi::EffectRef, std::int32_t index, const abi::ParamDef* def) {
    TESTHOST_CALL("ParamUtils.update_param_ui");
    return host().params().update_ui(index, def);
}

std::int32_t keyframe_count(abi::EffectRef, std::int32_t index, std::int32_t* out) {
    TESTHOST_CALL("ParamUtils.keyframe_count");
    return host().params().keyframe_count(index, out);
}

std::int32_t bg_color(abi::AppColor* out) {
    TESTHOST_CALL("App.bg_color");
    *out = host().bg_color;
    return 0;
}

std::int32_t clear_supported_formats(abi::EffectRef) {
    TESTHOST_CALL("PixelFormat.clear_supported_formats");
    // The list and the counter change under one lock, so the number of clears matches the list
    // even when several threads call.
    host().note([] {
        host().supported_formats.clear();
        ++host().supported_format_clears;
    });
    return 0;
}

std::int32_t add_supported_format(abi::EffectRef, std::uint32_t format) {
    TESTHOST_CALL("PixelFormat.add_supported_format");
    host().note([&] { host().supported_formats.push_back(format); });
    return 0;
}

std::int32_t premiere_pixel_format(const abi::World* world, std::uint32_t* out) {
    TESTHOST_CALL("PixelFormat.premiere_pixel_format");
    auto* w = host().world_of(world);
    // A world that was not made by add_world, and shares no pixels with one that was, is refused
    // with `*out` left unwritten.
    if (w == nullptr) return kParameter;
    *out = w->spec().premiere_format;
    return 0;
}

std::int32_t world_pixel_format(const abi::World* world, std::uint32_t* out) {
    TESTHOST_CALL("World.pixel_format");
    auto* w = host().world_of(world);
    if (w == nullptr) return kParameter;
    *out = w->spec().pixel_format;
    return 0;
}

std::int32_t device_info(abi::EffectRef, std::uint32_t, abi::GpuDeviceInfo* out) {
    TESTHOST_CALL("GpuDevice.device_info");
    *out = host().device_info;
    return 0;
}

std::int32_t gpu_world_data(abi::EffectRef, abi::World* world, void** out) {
    TESTHOST_CALL("GpuDevice.gpu_world_data");
    // Reads the pointer from the record itself and does not look the world up, so a record unknown
    // to this host gets an answer too, unlike in the two pixel format queries.
    if (world == nullptr) return kParameter;
    *out = world->data;
    return 0;
}

std::int32_t checkout_param(abi::EffectRef, std::int32_t index, std::int32_t time, std::int32_t step,
                            std::uint32_t scale, abi::ParamDef* out) {
    TESTHOST_CALL("checkout_param");
    return host().params().checkout(index, time, step, scale, out);
}

std::int32_t checkin_param(abi::EffectRef, abi::ParamDef* def) {
    TESTHOST_CALL("checkin_param");
    return host().params().checkin(def);
}

std::int32_t add_param(abi::EffectRef, std::int32_t index, abi::ParamDef* def) {
    TESTHOST_CALL("add_param");
    // Checked here because the store takes the definition by reference.
    if (def == nullptr) return kParameter;
    return host().params().add(index, *def);
}

std::int32_t register_ui(abi::EffectRef, abi::CustomUiInfo* info) {
    TESTHOST_CALL("register_ui");
    return host().params().register_ui(info);
}

// Copies the rows both worlds hold, as far as both rows reach, top-left onto top-left; with
// rectangles, the source rectangle onto the destination's, which must be of one size here
// (this host does not stretch), each within its world.
std::int32_t copy_world(abi::EffectRef, abi::World* src, abi::World* dst, abi::Rect* src_rect, abi::Rect* dst_rect) {
    TESTHOST_CALL("Utility.copy");
    if (src == nullptr || dst == nullptr) return kParameter;
    // Recorded before the rectangles are checked, so a copy refused below is still listed in
    // `copies`; one with a null world is not.
    host().note([&] {
        host().copies.push_back({src, dst, src_rect ? std::optional(*src_rect) : std::nullopt,
                                 dst_rect ? std::optional(*dst_rect) : std::nullopt});
    });
    // Both rectangles or neither: a single one would leave the other side's position undefined.
    if ((src_rect == nullptr) != (dst_rect == nullptr)) return kParameter;
    if (src_rect != nullptr) {
        const auto& s = *src_rect;
        const auto& d = *dst_rect;
        const bool inside = s.left >= 0 && s.top >= 0 && s.right <= src->width && s.bottom <= src->height &&
                            d.left >= 0 && d.top >= 0 && d.right <= dst->width && d.bottom <= dst->height;
        if (!inside || s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top) return kParameter;
        const auto* world = host().world_of(src);
        // A world this host does not know has no spec, so its pixel size comes from the row
        // length. Integer division drops padding shorter than one byte per pixel: 416 bytes for
        // 100 pixels give 4. The max keeps a zero width from dividing by zero. The source's pixel
        // size serves both sides, so both worlds need the same one.
        const std::int32_t pixel =
            world != nullptr ? world->spec().bytes_per_pixel : std::abs(src->row_bytes) / std::max(src->width, 1);
        // Offsets are computed in ptrdiff_t, so a negative row_bytes steps backwards through
        // memory. With 4-byte pixels, a rectangle from left 10 to right 30 starts 40 bytes into
        // each row and copies 80 bytes.
        for (std::int32_t y = 0; y < s.bottom - s.top; ++y)
            std::memmove(static_cast<std::uint8_t*>(dst->data) + std::ptrdiff_t{y + d.top} * dst->row_bytes + d.left * pixel,
                         static_cast<const std::uint8_t*>(src->data) + std::ptrdiff_t{y + s.top} * src->row_bytes +
                             s.left * pixel,
                         static_cast<std::size_t>((s.right - s.left) * pixel));
        return 0;
    }
    const std::int32_t rows = std::min(src->height, dst->height);
    // Row lengths are compared by magnitude because row_bytes may be negative. From 1920 x 1080 to
    // 1280 x 720 with 4-byte pixels and no padding, 720 rows of min(7680, 5120) = 5120 bytes are
    // copied.
    const std::int32_t bytes = std::min(std::abs(src->row_bytes), std::abs(dst->row_bytes));
    // An empty world may have no pixel memory at all.
    if (rows <= 0 || bytes <= 0) return 0;
    for (std::int32_t y = 0; y < rows; ++y)
        std::memmove(static_cast<std::uint8_t*>(dst->data) + std::ptrdiff_t{y} * dst->row_bytes,
                     static_cast<const std::uint8_t*>(src->data) + std::ptrdiff_t{y} * src->row_bytes,
                     static_cast<std::size_t>(bytes));
    return 0;
}

std::int32_t checkout_layer(abi::EffectRef, std::int32_t index, std::int32_t checkout_id, const abi::RenderRequest* request,
                            std::int32_t time, std::int32_t time_step, std::uint32_t time_scale,
                            abi::CheckoutResult* result) {
    TESTHOST_CALL("PreRender.checkout_layer");
    if (request == nullptr || result == nullptr) return kParameter;
    host().note([&] { host().layer_checkouts.push_back({index, checkout_id, time, time_step, time_scale, request->rect}); });
    *result = abi::CheckoutResult{};
    // The answer describes the whole input world whatever layer index or rectangle was asked for;
    // these are only recorded. Without an input the call still succeeds, and the result stays as
    // reset above.
    if (auto* input = host().pre_render_input) {
        result->ref_width = input->spec().width;
        result->ref_height = input->spec().height;
        result->result_rect = result->max_result_rect = {0, 0, input->spec().width, input->spec().height};
    }
    return 0;
}

std::int32_t checkout_layer_pixels(abi::EffectRef, std::int32_t, abi::World** out) {
    TESTHOST_CALL("SmartRender.checkout_layer_pixels");
    if (out == nullptr) return kParameter;
    *out = host().smart_input != nullptr ? &host().smart_input->world() : nullptr;
    // Only a check-out that handed out a world is counted, while every check-in is. An effect that
    // got null must therefore not check in, or leak_report finds the two counts unequal.
    if (*out != nullptr) host().note([] { ++host().pixel_checkouts; });
    return 0;
}

std::int32_t checkin_layer_pixels(abi::EffectRef, std::int32_t) {
    TESTHOST_CALL("SmartRender.checkin_layer_pixels");
    host().note([] { ++host().pixel_checkins; });
    return 0;
}

std::int32_t checkout_output(abi::EffectRef, abi::World** out) {
    TESTHOST_CALL("SmartRender.checkout_output");
    if (out == nullptr) return kParameter;
    *out = host().smart_output != nullptr ? &host().smart_output->world() : nullptr;
    // Counted even when there is no output world. The output has no check-in, so this number takes
    // no part in leak_report.
    host().note([] { ++host().output_checkouts; });
    return 0;
}

#undef TESTHOST_CALL

// A free function, so that the names below are the suite functions rather than members of AeHost.
void register_pf_suites(SuiteRegistry& registry) {
    namespace hs = abi::handle_suite;
    registry.provide("PF Handle Suite", 2,
                      table(8, {at(hs::kNewHandle, &new_handle), at(hs::kLock, &lock_handle),
                                at(hs::kUnlock, &unlock_handle), at(hs::kDispose, &dispose_handle),
                                at(hs::kGetSize, &handle_size)}));
    registry.provide("PF Effect Sequence Data Suite", 1,
                      table(4, {at(abi::effect_sequence_data_suite::kConstSequenceData, &const_sequence_data)}));
    registry.provide("PF Effect UI Suite", 1,
                      table(4, {at(abi::effect_ui_suite::kSetOptionsButtonName, &set_options_button_name)}));
    registry.provide("PF Effect Custom UI Suite", 1,
                      table(4, {at(abi::custom_ui_suite::kDrawingReference, &drawing_reference)}));
    registry.provide("PF Param Utils Suite", 3,
                      table(16, {at(abi::param_utils_suite::kUpdateParamUi, &update_param_ui),
                                 at(abi::param_utils_suite::kKeyframeCount, &keyframe_count)}));
    registry.provide("PF AE App Suite", 6, table(8, {at(abi::app_suite::kBgColor, &bg_color)}));
    registry.provide("PF Pixel Format Suite", 1,
                      table(8, {at(abi::pixel_format_suite::kClearSupportedFormats, &clear_supported_formats),
                                at(abi::pixel_format_suite::kAddSupportedFormat, &add_supported_format),
                                at(abi::pixel_format_suite::kPremierePixelFormat, &premiere_pixel_format)}));
    registry.provide("PF World Suite", 2, table(8, {at(abi::world_suite::kPixelFormat, &world_pixel_format)}));
    registry.provide("PF GPU Device Suite", 1,
                      table(16, {at(abi::gpu_device_suite::kDeviceInfo, &device_info),
                                 at(abi::gpu_device_suite::kGpuWorldData, &gpu_world_data)}));
    // These two suites are registered with null entries only, so there is no function to call
    // through them. World copies go through the `copy` callback that reset_records sets in the
    // utility record.
    registry.provide("PF Utility Suite", 9, std::vector<abi::SuiteFunction>(8, nullptr));
    registry.provide("PF Path Query Suite", 1, std::vector<abi::SuiteFunction>(4, nullptr));
}

}  // namespace

// Becomes active at once and remembers the host it displaced. previous_ is declared first, so the
// exchange happens before the other members are built. reset_records needs appl_id_ and the
// registry, which are ready by the time the body runs.
AeHost::AeHost(std::uint32_t appl_id) : previous_(g_active.exchange(this)), appl_id_(appl_id) {
    register_pf_suites(registry_);
    scene_.register_suites(registry_);
    draw_.register_suites(registry_);
    reset_records();
}

AeHost::~AeHost() {
    AeHost* expected = this;
    // Hands back only if this host is still the active one; otherwise the host that took over
    // stays. previous_ is not updated when the host it names ends, so nested hosts must end in
    // reverse order of creation.
    g_active.compare_exchange_strong(expected, previous_);
}

// Leaves previous_ alone, so the destructor still hands back to the host that was active at
// construction.
void AeHost::activate() { g_active.store(this); }

AeHost& AeHost::active() {
    AeHost* host = g_active.load();
    VCHECK(host != nullptr, "No test host is active");
    return *host;
}

void AeHost::reset_records() {
    // Zeroing also drops the global and sequence data and any time set by show_comp_frame or by
    // the caller, so these must be set again after a reset.
    std::memset(&in_data_, 0, sizeof in_data_);
    std::memset(&out_data_, 0, sizeof out_data_);
    in_data_.inter.checkout_param = &checkout_param;
    in_data_.inter.checkin_param = &checkin_param;
    in_data_.inter.add_param = &add_param;
    in_data_.inter.register_ui = &register_ui;
    utils_.copy = &copy_world;
    in_data_.utils = &utils_;
    // Gives the effect a non-null reference. The callbacks here ignore it and use the active host
    // instead.
    in_data_.effect_ref = this;
    in_data_.appl_id = appl_id_;
    in_data_.time_step = 1;
    in_data_.time_scale = 30;
    in_data_.width = 1920;
    in_data_.height = 1080;
    in_data_.downsample_x = {1, 1};
    in_data_.downsample_y = {1, 1};
    in_data_.basic_suite = registry_.basic_suite();
}

void AeHost::show_comp_frame(int comp_item, std::int32_t frame) {
    const int comp = scene_.comp_of(comp_item);
    const auto& step = scene_.comps.at(static_cast<std::size_t>(comp)).frame_duration;
    // Time is counted in units of 1 / scale: with a frame duration of 1001/30000, frame 10 is at
    // 10010/30000 s.
    in_data_.current_time = frame * step.value;
    in_data_.time_step = step.value;
    in_data_.time_scale = step.scale;
    const int effect = scene_.effect_layer;
    // Without an effect layer, the comp time set above stands.
    if (effect < 0) return;
    const auto& layer = scene_.layers.at(static_cast<std::size_t>(effect));
    const auto& stretch = layer.stretch;
    // The comp time also stands when the effect's layer sits in another comp, or when a zero would
    // make the divisions or the time scale below meaningless.
    if (layer.parent_comp != comp || stretch.num == 0 || stretch.den == 0 || layer.offset.scale == 0) return;
    // The layer's time runs |num| / den times slower than the comp's: one comp frame is den / |num|
    // of it, in a scale |num| times finer.
    const std::int64_t step_value = std::int64_t{step.value} * stretch.den;
    // With a comp step of 1/30 and a stretch of 200/100, the step becomes 100 and the scale 6000,
    // so one comp frame is 1/60 s of layer time. The products are formed in 64 bits before they
    // are narrowed to the record's 32.
    in_data_.time_scale = static_cast<std::uint32_t>(std::int64_t{step.scale} * std::abs(std::int64_t{stretch.num}));
    in_data_.time_step = static_cast<std::int32_t>(stretch.num < 0 ? -step_value : step_value);
    // The layer's offset in comp frames, and the layer's frames from its time 0 to the comp
    // frame's start in its time: its lower end, so that a reversed layer's first comp frame
    // shows the frame before its time 0 (its last).
    const double offset = static_cast<double>(layer.offset.value) / static_cast<double>(layer.offset.scale) *
                          static_cast<double>(step.scale) / static_cast<double>(step.value);
    // With an offset of 30 frames, a forward layer at comp frame 40 is at its frame 10. A reversed
    // one is at 29 for comp frame 0 and at 0 for comp frame 29.
    const double frames = stretch.num > 0 ? frame - offset : offset - frame - 1.0;
    // Rounded because the offset need not be a whole number of comp frames. In the 200/100 example
    // with no offset, comp frame 10 gives 1000/6000 s, half its comp time of 1/3 s.
    in_data_.current_time = static_cast<std::int32_t>(std::llround(frames * static_cast<double>(step_value)));
}

TestWorld& AeHost::add_world(const WorldSpec& spec) {
    std::lock_guard lock(worlds_mutex_);
    // Each world has its own allocation, so the returned reference and the address of its record
    // stay valid as more are added. Worlds are kept until the host ends.
    worlds_.push_back(std::make_unique<TestWorld>(spec));
    return *worlds_.back();
}

TestWorld* AeHost::world_of(const abi::World* world) {
    std::lock_guard lock(worlds_mutex_);
    // The record's own address is tried first, so that worlds sharing one pixel pointer are still
    // told apart.
    for (auto& w : worlds_)
        if (&w->world() == world) return w.get();
    // A copy of a world record still describes the same pixels.
    for (auto& w : worlds_)
        if (world != nullptr && w->world().data == world->data) return w.get();
    return nullptr;
}

// The returned record points into members that the next call overwrites. That reset also drops the
// data pointer and deleter the effect stored, so call release_pre_render_data before starting
// another frame.
abi::PreRenderExtra& AeHost::pre_render_extra(abi::Rect request, TestWorld* input, std::uint32_t what_gpu) {
    pre_render_input = input;
    pre_render_input_ = {};
    pre_render_input_.output_request.rect = request;
    pre_render_input_.what_gpu = what_gpu;
    pre_render_output_ = {};
    pre_render_callbacks_ = {};
    pre_render_callbacks_.checkout_layer = &checkout_layer;
    pre_render_extra_ = {&pre_render_input_, &pre_render_output_, &pre_render_callbacks_};
    return pre_render_extra_;
}

abi::SmartRenderExtra& AeHost::smart_render_extra(TestWorld* input, TestWorld* output, void* pre_render_data,
                                                  std::uint32_t what_gpu, std::uint32_t device_index) {
    // The callbacks get no pointer to these worlds, so they find them here; both must outlive the
    // effect's smart render call. `pre_render_data` is passed through untouched and must not have
    // been released yet.
    smart_input = input;
    smart_output = output;
    smart_input_ = {};
    smart_input_.pre_render_data = pre_render_data;
    smart_input_.what_gpu = what_gpu;
    smart_input_.device_index = device_index;
    smart_callbacks_ = {&checkout_layer_pixels, &checkin_layer_pixels, &checkout_output};
    smart_extra_ = {&smart_input_, &smart_callbacks_};
    return smart_extra_;
}

void AeHost::release_pre_render_data() {
    if (pre_render_output_.delete_pre_render_data != nullptr)
        pre_render_output_.delete_pre_render_data(pre_render_output_.pre_render_data);
    // Clearing both fields makes a second call do nothing and tells leak_report that the data is
    // gone, even when the effect gave no deleter.
    pre_render_output_.pre_render_data = nullptr;
    pre_render_output_.delete_pre_render_data = nullptr;
}

// The pixel check-out and check-in counters are kept, since leak_report compares them. Button
// names and supported formats stay as well.
void AeHost::forget_calls() {
    registry_.clear_events();
    params_.forget_calls();
    scene_.forget_calls();
    draw_.calls.clear();
    note([this] {
        copies.clear();
        layer_checkouts.clear();
    });
}

// The key must match the text given to TESTHOST_CALL exactly: suite functions carry a prefix, as
// in "App.bg_color", while "checkout_param", "checkin_param", "add_param" and "register_ui" have
// none.
std::int32_t AeHost::failure(const std::string& call) const {
    const auto it = failures.find(call);
    return it == failures.end() ? 0 : it->second;
}

// An empty list means that everything counted here is balanced. Heap misuse is listed along with
// the leaks.
std::vector<std::string> AeHost::leak_report() const {
    std::vector<std::string> report;
    for (const auto& [suite, count] : registry_.unbalanced())
        report.push_back(fmt::format("suite \"{}\" {} acquired {} more times than released", suite.first, suite.second,
                                     count));
    for (auto& line : heap_.leak_report()) report.push_back(std::move(line));
    for (auto& line : heap_.misuse()) report.push_back(std::move(line));
    // Compared for inequality, so a check-in too many is reported as well as one that is missing.
    if (pixel_checkouts != pixel_checkins)
        report.push_back(fmt::format("input pixels checked out {} times, checked in {} times", pixel_checkouts,
                                     pixel_checkins));
    if (pre_render_output_.pre_render_data != nullptr) report.push_back("pre-render data never released");
    if (params_.outstanding() != 0)
        report.push_back(fmt::format("{} parameter check-outs not checked in", params_.outstanding()));
    for (auto& line : scene_.leak_report()) report.push_back(std::move(line));
    for (auto& line : draw_.leak_report()) report.push_back(std::move(line));
    return report;
}

}  // namespace testhost
