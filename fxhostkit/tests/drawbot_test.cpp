/*
 * Draws through the supplier and surface of a Drawbot and then inspects what the test host
 * recorded. The fixture obtains a drawing reference from the custom UI suite and builds the
 * Drawbot from it; the supplier makes fonts, brushes and images, and the surface uses them. The
 * tests cover the arguments that reach the host, a buffer check made ahead of host calls, the
 * release order, and cleanup when a suite is absent.
 */
#include "fxhostkit/drawbot/drawbot.hpp"
#include "fxhostkit/pf/suites/effect.hpp"
#include "host_fixture.hpp"

namespace fxhostkit::drawbot {
namespace {

using namespace ::testing;
using fxhostkit::testing::failure_text;
using fxhostkit::testing::HostTest;

class Drawing : public HostTest {
protected:
    Drawbot drawbot() {
        auto drawing = pf::suites::CustomUiSuite::drawing_reference(nullptr);
        EXPECT_TRUE(drawing);
        auto drawbot = Drawbot::acquire(static_cast<abi::DrawRef>(*drawing));
        EXPECT_TRUE(drawbot);
        // EXPECT_TRUE does not stop the function, so value() is still reached when acquiring
        // failed.
        return std::move(drawbot).value();
    }
};

TEST_F(Drawing, StringsRectanglesAndImagesReachTheSurface) {
    const Drawbot draw = drawbot();
    auto supplier = draw.supplier();
    auto surface = draw.surface();
    ASSERT_TRUE(supplier && surface);
    const float size = supplier->default_font_size().value();
    auto font = supplier->new_default_font(size);
    auto brush = supplier->new_brush({1.0f, 0.5f, 0.0f, 1.0f});
    ASSERT_TRUE(font && brush);
    ASSERT_TRUE(surface->paint_rect({0.1f, 0.2f, 0.3f, 1.0f}, {0, 0, 250, 60}));
    ASSERT_TRUE(surface->draw_string(*brush, *font, "Project: caf\xC3\xA9.vantorix", {5, 20}));
    // The explicit length 3 keeps the zero byte inside the string. Such text is refused with an
    // error, and the call count of 3 further down shows that it did not reach the host.
    EXPECT_EQ(surface->draw_string(*brush, *font, std::string("a\0b", 3), {5, 20}).error(), Error::InvalidParms);
    const std::vector<std::uint8_t> pixels(2 * 8 * 4, 0x7F);
    // Eight pixels of 4 bytes make rows of 32 bytes, and two rows fill the 64 bytes of `pixels`
    // exactly.
    auto image = supplier->new_image_from_buffer(8, 2, 32, pixels);
    ASSERT_TRUE(image);
    ASSERT_TRUE(surface->draw_image(*image, {1, 2}));

    const auto& calls = host.draw().calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "paint_rect");
    EXPECT_EQ(calls[0].rect.width, 250.0f);
    EXPECT_EQ(calls[1].text, "Project: caf\xC3\xA9.vantorix");
    EXPECT_EQ(calls[1].colour.green, 0.5f);
    EXPECT_EQ(calls[1].origin.y, 20.0f);
    EXPECT_EQ(calls[2].op, "draw_image");
    EXPECT_EQ(calls[2].opacity, 1.0f);
    // A recorded call names its object by its index in `objects`. The font was made first, so it
    // is object 0 and carries the default size of 11.
    const auto& made = host.draw().objects[calls[2].object];
    EXPECT_EQ(made.pixel_layout, 6);
    EXPECT_EQ(made.pixels, pixels);
    EXPECT_EQ(host.draw().objects[0].size, 11.0f);
}

TEST_F(Drawing, AnImageOneByteShortFailsBeforeAnyHostCall) {
    const Drawbot draw = drawbot();
    auto supplier = draw.supplier();
    ASSERT_TRUE(supplier);
    // Getting the supplier has already left events in the registry; clearing them means that any
    // event found later comes from the image call.
    host.registry().clear_events();
    // Three rows of 16 bytes need 48 bytes and the buffer has 47, so the length check fails at the
    // smallest possible shortfall.
    const std::vector<std::uint8_t> pixels(4 * 3 * 4 - 1);
    EXPECT_EQ(failure_text([&] { (void)supplier->new_image_from_buffer(4, 3, 16, pixels); }),
              "assertion failed: row_bytes * height <= pixel_data.len()");
    EXPECT_TRUE(host.registry().events().empty());
    EXPECT_TRUE(host.draw().objects.empty());
}

TEST_F(Drawing, ObjectsAreReleasedBeforeTheirSuites) {
    const Drawbot draw = drawbot();
    auto supplier = draw.supplier();
    ASSERT_TRUE(supplier);
    const std::vector<std::uint8_t> pixels(16);
    {
        auto image = supplier->new_image_from_buffer(2, 2, 8, pixels);
        ASSERT_TRUE(image);
        // Cleared after the image exists, so the log holds just what its end causes.
        host.registry().clear_events();
    }
    EXPECT_THAT(host.draw().releases, ElementsAre(0));
    std::vector<std::string> releases;
    for (const auto& event : host.registry().events()) releases.push_back(event.name);
    // The image gives back its own suite before the supplier suite, whose release entry is the one
    // that frees DrawBot objects.
    EXPECT_THAT(releases, ElementsAre("DRAWBOT Image Suite", "DRAWBOT Supplier Suite"));
}

TEST_F(Drawing, AnImageWithoutTheImageSuiteIsGivenBack) {
    const Drawbot draw = drawbot();
    auto supplier = draw.supplier();
    ASSERT_TRUE(supplier);
    // The supplier can still create the image, but the wrapper then lacks the image suite. The new
    // object must be released on this error path or the host would keep it.
    host.registry().set_absent("DRAWBOT Image Suite", 1);
    const std::vector<std::uint8_t> pixels(16);
    EXPECT_EQ(supplier->new_image_from_buffer(2, 2, 8, pixels).error(), Error::MissingSuite);
    ASSERT_EQ(host.draw().objects.size(), 1u);
    EXPECT_TRUE(host.draw().objects[0].released);
}

}  // namespace
}  // namespace fxhostkit::drawbot
