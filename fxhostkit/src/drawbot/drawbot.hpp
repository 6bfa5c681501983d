#pragma once
// DrawBot objects of the custom control panel: the drawing's supplier and surface, and the
// brushes, fonts and images a supplier makes. Objects are released before their suites.
#include "fxhostkit/abi/suites.hpp"
#include "fxhostkit/aegp/objects.hpp"
#include "fxhostkit/error.hpp"
#include "fxhostkit/suite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fxhostkit::drawbot {

// A brush, font or image: released through Supplier function 12, then its suites go.
class Object {
public:
    Object(abi::DrawObjectRef ref, SuiteRef supplier, std::optional<SuiteRef> image = std::nullopt)
        : ref_(ref), image_(std::move(image)), supplier_(std::move(supplier)) {}
    Object(Object&& other) noexcept;
    Object& operator=(Object&&) = delete;
    Object(const Object&) = delete;
    ~Object();

    abi::DrawObjectRef raw() const { return ref_; }

private:
    abi::DrawObjectRef ref_;
    std::optional<SuiteRef> image_;
    SuiteRef supplier_;
};

using Brush = Object;
using Font = Object;
using Image = Object;

class Supplier {
public:
    explicit Supplier(abi::DrawSupplierRef ref);
    abi::DrawSupplierRef raw() const { return ref_; }

    Result<Brush> new_brush(abi::DrawColor colour);
    Result<float> default_font_size();
    Result<Font> new_default_font(float size);
    // An image of BGRA pixels; data shorter than row bytes x height is an internal failure
    // before any host call.
    Result<Image> new_image_from_buffer(std::uint32_t width, std::uint32_t height, std::uint32_t row_bytes,
                                        std::span<const std::uint8_t> pixels);

private:
    abi::DrawSupplierRef ref_;
    aegp::SuiteCells<1> cells_;
};

class Surface {
public:
    explicit Surface(abi::DrawSurfaceRef ref);
    abi::DrawSurfaceRef raw() const { return ref_; }

    Result<void> paint_rect(abi::DrawColor colour, abi::DrawRect rect);
    // A text holding a zero character is `InvalidParms`.
    Result<void> draw_string(const Brush& brush, const Font& font, std::string_view text, abi::DrawPoint origin);
    Result<void> draw_image(const Image& image, abi::DrawPoint origin, float opacity = 1.0f);

private:
    abi::DrawSurfaceRef ref_;
    aegp::SuiteCells<1> cells_;
};

// The drawing of one draw event, with its Draw Suite.
class Drawbot {
public:
    static Result<Drawbot> acquire(abi::DrawRef drawing);
    Result<Supplier> supplier() const;
    Result<Surface> surface() const;

private:
    Drawbot(abi::DrawRef drawing, SuiteRef suite) : drawing_(drawing), suite_(std::move(suite)) {}
    abi::DrawRef drawing_;
    SuiteRef suite_;
};

}  // namespace fxhostkit::drawbot
