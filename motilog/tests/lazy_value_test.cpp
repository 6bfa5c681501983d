// Lazy tag values: parsed once on first read; a failed parse logs once and leaves the default.
#include "motilog/tags_impl.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace motilog::tags_impl;
using motilog::ByteCursor;
using motilog::IoResult;
using Bytes = std::vector<std::uint8_t>;

// Shared by the counting parsers below and not reset between tests, so a test that checks it sets
// it to 0 first.
int g_parse_calls = 0;

IoResult<std::uint16_t> parse_u16_counting(ByteCursor& cursor) {
    ++g_parse_calls;
    return cursor.read_u16_be();
}

// Asks for one byte more than is left, which fails for any input, an empty one included. The call
// is counted before that, so failed parses show in the counter too.
template <typename T>
IoResult<T> parse_always_fails(ByteCursor& cursor) {
    ++g_parse_calls;
    VTRY_VOID(cursor.skip(cursor.remaining() + 1));
    return T{};
}

TEST(LazyValue, ParsesOnceHoweverOftenItIsRead) {
    g_parse_calls = 0;
    auto value = LazyValue<std::uint16_t>::from_raw({0x01, 0x02}, parse_u16_counting, format_as_debug<std::uint16_t>);
    EXPECT_EQ(g_parse_calls, 0);  // nothing happens before the first read
    // The address is kept to show that later reads return the same stored object and not a fresh
    // one.
    const std::uint16_t* first = &lazy_value_get(value);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(&lazy_value_get(value), first);
    EXPECT_EQ(value.format(), "258");
    EXPECT_EQ(*first, 0x0102);
    EXPECT_EQ(g_parse_calls, 1);
    EXPECT_EQ(value.raw_bytes(), (Bytes{0x01, 0x02}));  // kept after parsing

    // A value set by hand replaces the parsed one, and later reads do not parse the raw bytes over
    // it.
    lazy_value_get_mut(value) = 7;
    EXPECT_EQ(lazy_value_get(value), 7);
    EXPECT_EQ(value.format(), "7");
    EXPECT_EQ(g_parse_calls, 1);
}

TEST(LazyValue, FailedParseLogsItsHexDumpOnceAndLeavesTheDefault) {
    // The capture must be in place before the first read, because a failure is logged then and not
    // when the value is built.
    vbase::log::ScopedCapture capture;
    g_parse_calls = 0;
    auto number = LazyValue<std::uint16_t>::from_raw({0xAB}, parse_u16_counting, format_as_debug<std::uint16_t>);
    auto text = LazyValue<std::string>::from_raw({'h', 'i'}, parse_always_fails<std::string>, format_text_itself);
    auto list = LazyValue<std::vector<float>>::from_raw({}, parse_always_fails<std::vector<float>>,
                                                        format_as_debug<std::vector<float>>);
    auto json = LazyValue<Json>::from_raw({'{'}, parse_always_fails<Json>, format_as_debug<Json>);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lazy_value_get(number), 0);
        EXPECT_EQ(lazy_value_get(text), "");
        EXPECT_TRUE(lazy_value_get(list).empty());
        EXPECT_TRUE(lazy_value_get(json).is_null());
    }
    // Four values read three times make twelve reads but four parses, since a failed parse is not
    // tried again. The log lines follow the order of the first reads: index 0 is the number, index
    // 2 the list.
    EXPECT_EQ(g_parse_calls, 4);
    const auto lines = capture.find("Parsing error ");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, vbase::log::Level::Error);
    EXPECT_EQ(lines[0].target, "motilog::tags_impl");
    EXPECT_NE(lines[0].message.find("UnexpectedEof"), std::string::npos) << lines[0].message;
    // The hex column is 50 characters wide, here two digits and 48 spaces; three more spaces lead
    // to the text column.
    EXPECT_TRUE(lines[0].message.ends_with(": Length: 1 (0x1) bytes\n0000:   ab" + std::string(48, ' ') + "   ."))
        << lines[0].message;
    EXPECT_TRUE(lines[2].message.ends_with(": Length: 0 (0x0) bytes\n")) << lines[2].message;
}

TEST(LazyValue, NothingIsLoggedWhenErrorLoggingIsOff) {
    vbase::log::ScopedCapture capture(vbase::log::Level::Off);
    auto number = LazyValue<std::uint16_t>::from_raw({0xAB}, parse_u16_counting, format_as_debug<std::uint16_t>);
    EXPECT_EQ(lazy_value_get(number), 0);
    EXPECT_TRUE(capture.entries().empty());
}

TEST(LazyValue, ParsedValuesAndCopies) {
    g_parse_calls = 0;
    const auto ready = LazyValue<std::string>::from_parsed("rad/s", format_text_itself);
    EXPECT_TRUE(ready.raw_bytes().empty());
    // A value built from parsed content has neither bytes nor a parser, so reading it must not try
    // to parse.
    EXPECT_EQ(ready.parse_fn(), nullptr);
    EXPECT_EQ(lazy_value_get(ready), "rad/s");
    const auto ready_copy = ready;
    EXPECT_EQ(lazy_value_get(ready_copy), "rad/s");

    // An unread copy parses by itself and leaves its source unread.
    const auto source = LazyValue<std::uint16_t>::from_raw({0, 9}, parse_u16_counting, format_as_debug<std::uint16_t>);
    const auto copy = source;
    EXPECT_EQ(lazy_value_get(copy), 9);
    EXPECT_FALSE(source.is_parsed());
    EXPECT_EQ(g_parse_calls, 1);
    // A copy of a read value keeps the value without parsing again.
    const auto copy_of_read = copy;
    EXPECT_EQ(lazy_value_get(copy_of_read), 9);
    EXPECT_EQ(g_parse_calls, 1);
}

IoResult<GpsData> parse_gps_counting(ByteCursor& cursor) {
    ++g_parse_calls;
    // Returns the error when fewer than two bytes remain, which the one-byte value at the end of
    // the next test relies on.
    VTRY(const std::uint16_t altitude, cursor.read_u16_be());
    GpsData fix;
    fix.is_acquired = true;
    fix.altitude = altitude;
    return fix;
}

std::string format_gps_altitude(const GpsData& fix) { return std::to_string(fix.altitude); }

// A fix is larger than the values kept inside a tag, so it lives apart from it: reading,
// copying, assigning and failing must still behave as for the small kinds.
TEST(LazyValue, LargeValuesReadAndCopyLikeSmallOnes) {
    // Stops the build if a fix ever fits inside the tag, as the test would then no longer cover
    // separate storage.
    static_assert(sizeof(GpsData) > detail::kInlineValueBytes);
    g_parse_calls = 0;
    const auto source = LazyValue<GpsData>::from_raw({0x01, 0x00}, parse_gps_counting, format_gps_altitude);
    const auto unread_copy = source;
    EXPECT_EQ(lazy_value_get(unread_copy).altitude, 256.0);
    EXPECT_FALSE(source.is_parsed());
    EXPECT_EQ(g_parse_calls, 1);

    auto read_copy = unread_copy;
    EXPECT_TRUE(read_copy.is_parsed());
    lazy_value_get_mut(read_copy).altitude = 7.0;
    // The change to the copy would show here if both values shared one separately stored fix.
    EXPECT_EQ(lazy_value_get(unread_copy).altitude, 256.0);
    EXPECT_EQ(read_copy.format(), "7.000000");
    EXPECT_EQ(g_parse_calls, 1);

    auto assigned = LazyValue<GpsData>::from_parsed(GpsData{}, format_gps_altitude);
    assigned = read_copy;
    EXPECT_EQ(lazy_value_get(assigned).altitude, 7.0);
    assigned = std::move(read_copy);
    EXPECT_EQ(lazy_value_get(assigned).altitude, 7.0);

    vbase::log::ScopedCapture capture;
    const auto broken = LazyValue<GpsData>::from_raw({0x01}, parse_gps_counting, format_gps_altitude);
    EXPECT_EQ(lazy_value_get(broken), GpsData{});
    EXPECT_EQ(lazy_value_get(broken), GpsData{});
    // One parse came from the first unread copy and one from the broken value, although that was
    // read twice.
    EXPECT_EQ(g_parse_calls, 2);
    EXPECT_EQ(capture.find("Parsing error ").size(), 1u);
}

// Starts two below the space character, so a dump shows dots as well as printable text. The values
// wrap to 0 after 0xFF, which takes more than 226 bytes.
Bytes counting_bytes(std::size_t n) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x1E});
    return bytes;
}

TEST(HexDump, LayoutOfLinesColumnsAndOffsets) {
    EXPECT_EQ(hex_dump({}), "Length: 0 (0x0) bytes\n");
    const Bytes twenty = counting_bytes(20);
    EXPECT_EQ(hex_dump(twenty),
              "Length: 20 (0x14) bytes\n"
              "0000:   1e 1f 20 21  22 23 24 25  26 27 28 29  2a 2b 2c 2d   .. !\"#$%&'()*+,-\n"
              "0010:   2e 2f 30 31                                          ./01");
    // 0x7F and above print as dots, like the control codes. Five bytes with the wider gap after
    // the fourth take 15 characters, and 35 spaces fill the column to 50.
    const Bytes controls{0x00, 0x41, 0x7F, 0x80, 0xFF};
    EXPECT_EQ(hex_dump(controls), "Length: 5 (0x5) bytes\n0000:   00 41 7f 80  ff" + std::string(35, ' ') + "   .A...");

    // One offset width for the whole dump: four digits up to 65,551 bytes, five from 65,552.
    const Bytes below(65551), at(65552);
    // Of 65,551 bytes the last 15 lie in the row at 0x10000, which prints five digits while the
    // first row still has four. One byte more fills that row and widens the offsets. Searching for
    // the newline skips the length line.
    EXPECT_EQ(hex_dump(below).substr(hex_dump(below).find('\n') + 1, 5), "0000:");
    EXPECT_NE(hex_dump(below).find("\n10000:"), std::string::npos);
    EXPECT_EQ(hex_dump(at).substr(hex_dump(at).find('\n') + 1, 6), "00000:");
    EXPECT_NE(hex_dump(at).find("\n0fff0:"), std::string::npos);
}

}  // namespace
