/*
 * Drives the Status and Logo rows of the panel through the effect's Event command and checks what
 * the test host recorded of the drawing. A test puts texts in the instance's cached values or in
 * the host's Status parameter, sends an event through draw(), then looks at the recorded calls,
 * the result code and out_flags. The fixture's tests share one path: draw() resets the event
 * record and the call log, so whatever must outlive the next draw has to be copied first, as
 * strings() does.
 */
#include "effect_fixture.hpp"
#include "vantorix_adobe/lib/instance.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vantorix_adobe/ui/control_panel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vantorix_adobe::testing {
namespace {

using ::testing::IsEmpty;

class ControlPanel : public ::testing::Test {
protected:
    ControlPanel() {
        effect.start();
        id = effect.new_instance();
    }
    // This body runs before the effect member is destroyed, so a draw object still held shows up
    // here, ahead of GlobalSetdown.
    ~ControlPanel() override { EXPECT_THAT(effect.host.draw().leak_report(), IsEmpty()); }

    // The default frame is left, top, right, bottom: 300 wide and 60 high from (10, 100), where
    // the expected origins below start.
    std::int32_t draw(ParamId row, abi::Rect frame = {10, 100, 310, 160}, std::int32_t type = abi::kEventDraw,
                      std::int32_t area = abi::kEventAreaControl) {
        extra = {};
        extra.context = this;
        extra.e_type = type;
        extra.param_index = static_cast<std::int32_t>(*param_index_of(row));
        extra.area = area;
        extra.current_frame = frame;
        effect.host.draw().calls.clear();
        return effect.call(RawCommand::Event, &extra);
    }
    // Takes the instance for reading, so call it before another thread holds the instance for
    // writing.
    void cache(ParamId param, const std::string& text) {
        (*find_instance(id))->read()->params->write()->string_values[param] = text;
    }
    // The host's own value of the Status parameter.
    void host_status(const std::string& text) {
        auto& record = effect.host.params().record(static_cast<std::size_t>(*param_index_of(ParamId::Status)));
        // The parameter holds a handle to the value; the old text is freed before the assignment
        // overwrites it, or it would leak.
        auto* value = static_cast<fxhostkit::pf::ArbTextValue*>(*record.u.arbitrary.value);
        fxhostkit::pf::free_text_value(*value);
        *value = fxhostkit::pf::make_text_value(text);
    }
    std::vector<testhost::DrawLog::Call> strings() {
        std::vector<testhost::DrawLog::Call> out;
        for (const auto& call : effect.host.draw().calls)
            if (call.op == "draw_string") out.push_back(call);
        return out;
    }

    HostedEffect effect{abi::kApplIdAfterEffects};
    std::uint64_t id = 0;
    abi::EventExtra extra{};
};

bool same(const abi::DrawColor& a, const abi::DrawColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

TEST_F(ControlPanel, TheStatusColourFollowsTheExactText) {
    struct Case {
        const char* status;
        abi::DrawColor colour;
    };
    // "ok" differs from "OK" in case alone and still gets the red.
    const Case cases[] = {{"OK", {0.22f, 0.86f, 0.10f, 1.0f}},
                          {"ok", {0.95f, 0.15f, 0.15f, 1.0f}},
                          {"---", {0.8f, 0.8f, 0.8f, 1.0f}},
                          {"Calculating...", {0.92f, 0.57f, 0.08f, 1.0f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        cache(ParamId::Status, c.status);
        ASSERT_EQ(draw(ParamId::Status), 0);
        const auto drawn = strings();
        // Status, project and lens; no preset is cached, so there is no fourth line.
        ASSERT_EQ(drawn.size(), 3u);
        EXPECT_EQ(drawn[0].text, c.status);
        EXPECT_TRUE(same(drawn[0].colour, c.colour));
        // The frame's top, 100, plus 10.
        EXPECT_EQ(drawn[0].origin.y, 110.0f);
        EXPECT_EQ(extra.out_flags, 1u);
    }
}

// What a render learned stays in the instance (a render writes no host value): the panel
// shows the instance's text over an older one in the host's parameter.
TEST_F(ControlPanel, TheInstancesStatusGoesBeforeTheHostsValue) {
    host_status("OK");
    cache(ParamId::Status, "Project not loaded");
    ASSERT_EQ(draw(ParamId::Status), 0);
    const auto drawn = strings();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0].text, "Project not loaded");
}

TEST_F(ControlPanel, ThreeLinesOrFourWithAPreset) {
    cache(ParamId::Status, "OK");
    cache(ParamId::LoadedProject, "clip.vantorix");
    ASSERT_EQ(draw(ParamId::Status), 0);
    auto drawn = strings();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1].text, "Project: clip.vantorix");
    EXPECT_EQ(drawn[2].text, "Lens: ---");
    EXPECT_TRUE(same(drawn[1].colour, {0.8f, 0.8f, 0.8f, 1.0f}));
    cache(ParamId::LoadedPreset, "X");
    ASSERT_EQ(draw(ParamId::Status), 0);
    drawn = strings();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[3].text, "Preset: X");
    // 45 below the first line's 110, which is 15 a line over three steps.
    EXPECT_EQ(drawn[3].origin.y, 155.0f);
    EXPECT_EQ(drawn[3].origin.x, 10.0f);
    // The background first: the whole frame, one row taller.
    const auto& fill = effect.host.draw().calls.front();
    EXPECT_EQ(fill.op, "paint_rect");
    EXPECT_EQ(fill.rect.width, 300.0f);
    EXPECT_EQ(fill.rect.height, 61.0f);
}

TEST_F(ControlPanel, TheLogoIsCentredInItsArea) {
    ASSERT_EQ(draw(ParamId::Logo), 0);
    const auto& calls = effect.host.draw().calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].op, "draw_image");
    // Centred across: 10 + (300 - 250) / 2 = 35. The image is as high as the frame, so y stays at
    // the top, 100.
    EXPECT_EQ(calls[1].origin.x, 35.0f);
    EXPECT_EQ(calls[1].origin.y, 100.0f);
    const auto& image = effect.host.draw().objects.at(static_cast<std::size_t>(calls[1].object));
    EXPECT_EQ(image.width, 250u);
    EXPECT_EQ(image.height, 60u);
    EXPECT_EQ(image.row_bytes, 1000u);
    EXPECT_EQ(image.pixel_layout, 6);
    // A pixel of the chevron, stored blue first.
    const auto& logo = logo_image();
    // Row 30, column 40: 1000 bytes a row and 4 a pixel give offset 30160.
    const std::size_t at = 30 * 1000 + 4 * 40;
    EXPECT_EQ(std::vector<std::uint8_t>(logo.pixels.begin() + at, logo.pixels.begin() + at + 4),
              (std::vector<std::uint8_t>{30, 140, 235, 255}));
}

// A frame's set-up holds the instance for writing while it loads (or, before, while frames
// rendered): the panel draws the instance's texts as they are, without waiting for it.
TEST_F(ControlPanel, AWriteLockedInstanceDrawsItsTextsWithoutWaiting) {
    // Differs from the cached text, so a draw that fell back to the host's value would fail the
    // test.
    host_status("Project not loaded");
    cache(ParamId::Status, "OK");
    cache(ParamId::LoadedProject, "clip.vantorix");
    auto shared = *find_instance(id);
    std::promise<void> drawn_promise;
    std::atomic<bool> locked{false}, released{false};
    std::thread holder([&, drawn = drawn_promise.get_future()] {
        auto guard = shared->write();
        locked = true;
        // Long enough for any wait of the draw to show, and never for ever.
        (void)drawn.wait_for(std::chrono::seconds(10));
        // Set while the guard is still held: a draw that had waited for the lock would find this
        // true.
        released = true;
    });
    while (!locked) std::this_thread::yield();
    ASSERT_EQ(draw(ParamId::Status), 0);
    EXPECT_FALSE(released.load()) << "the draw waited for the instance";
    // Comes after the check of released, and lets the holder finish now instead of after its ten
    // seconds.
    drawn_promise.set_value();
    holder.join();
    const auto drawn = strings();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].text, "OK");
    EXPECT_EQ(drawn[1].text, "Project: clip.vantorix");
    EXPECT_EQ(drawn[2].text, "Lens: ---");
}

TEST_F(ControlPanel, OtherEventsAndAreasDrawNothing) {
    for (const std::int32_t type : {0, 1, 3, 8, 11}) {
        ASSERT_EQ(draw(ParamId::Status, {0, 0, 300, 60}, type), 0);
        EXPECT_TRUE(effect.host.draw().calls.empty());
        EXPECT_EQ(extra.out_flags, 0u);
    }
    ASSERT_EQ(draw(ParamId::Status, {0, 0, 300, 60}, abi::kEventDraw, 1), 0);
    EXPECT_TRUE(effect.host.draw().calls.empty());
    // A draw event for another area is still flagged, unlike the other event types above, which
    // leave out_flags at 0.
    EXPECT_EQ(extra.out_flags, 1u);
    // An empty status: the background only.
    cache(ParamId::Status, "");
    ASSERT_EQ(draw(ParamId::Status), 0);
    // The project and lens lines go away together with the status.
    ASSERT_EQ(effect.host.draw().calls.size(), 1u);
    EXPECT_EQ(extra.out_flags, 1u);
}

TEST_F(ControlPanel, AMissingDrawSuiteIsReported) {
    effect.host.registry().set_absent("DRAWBOT Draw Suite", 1);
    EXPECT_EQ(draw(ParamId::Logo), 13);
    // Suites acquired before the missing one must be given back on the failing path too.
    EXPECT_TRUE(effect.host.registry().unbalanced().empty());
}

}  // namespace
}  // namespace vantorix_adobe::testing
