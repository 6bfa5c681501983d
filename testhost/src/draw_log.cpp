/*
 * Takes the place of DrawBot: the suite functions registered here paint nothing, but add objects
 * and calls to the DrawLog of the active host. An object's handle is a made-up pointer that
 * carries its index in the object list, so later calls find it by arithmetic. Each suite function
 * takes the log's lock, asks whether a failure was set for its name, checks its references, and
 * only then writes its result or a record. Nothing here removes an object, so indexes in handles
 * and in recorded calls keep their meaning.
 */
#include "testhost/suite_table_pvt.hpp"
#include "testhost/draw_log.hpp"

#include "fxhostkit/text.hpp"
#include "testhost/ae_host.hpp"

#include <fmt/format.h>

namespace testhost {

namespace abi = fxhostkit::abi;

namespace {

using detail::at;
using detail::table;

// Answered for a foreign reference, a second release, or a missing colour, rectangle, text, origin
// or pixel buffer. A failure set by name answers with its own code instead.
constexpr std::int32_t kParameter = 3;
// These references are only compared, never dereferenced. They differ from one another, so a
// supplier passed as a surface is refused, and they lie below 0x1000, so object_id() takes none of
// them for an object.
constexpr std::uintptr_t kDrawing = 0xD1, kSupplier = 0xD2, kSurface = 0xD3;

// Looked up at every use, since the suite functions get no context argument: a call is logged by
// whichever host is active when it runs.
DrawLog& log() { return AeHost::active().draw(); }

// Object 2 becomes 0x1002. The offset keeps object 0 from looking like a null handle.
abi::DrawObjectRef object_handle(int id) {
    return reinterpret_cast<abi::DrawObjectRef>(static_cast<std::uintptr_t>(0x1000 + id));
}

// The way back from object_handle(). The subtraction is signed, so null gives -0x1000 and ends as
// -1 instead of wrapping to a large index. It reads the object list, so the caller must hold the
// log's lock.
int object_id(abi::DrawObjectRef ref) {
    const auto id = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(ref)) - 0x1000;
    return id >= 0 && id < static_cast<std::int64_t>(log().objects.size()) ? static_cast<int>(id) : -1;
}

int add_object(DrawLog::Object object) {
    log().objects.push_back(std::move(object));
    return static_cast<int>(log().objects.size()) - 1;
}

// A macro because it must return from the function that uses it and keep the lock until that
// function ends. The lock comes before failure(), which takes none itself. As the mutex is not
// recursive, nothing called after this line may take hold() again.
#define TESTHOST_CALL(name)                                 \
    const auto held = log().hold();                         \
    if (const auto code = log().failure(name); code != 0) \
    return code

std::int32_t supplier(abi::DrawRef drawing, abi::DrawSupplierRef* out) {
    TESTHOST_CALL("Draw.supplier");
    if (reinterpret_cast<std::uintptr_t>(drawing) != kDrawing) return kParameter;
    *out = reinterpret_cast<abi::DrawSupplierRef>(kSupplier);
    return 0;
}

std::int32_t surface(abi::DrawRef drawing, abi::DrawSurfaceRef* out) {
    TESTHOST_CALL("Draw.surface");
    if (reinterpret_cast<std::uintptr_t>(drawing) != kDrawing) return kParameter;
    *out = reinterpret_cast<abi::DrawSurfaceRef>(kSurface);
    return 0;
}

bool is_supplier(abi::DrawSupplierRef ref) { return reinterpret_cast<std::uintptr_t>(ref) == kSupplier; }
bool is_surface(abi::DrawSurfaceRef ref) { return reinterpret_cast<std::uintptr_t>(ref) == kSurface; }

std::int32_t new_brush(abi::DrawSupplierRef ref, const abi::DrawColor* colour, abi::DrawObjectRef* out) {
    TESTHOST_CALL("Supplier.new_brush");
    if (!is_supplier(ref) || colour == nullptr) return kParameter;
    DrawLog::Object brush;
    brush.kind = "brush";
    brush.colour = *colour;
    *out = object_handle(add_object(std::move(brush)));
    return 0;
}

std::int32_t default_font_size(abi::DrawSupplierRef ref, float* out) {
    TESTHOST_CALL("Supplier.default_font_size");
    if (!is_supplier(ref)) return kParameter;
    *out = log().default_font_size;
    return 0;
}

std::int32_t new_default_font(abi::DrawSupplierRef ref, float size, abi::DrawObjectRef* out) {
    TESTHOST_CALL("Supplier.new_default_font");
    if (!is_supplier(ref)) return kParameter;
    DrawLog::Object font;
    font.kind = "font";
    font.size = size;
    *out = object_handle(add_object(std::move(font)));
    return 0;
}

std::int32_t new_image(abi::DrawSupplierRef ref, std::uint32_t width, std::uint32_t height, std::uint32_t row_bytes,
                       std::int32_t layout, const void* data, abi::DrawObjectRef* out) {
    TESTHOST_CALL("Supplier.new_image_from_buffer");
    if (!is_supplier(ref) || data == nullptr) return kParameter;
    DrawLog::Object image;
    image.kind = "image";
    image.width = width;
    image.height = height;
    image.row_bytes = row_bytes;
    image.pixel_layout = layout;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Copied at once with any row padding, as the caller may reuse its buffer after the call. The
    // product is computed in std::size_t: 70000 bytes by 70000 rows would wrap in 32 bits.
    image.pixels.assign(bytes, bytes + std::size_t{row_bytes} * height);
    *out = object_handle(add_object(std::move(image)));
    return 0;
}

std::int32_t release(abi::DrawObjectRef ref) {
    TESTHOST_CALL("Supplier.release");
    const int id = object_id(ref);
    // The flag lets an object be released once, so its number appears at most once in the release
    // order.
    if (id < 0 || log().objects[id].released) return kParameter;
    log().objects[id].released = true;
    log().releases.push_back(id);
    return 0;
}

std::int32_t paint_rect(abi::DrawSurfaceRef ref, const abi::DrawColor* colour, const abi::DrawRect* rect) {
    TESTHOST_CALL("Surface.paint_rect");
    if (!is_surface(ref) || colour == nullptr || rect == nullptr) return kParameter;
    DrawLog::Call call;
    call.op = "paint_rect";
    call.colour = *colour;
    call.rect = *rect;
    log().calls.push_back(call);
    return 0;
}

std::int32_t draw_string(abi::DrawSurfaceRef ref, abi::DrawObjectRef brush, abi::DrawObjectRef font, const char16_t* text,
                         const abi::DrawPoint* origin, std::int32_t alignment, std::int32_t truncation,
                         float truncation_width) {
    TESTHOST_CALL("Surface.draw_string");
    const int b = object_id(brush), f = object_id(font);
    if (!is_surface(ref) || b < 0 || f < 0 || text == nullptr || origin == nullptr) return kParameter;
    DrawLog::Call call;
    call.op = "draw_string";
    // The text is decoded now, up to its terminating zero, because the pointer belongs to the
    // caller.
    call.text = fxhostkit::utf16_to_utf8(fxhostkit::utf16_until_nul(text));
    // The colour is copied from the brush, so a reader of the calls can check it without looking
    // the brush up.
    call.colour = log().objects[b].colour;
    call.brush = b;
    call.font = f;
    call.origin = *origin;
    call.alignment = alignment;
    call.truncation = truncation;
    call.truncation_width = truncation_width;
    log().calls.push_back(call);
    return 0;
}

std::int32_t draw_image(abi::DrawSurfaceRef ref, abi::DrawObjectRef image, const abi::DrawPoint* origin, float opacity) {
    TESTHOST_CALL("Surface.draw_image");
    const int id = object_id(image);
    if (!is_surface(ref) || id < 0 || origin == nullptr) return kParameter;
    DrawLog::Call call;
    call.op = "draw_image";
    call.object = id;
    call.origin = *origin;
    call.opacity = opacity;
    log().calls.push_back(call);
    return 0;
}

#undef TESTHOST_CALL

// A free function, so that the names below are the suite functions rather than members of DrawLog.
void register_all(SuiteRegistry& registry) {
    namespace ds = abi::drawbot_draw_suite;
    namespace sup = abi::drawbot_supplier_suite;
    namespace sur = abi::drawbot_surface_suite;
    registry.provide("DRAWBOT Draw Suite", 1, table(4, {at(ds::kSupplier, &supplier), at(ds::kSurface, &surface)}));
    registry.provide("DRAWBOT Supplier Suite", 1,
                     table(16, {at(sup::kNewBrush, &new_brush), at(sup::kDefaultFontSize, &default_font_size),
                                at(sup::kNewDefaultFont, &new_default_font), at(sup::kNewImageFromBuffer, &new_image),
                                at(sup::kRelease, &release)}));
    registry.provide("DRAWBOT Surface Suite", 1,
                     table(16, {at(sur::kPaintRect, &paint_rect), at(sur::kDrawString, &draw_string),
                                at(sur::kDrawImage, &draw_image)}));
    // Four null entries: the log records nothing through this suite, and images are released by
    // the supplier's release like other objects.
    registry.provide("DRAWBOT Image Suite", 1, std::vector<abi::SuiteFunction>(4, nullptr));
}

}  // namespace

abi::DrawRef DrawLog::drawing() const { return reinterpret_cast<abi::DrawRef>(kDrawing); }

// Takes no lock, because the suite functions ask while holding it. With "Supplier.release" set to
// 5, each release answers 5 and leaves its object unreleased; a name that is not in the map gives
// 0 and the call goes on.
std::int32_t DrawLog::failure(const std::string& call) const {
    const auto it = failures.find(call);
    return it == failures.end() ? 0 : it->second;
}

std::vector<std::string> DrawLog::leak_report() const {
    // Must not be called by a thread that already has hold(), which would lock the same mutex
    // twice.
    const auto held = hold();
    std::vector<std::string> report;
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (!objects[i].released) report.push_back(fmt::format("{} {} not released", objects[i].kind, i));
    return report;
}

void DrawLog::register_suites(SuiteRegistry& registry) {
    register_all(registry);
}

}  // namespace testhost
