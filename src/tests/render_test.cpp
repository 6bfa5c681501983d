/*
 * Drives the effect's smart and legacy render paths through a simulated host and compares the
 * pixels they write with those of the core run directly on the same input. A typical test fills an
 * input world with a pattern, sets the host time, pre-renders to get a box holding the render
 * context, renders with that box and only then releases the pre-render data, since the box is in
 * use until the render returns. Where the core cannot produce a frame, the tests expect either the
 * input copied through with success, or an error with the output left alone. Host counters show
 * that pixels checked out are checked in again, on failures too. Time conversion and aspect
 * cropping are plain functions and are tested without the host.
 */
#include "render_fixture.hpp"
#include "vantorix_adobe/lib/render.hpp"
#include "vantorix_adobe/lib/sequence_data.hpp"
#include "vantorix_adobe/parameters/param_table.hpp"
#include "vbase/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace vantorix_adobe::testing {
namespace {

namespace st = vantorix_core::stabilization;
using ::testing::HasSubstr;

constexpr std::int32_t kFrame = 7;  // at the host's 30 fps

// Copies the whole buffer in storage order, row padding included, so it suits only worlds of the
// same layout. Worlds that differ in padding or row direction are compared through `picture`
// instead.
std::vector<std::uint8_t> bytes_of(testhost::TestWorld& w) { return {w.memory().begin(), w.memory().end()}; }

// Fixture of the pixel tests. `smart` does a complete pre-render and render, and
// `expect_smart_equals_direct` checks its result against the core; tests that must step in between
// the two calls make them by hand.
class Render : public SampleRender {
public:
    void SetUp() override {
        // A skip in SetUp keeps the body of every TEST_F(Render, ...) from running. The plain TEST
        // cases for time and cropping don't use this fixture and still run.
        if (kThreadSanitizer) GTEST_SKIP() << "pixel comparisons on one thread";
    }
    // `r` is the rotation as the core receives it, sign already turned, and `rect` the crop. Smart
    // comparisons pass a rotation and no crop; legacy ones pass a crop and no rotation.
    template <typename Pixel>
    std::vector<std::uint8_t> run_direct(const ManagerRef& m, testhost::TestWorld& in, testhost::TestWorld& out,
                                         std::int64_t t, std::optional<float> r,
                                         std::optional<vantorix_core::gpu::FrameBufferRect> rect = std::nullopt) {
        return direct<Pixel>(m, in, out, t, r, rect);
    }

    // Bytes of `out`'s picture that `render` leaves as they were: it runs twice, on the output
    // filled with two different bytes, and a byte that keeps its fill both times was not written.
    // The result is that of the second run, which must equal the first's.
    template <typename Call>
    static std::pair<std::int32_t, std::size_t> unwritten_bytes(testhost::TestWorld& out, Call&& render) {
        std::vector<std::vector<std::uint8_t>> after;
        std::int32_t results[2] = {};
        for (int run = 0; run < 2; ++run) {
            // The fill covers padding as well, but only bytes that `picture` returns are counted
            // below.
            std::fill(out.memory().begin(), out.memory().end(), run == 0 ? 0xCD : 0x32);
            results[run] = render();
            after.push_back(picture(out));
        }
        // A render whose result depends on what the output held before would make the count
        // meaningless.
        EXPECT_EQ(results[0], results[1]);
        std::size_t n = 0;
        // One fill would not be enough: a rendered byte that happens to be 0xCD looks untouched in
        // the first run, but in the second it is again 0xCD and not 0x32, so it counts as written.
        for (std::size_t i = 0; i < after[0].size(); ++i) n += after[0][i] == 0xCD && after[1][i] == 0x32 ? 1 : 0;
        return {results[1], n};
    }

protected:
    // The smart path renders at the time snapped to a frame. Legacy expectations use
    // `host_time_us` without the snap, so the two are not interchangeable.
    std::int64_t frame_time_us(std::int32_t frame) const {
        return snap_to_frame(host_time_us(frame, 30), 30.0);
    }
    // A smart render of frame `kFrame` from a patterned input of `format` into a fresh output.
    struct Rendered {
        testhost::TestWorld* input;
        testhost::TestWorld* output;
        // Taken from the box before the pre-render data is released, so that a direct run can
        // follow. Null if the pre-render gave no box.
        ManagerRef manager;
        std::int32_t result;
    };
    // `render_sequence`: the sequence data the host hands the smart render, if not the pre-render's.
    Rendered smart(const WorldFormat& format, bool bottom_up = false, std::int32_t padding = 0,
                   std::optional<abi::Handle> render_sequence = std::nullopt) {
        auto& in = world(format, bottom_up, padding);
        fill_pattern(in, format);
        auto& out = world(format, bottom_up, padding);
        // The time has to be set before the pre-render, which already works on this frame.
        effect.host.in_data().current_time = kFrame;
        auto* box = pre_render(in);
        // An ASSERT can't be used in a function that returns a value. A null box is therefore
        // reported here and carried on as a render without context, with a null manager for the
        // caller to check.
        EXPECT_NE(box, nullptr);
        ManagerRef manager = box ? box->context.manager : nullptr;
        // The sequence data is swapped only after the pre-render, so the context still comes from
        // the good data, and is put back before anything else uses the effect.
        const auto kept = effect.sequence;
        if (render_sequence) effect.sequence = *render_sequence;
        const auto result = smart_render(&in, &out, box);
        effect.sequence = kept;
        // `box` must not be used after this call, which is why the result carries the manager and
        // not the box.
        effect.host.release_pre_render_data();
        return {&in, &out, manager, result};
    }
    template <typename Pixel>
    void expect_smart_equals_direct(const WorldFormat& format) {
        SCOPED_TRACE(format.name);
        // Padding of 12 makes the rows longer than their pixels, so a render that ignores the row
        // stride would not match.
        const auto r = smart(format, false, 12);
        ASSERT_EQ(r.result, 0);
        ASSERT_TRUE(r.manager);
        // The input rotation reaches the core with its sign turned, so a rotation of 0 arrives as
        // -0.0f.
        EXPECT_EQ(bytes_of(*r.output), run_direct<Pixel>(r.manager, *r.input, *r.output, frame_time_us(kFrame), -0.0f));
        // Without this, a core that merely returned its input would pass the comparison above.
        EXPECT_NE(picture(*r.output), picture(*r.input));
    }
};

TEST_F(Render, SmartRenderOfEachCpuDepthEqualsTheCoreRunDirectly) {
    expect_smart_equals_direct<st::RGBA8>(kArgb32);
    expect_smart_equals_direct<st::RGBA16>(kArgb64);
    expect_smart_equals_direct<st::RGBAf>(kArgb128);
    // One checkout for each of the three smart renders; the direct runs add none.
    EXPECT_EQ(effect.host.pixel_checkouts, 3);
    EXPECT_EQ(effect.host.pixel_checkins, 3);
}

TEST_F(Render, BottomUpAndTopDownWorldsGiveTheSamePicture) {
    const auto top_down = smart(kArgb32);
    // The second world differs in row order and in padding, so this must compare pictures and not
    // raw bytes.
    const auto bottom_up = smart(kArgb32, true, 8);
    ASSERT_EQ(top_down.result, 0);
    ASSERT_EQ(bottom_up.result, 0);
    EXPECT_EQ(picture(*bottom_up.output), picture(*top_down.output));
}

TEST_F(Render, InputRotationTurnsTheSmartInputTheOtherWayAndTheLegacyPathIgnoresIt) {
    auto& in = world(kArgb32);
    fill_pattern(in, kArgb32);
    auto& out = world(kArgb32);
    effect.host.in_data().current_time = kFrame;
    auto* box = pre_render(in);
    ASSERT_NE(box, nullptr);
    // Changed after the pre-render, in the context itself: the smart render has to read the
    // rotation from there when it runs.
    box->context.params->write()->f64_values[ParamId::InputRotation] = 90.0;
    ASSERT_EQ(smart_render(&in, &out, box), 0);
    const auto t = frame_time_us(kFrame);
    EXPECT_EQ(bytes_of(out), run_direct<st::RGBA8>(box->context.manager, in, out, t, -90.0f));
    // Shows that the rotation matters for this pattern; otherwise the match with -90 would prove
    // nothing.
    EXPECT_NE(bytes_of(out), run_direct<st::RGBA8>(box->context.manager, in, out, t, -0.0f));

    auto& legacy_out = world(kArgb32);
    effect.host.in_data().current_time = kFrame;
    ASSERT_EQ(legacy_render(in, legacy_out, box), 0);
    // The same context still holds 90 degrees, yet the legacy result equals a core run with no
    // rotation, at the unsnapped time and with a crop that spans the full 320 x 240 picture.
    EXPECT_EQ(bytes_of(legacy_out), run_direct<st::RGBA8>(box->context.manager, in, legacy_out, host_time_us(kFrame, 30),
                                                          std::nullopt, vantorix_core::gpu::FrameBufferRect{0, 0, 320, 240}));
    effect.host.release_pre_render_data();
}

TEST_F(Render, WithoutARenderContextBothPathsShowTheInputAndTheGpuPathSaysItDidNot) {
    auto& in = world(kArgb32);
    fill_pattern(in, kArgb32);
    auto& legacy_out = world(kArgb32);
    ASSERT_EQ(legacy_render(in, legacy_out, nullptr), 0);
    EXPECT_EQ(picture(legacy_out), picture(in));

    auto& smart_out = world(kArgb32);
    // Must exist before the render, as it has to be in place when the message is logged.
    vbase::log::ScopedCapture capture;
    ASSERT_EQ(smart_render(&in, &smart_out, nullptr), 0);
    EXPECT_EQ(picture(smart_out), picture(in));
    EXPECT_EQ(capture.find("empty stab data in smart_render").size(), 1u);

    auto& gpu_out = world(kArgb128);
    // On the GPU path a missing context is an error and no copy is made: the result is nonzero and
    // the output keeps its contents.
    EXPECT_NE(smart_render(&in, &gpu_out, nullptr, true, 1), 0);
    EXPECT_TRUE(gpu_out.untouched());
    EXPECT_EQ(effect.host.pixel_checkouts, effect.host.pixel_checkins);
}

// The host may call SmartRender without the sequence data its pre-render had: the render
// context it carries is all the frame needs.
TEST_F(Render, SmartRenderWithoutUsableSequenceDataRendersFromItsContext) {
    const auto reference = smart(kArgb32);
    ASSERT_EQ(reference.result, 0);
    const auto expected = bytes_of(*reference.output);
    // The same two bytes that stand before the encoded instance in saved sequence data, here with
    // no instance behind them.
    const std::vector<std::uint8_t> short_bytes{0x01, 0x00};
    const abi::Handle two_bytes = effect.host.heap().create_with(short_bytes);
    const std::pair<const char*, abi::Handle> cases[] = {{"no sequence data", nullptr}, {"two bytes", two_bytes}};
    for (const auto& [name, sequence] : cases) {
        SCOPED_TRACE(name);
        const auto r = smart(kArgb32, false, 0, sequence);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(bytes_of(*r.output), expected);
    }
    effect.host.heap().dispose(two_bytes);
}

TEST_F(Render, AnOutputTheHostDoesNotHandOverIsAFailedRender) {
    auto& in = world(kArgb32);
    auto* box = pre_render(in);
    ASSERT_NE(box, nullptr);
    // With a context and without one, a missing output must give an error, never a success with
    // nothing drawn. The input must be checked in again in both cases.
    for (void* data : {static_cast<void*>(box), static_cast<void*>(nullptr)})
        EXPECT_NE(smart_render(&in, nullptr, data), 0);
    EXPECT_EQ(effect.host.pixel_checkouts, effect.host.pixel_checkins);
    effect.host.release_pre_render_data();
}

// Every world size the host may hand over, with and without a render context, on both paths:
// a render that answers success has written every byte of its output. Where the input covers
// part of the output the rest is transparent black; where there is no input at all, nothing
// can be shown and the frame is not rendered.
TEST_F(Render, EverySuccessWritesTheWholeOutput) {
    enum class Path { Smart, Legacy };
    struct Size {
        std::int32_t w, h;
    };
    // One row of the table. `succeeds` is the expected outcome, from which the loop derives
    // whether the output must be fully written or fully untouched.
    struct Case {
        const char* name;
        Path path;
        bool context;
        std::optional<Size> input;  // none: the host hands over no input world
        Size output;
        bool succeeds;
        bool two_byte_sequence = false;
    };
    constexpr Size kClip{kClipWidth, kClipHeight}, kHalf{160, 120}, kDouble{640, 480};
    const Case cases[] = {
        {"smart, no context, no input", Path::Smart, false, std::nullopt, kClip, false},
        {"smart, no context, no input, 2 bytes of sequence data", Path::Smart, false, std::nullopt, kClip, false, true},
        {"smart, no context, 0 x 0", Path::Smart, false, Size{0, 0}, kClip, false},
        {"smart, no context, 320 x 0", Path::Smart, false, Size{kClipWidth, 0}, kClip, false},
        {"smart, no context, smaller input", Path::Smart, false, kHalf, kClip, true},
        {"smart, no context, larger output", Path::Smart, false, kClip, kDouble, true},
        {"smart, no context, larger input", Path::Smart, false, kDouble, kClip, true},
        {"smart, context, no input", Path::Smart, true, std::nullopt, kClip, false},
        {"smart, context, 0 x 0", Path::Smart, true, Size{0, 0}, kClip, false},
        {"smart, context, smaller input", Path::Smart, true, kHalf, kClip, true},
        {"smart, context, larger output", Path::Smart, true, kClip, kDouble, true},
        {"legacy, no context, 0 x 0", Path::Legacy, false, Size{0, 0}, kClip, false},
        {"legacy, no context, 0 x 240", Path::Legacy, false, Size{0, kClipHeight}, kClip, false},
        {"legacy, no context, smaller input", Path::Legacy, false, kHalf, kClip, true},
        {"legacy, no context, larger output", Path::Legacy, false, kClip, kDouble, true},
        {"legacy, context, 0 x 0", Path::Legacy, true, Size{0, 0}, kClip, false},
        {"legacy, context, smaller input", Path::Legacy, true, kHalf, kClip, true},
        {"legacy, context, larger output", Path::Legacy, true, kClip, kDouble, true},
    };
    const std::vector<std::uint8_t> two_bytes{0x01, 0x00};
    const abi::Handle short_sequence = effect.host.heap().create_with(two_bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays null when the case has no input. Only smart cases do that; the legacy call
        // dereferences the pointer, so a legacy row needs an input size.
        testhost::TestWorld* in = nullptr;
        if (c.input) {
            in = &world(kArgb32, false, 0, c.input->w, c.input->h);
            fill_pattern(*in, kArgb32);
        }
        auto& out = world(kArgb32, false, 0, c.output.w, c.output.h);
        effect.host.in_data().current_time = kFrame;
        RenderContextBox* box = nullptr;
        if (c.context) {
            // A context can't come from a missing or empty input here, so a full clip world is
            // pre-rendered in its place and the case's own input goes to the render alone.
            box = pre_render(in != nullptr && in->spec().width > 0 && in->spec().height > 0 ? *in : world(kArgb32));
            ASSERT_NE(box, nullptr);
        }
        const auto kept = effect.sequence;
        if (c.two_byte_sequence) effect.sequence = short_sequence;
        // The render runs twice with the same box and sequence data, so both are restored or
        // released only after this call.
        const auto [result, unwritten] = unwritten_bytes(out, [&] {
            return c.path == Path::Smart ? smart_render(in, &out, box) : legacy_render(*in, out, box);
        });
        effect.sequence = kept;
        effect.host.release_pre_render_data();
        EXPECT_EQ(result == 0, c.succeeds) << "result " << result;
        if (result == 0) {
            EXPECT_EQ(unwritten, 0u) << "of " << picture(out).size();
        } else {
            EXPECT_EQ(unwritten, picture(out).size());  // a frame not rendered writes nothing
        }
        // Only the copy made without a context can be predicted from the input; with a context the
        // core moves the picture.
        if (c.input && !c.context && c.succeeds) {
            // The part both hold shows the input; the rest of a larger output is transparent black.
            const auto w = std::min(c.input->w, c.output.w), h = std::min(c.input->h, c.output.h);
            // For a 160 x 120 input in a 320 x 240 output, rows 0 to 119 hold 640 bytes of input
            // and then 640 zero bytes, and rows 120 to 239 are 1280 zero bytes. For a larger input
            // `from` equals the output width, so the zero check covers an empty range and passes.
            for (std::int32_t y = 0; y < c.output.h; ++y) {
                const std::uint8_t* row = out.row(y);
                if (y < h) {
                    EXPECT_EQ(std::memcmp(row, in->row(y), static_cast<std::size_t>(w) * 4), 0) << "row " << y;
                }
                const auto from = y < h ? w : 0;
                EXPECT_TRUE(std::all_of(row + from * 4, row + c.output.w * 4, [](std::uint8_t b) { return b == 0; }))
                    << "row " << y;
            }
        }
        EXPECT_EQ(effect.host.pixel_checkouts, effect.host.pixel_checkins);
    }
    effect.host.heap().dispose(short_sequence);
}

// A world without pixels has nothing to render: both paths succeed and touch nothing.
TEST_F(Render, EmptyWorldsRenderNothingAndSucceed) {
    // Here the output is empty as well, which makes success right. An empty input with a 320 x 240
    // output is a failure, as the table in the test before shows.
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{kClipWidth, 0}, std::pair{0, kClipHeight}}) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        auto& in = world(kArgb32, false, 0, w, h);
        auto& out = world(kArgb32, false, 0, w, h);
        // The context comes from a normal world, so that the empty ones are met by the render and
        // not by the pre-render.
        auto* box = pre_render(world(kArgb32));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(smart_render(&in, &out, box), 0);
        EXPECT_EQ(smart_render(&in, &out, nullptr), 0);
        EXPECT_EQ(legacy_render(in, out, box), 0);
        EXPECT_EQ(legacy_render(in, out, nullptr), 0);
        effect.host.release_pre_render_data();
        EXPECT_EQ(effect.host.pixel_checkouts, effect.host.pixel_checkins);
    }
}

// A project saved by an older or damaged build: every restored value the cache answers for a
// parameter is finite and within the parameter's range, or it is dropped and the host's own
// value answers, so that the frame renders and the host is asked for no more than the output
// size parameters allow.
TEST_F(Render, RestoredValuesOutOfTheirRangesGiveWayToTheHosts) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr std::uint64_t kLargest = ~std::uint64_t{0};
    // Each case damages either one stored value or the source size, and `kept` says whether it
    // must survive the restore. The rows with 90 and 1920 guard against a check that simply drops
    // everything.
    struct Case {
        const char* name;
        std::optional<std::pair<ParamId, double>> value;
        std::optional<std::uint64_t> side;
        bool kept;
    };
    const Case cases[] = {
        {"input rotation NaN", std::pair{ParamId::InputRotation, kNan}, std::nullopt, false},
        {"input rotation +inf", std::pair{ParamId::InputRotation, kInf}, std::nullopt, false},
        {"input rotation -inf", std::pair{ParamId::InputRotation, -kInf}, std::nullopt, false},
        {"input rotation 1e300", std::pair{ParamId::InputRotation, 1e300}, std::nullopt, false},
        {"input rotation 90", std::pair{ParamId::InputRotation, 90.0}, std::nullopt, true},
        {"field of view NaN", std::pair{ParamId::Fov, kNan}, std::nullopt, false},
        {"zoom limit 1e300", std::pair{ParamId::ZoomLimit, 1e300}, std::nullopt, false},
        {"source size 2^16 - 1", std::nullopt, 65'535, false},
        {"source size 2^64 - 1", std::nullopt, kLargest, false},
        {"source size 1920", std::nullopt, 1920, true},
    };
    // Raised before each encode, so every case has an id of its own and can't find the entry an
    // earlier case left in the cache.
    std::uint64_t stored_id = 0x5AFE'0000'0000'0000ULL;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the live instance's parameters, so the damage goes only into the saved bytes.
        auto params = *(*find_instance(id))->read()->params->read();
        if (c.value) params.f64_values[c.value->first] = c.value->second;
        if (c.side) params.source_width = params.source_height = *c.side;
        std::vector<std::uint8_t> saved{0x01, 0x00};
        const auto encoded = encode_instance(++stored_id, params, (*find_instance(id))->read()->vantorix);
        saved.insert(saved.end(), encoded.begin(), encoded.end());
        const auto restored = effect.resetup(saved);
        ASSERT_NE(restored, nullptr);
        // Confirms that the restored handle carries the stored id, without which the lookup below
        // would examine another instance.
        ASSERT_EQ(HostedEffect::id_in(restored), stored_id);
        {
            const auto cached = *(*find_instance(stored_id))->read()->params->read();
            if (c.value) {
                // A refused value is removed from the map, not clamped, so its key must be absent.
                EXPECT_EQ(cached.f64_values.contains(c.value->first), c.kept);
            }
            if (c.side) {
                EXPECT_EQ(cached.source_width == *c.side, c.kept);
            }
        }
        const auto kept = effect.sequence;
        effect.sequence = restored;
        auto& in = world(kArgb32);
        fill_pattern(in, kArgb32);
        auto& out = world(kArgb32);
        effect.host.in_data().current_time = kFrame;
        // The pre-render is called directly because the test needs the result rectangle and not
        // just the box.
        auto& extra = effect.host.pre_render_extra({0, 0, kClipWidth, kClipHeight}, &in);
        ASSERT_EQ(effect.call(RawCommand::SmartPreRender, &extra), 0);
        const auto& rect = extra.output->result_rect;
        const auto greatest = *slider_range(ParamId::OutputWidth);
        // The subtraction is done in double, so extreme 32-bit edges can't overflow and slip under
        // the limit.
        EXPECT_LE(static_cast<double>(rect.right) - rect.left, greatest.second);
        EXPECT_LE(static_cast<double>(rect.bottom) - rect.top, slider_range(ParamId::OutputHeight)->second);
        ASSERT_EQ(smart_render(&in, &out, extra.output->pre_render_data), 0);
        effect.host.release_pre_render_data();
        const auto pixels = picture(out);
        EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b != 0; }));
        // Put back before the handle is disposed, so the effect is not left holding a freed one.
        effect.sequence = kept;
        effect.host.heap().dispose(restored);
    }
}

TEST_F(Render, AnUnsupportedWorldLogsTheFailureAndShowsTheInput) {
    const WorldFormat bgra{"Bgra32", 0x61726762, 4};
    vbase::log::ScopedCapture capture;
    const auto r = smart(bgra);
    // The failure is visible in the log only: the host gets success and the input's pixels.
    EXPECT_EQ(r.result, 0);
    const auto logged = capture.find("Failed to process pixels");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0].message, HasSubstr("Bgra32"));
    EXPECT_EQ(picture(*r.output), picture(*r.input));
    EXPECT_EQ(effect.host.pixel_checkouts, effect.host.pixel_checkins);
}

TEST_F(Render, AFrameTheCoreRefusesGetsTheInputOnTheCpu) {
    auto& in = world(kArgb32);
    fill_pattern(in, kArgb32);
    // An output the core cannot fill: a single row.
    auto& out = world(kArgb32, false, 0, kClipWidth, 1);
    auto* box = pre_render(in);
    ASSERT_NE(box, nullptr);
    vbase::log::ScopedCapture capture;
    ASSERT_EQ(smart_render(&in, &out, box), 0);
    EXPECT_EQ(capture.find("Failed to process pixels").size(), 1u);
    // The output has just one row, so the fallback copies the first 320 pixels, 1280 bytes, of the
    // input.
    EXPECT_EQ(std::vector<std::uint8_t>(out.row(0), out.row(0) + kClipWidth * 4),
              std::vector<std::uint8_t>(in.row(0), in.row(0) + kClipWidth * 4));
    effect.host.release_pre_render_data();
}

TEST_F(Render, GpuRenderOfACpuFormatIsRefusedWithTheInputCheckedIn) {
    auto& in = world(kArgb128);
    auto& out = world(kArgb128);
    auto* box = pre_render(in);
    ASSERT_NE(box, nullptr);
    // The counts below show that the refusal comes after the input was checked out, so this exit
    // has to check it in as well.
    EXPECT_EQ(smart_render(&in, &out, box, true, 1), 514);
    EXPECT_EQ(effect.host.pixel_checkouts, 1);
    EXPECT_EQ(effect.host.pixel_checkins, 1);
    EXPECT_TRUE(out.untouched());
    effect.host.release_pre_render_data();
}

TEST_F(Render, GpuDeviceFailureStillChecksTheInputIn) {
    const WorldFormat gpu_format{"GpuBgra128", 0x41444340, 16};
    auto& in = world(gpu_format);
    auto& out = world(gpu_format);
    auto* box = pre_render(in);
    ASSERT_NE(box, nullptr);
    // Makes that one host call fail with 513. The render must return the same code, and still
    // check the input in on the way out.
    effect.host.failures["GpuDevice.gpu_world_data"] = 513;
    EXPECT_EQ(smart_render(&in, &out, box, true, 1), 513);
    EXPECT_EQ(effect.host.pixel_checkins, 1);
    effect.host.release_pre_render_data();
}

TEST(RenderTime, HostTimeAndFrameSnapping) {
    // 1001 / 30000 s is 33366.67 microseconds, so the conversion rounds to the nearest one and
    // does not truncate.
    EXPECT_EQ(host_time_us(1001, 30000), 33367);
    EXPECT_EQ(snap_to_frame(33367, 29.97), 33367);
    const double frame_us = 1'000'000.0 / 29.97;
    // Frame values 4.9995 and 4.5.
    EXPECT_EQ(snap_to_frame(static_cast<std::int64_t>(4.9995 * frame_us), 29.97), std::llround(5 * frame_us));
    EXPECT_EQ(snap_to_frame(static_cast<std::int64_t>(4.5 * frame_us), 29.97), std::llround(4 * frame_us));
    // A time scale of zero gives the largest value instead of a division by zero.
    EXPECT_EQ(host_time_us(1, 0), std::numeric_limits<std::int64_t>::max());
}

TEST_F(Render, FrameBlendingKeepsTheTimeAndTimeRemappingMovesIt) {
    auto& scene = effect.host.scene();
    // With blending the time must stay exact. The remapped 0.91 s is frame 27.3 at 30 fps and has
    // to remain 910,000, where snapping would make it 900,000.
    struct Case {
        const char* name;
        std::uint32_t flags;
        double remapped_s;
        std::int64_t expected_us;
    };
    // Host time 7.5 / 30 s: between frames 7 and 8.
    const Case cases[] = {
        {"snapped", 0, 0.0, frame_time_us(7)},
        {"frame blending", 0x10, 0.0, 250'000},
        {"time remapped", 0x400, 0.9, 900'000},
        {"time remapped and blended", 0x410, 0.91, 910'000},
        // A value that is no number is no clip time: the layer's own, as where the remapping does
        // not read.
        {"time remapped to no number", 0x400, std::numeric_limits<double>::quiet_NaN(), frame_time_us(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene.layers[static_cast<std::size_t>(layer)].flags = c.flags;
        // The scene is shared by all cases, so a remapping stream from the case before has to go.
        scene.layers[static_cast<std::size_t>(layer)].streams.clear();
        if ((c.flags & 0x400) != 0) scene.add_stream(layer, 7, 5, testhost::AegpScene::one_d(c.remapped_s));
        auto& in = world(kArgb32);
        fill_pattern(in, kArgb32);
        auto& out = world(kArgb32);
        // 15 / 60 s is 0.25 s, or 7.5 frames at 30 fps. Without flags it goes down to frame 7;
        // with blending it stays at 250,000 microseconds.
        effect.host.in_data().current_time = 15;
        effect.host.in_data().time_scale = 60;
        auto* box = pre_render(in);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(smart_render(&in, &out, box), 0);
        EXPECT_EQ(bytes_of(out), run_direct<st::RGBA8>(box->context.manager, in, out, c.expected_us, -0.0f));
        effect.host.release_pre_render_data();
    }
}

TEST(LegacyCrop, KeepsTheVideosProportions) {
    // The first pair is the picture to crop, the second gives the proportions. At 1080 rows, 4:3
    // needs 1440 columns, and the 480 left over are split into 240 a side.
    const auto pillarbox = aspect_crop(1920, 1080, 1440, 1080);
    EXPECT_EQ(std::tuple(pillarbox.x, pillarbox.y, pillarbox.w, pillarbox.h), std::tuple(240u, 0u, 1440u, 1080u));
    // The two shapes differ by less than one percent, so the whole picture is kept and 8 rows are
    // not cut away.
    const auto close = aspect_crop(1920, 1088, 1920, 1080);
    EXPECT_EQ(std::tuple(close.x, close.y, close.w, close.h), std::tuple(0u, 0u, 1920u, 1088u));
    // 1440 columns at 16:9 need 810 rows; the other 270 are split into 135 above and 135 below.
    const auto letterbox = aspect_crop(1440, 1080, 1920, 1080);
    EXPECT_EQ(std::tuple(letterbox.x, letterbox.y, letterbox.w, letterbox.h), std::tuple(0u, 135u, 1440u, 810u));
}

TEST_F(Render, LegacyRenderEqualsTheCoreWithTheCropOfEachDepth) {
    auto& in = world(kArgb64);
    fill_pattern(in, kArgb64);
    auto& out = world(kArgb64);
    in.world().world_flags = abi::kWorldFlagDeep;
    effect.host.in_data().current_time = kFrame;
    // On the legacy path the context comes from FrameSetup, through the frame data it leaves in
    // the host's out data, and not from a smart pre-render.
    ASSERT_EQ(effect.call(RawCommand::FrameSetup, nullptr, &out.world()), 0);
    void* frame_data = effect.host.out_data().frame_data;
    auto* box = render_context_of(frame_data);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(legacy_render(in, out, frame_data), 0);
    EXPECT_EQ(bytes_of(out), run_direct<st::RGBA16>(box->context.manager, in, out, host_time_us(kFrame, 30), std::nullopt,
                                                    vantorix_core::gpu::FrameBufferRect{0, 0, 320, 240}));
    // FrameSetdown takes the frame data from the host's in data, so it is placed there first, and
    // cleared afterwards so that no later call receives the finished frame's pointer.
    effect.host.in_data().frame_data = frame_data;
    ASSERT_EQ(effect.call(RawCommand::FrameSetdown), 0);
    effect.host.in_data().frame_data = nullptr;
}

}  // namespace
}  // namespace vantorix_adobe::testing
