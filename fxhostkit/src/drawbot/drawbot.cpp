#include "fxhostkit/drawbot/drawbot.hpp"

#include "fxhostkit/ending.hpp"
#include "fxhostkit/suites.hpp"
#include "fxhostkit/text.hpp"

namespace fxhostkit::drawbot {

namespace ds = abi::drawbot_draw_suite;
namespace sup = abi::drawbot_supplier_suite;
namespace sur = abi::drawbot_surface_suite;

namespace {

// The supplier suite an object keeps for its own release.
SuiteRef release_suite() {
    auto suite = try_acquire_suite(suites::kDrawbotSupplier.name, suites::kDrawbotSupplier.version);
    VCHECK(suite.has_value(), "The DrawBot supplier suite is missing for releasing an object");
    return std::move(*suite);
}

}  // namespace

Object::Object(Object&& other) noexcept
    : ref_(other.ref_), image_(std::move(other.image_)), supplier_(std::move(other.supplier_)) {
    other.ref_ = nullptr;
}

Object::~Object() {
    if (ref_ != nullptr)
        end_quietly("fxhostkit::drawbot::suites::supplier", "a DrawBot object",
                    [&] { (void)supplier_.function<sup::Release>(sup::kRelease)(ref_); });
    image_.reset();
}

Supplier::Supplier(abi::DrawSupplierRef ref) : ref_(ref), cells_({LazySuite(suites::kDrawbotSupplier)}) {}

Result<Brush> Supplier::new_brush(abi::DrawColor colour) {
    VTRY(const auto* suite, cells_[0].force());
    abi::DrawObjectRef brush = nullptr;
    VTRY_VOID(call_suite<sup::NewBrush>(*suite, sup::kNewBrush, ref_, &colour, &brush));
    return Brush(brush, release_suite());
}

Result<float> Supplier::default_font_size() {
    VTRY(const auto* suite, cells_[0].force());
    float size = 0.0f;
    VTRY_VOID(call_suite<sup::DefaultFontSize>(*suite, sup::kDefaultFontSize, ref_, &size));
    return size;
}

Result<Font> Supplier::new_default_font(float size) {
    VTRY(const auto* suite, cells_[0].force());
    abi::DrawObjectRef font = nullptr;
    VTRY_VOID(call_suite<sup::NewDefaultFont>(*suite, sup::kNewDefaultFont, ref_, size, &font));
    return Font(font, release_suite());
}

Result<Image> Supplier::new_image_from_buffer(std::uint32_t width, std::uint32_t height, std::uint32_t row_bytes,
                                              std::span<const std::uint8_t> pixels) {
    VCHECK(std::uint64_t{row_bytes} * height <= pixels.size(),
           "assertion failed: row_bytes * height <= pixel_data.len()");
    VTRY(const auto* suite, cells_[0].force());
    abi::DrawObjectRef image = nullptr;
    VTRY_VOID(call_suite<sup::NewImageFromBuffer>(*suite, sup::kNewImageFromBuffer, ref_, width, height, row_bytes,
                                                  abi::kDrawPixelLayoutBgra32, pixels.data(), &image));
    auto image_suite = acquire_suite(suites::kDrawbotImage);
    if (!image_suite) {
        // The image exists already: give it back rather than leak it.
        (void)suite->function<sup::Release>(sup::kRelease)(image);
        return vbase::err(image_suite.error());
    }
    return Image(image, release_suite(), std::move(image_suite).value());
}

Surface::Surface(abi::DrawSurfaceRef ref) : ref_(ref), cells_({LazySuite(suites::kDrawbotSurface)}) {}

Result<void> Surface::paint_rect(abi::DrawColor colour, abi::DrawRect rect) {
    VTRY(const auto* suite, cells_[0].force());
    return call_suite<sur::PaintRect>(*suite, sur::kPaintRect, ref_, &colour, &rect);
}

Result<void> Surface::draw_string(const Brush& brush, const Font& font, std::string_view text, abi::DrawPoint origin) {
    const auto wide = utf8_to_utf16_nul(text);
    if (!wide) return vbase::err(Error::InvalidParms);
    VTRY(const auto* suite, cells_[0].force());
    return call_suite<sur::DrawString>(*suite, sur::kDrawString, ref_, brush.raw(), font.raw(), wide->c_str(), &origin,
                                       0, 0, 0.0f);
}

Result<void> Surface::draw_image(const Image& image, abi::DrawPoint origin, float opacity) {
    VTRY(const auto* suite, cells_[0].force());
    return call_suite<sur::DrawImage>(*suite, sur::kDrawImage, ref_, image.raw(), &origin, opacity);
}

Result<Drawbot> Drawbot::acquire(abi::DrawRef drawing) {
    VTRY(auto suite, acquire_suite(suites::kDrawbotDraw));
    return Drawbot(drawing, std::move(suite));
}

Result<Supplier> Drawbot::supplier() const {
    abi::DrawSupplierRef supplier = nullptr;
    VTRY_VOID(call_suite<ds::Supplier>(suite_, ds::kSupplier, drawing_, &supplier));
    return Supplier(supplier);
}

Result<Surface> Drawbot::surface() const {
    abi::DrawSurfaceRef surface = nullptr;
    VTRY_VOID(call_suite<ds::Surface>(suite_, ds::kSurface, drawing_, &surface));
    return Surface(surface);
}

}  // namespace fxhostkit::drawbot
