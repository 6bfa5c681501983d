// Finding logs and reading their header lines.
#include "avionlog/lib.hpp"
#include "avionlog_test/blackbox_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace {

using namespace avionlog;
using avionlog_test::header_text;
using avionlog_test::LogLayout;
using avionlog_test::MainField;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

LogLayout two_fields() {
    LogLayout l;
    l.main = {MainField{"loopIteration", false, 0, 1, 6, 9}, MainField{"time", false, 0, 1, 2, 0}};
    return l;
}

// A complete header of the two time fields followed by one frame byte, with `lines`
// appended after the generated ones.
std::string header_with(const std::string& lines, const std::string& frames = "I") {
    // A later line replaces an earlier one of the same name, so `lines` can override what the
    // generator wrote. The frame byte matters: a header that ends at the last byte is Incomplete.
    return header_text(two_fields()) + lines + frames;
}

std::string outcome(const LogSearch& search) {
    if (std::holds_alternative<NoFurtherLog>(search)) return "none";
    if (const auto* r = std::get_if<LogRejection>(&search)) return std::string(log_rejection_name(*r));
    return "log";
}

// Replaces the line `name` of a generated header with `line` (or drops it when empty).
std::string replace_line(std::string text, const std::string& name, const std::string& line) {
    // The colon keeps a name from matching a longer one that starts the same way. The line must be
    // present, since replacing at npos throws.
    const auto at = text.find("H " + name + ":");
    const auto end = text.find('\n', at);
    // The + 1 takes the line feed as well, so a replacement has to bring its own.
    text.replace(at, end - at + 1, line);
    return text;
}

// One byte string and what successive searches over it report. The number of outcomes is the
// number of calls made, so a case may stop before the search is exhausted.
struct HeaderCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> outcomes;                // of successive calls
    std::function<void(const BlackboxLog&)> check{};  // on the first log found
    // SIZE_MAX means that the position is not checked.
    std::size_t cursor_after_first = SIZE_MAX;        // bytes remaining after the first call
};

TEST(BlackboxHeader, EdgeTable) {
    const std::string good = header_with("");
    // Exactly 18 characters, the shortest input that can hold a marker; the first case cuts it to
    // 17 and must find nothing.
    const std::string marker = "H Product:Blackbox";
    const auto with_line = [&](const std::string& line) { return header_with(line); };
    // looptime is a required key, so this header is rejected, yet the log behind it must still be
    // found.
    const auto no_looptime = replace_line(good, "looptime", "");
    const std::vector<HeaderCase> cases = {
        {"17 bytes", std::string(marker, 0, 17), {"none"}, {}, 17},
        {"18 bytes of marker only", marker, {"Incomplete", "none"}, {}, 17},
        {"no marker", std::string(200, 'H'), {"none"}, {}, 200},
        {"bytes before the marker", "xxHH" + good, {"log", "none"}},
        {"two logs", good + good, {"log", "log", "none"}},
        {"first log rejected moves one byte", no_looptime + good, {"InvalidHeader", "log", "none"}, {},
         no_looptime.size() + good.size() - 1},
        {"marker as last 18 bytes", std::string("abc") + marker, {"Incomplete", "none"}},
        {"header ending at the last byte", header_with("", ""), {"Incomplete", "none"}},
        {"CR LF lines fail at the first number", [] {
             auto l = two_fields();
             // The carriage return stays part of the value. A text value simply keeps it, as the
             // next case shows, but a number followed by it does not parse.
             l.line_end = "\r\n";
             return header_text(l) + "I";
         }(), {"InvalidHeader", "none"}},
        {"CR LF keeps the text", header_with("H Note:a\r\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.other_headers.at("Note"), "a\r"); }},
        {"P interval 1/2", replace_line(good, "P interval", "H P interval:1/2\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.p_interval, (Fraction16{1, 2})); }},
        {"P interval 4/8", replace_line(good, "P interval", "H P interval:4/8\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.p_interval, (Fraction16{1, 2})); }},
        {"P interval 0/5", replace_line(with_line("H Field P predictor:1,2\n"), "P interval", "H P interval:0/5\n"),
         {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.p_interval, (Fraction16{0, 1})); }},
        {"P interval 2", replace_line(good, "P interval", "H P interval:2\n") + "/\n", {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.p_interval, (Fraction16{1, 2})); }},
        {"P interval 2 with no later slash", replace_line(good, "P interval", "H P interval:2\n"),
         {"Incomplete", "none"}},
        {"P interval x/2 ends the header", replace_line(good, "P interval", "H P interval:x/2\n"),
         {"InvalidHeader"}},
        {"P interval 3/0", replace_line(good, "P interval", "H P interval:3/0\n"), {"InvalidHeader"}},
        {"P interval 0 as one number", replace_line(good, "P interval", "H P interval:0\n") + "/\n",
         {"InvalidHeader"}},
        {"gyro_scale bits", good, {"log"},
         [](const BlackboxLog& log) {
             EXPECT_EQ(log.header.raw_gyro_scale, 1.0f);
             // Comparing the bit patterns pins the rounding of the scaled value: the neighbouring
             // float would fail.
             EXPECT_EQ(std::bit_cast<std::uint32_t>(log.header.gyro_scale),
                       std::bit_cast<std::uint32_t>(1.7453292e-8f));
         }},
        {"gyro_scale without 0x", replace_line(good, "gyro_scale", "H gyro_scale:3f800000\n"), {"InvalidHeader"}},
        {"I encoding 0,1,2", with_line("H Field I encoding:0,1,2\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.i_fields.size(), 2u); }},
        {"I predictor 0,12", with_line("H Field I predictor:0,12\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.i_predictors.size(), 2u); }},
        {"I signed with a blank", with_line("H Field I signed:0, 1\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_FALSE(log.header.i_fields[1].is_signed); }},
        {"empty value of an unknown name", with_line("H Empty:\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.other_headers.at("Empty"), ""); }},
        {"value with a colon", with_line("H Note:a:b\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.other_headers.at("Note"), "a:b"); }},
        {"later line wins", with_line("H looptime:500\nH Note:1\nH Note:2\n"), {"log"},
         [](const BlackboxLog& log) {
             // The appended 500 replaces the looptime that the generator wrote earlier in the same
             // header.
             EXPECT_EQ(log.header.looptime, 500u);
             EXPECT_EQ(log.header.other_headers.at("Note"), "2");
             EXPECT_EQ(log.header.p_ratio, 1);
         }},
        {"empty name list", with_line("H Field I name:\n"), {"MissingTimeFields"}},
        {"no P encoding line gives no I fields", replace_line(good, "Field P encoding", ""), {"MissingTimeFields"}},
        {"time fields anywhere", with_line("H Field I name:a,time,loopIteration\nH Field I signed:0,0,0\n"
                                           "H Field I encoding:1,1,1\nH Field P encoding:1,1,1\n"
                                           "H Field I predictor:0,0,0\nH Field P predictor:1,1,1\n"),
         {"log"},
         [](const BlackboxLog& log) {
             // Positions come from the name line, here a = 0, time = 1 and loopIteration = 2, so
             // neither time field has to lead the list.
             EXPECT_EQ(log.loop_iteration_index, 2u);
             EXPECT_EQ(log.time_index, 1u);
         }},
        {"two time fields", with_line("H Field I name:loopIteration,time,time\nH Field I signed:0,0,0\n"
                                      "H Field I encoding:1,1,1\nH Field P encoding:1,1,1\n"
                                      "H Field I predictor:0,0,0\nH Field P predictor:1,1,1\n"
                                      "H Field G name:t\nH Field G signed:0\nH Field G predictor:10\n"
                                      "H Field G encoding:0\n"),
         {"log"},
         [](const BlackboxLog& log) {
             // With a name given twice the two lookups disagree: time_index is the first match at
             // 1, while the field map keeps the last one at 2. The LastMainFrameTime predictor of
             // the G field follows the map, so its argument is 2 as well.
             EXPECT_EQ(log.time_index, 1u);
             EXPECT_EQ(log.header.i_fields.size(), 3u);
             EXPECT_EQ(log.header.i_field_map.at("time").index, 2u);
             EXPECT_EQ(log.g_predictors[0].argument, 2u);
         }},
        {"ten names, nine P encodings", with_line("H Field I name:loopIteration,time,a,b,c,d,e,f,g,h\n"
                                                  "H Field I signed:0,0,0,0,0,0,0,0,0,0\n"
                                                  "H Field I encoding:1,1,1,1,1,1,1,1,1,1\n"
                                                  "H Field P encoding:1,1,1,1,1,1,1,1,1\n"
                                                  "H Field I predictor:0,0,0,0,0,0,0,0,0\n"
                                                  "H Field P predictor:1,1,1,1,1,1,1,1,1\n"),
         {"log"}, [](const BlackboxLog& log) { EXPECT_EQ(log.header.i_fields.size(), 9u); }},
        {"predictor line of the wrong length", with_line("H Field I predictor:0,0,0\n"), {"InvalidHeader"}},
        {"unsupported I predictor", with_line("H Field I predictor:0,1\n"), {"InvalidHeader"}},
        {"unsupported P predictor", with_line("H Field P predictor:6,7\n"), {"InvalidHeader"}},
        {"MinThrottle without minthrottle", with_line("H Field I predictor:0,4\n"), {"InvalidHeader"}},
        {"MinMotor 48,2047", with_line("H Field I predictor:0,11\nH motorOutput:48,2047\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.i_predictors[1].constant, 48); }},
        {"MinMotor 1070", with_line("H Field I predictor:0,11\nH motorOutput:1070\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.i_predictors[1].constant, 1070); }},
        {"Motor0 without motor[0]", with_line("H Field I predictor:0,5\n"), {"InvalidHeader"}},
        {"coord[1] gets coordinate 1", with_line("H Field G name:coord[1],coord,coord[x]\nH Field G signed:1,1,1\n"
                                                 "H Field G predictor:7,7,7\nH Field G encoding:0,0,0\n"),
         {"log"},
         [](const BlackboxLog& log) {
             // An ASSERT, because the lines below index the vector.
             ASSERT_EQ(log.g_predictors.size(), 3u);
             EXPECT_FALSE(log.header.skip_gps_frames);
             // The digit in the brackets selects the coordinate. A name without brackets, or with
             // something other than a number in them, falls back to coordinate 0.
             EXPECT_EQ(log.g_predictors[0].argument, 1u);
             EXPECT_EQ(log.g_predictors[1].argument, 0u);
             EXPECT_EQ(log.g_predictors[2].argument, 0u);
         }},
        // A G field beyond the decoder's limits costs the G frames, not the log.
        {"coord[7] skips the G frames", with_line("H Field G name:coord[7]\nH Field G signed:1\n"
                                                  "H Field G predictor:7\nH Field G encoding:0\n"),
         {"log"}, [](const BlackboxLog& log) { EXPECT_TRUE(log.header.skip_gps_frames); }},
        {"G predictor Previous skips the G frames", with_line("H Field G name:a,b\nH Field G signed:1,1\n"
                                                              "H Field G predictor:0,1\nH Field G encoding:0,0\n"),
         {"log"}, [](const BlackboxLog& log) {
             EXPECT_TRUE(log.header.skip_gps_frames);
             // The fields are kept although the frames are skipped, because the reader still has
             // to decode each G frame to find where it ends.
             EXPECT_EQ(log.header.g_fields.size(), 2u);
         }},
        {"H predictor other than None", with_line("H Field H name:a\nH Field H signed:1\n"
                                                  "H Field H predictor:1\nH Field H encoding:0\n"),
         {"InvalidHeader"}},
        {"P name and signed lines are dropped", with_line("H Field P name:x\nH Field P signed:1\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_EQ(log.header.i_fields[0].name, "loopIteration"); }},
        {"malformed P name line ends the header", with_line("H Field P name:a,,b\nH Note:x\n"), {"log"},
         [](const BlackboxLog& log) { EXPECT_FALSE(log.header.other_headers.contains("Note")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A named vector, since the cursor and the logs found through it view these bytes during
        // the calls below.
        const auto bytes = bytes_of(c.bytes);
        BlackboxLogCursor cursor{bytes, true};
        // The calls share one cursor, so each search starts where the one before left it.
        for (std::size_t call = 0; call < c.outcomes.size(); ++call) {
            auto found = parse_blackbox_log_header(cursor);
            EXPECT_EQ(outcome(found), c.outcomes[call]) << "call " << call;
            if (call == 0 && c.cursor_after_first != SIZE_MAX) {
                EXPECT_EQ(cursor.remaining.size(), c.cursor_after_first);
            }
            if (call == 0 && c.check) {
                // When the first call finds no log the check is skipped silently; the outcome
                // comparison above has then already reported the case.
                if (const auto* log = std::get_if<BlackboxLog>(&found)) c.check(*log);
            }
        }
    }
}

TEST(BlackboxHeader, LogBodyStartsAfterTheHeaderLines) {
    const std::string head = header_text(two_fields());
    // The four bytes in front of the marker must be left out of both counts below.
    const auto bytes = bytes_of("junk" + head + "IPE");
    BlackboxLogCursor cursor{bytes, false};
    auto found = parse_blackbox_log_header(cursor);
    const auto& log = std::get<BlackboxLog>(found);
    EXPECT_EQ(log.body.size(), 3u);
    // Counted from the marker to the end of the bytes: the header and the three frame bytes,
    // without the four in front.
    EXPECT_EQ(log.bytes_from_marker, head.size() + 3);
    // The search for the next log resumes at the first frame byte, not behind the frames, because
    // the length of the body is not known when the header is read.
    EXPECT_EQ(cursor.remaining.data(), log.body.data());
}

TEST(BlackboxHeader, EncodingGroups) {
    using K = FieldEncoding::Kind;
    const auto grouped = [](std::vector<int> ids) {
        std::vector<FieldEncoding> list;
        // Dereferences without a check, so only ids with an encoding may be passed; 2 and 11 have
        // none.
        for (const int id : ids) stream::header::append_grouped(list, *FieldEncoding::from_header_id(id));
        std::string text;
        for (const auto& e : list) text += e.text() + " ";
        return text;
    };
    // Only neighbours with the same id are joined, so the SignedVB in the middle splits the run
    // into groups of 2 and 1.
    EXPECT_EQ(grouped({6, 6, 0, 6}), "Tag8_8SVB(2) SignedVB Tag8_8SVB(1) ");
    // A Tag8_8SVB group holds at most eight fields; the ninth starts a new group. The limits for
    // the next two kinds are 3 and 4.
    EXPECT_EQ(grouped(std::vector<int>(10, 6)), "Tag8_8SVB(8) Tag8_8SVB(2) ");
    EXPECT_EQ(grouped({7, 7, 7, 7}), "Tag2_3S32(3) Tag2_3S32(1) ");
    EXPECT_EQ(grouped({8, 8, 8, 8, 8}), "Tag8_4S16(4) Tag8_4S16(1) ");
    // These kinds are not grouped, so equal neighbours stay separate entries.
    EXPECT_EQ(grouped({9, 9, 1, 1, 3}), "Null Null UnsignedVB UnsignedVB Negative14BitVB ");
    EXPECT_FALSE(FieldEncoding::from_header_id(2));
    EXPECT_FALSE(FieldEncoding::from_header_id(11));
    EXPECT_EQ(FieldEncoding::from_header_id(10)->kind, K::Tag2_3SVariable);
}

TEST(BlackboxHeader, BuildNamesTheFirstMissingKey) {
    const auto full = stream::header::read_header_lines(bytes_of(header_with(""))).lines;
    using Lines = stream::header::HeaderLines;
    // Listed in the order in which the build looks for them; the loop below depends on that order.
    const std::pair<const char*, std::function<void(Lines&)>> keys[] = {
        {"Product", [](Lines& l) { l.product.reset(); }},
        {"Data version", [](Lines& l) { l.data_version.reset(); }},
        {"I interval", [](Lines& l) { l.i_interval.reset(); }},
        {"P interval", [](Lines& l) { l.p_interval.reset(); }},
        {"gyro_scale", [](Lines& l) { l.gyro_scale.reset(); }},
        {"looptime", [](Lines& l) { l.looptime.reset(); }},
    };
    for (std::size_t k = 0; k < std::size(keys); ++k) {
        // Without this key and every later one: the build names this one.
        auto lines = full;
        // Removing the later keys too is what tests the order: a build that looked for a later key
        // first would name that one instead of key k.
        for (std::size_t j = k; j < std::size(keys); ++j) keys[j].second(lines);
        const auto built = stream::header::build_blackbox_header(std::move(lines));
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), keys[k].first);
    }
    // Field 0 uses Increment (6), which counts by the reciprocal of the P interval, and 0/4 has no
    // reciprocal, so the build fails. With other P predictors a zero interval is accepted, as the
    // 0/5 case in the table shows.
    auto lines = stream::header::read_header_lines(bytes_of(header_with("H Field P predictor:6,3\nH P interval:0/4\n")))
                     .lines;
    EXPECT_FALSE(stream::header::build_blackbox_header(lines));
    // Dropping Increment removes the complaint about the interval, so the unsupported predictor is
    // what gets reported.
    lines.p_predictors = {Predictor::Previous, Predictor::HomeCoordinates};
    EXPECT_EQ(stream::header::build_blackbox_header(lines).error(), "not implemented: Predictor HomeCoordinates");
    lines.p_predictors = {Predictor::Previous, Predictor::Previous};
    lines.i.predictors = {Predictor::None, Predictor::StraightLine};
    EXPECT_EQ(stream::header::build_blackbox_header(lines).error(), "not implemented: StraightLine");
}

TEST(BlackboxHeader, ManyMarkerLinesStayLinear) {
    // Every marker's header runs to the end of the bytes; each is turned away once.
    std::string text;
    // Each line is 19 bytes, 1.9 million in all. Reading from every marker to the end would touch
    // about 95 billion bytes, so a quadratic search shows as a test that does not finish in
    // reasonable time.
    for (int i = 0; i < 100000; ++i) text += "H Product:Blackbox\n";
    const auto bytes = bytes_of(text);
    BlackboxLogCursor cursor{bytes, true};
    std::size_t rejected = 0;
    while (!std::holds_alternative<NoFurtherLog>(parse_blackbox_log_header(cursor))) ++rejected;
    // One rejection per marker: moving on by one byte neither skips the next marker nor finds the
    // same one twice.
    EXPECT_EQ(rejected, 100000u);
}

TEST(BlackboxHeader, TurnedAwayHeadersSearchTheBytesAboutOnce) {
    struct Case {
        const char* name;
        std::string unit;  // repeated to fill the file
        std::string head;  // once before the units
    };
    // Each unit leaves out a terminator that the header reader looks for, so a plain search from
    // each marker would run far ahead, often to the end of the file.
    const Case cases[] = {
        {"markers without a line feed", "H Product:Blackbox flight data recorder by Nicholas Sherlock", ""},
        {"P intervals without a '/'", "H Product:Blackbox flight data recorder by Nicholas Sherlock\nH P interval:2\n", ""},
        {"field names without a ',' or line feed", "H Product:Blackbox flight data recorder\nH Field I name:a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.head;
        while (text.size() < (1u << 20)) text += c.unit;
        const auto bytes = bytes_of(text);
        BlackboxLogCursor cursor{bytes, true};
        std::size_t rejected = 0;
        while (!std::holds_alternative<NoFurtherLog>(parse_blackbox_log_header(cursor))) ++rejected;
        // Makes sure the input does its job: the units are under 100 bytes, so a file of 1 MiB
        // holds more than ten thousand markers. With only a few rejections the limit below would
        // prove little.
        EXPECT_GT(rejected, 1000u);
        // Counts bytes searched instead of measuring time, so the result does not depend on the
        // machine. The count covers the whole run because it is kept in the cursor; searching to
        // the end anew for each marker would come to thousands of times the file size, far above
        // 8.
        EXPECT_LT(cursor.terminators.scanned(), 8 * bytes.size());
    }
}

}  // namespace
