// Random logs over every encoding and predictor decode to the values the writer encoded.
#include "avionlog/lib.hpp"
#include "avionlog_test/blackbox_writer.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace avionlog;
using namespace avionlog_test;

// The values are the writer's answers, so a clamped field is compared by what the log really
// carries. An event keeps an empty list because only its kind is checked. Home frames get no entry
// here: the test expects the decoder to yield nothing for them.
struct Expected {
    char kind;  // 'M', 'G', 'S', 'E'
    std::vector<std::int64_t> values;
};

TEST(RoundTrip, RandomLogsDecodeToTheEncodedValues) {
    // The fixed seed gives the same logs on each run, as the standard defines this engine's output
    // exactly. The draws are made in sequence, so adding or moving one changes the logs that
    // follow it.
    std::mt19937_64 rng(20261227);
    const int encodings[] = {SignedVB, UnsignedVB, Neg14, Tag8_8SVB, Tag2_3S32, Tag8_4S16, Null};
    const int i_predictors[] = {PNone, MinThrottle, Motor0, Around1500, VBatRef, MinMotor};
    const int p_predictors[] = {PNone, Previous, StraightLine, Average2, Increment};
    const char* intervals[] = {"1/1", "1/2", "2/3", "1/32", "3/7", "2/1"};
    const auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };

    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        LogLayout l;
        l.p_interval = pick(intervals);
        // The writer looks these names up for MinThrottle, VBatRef and MinMotor, and the lookup
        // throws if the line is absent. For "48,2047" the MinMotor prediction is 48.
        l.extra = {{"minthrottle", "1070"}, {"vbatref", "4095"}, {"motorOutput", "48,2047"}};
        l.main = {MainField{"loopIteration", false, PNone, UnsignedVB, Increment, Null},
                  MainField{"time", false, PNone, UnsignedVB, StraightLine, SignedVB}};
        const int extra_fields = 1 + static_cast<int>(rng() % 14);
        for (int k = 0; k < extra_fields; ++k) {
            // Runs of one encoding form groups of every size.
            const int encoding = k > 0 && rng() % 2 ? l.main.back().i_encoding : pick(encodings);
            const int p_encoding = k > 0 && rng() % 2 ? l.main.back().p_encoding : pick(encodings);
            // motor[0] takes index 2, ahead of the other random fields, so a later field with
            // Motor0 is predicted from a value of the same frame.
            l.main.push_back(MainField{k == 0 ? "motor[0]" : "f" + std::to_string(k), true, pick(i_predictors),
                                       encoding, pick(p_predictors), p_encoding});
        }
        for (int k = 0; k < 3; ++k) l.slow.push_back(OtherField{"s" + std::to_string(k), true, PNone, pick(encodings)});
        l.gps = {OtherField{"GPS_coord[0]", true, HomeCoord, pick(encodings)},
                 OtherField{"GPS_coord[1]", true, HomeCoord, pick(encodings)},
                 OtherField{"gps_time", true, LastMainTime, pick(encodings)}};
        l.home = {OtherField{"GPS_home[0]", true, PNone, SignedVB}, OtherField{"GPS_home[1]", true, PNone, SignedVB}};

        BlackboxWriter w(l);
        std::vector<Expected> expected;
        std::vector<std::int64_t> values(l.main.size(), 0);
        // Steps `v` by at most `spread` either way: with spread 2, rng() % 5 gives 0 to 4, and
        // taking 2 off leaves -2 to 2.
        const auto walk = [&](std::int64_t v, int spread) {
            return v + static_cast<std::int64_t>(rng() % (2 * spread + 1)) - spread;
        };
        const int frame_count = 50 + static_cast<int>(rng() % 100);
        for (int f = 0; f < frame_count; ++f) {
            // One draw in 20 goes to each of slow, home, GPS and event frames; the other 16 make
            // main frames.
            const auto r = rng() % 20;
            if (r == 0) {
                std::vector<std::int64_t> s(3);
                for (auto& v : s) v = walk(0, 300);
                expected.push_back({'S', w.slow(s)});
            } else if (r == 1) {
                w.home({walk(0, 100000), walk(0, 100000)});
            } else if (r == 2) {
                expected.push_back({'G', w.gps({walk(0, 50), walk(0, 70000), walk(0, 5)})});
            } else if (r == 3) {
                w.event_u(14, {static_cast<std::uint32_t>(rng()), 5});
                expected.push_back({'E', {}});
            } else {
                // Ranges from 1 to 524288. Small spreads reach the narrow layouts of the grouped
                // encodings, while large ones exceed what Neg14 and Tag8_4S16 can hold, so
                // clamping is covered too.
                const int spread = static_cast<int>(1u << (rng() % 20));
                for (std::size_t k = 2; k < values.size(); ++k) values[k] = walk(values[k], spread);
                values[1] += 250;
                const bool intra = f == 0 || rng() % 16 == 0;
                expected.push_back({'M', intra ? w.intra(values) : w.inter(values)});
            }
        }
        w.event_log_end();
        expected.push_back({'E', {}});

        BlackboxLogCursor cursor{w.bytes(), true};
        auto found = parse_blackbox_log_header(cursor);
        ASSERT_TRUE(std::holds_alternative<BlackboxLog>(found)) << header_text(l);
        auto& log = std::get<BlackboxLog>(found);
        std::size_t at = 0;
        while (auto frame = next_blackbox_frame(log)) {
            // Stops the round before `expected` is read past its end when the decoder yields more
            // frames than were written.
            ASSERT_LT(at, expected.size());
            const auto& e = expected[at++];
            std::vector<std::int64_t> got;
            // Remains 'E', with `got` empty, when none of the three alternatives below matches,
            // which is how events meet their entries.
            char kind = 'E';
            if (const auto* m = std::get_if<BlackboxFrame::Main>(&frame->kind)) kind = 'M', got.assign(m->values.begin(), m->values.end());
            if (const auto* g = std::get_if<BlackboxFrame::Gps>(&frame->kind)) kind = 'G', got.assign(g->values.begin(), g->values.end());
            if (const auto* s = std::get_if<BlackboxFrame::Slow>(&frame->kind)) kind = 'S', got = s->values;
            ASSERT_EQ(kind, e.kind) << "frame " << at - 1;
            ASSERT_EQ(got, e.values) << "frame " << at - 1;
        }
        // Catches a decoder that stops early, which the checks inside the loop cannot see.
        EXPECT_EQ(at, expected.size());
    }
}

}  // namespace

namespace {

using namespace avionlog;
using namespace avionlog_test;

// Every log and frame of `bytes`; the frame count is bounded by the bytes.
std::size_t decode_everything(std::span<const std::uint8_t> bytes) {
    // One cursor runs through the whole input. A header result that is neither a log nor
    // NoFurtherLog just leads to the next attempt, so the loop ends only if the parser keeps
    // moving forward.
    BlackboxLogCursor cursor{bytes, true};
    std::size_t frames = 0;
    while (true) {
        auto found = parse_blackbox_log_header(cursor);
        if (std::holds_alternative<NoFurtherLog>(found)) break;
        if (auto* log = std::get_if<BlackboxLog>(&found))
            while (next_blackbox_frame(*log)) ++frames;
    }
    return frames;
}

TEST(HostileLogs, CutAnywhere) {
    LogLayout l;
    l.main = {MainField{"loopIteration", false, PNone, UnsignedVB, Increment, Null},
              MainField{"time", false, PNone, UnsignedVB, Previous, SignedVB},
              MainField{"a", true, PNone, Tag2_3S32, Average2, Tag8_4S16},
              MainField{"b", true, PNone, Tag2_3S32, StraightLine, Tag8_4S16},
              MainField{"c", true, PNone, Tag8_8SVB, Previous, Tag8_8SVB},
              MainField{"d", true, PNone, Tag8_8SVB, Previous, Tag8_8SVB}};
    l.gps = {OtherField{"GPS_coord[0]", true, HomeCoord, SignedVB}, OtherField{"GPS_coord[1]", true, HomeCoord, Neg14}};
    l.home = {OtherField{"GPS_home[0]", true, PNone, SignedVB}, OtherField{"GPS_home[1]", true, PNone, SignedVB}};
    BlackboxWriter w(l);
    w.home({1000, -1000});
    w.intra({0, 0, 5, -70000, 3, 0});
    for (int k = 1; k < 30; ++k) {
        // Field b predicts by StraightLine: the first P frame has delta -300 from -70000, the
        // second is predicted as -70600 and has delta 0.
        w.inter({k, 250 * k, 5 + k, -70000 - 300 * k, k % 3, 1000 * k});
        if (k % 7 == 0) w.gps({1000 + k, -1000 - k});
        if (k % 11 == 0) w.event_u(30, {1, 2});
    }
    w.event_log_end();
    const auto whole = w.bytes();
    const auto all = decode_everything(whole);
    // 30 main frames (one I, 29 P), 4 GPS frames at k = 7, 14, 21 and 28, 2 events at k = 11 and
    // 22, and the end-of-log event. The home frame is not counted.
    EXPECT_EQ(all, 30u + 4u + 2u + 1u);
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        // Each cut gets its own allocation, so a read beyond it leaves the buffer instead of
        // quietly finding the rest of the log. The cuts run from empty input to the whole log.
        const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_LE(decode_everything(part), cut);
    }
}

TEST(HostileLogs, HundredThousandHeaderLines) {
    LogLayout l;
    l.main = {MainField{"loopIteration", false, PNone, UnsignedVB, Previous, UnsignedVB},
              MainField{"time", false, PNone, UnsignedVB, Previous, UnsignedVB}};
    // The names are all distinct, so a parser that merges equal names still has to keep 100000
    // entries.
    for (int k = 0; k < 100000; ++k) l.extra.emplace_back("k" + std::to_string(k), "v");
    BlackboxWriter w(l);
    w.intra({1, 2});
    BlackboxLogCursor cursor{w.bytes(), true};
    auto found = parse_blackbox_log_header(cursor);
    ASSERT_TRUE(std::holds_alternative<BlackboxLog>(found));
    // An exact count: the lines that header_text writes by itself, such as looptime and the field
    // lists, must not end up among the other headers.
    EXPECT_EQ(std::get<BlackboxLog>(found).header.other_headers.size(), 100000u);
}

}  // namespace
