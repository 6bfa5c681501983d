// Debug texts of the values a tag can hold.
#include "motilog/tags_impl.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

using namespace motilog::tags_impl;

// The first field of a row gives the value as its raw 64 bits in hexadecimal, so the input does
// not depend on how a decimal text is parsed. A row such as 3ff0000000000000 stands for 1.0.
TEST(DebugText, DoublesMatchPythonsShortestRoundTripDigits) {
    // The file holds binary64 values with their texts as Python's repr() spells them,
    // exponent notation aside (see the script beside it).
    std::ifstream in(VANTORIX_TEST_DATA_DIR "/f64_debug_texts.txt");
    // Without the file the loop below would run zero times, so the test stops here with the cause
    // instead of failing later on the count.
    ASSERT_TRUE(in) << "missing f64_debug_texts.txt";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string bits_hex, expected;
        // Extraction splits at white space, so an expected text in the file cannot hold a blank.
        fields >> bits_hex >> expected;
        // std::bit_cast needs source and target of equal size, which holds for the unsigned long
        // long from std::stoull and a binary64 double. A first field that is not hexadecimal makes
        // std::stoull throw, which fails the test.
        const double value = std::bit_cast<double>(std::stoull(bits_hex, nullptr, 16));
        EXPECT_EQ(debug_text(value), expected) << bits_hex;
        ++checked;
    }
    // A truncated file would pass the loop with few rows or none. At least 301 compared rows are
    // needed.
    EXPECT_GT(checked, 300);
}

// The pairs built with std::nextafter sit on both sides of a switch in notation: 1e16 takes an
// exponent and its lower neighbour does not, while 1e-4 is plain and its lower neighbour takes
// one.
TEST(DebugText, FloatsUseTheirOwnPrecisionAndThresholds) {
    const struct {
        float value;
        const char* expected;
    } cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {1e16f, "1e16"},
        {std::nextafter(1e16f, 0.0f), "9999999000000000.0"},  // the binary32 value below 1e16 is plain
        {1e-4f, "0.0001"},
        {std::nextafter(1e-4f, 0.0f), "9.999999e-5"},
        {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    // Comparing texts rather than values lets the table cover NaN, which is unequal to itself, and
    // -0.0, which compares equal to 0.0.
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.expected) << c.expected;
    // Widened to binary64, the same value shows the digits of the wider type.
    EXPECT_EQ(debug_text(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(DebugText, IntegersTextsAndTuples) {
    // The 8-bit integer types are usually character types in C++, so they need care to print as
    // numbers: 200 must give three digits and not one byte.
    EXPECT_EQ(debug_text(std::numeric_limits<std::int8_t>::min()), "-128");
    EXPECT_EQ(debug_text(std::uint8_t{200}), "200");
    // This value is 2^64 - 1 and does not fit a signed 64-bit integer, so a formatter that goes
    // through std::int64_t would break here.
    EXPECT_EQ(debug_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // The smallest std::int64_t has no positive counterpart in its type. Negating it before
    // printing the digits would overflow.
    EXPECT_EQ(debug_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(debug_text(true), "true");
    EXPECT_EQ(debug_text(U32x2{1, 2}), "(1, 2)");
    EXPECT_EQ(debug_text(Uuid{1, 2, 3, 4}), "(1, 2, 3, 4)");
    EXPECT_EQ(debug_text(F32x2{0.5f, -1.0f}), "(0.5, -1.0)");

    // The text is a std::string and not a C string so that the embedded NUL survives. Its explicit
    // length 7 counts three letters, the NUL and three more letters.
    const struct {
        std::string text;
        const char* expected;
    } texts[] = {
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"it's", R"("it's")"},
        {"Grüße 東京 😀", "\"Grüße 東京 😀\""},
        {"e\xcc\x81", R"("e\u{301}")"},             // combining acute accent
        {"zw\xe2\x80\x8bsp", R"("zw\u{200b}sp")"},  // zero-width space is a format character
        {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},        // no-break space is not the plain blank
        {"bad\xff", "\"bad\xef\xbf\xbd\""},         // invalid UTF-8 shows as U+FFFD
    };
    for (const auto& t : texts) EXPECT_EQ(debug_text(t.text), t.expected) << t.expected;
}

TEST(DebugText, RecordsListsAndScalars) {
    EXPECT_EQ(debug_text(Vector3<std::int16_t>{1, -2, 3}), "Vector3 { x: 1, y: -2, z: 3 }");
    EXPECT_EQ(debug_text(TimeVector3<double>{0.5, 1, 2, 3}), "TimeVector3 { t: 0.5, x: 1.0, y: 2.0, z: 3.0 }");
    // Time and axes have different types here: t keeps its fraction while the integer axes print
    // without a decimal point.
    EXPECT_EQ(debug_text(TimeVector3_i64f64{0.25, 10, -4, 7}), "TimeVector3 { t: 0.25, x: 10, y: -4, z: 7 }");
    // In TimeVector3<T> the time has the element type too, hence "t: 5" and not "t: 5.0".
    // TimeScalar below differs: its t stays floating point beside an integer v.
    EXPECT_EQ(debug_text(TimeVector3<std::int16_t>{5, 1, 2, 3}), "TimeVector3 { t: 5, x: 1, y: 2, z: 3 }");
    EXPECT_EQ(debug_text(TimeScalar<std::int64_t>{1.0, 42}), "TimeScalar { t: 1.0, v: 42 }");
    EXPECT_EQ(debug_text(TimeScalar<Json>{2.0, Json{{"iso", 100}}}),
              R"(TimeScalar { t: 2.0, v: Object {"iso": Number(100)} })");
    EXPECT_EQ(debug_text(TimeScalar<Json>{}), "TimeScalar { t: 0.0, v: Null }");
    EXPECT_EQ(debug_text(TimeArray2<double>{1.0, {0.5, 0.25}}), "TimeArray2 { t: 1.0, v: [0.5, 0.25] }");
    EXPECT_EQ(debug_text(TimeArray4<double>{1.0, {1, 2, 3, 4}}), "TimeArray4 { t: 1.0, v: [1.0, 2.0, 3.0, 4.0] }");
    EXPECT_EQ(debug_text(TimeQuaternion<double>{2.0, {1, 0, 0, 0}}),
              "TimeQuaternion { t: 2.0, v: Quaternion { w: 1.0, x: 0.0, y: 0.0, z: 0.0 } }");
    EXPECT_EQ(debug_text(GpsData{true, 12.5, 48.1, -11.5, 3.6, 90.0, 520.0}),
              "GpsData { is_acquired: true, unix_timestamp: 12.5, lat: 48.1, lon: -11.5, speed: 3.6, track: 90.0, "
              "altitude: 520.0 }");
    // Elements of a Scalar list carry their type in the text, because one list can mix types and a
    // bare 5 would not tell u8 from i8.
    EXPECT_EQ(debug_text(std::vector<Scalar>{std::uint8_t{5}, std::string("abc")}), R"([u8(5), String("abc")])");
    EXPECT_EQ(debug_text(std::vector<Scalar>{std::int8_t{-1}, 1.5f, true}), "[i8(-1), f32(1.5), bool(true)]");
    EXPECT_EQ(debug_text(std::vector<Vector3<float>>{}), "[]");
    EXPECT_EQ(debug_text(std::vector<std::vector<std::int32_t>>{{1, 2}, {}, {3}}), "[[1, 2], [], [3]]");
    EXPECT_EQ(debug_text(std::vector<Quaternion<std::int16_t>>{{1, 2, 3, 4}}),
              "[Quaternion { w: 1, x: 2, y: 3, z: 4 }]");
}

// The last row has "z" before "a" in both input and output, so object keys keep their insertion
// order and are not sorted.
TEST(DebugText, JsonValues) {
    const struct {
        Json value;
        const char* expected;
    } cases[] = {
        {Json(), "Null"},
        {Json(true), "Bool(true)"},
        {Json(-7), "Number(-7)"},
        {Json(18446744073709551615ULL), "Number(18446744073709551615)"},
        {Json(0.1), "Number(0.1)"},
        {Json("q\"t"), R"(String("q\"t"))"},
        {Json::array(), "Array []"},
        {Json::object(), "Object {}"},
        {Json::array({1, "a", nullptr}), R"(Array [Number(1), String("a"), Null])"},
        {Json::parse(R"({"z": 1, "a": {"k": [true]}})"), R"(Object {"z": Number(1), "a": Object {"k": Array [Bool(true)]}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.expected) << c.expected;
}

}  // namespace
