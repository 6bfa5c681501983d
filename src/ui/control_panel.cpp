/*
 * Answers the host's custom-interface events for one instance by drawing its logo or its status
 * lines. `draw_control_panel` filters the events, obtains a DrawBot supplier and surface, paints
 * the background and then picks the content by comparing the event's parameter index with the
 * host's index for the logo and the status. The status lines come from the instance's cached
 * strings, and only the status itself falls back to the host's parameter value. The logo is
 * decoded on first use and shared by later draws.
 */
#include "vantorix_adobe/ui/control_panel.hpp"

#include "fxhostkit/drawbot/drawbot.hpp"
#include "fxhostkit/pf/arb_string.hpp"
#include "fxhostkit/pf/handle.hpp"
#include "fxhostkit/pf/suites/app.hpp"
#include "fxhostkit/pf/suites/effect.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vbase/failure.hpp"

#include <png.h>

#include <fmt/format.h>

namespace vantorix_adobe {

namespace abi = fxhostkit::abi;
namespace drawbot = fxhostkit::drawbot;
using fxhostkit::Error;
using fxhostkit::Result;

namespace detail {
// The decoder reads exactly `kLogoPng_size` bytes from this array, so the two must change
// together.
extern const std::uint8_t kLogoPng[];
extern const std::size_t kLogoPng_size;
}  // namespace detail

namespace {

// Inclusive, so 11 itself is accepted, whereas `kAreaCount` below is an exclusive bound: areas 0
// to 2 pass.
constexpr std::int32_t kLastEventType = 11;
constexpr std::uint32_t kAreaCount = 3;
constexpr float kFontScale = 0.9f;

constexpr abi::DrawColor kStatusOk{0.22f, 0.86f, 0.10f, 1.0f};
constexpr abi::DrawColor kGrey{0.8f, 0.8f, 0.8f, 1.0f};
constexpr abi::DrawColor kStatusCalculating{0.92f, 0.57f, 0.08f, 1.0f};
constexpr abi::DrawColor kStatusOther{0.95f, 0.15f, 0.15f, 1.0f};

// The match is exact and case-sensitive, so a status whose wording changes elsewhere falls through
// to `kStatusOther` unless it is changed here too.
abi::DrawColor status_colour(const std::string& status) {
    if (status == "OK") return kStatusOk;
    if (status == "---") return kGrey;
    if (status == "Calculating...") return kStatusCalculating;
    return kStatusOther;
}

LogoImage decode_logo_png() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    VCHECK(png_image_begin_read_from_memory(&image, detail::kLogoPng, detail::kLogoPng_size) != 0,
           "The logo does not decode: {}", image.message);
    // Must be set between the two libpng calls: the first fills in the size, and the stride, the
    // buffer size and the final read all depend on this format, four bytes to a pixel.
    image.format = PNG_FORMAT_RGBA;
    LogoImage logo;
    logo.width = image.width;
    logo.height = image.height;
    logo.row_bytes = PNG_IMAGE_ROW_STRIDE(image);
    logo.pixels.assign(PNG_IMAGE_BUFFER_SIZE(image, logo.row_bytes), 0);
    VCHECK(png_image_finish_read(&image, nullptr, logo.pixels.data(), static_cast<png_int_32>(logo.row_bytes), nullptr) != 0,
           "The logo does not decode: {}", image.message);
    logo.pixels.resize(std::size_t{logo.row_bytes} * logo.height, 0);
    // Turns libpng's red-first order into blue-first: a pixel 10, 20, 30, 255 becomes 30, 20, 10,
    // 255. Green and alpha keep their places.
    for (std::size_t i = 0; i + 3 < logo.pixels.size(); i += 4) std::swap(logo.pixels[i], logo.pixels[i + 2]);
    return logo;
}

// Looks the parameter up by its key and gives the index the host knows it by, or 0 when the map
// has no such key.
std::int32_t host_index(const fxhostkit::pf::Parameters& params, ParamId id) {
    const auto it = params.map().find(param_key(id).key);
    return it == params.map().end() ? 0 : static_cast<std::int32_t>(it->second.index);
}

Result<void> draw_logo(drawbot::Supplier& supplier, drawbot::Surface& surface, const abi::Rect& frame) {
    const LogoImage& logo = logo_image();
    auto image = supplier.new_image_from_buffer(logo.width, logo.height, logo.row_bytes, logo.pixels);
    // A host that cannot make the image still gets the rest of the panel.
    if (!image) return {};
    const float width = static_cast<float>(frame.right - frame.left);
    // Centred across, flush with the top. A frame from 10 to 310 and a logo 100 wide give (300 -
    // 100) * 0.5 + 10 = 110. A logo wider than the frame overhangs equally on both sides, as
    // nothing scales it.
    const abi::DrawPoint origin{(width - static_cast<float>(logo.width)) * 0.5f + static_cast<float>(frame.left),
                                static_cast<float>(frame.top)};
    return surface.draw_image(*image, origin, 1.0f);
}

// Read under the cache's own lock, never the instance's, which a frame's set-up may hold for a
// whole load: a draw shows the text as it is now, however many frames render.
Result<std::string> cached_text(std::uint64_t id, ParamId param) {
    const auto shared = find_instance_params(id);
    VCHECK(shared.has_value(), "Instance not found in static map");
    const auto params = (*shared)->read();
    const auto it = params->string_values.find(param);
    if (it == params->string_values.end()) return vbase::err(Error::InvalidParms);
    return it->second;
}

// The instance's own text first: a render keeps what it learns there (a load that failed, a
// project that loads again), and the host's value follows on its interface thread.
Result<std::string> status_text(fxhostkit::pf::Parameters& params, std::uint64_t id) {
    // An empty cached string still counts as found and hides the host's value; only a failed
    // lookup goes on to the host.
    if (auto cached = cached_text(id, ParamId::Status)) return std::move(*cached);
    std::string text;
    {
        VTRY(auto def, params.get(param_key(ParamId::Status).key));
        VTRY_VOID(fxhostkit::pf::Parameters::arbitrary(def));
        // A handle that can't be locked leaves the text empty and is no error. The text is copied
        // into a string of its own because the lock ends with this block.
        if (auto lock = fxhostkit::pf::HandleLock::new_for(def.record())) {
            text = std::string(fxhostkit::pf::text_of(*static_cast<const fxhostkit::pf::ArbTextValue*>(lock->data())));
        }
    }
    return text;
}

Result<void> draw_status(CommandContext& ctx, std::uint64_t id, drawbot::Supplier& supplier, drawbot::Surface& surface,
                         const abi::Rect& frame) {
    // Only a failure to get the status ends the draw; the three names below have fallbacks.
    VTRY(const std::string status, status_text(ctx.params, id));
    const std::string project = cached_text(id, ParamId::LoadedProject).value_or("---");
    const std::string lens = cached_text(id, ParamId::LoadedLens).value_or("---");
    const std::string preset = cached_text(id, ParamId::LoadedPreset).value_or("");
    // An empty status leaves out the project, lens and preset lines as well.
    if (status.empty()) return {};
    VTRY(const float size, supplier.default_font_size());
    VTRY(const auto font, supplier.new_default_font(size * kFontScale));
    const auto left = static_cast<float>(frame.left), top = static_cast<float>(frame.top);
    {
        VTRY(const auto brush, supplier.new_brush(status_colour(status)));
        // The lines sit 15 units apart, starting 10 below the frame's top: with a top of 100 they
        // fall at 110, 125, 140 and 155.
        VTRY_VOID(surface.draw_string(brush, font, status, {left, top + 10.0f}));
    }
    VTRY(const auto brush, supplier.new_brush(kGrey));
    VTRY_VOID(surface.draw_string(brush, font, fmt::format("Project: {}", project), {left, top + 25.0f}));
    VTRY_VOID(surface.draw_string(brush, font, fmt::format("Lens: {}", lens), {left, top + 40.0f}));
    if (!preset.empty()) VTRY_VOID(surface.draw_string(brush, font, fmt::format("Preset: {}", preset), {left, top + 55.0f}));
    return {};
}

}  // namespace

const LogoImage& logo_image() {
    // The language runs this initialisation once even when several threads call first; the others
    // wait for it. Callers get a reference to the shared image, not a copy.
    static const LogoImage logo = decode_logo_png();
    return logo;
}

Result<std::string> cached_param_string(std::uint64_t id, ParamId param) { return cached_text(id, param); }

Result<std::string> read_status_text(fxhostkit::pf::Parameters& params, std::uint64_t id) {
    return status_text(params, id);
}

Result<void> draw_control_panel(std::uint64_t id, CommandContext& ctx, abi::EventExtra& extra) {
    // Checked before the draw test, so an event type out of range fails even though other types
    // that aren't drawn succeed quietly.
    VCHECK(extra.e_type >= 0 && extra.e_type <= kLastEventType, "Unknown enum value EventType: {}", extra.e_type);
    if (extra.e_type != abi::kEventDraw) return {};
    // The cast also catches negative areas: -1 becomes 4294967295, far above the bound.
    VCHECK(static_cast<std::uint32_t>(extra.area) < kAreaCount, "Unknown enum value EffectArea: {}", extra.area);
    if (extra.area != abi::kEventAreaControl) {
        // Draws in the other known areas paint nothing but still set the flag, unlike events that
        // aren't draws, which leave it as it was.
        extra.out_flags = 1;
        return {};
    }
    VTRY(void* drawing, fxhostkit::pf::suites::CustomUiSuite::drawing_reference(extra.context));
    VTRY(const auto bot, drawbot::Drawbot::acquire(static_cast<abi::DrawRef>(drawing)));
    VTRY(auto supplier, bot.supplier());
    VTRY(auto surface, bot.surface());
    const abi::Rect& frame = extra.current_frame;
    // Origin and size, not two corners. The height takes one extra unit: top 20 and bottom 80 give
    // 61.
    const abi::DrawRect background{static_cast<float>(frame.left), static_cast<float>(frame.top),
                                   static_cast<float>(frame.right - frame.left),
                                   static_cast<float>(frame.bottom - frame.top + 1)};
    // Has to come before the logo and the text, which it would otherwise cover.
    VTRY_VOID(surface.paint_rect(fxhostkit::pf::suites::AppSuite::bg_color(), background));
    if (extra.param_index == host_index(ctx.params, ParamId::Logo)) VTRY_VOID(draw_logo(supplier, surface, frame));
    if (extra.param_index == host_index(ctx.params, ParamId::Status))
        VTRY_VOID(draw_status(ctx, id, supplier, surface, frame));
    // Reached only when every step above succeeded; a failed draw returns its error with the flag
    // untouched.
    extra.out_flags = 1;
    return {};
}

}  // namespace vantorix_adobe
