// The frame stream: predictors, history, events and resynchronisation.
#include "avionlog/lib.hpp"
#include "avionlog_test/blackbox_writer.hpp"

#include <gtest/gtest.h>

namespace {

using namespace avionlog;
using namespace avionlog_test;

// A log over `layout`'s header and the body bytes; `keep` holds the file's bytes.
BlackboxLog open_log(const LogLayout& layout, const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& keep,
                     bool resync = true) {
    // The log only views the bytes in `keep`, so `keep` must outlive it, and passing the same
    // vector to a second call ends the use of the first log.
    const auto text = header_text(layout);
    keep.assign(text.begin(), text.end());
    keep.insert(keep.end(), body.begin(), body.end());
    BlackboxLogCursor cursor{keep, resync};
    auto found = parse_blackbox_log_header(cursor);
    // An ASSERT cannot be used in a function that returns a value. If no log was found, this
    // records the failure and the std::get below throws.
    EXPECT_TRUE(std::holds_alternative<BlackboxLog>(found));
    return std::get<BlackboxLog>(std::move(found));
}

// Each frame as text: "M 1 2", "G 5", "S 3", "E LogEnd", "E 13raw 5 …".
std::vector<std::string> frames(BlackboxLog& log) {
    std::vector<std::string> out;
    while (auto frame = next_blackbox_frame(log)) {
        // Stays empty for an event type not listed below, which then shows up as an empty entry in
        // the comparison.
        std::string text;
        const auto list = [&](char kind, std::span<const std::int64_t> values) {
            text = kind;
            for (const auto v : values) text += " " + std::to_string(v);
        };
        if (const auto* m = std::get_if<BlackboxFrame::Main>(&frame->kind)) list('M', m->values);
        if (const auto* g = std::get_if<BlackboxFrame::Gps>(&frame->kind)) list('G', g->values);
        if (const auto* s = std::get_if<BlackboxFrame::Slow>(&frame->kind)) list('S', s->values);
        if (const auto* e = std::get_if<BlackboxFrame::Event>(&frame->kind)) {
            const auto& k = e->event.kind;
            if (std::holds_alternative<BlackboxEvent::LogEnd>(k)) text = "E LogEnd";
            if (const auto* r = std::get_if<BlackboxEvent::Type13Raw>(&k))
                text = "E 13raw " + std::to_string(r->code) + " " + std::to_string(r->value);
            if (const auto* r = std::get_if<BlackboxEvent::Type13Signed>(&k))
                text = "E 13signed " + std::to_string(r->code) + " " + std::to_string(r->value);
            if (const auto* r = std::get_if<BlackboxEvent::Type0>(&k)) text = "E 0 " + std::to_string(r->value);
            if (const auto* r = std::get_if<BlackboxEvent::Type14>(&k))
                text = "E 14 " + std::to_string(r->first) + " " + std::to_string(r->second);
        }
        out.push_back(text);
        // Bounds the loop at 1001 entries, so a reader that stops advancing fails the comparison
        // instead of hanging the test.
        if (out.size() > 1000) break;
    }
    return out;
}

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

// loopIteration and time as unsigned values in I frames, with P predictors of choice; a
// third field x for the predictor cases.
LogLayout main_layout(int loop_p = Increment, int loop_pe = Null, int x_p = Previous, std::string interval = "1/2") {
    LogLayout l;
    // With the default Increment and Null, loopIteration takes no bytes in a P frame, so the body
    // after 'P' holds only time and x. With PNone and UnsignedVB it takes one more value. This is
    // why the P frames in the cases differ in length.
    l.main = {MainField{"loopIteration", false, PNone, UnsignedVB, loop_p, loop_pe},
              MainField{"time", false, PNone, UnsignedVB, Previous, SignedVB},
              MainField{"x", true, PNone, SignedVB, x_p, SignedVB}};
    l.p_interval = std::move(interval);
    return l;
}

TEST(FrameStream, Predictors) {
    struct Case {
        const char* name;
        LogLayout layout;
        Bytes body;
        Texts expected;
    };
    // Signed bytes are zig-zag coded, so 2 means +1 and 5 means -3. In the first case 100 counts
    // on to 102, 104 and 106; 132 is not the last count, so the count restarts and gives 134. For
    // an interval of 1/32768 the step is 32768/1, and the second addition reaches 65536, which
    // wraps to 0. The StraightLine case decodes 4, 2 and 1: first 4 over an empty history, then 2
    // + 8 - 0 = 10, then 1 + 20 - 4 = 17. In the Average2 case (-3 + 0) / 2 gives -1, not -2.
    const std::vector<Case> cases = {
        {"Increment by 2 and the restart at 132", main_layout(),
         {'I', 100, 0x88, 0x27, 0, 'P', 2, 0, 'P', 2, 0, 'P', 2, 0, 'I', 132, 1, 0x88, 0x27, 0, 'P', 0, 0},
         {"M 100 5000 0", "M 102 5001 0", "M 104 5002 0", "M 106 5003 0", "M 132 5000 0", "M 134 5000 0"}},
        {"P interval 2/3", main_layout(Increment, Null, Previous, "2/3"),
         {'I', 0, 0, 0, 'P', 0, 0, 'P', 0, 0, 'P', 0, 0, 'P', 0, 0},
         {"M 0 0 0", "M 1 0 0", "M 3 0 0", "M 4 0 0", "M 6 0 0"}},
        {"the count's 16-bit numerator wraps", main_layout(Increment, Null, Previous, "1/32768"),
         {'I', 0, 0, 0, 'P', 0, 0, 'P', 0, 0, 'P', 0, 0},
         {"M 0 0 0", "M 32768 0 0", "M 0 0 0", "M 32768 0 0"}},
        {"an I frame equal to the count does not restart it", main_layout(),
         {'I', 10, 0, 0, 'P', 0, 0, 'I', 12, 0, 0, 'P', 0, 0},
         {"M 10 0 0", "M 12 0 0", "M 12 0 0", "M 14 0 0"}},
        {"StraightLine 10, 4 and 1 gives 17", main_layout(PNone, UnsignedVB, StraightLine),
         {'P', 0, 0, 8, 'P', 0, 0, 4, 'P', 0, 0, 2},
         {"M 0 0 4", "M 0 0 10", "M 0 0 17"}},
        {"Average2 truncates toward zero", main_layout(PNone, UnsignedVB, Average2),
         {'P', 0, 0, 5, 'P', 0, 0, 0, 'I', 0, 0, 6, 'P', 0, 0, 0},
         {"M 0 0 -3", "M 0 0 -1", "M 0 0 3", "M 0 0 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes keep;
        auto log = open_log(c.layout, c.body, keep);
        EXPECT_EQ(frames(log), c.expected);
    }
    // Average2 of p1 = 3 and p2 = 0 with d = 0 gives 1: after I 0, P +3 (x = 3: p1 3, p2 0).
    Bytes keep;
    auto log = open_log(main_layout(PNone, UnsignedVB, Average2), {'I', 0, 0, 0, 'P', 0, 0, 6, 'P', 0, 0, 0}, keep);
    EXPECT_EQ(frames(log), (Texts{"M 0 0 0", "M 0 0 3", "M 0 0 1"}));
}

TEST(FrameStream, OtherFieldReadsThePreviousFrameWhenItComesLater) {
    LogLayout l;
    // Motor0 is used on both sides of motor[0]: time is predicted before that field is written,
    // motor[1] after it.
    l.main = {MainField{"loopIteration", false, PNone, UnsignedVB, Previous, UnsignedVB},
              MainField{"time", false, Motor0, SignedVB, Previous, UnsignedVB},
              MainField{"motor[0]", false, PNone, UnsignedVB, Previous, UnsignedVB},
              MainField{"motor[1]", false, Motor0, SignedVB, Previous, UnsignedVB}};
    Bytes keep;
    auto log = open_log(l, {'I', 0, 2, 10, 2, 'I', 0, 2, 20, 2}, keep);
    // time adds motor[0] of the previous frame (0, then 10); motor[1] this frame's.
    EXPECT_EQ(frames(log), (Texts{"M 0 1 10 11", "M 0 11 20 21"}));
}

TEST(FrameStream, GpsAndHomeFrames) {
    LogLayout l = main_layout(PNone, UnsignedVB);
    l.gps = {OtherField{"GPS_coord[0]", true, HomeCoord, SignedVB}, OtherField{"GPS_coord[1]", true, HomeCoord, SignedVB},
             OtherField{"t", true, LastMainTime, SignedVB}};
    l.home = {OtherField{"GPS_home[0]", true, PNone, SignedVB}, OtherField{"GPS_home[1]", true, PNone, SignedVB}};
    // Slow frames come out as decoded although the header names Previous: two bytes of 7 give 7
    // and 7, not 7 and 14.
    l.slow = {OtherField{"flags", false, Previous, UnsignedVB}};
    Bytes keep;
    auto log = open_log(l, {'G', 2, 2, 2, 'H', 20, 40, 'I', 1, 100, 0, 'G', 2, 4, 6, 'S', 7, 'S', 7}, keep);
    EXPECT_EQ(frames(log), (Texts{"G 1 1 1", "M 1 100 0", "G 11 22 103", "S 7", "S 7"}));

    // An H frame of three values leaves the home coordinates alone.
    l.home.push_back(OtherField{"extra", true, PNone, SignedVB});
    // Refills `keep`, which is allowed because the first log has been read to its end. Home stays
    // at 0, 0, so the G frame comes out as zeros.
    auto three = open_log(l, {'H', 20, 40, 2, 'G', 0, 0, 0}, keep);
    EXPECT_EQ(frames(three), (Texts{"G 0 0 0"}));
}

// G fields the decoder cannot predict leave the log readable: each G frame is decoded, so
// that the frames after it are found, and passed over.
TEST(FrameStream, UnpredictableGpsFramesArePassedOver) {
    for (const OtherField& field : unpredictable_gps_fields()) {
        LogLayout l = main_layout(PNone, UnsignedVB);
        l.gps = {OtherField{"GPS_numSat", false, PNone, UnsignedVB}, field};
        Bytes keep;
        auto log = open_log(l, {'I', 1, 100, 0, 'G', 9, 0x81, 0x01, 'P', 2, 4, 6, 'G', 8, 3, 'I', 3, 110, 1}, keep);
        EXPECT_TRUE(log.header.skip_gps_frames) << field.name;
        EXPECT_EQ(frames(log), (Texts{"M 1 100 0", "M 2 102 3", "M 3 110 -1"})) << field.name;
    }
}

TEST(FrameStream, EventsAndResynchronisation) {
    // loopIteration is stored in full here, so the expected texts do not depend on the Increment
    // count.
    const auto layout = main_layout(PNone, UnsignedVB);
    const Bytes i_frame = {'I', 1, 2, 0};
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Thirteen bytes: the marker, the type FF, ten characters of text and a closing zero.
    const Bytes log_end = {'E', 0xFF, 'E', 'n', 'd', ' ', 'o', 'f', ' ', 'l', 'o', 'g', 0};
    struct Case {
        const char* name;
        Bytes body;
        Texts with_resync;
        Texts without_resync;
    };
    const std::vector<Case> cases = {
        {"I frame as the last bytes", i_frame, {"M 1 2 0"}, {"M 1 2 0"}},
        {"I frame followed by no marker", join({i_frame, {0x58}, i_frame}), {"M 1 2 0"}, {"M 1 2 0"}},
        {"byte that is no marker", join({{0x00, 0x58}, i_frame}), {"M 1 2 0"}, {}},
        {"LogEnd consumes 13 bytes", join({log_end, i_frame}), {"E LogEnd", "M 1 2 0"}, {"E LogEnd", "M 1 2 0"}},
        {"End of log text that differs", join({{'E', 0xFF, 'E', 'n', 'd', ' ', 'o', 'f', ' ', 'L', 'o', 'g', 0}, i_frame}),
         {"M 1 2 0"}, {}},
        {"End of log cut short", {'E', 0xFF, 'E', 'n', 'd'}, {}, {}},
        {"Type13Raw code 5", join({{'E', 13, 0x85, 1, 0, 0, 0}, i_frame}), {"E 13raw 5 1", "M 1 2 0"},
         {"E 13raw 5 1", "M 1 2 0"}},
        {"Type13Signed -2", {'E', 13, 0x05, 0x03}, {"E 13signed 5 -2"}, {"E 13signed 5 -2"}},
        {"Type0 and Type14", {'E', 0, 0x96, 0x01, 'E', 14, 1, 2}, {"E 0 150", "E 14 1 2"}, {"E 0 150", "E 14 1 2"}},
        {"type 5 skips three bytes", join({{'E', 5, 'I'}, i_frame}), {"M 1 2 0"}, {}},
        {"type 5 at the end", {'E', 5}, {}, {}},
        {"marker E alone", {'E'}, {}, {}},
        {"E 13 with nothing after", {'E', 13}, {}, {}},
        {"E 13 then a code byte", join({{'E', 13}, i_frame}), {"M 1 2 0"}, {"E 13signed 73 -1"}},
        {"over-long varint loses the next byte", join({{'E', 0, 0x80, 0x80, 0x80, 0x80, 0x80}, i_frame, i_frame}),
         {"M 1 2 0"}, {}},
        {"cut I frame ends the frames", {'I', 1}, {}, {}},
        {"cut I frame stays cut", join({i_frame, {'I', 0x80}}), {"M 1 2 0"}, {"M 1 2 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes keep;
        auto with = open_log(layout, c.body, keep, true);
        EXPECT_EQ(frames(with), c.with_resync);
        // A log that has ended must stay ended when asked again, also where the last frame was cut
        // short.
        EXPECT_FALSE(next_blackbox_frame(with));
        // Overwrites `keep`, so `with` must not be used from here on.
        auto without = open_log(layout, c.body, keep, false);
        EXPECT_EQ(frames(without), c.without_resync);
    }
}

TEST(FrameStream, Tag2_3SVariableIsPassedByResynchronisation) {
    LogLayout l = main_layout(PNone, UnsignedVB);
    l.slow = {OtherField{"v", true, PNone, 10}};
    Bytes keep;
    auto log = open_log(l, {'S', 1, 2, 'I', 1, 2, 0}, keep);
    EXPECT_EQ(frames(log), (Texts{"M 1 2 0"}));
}

TEST(FrameStream, LogFieldsAreRecorded) {
    Bytes keep;
    // A body is never empty after a header (that header would be incomplete), but a log
    // read to its end is.
    auto empty = open_log(main_layout(PNone, UnsignedVB), {'I', 7, 9, 0}, keep);
    // Shortens the view to nothing, the state of a log whose last byte has been read.
    empty.body = empty.body.first(0);
    EXPECT_FALSE(next_blackbox_frame(empty));

    auto log = open_log(main_layout(PNone, UnsignedVB), {'I', 7, 9, 0}, keep);
    ASSERT_TRUE(next_blackbox_frame(log));
    // The log itself carries the loop iteration and time of the main frame just returned, apart
    // from the frame's own values.
    EXPECT_EQ(log.loop_iteration, 7);
    EXPECT_EQ(log.time, 9);
}

}  // namespace
