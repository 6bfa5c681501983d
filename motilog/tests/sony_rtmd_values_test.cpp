// The Sony local-tag table and its value decoders: entries by tag, decoded values and their
// texts at the edges of each decoder's table, and the errors of values that do not decode.
#include "motilog/sony/rtmd_tags.hpp"
#include "motilog/tags_impl.hpp"
#include "support/byte_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using namespace motilog::testing;
using namespace motilog::tags_impl;
using motilog::ByteCursor;
using motilog::sony::rtmd_tags::read_f16;
using motilog::sony::rtmd_tags::rtmd_tag_table;

struct Decoded {
    std::string text;
    std::string error;  // the logged parse error, empty when the value decoded
};

// Runs a value through the table and its formatter. Values decode lazily and a failure is logged
// rather than returned, so the capture has to be open while the text is made, and the messages
// collected there become the error. A text is returned in either case; the error alone tells
// whether the value decoded.
Decoded decode(std::uint16_t tag, const Bytes& bytes) {
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    const auto description = rtmd_tag_table(tag, bytes);
    Decoded out{format_tag_value(description.value), {}};
    for (const auto& entry : capture.entries()) out.error += entry.message;
    return out;
}

// Takes 64-bit values so that one list can hold negative numbers and full unsigned words. The cast
// wraps modulo 2^32, so -1 becomes FF FF FF FF.
Bytes be32s(std::initializer_list<std::int64_t> values) {
    ByteWriter w;
    for (auto v : values) w.u32_be(static_cast<std::uint32_t>(v));
    return w.take();
}
// The 16-bit counterpart: -3 becomes FF FD, and 0x8000 can be written as it is because the list
// holds int.
Bytes be16s(std::initializer_list<int> values) {
    ByteWriter w;
    for (int v : values) w.u16_be(static_cast<std::uint16_t>(v));
    return w.take();
}
// A label whose first twelve bytes are fixed, so a case varies just bytes 12 to 15. An unlisted
// label is shown whole, which is why the expected texts share the start
// {060e2b34-04010101-04010101-.
Bytes label(std::uint8_t b12, std::uint8_t b13, std::uint8_t b14, std::uint8_t b15) {
    return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, b12, b13, b14, b15};
}
// An array of ten half-precision values behind its head, count 10 and item size 2. The caller has
// to pass exactly ten: three each for slope, offset and power, and one for saturation.
Bytes halves(std::initializer_list<int> values) { return cat({be32s({10, 2}), be16s(values)}); }

struct TextCase {
    const char* name;
    std::uint16_t tag;
    Bytes bytes;
    std::string text;
};

// How some of the numbers arise: a distance has a signed exponent in its top four bits, so 0x1096
// is 150 * 10 = 1500 m and 0xF096 is 150 / 10 = 15 m. Focal length 0xE023 is 35 / 100 = 0.35 m,
// shown as 350 mm. Ring position 0x8000 is 32768 / 65536 = 50%, and shutter angle 0x2A30 is 10800
// / 60 = 180 degrees. Timestamp digits are packed two to a byte after a first byte that does not
// enter the text, and month 13 falls back to the epoch without an error.
TEST(RtmdValues, DecodedTextsAtTheEdgesOfEachTable) {
    // Codes outside a table show as their number, and 255 is "Undefined" just where the table
    // lists it: readout and CDL gamma do, white balance does not. The stabiliser byte is inverted,
    // 0 being true, unlike macro, where 1 is true. Primaries go by byte 13 of the label alone,
    // while exposure also looks at byte 15. A count of -1 means an empty list for gyro and ibis,
    // but for oss it gives one entry filled with -1. In the colour matrix, 1/0 becomes null
    // instead of an error.
    const TextCase cases[] = {
        {"f-number", 0x8000, {0xE0, 0x00}, "f/2.0"},
        {"t-number", 0x8008, {0xE0, 0x00}, "T/2.0"},
        {"distance exponent 1", 0x8001, {0x10, 0x96}, "1500.00m"},
        {"distance exponent -1", 0x8002, {0xF0, 0x96}, "15.00m"},
        {"distance zero", 0x8001, {0x00, 0x00}, "0.00m"},
        {"focal length", 0x8005, {0xE0, 0x23}, "350.00 mm"},
        {"ring position", 0x8009, {0x80, 0x00}, "50.00%"},
        {"shutter angle", 0x8108, {0x00, 0x00, 0x2A, 0x30}, "180.0°"},
        {"frame rate", 0x8106, be32s({24000, 1001}), "23.976fps"},
        {"knee slope, two decimals", 0x8111, be32s({1, 3}), "0.33"},
        {"macro 2", 0x8003, {0x02}, "false"},
        {"macro 1", 0x8003, {0x01}, "true"},
        {"nd clear", 0x8103, {0x00, 0x01}, "Clear"},
        {"nd 1/4", 0x8103, {0x00, 0x04}, "1/4"},
        {"percent u16", 0x8006, {0x00, 0x96}, "150%"},
        {"kelvin", 0x810E, {0x15, 0x7C}, "5500K"},
        {"shutter speed", 0x8109, be32s({1, 50}), "1/50s"},
        {"u32 pair", 0xE101, be32s({16, 9}), "16 x 9"},
        {"process code known", 0xE103, {0x01, 0x03}, "F65 RAW High Frame Rate Mode released in July 2012"},
        {"process code 0x0104", 0xE103, {0x01, 0x04}, "0x0104"},
        {"process code 0x1f", 0xE103, {0x00, 0x1F}, "0x001f"},
        {"af area last", 0x8101, {0x04}, "Single Spot Sensing Auto"},
        {"af area beyond", 0x8101, {0x05}, "5"},
        {"filter last", 0x8102, {0x04}, "Color Compensation 5600 K"},
        {"readout 2", 0x8107, {0x02}, "Progressive frame"},
        {"readout 3", 0x8107, {0x03}, "3"},
        {"readout 255", 0x8107, {0xFF}, "Undefined"},
        {"wb 3", 0x810D, {0x03}, "One Push"},
        {"wb 255", 0x810D, {0xFF}, "255"},
        {"cdl gamma 3", 0x8116, {0x03}, "Cine-Log"},
        {"cdl gamma 255", 0x8116, {0xFF}, "Undefined"},
        {"primaries by byte 13", 0x3219, label(0x7F, 0x03, 0x7F, 0x7F), "BT.709"},
        {"primaries 8", 0x3219, label(0, 0x08, 0, 0), "XYZ"},
        {"primaries 9", 0x3219, label(0x01, 0x09, 0x00, 0x00), "{060e2b34-04010101-04010101-01090000}"},
        {"coding 6", 0x321A, label(0, 0x06, 0, 0), "BT.2020 non-constant"},
        {"coding 7", 0x321A, label(0, 0x07, 0, 0), "{060e2b34-04010101-04010101-00070000}"},
        {"exposure", 0x8100, label(0x01, 0x03, 0x00, 0x00), "Gain Priority Auto"},
        {"exposure byte 15", 0x8100, label(0x01, 0x03, 0x00, 0x01), "{060e2b34-04010101-04010101-01030001}"},
        {"gamma first", 0x3210, label(0x01, 0x01, 0x00, 0x00), "BT.470"},
        {"gamma 01 0B", 0x3210, label(0x01, 0x0B, 0x00, 0x00), "Rec2100-HLG"},
        {"gamma 7F", 0x3210, label(0x01, 0x01, 0x01, 0x7F), "reproduced unknown label"},
        {"gamma S-Log3", 0x3210, label(0x01, 0x01, 0x06, 0x04), "S-Gamut3/S-Log3"},
        {"gamma unlisted", 0x3210, label(0x01, 0x01, 0x05, 0x05), "{060e2b34-04010101-04010101-01010505}"},
        {"gamma curve 9", 0xE10B, label(0x01, 0x01, 0x04, 0x09), "User defined curve9"},
        {"gamma last", 0x3210, label(0x01, 0x01, 0x07, 0x07), "Hybrid Log-Gamma with S-Log3 OOTF Mild Look"},
        {"gamma 07 03", 0x3210, label(0x01, 0x01, 0x07, 0x03), "{060e2b34-04010101-04010101-01010703}"},
        {"asc cdl identity", 0x8117, halves({0x3C00, 0x3C00, 0x3C00, 0, 0, 0x8000, 0x3C00, 0x3C00, 0x3C00, 0x3C00}),
         R"({"slope":{"r":1.0,"g":1.0,"b":1.0},"offset":{"r":0.0,"g":0.0,"b":-0.0},)"
         R"("power":{"r":1.0,"g":1.0,"b":1.0},"saturation":1.0})"},
        {"colour matrix", 0x8118, cat({be32s({9, 8}), be32s({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0})}),
         R"({"RR":1.0,"GR":0.0,"BR":0.0,"RG":0.0,"GG":1.0,"BG":0.0,"RB":0.0,"GB":0.0,"BB":null})"},
        {"timestamp", 0xE304, {0x00, 0x20, 0x23, 0x05, 0x17, 0x12, 0x34, 0x56}, "2023-05-17 12:34:56 UTC"},
        {"timestamp month 13", 0xE304, {0x00, 0x20, 0x23, 0x13, 0x17, 0x12, 0x34, 0x56}, "1970-01-01 00:00:00 UTC"},
        {"orientation XYZ", 0xE43A, {0x04, 0x20}, "XYZ"},
        {"orientation xyz", 0xE44A, {0x05, 0x31}, "xyz"},
        {"gyro list", 0xE43B, cat({be32s({2, 6}), be16s({1, 2, 3, -4, 5, 6})}),
         "[Vector3 { x: 1, y: 2, z: 3 }, Vector3 { x: -4, y: 5, z: 6 }]"},
        {"gyro count 0", 0xE43B, be32s({0, 6}), "[]"},
        {"gyro count -1", 0xE43B, be32s({-1, 6}), "[]"},
        {"oss count -1", 0xE416, be32s({-1, 16}), "[TimeVector3 { t: -1, x: -1, y: -1, z: -1 }]"},
        {"ibis count -1", 0xE40F, be32s({-1, 16}), "[]"},
        {"ibis table 2", 0xE450, cat({be32s({1, 10, 7}), be16s({-1, 2, 3})}), "[TimeVector3 { t: 7, x: -1, y: 2, z: 3 }]"},
        {"rational triple", 0x8502, be32s({1, 2, 3, 4, 5, 8}), "0.5:0.75:0.625"},
        {"gps version", 0x8500, {0x02, 0x02, 0x00, 0x00}, "2.2.0.0"},
        {"gps measure 4", 0x850A, {0x04}, "4"},
        {"gps measure 3", 0x850A, {0x03}, "3D"},
        {"gps latitude Q", 0x8501, {'Q'}, "Q"},
        {"gps latitude N", 0x8501, {'N'}, "North"},
        {"gps speed knots", 0x850C, {'N'}, "knots"},
        {"text", 0x8007, {0x41, 0x42}, "AB"},
        {"empty text", 0x8007, {}, ""},
        {"stabiliser 0", 0xE300, {0x00}, "true"},
        {"stabiliser 1", 0xE300, {0x01}, "false"},
        {"gain dB", 0xE302, {0x00}, "dB"},
        {"gain 255", 0xE302, {0xFF}, "ISO"},
        {"pixel size", 0xE405, {0x0F, 0x00, 0x08, 0x70}, "(3840, 2160)"},
        {"pixel pitch sign-extended", 0xE407, {0xFF, 0xFF, 0x00, 0x02}, "(4294967295, 2)"},
        {"crop origin", 0xE409, be32s({10, 20}), "(10.0, 20.0)"},
        {"readout time", 0xE40E, be32s({15000}), "15.0000 ms"},
        {"frequency", 0xE435, be32s({1000}), "1000 Hz"},
        {"triple", 0xE430, be32s({1, -2, 3}), "1 -2 3"},
        {"oss text", 0xE414, be16s({1, -2, 3}), "1 -2 3"},
        {"calibration", 0xE203, {0x01}, "in"},
        {"scale bits", 0xE439, {0x3F, 0x80, 0x00, 0x00}, "1"},
        {"mesh i16", 0xE425, {0xFF, 0xFE}, "-2"},
        {"focal plane d 0", 0xE423, cat({be32s({1}), be16s({2, 0}), be32s({1, 0}), be16s({-3, 4})}),
         R"({"unk1":1,"unk2":2,"scale":1.0,"unk4":[[-3,4]]})"},
        {"focal plane d 16384", 0xE423, cat({be32s({1}), be16s({2, 16384}), be32s({0, 0})}),
         R"({"unk1":1,"unk2":2,"scale":2.0,"unk4":[]})"},
    };
    // Both fields are compared because a failed decode also yields a text; an expected text with
    // an error beside it would be wrong. EXPECT lets the remaining cases run after a mismatch.
    for (const auto& c : cases) {
        const Decoded d = decode(c.tag, c.bytes);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.error, "") << c.name;
    }
}

// The message is looked for as a part of the logged error, so the log may add its own words around
// it.
struct ErrorCase {
    const char* name;
    std::uint16_t tag;
    Bytes bytes;
    std::string message;
};

// The table still returns a description for such values, and the failure shows in the log once the
// value is decoded. That is why these cases go through the same helper as the good ones.
TEST(RtmdValues, ValuesThatDoNotDecodeFailTheirTagAlone) {
    // List heads are checked against the item size their decoder expects: 6 for gyro and
    // accelerometer, 16 for the first ibis table, 10 for the second. A count of 1000000 with six
    // bytes behind it ends as a short read. A denominator of 0 or -1 is an error here, although
    // the colour matrix turns a zero denominator into null. In the text case, C3 opens a two-byte
    // UTF-8 character and 28 cannot continue it.
    const ErrorCase cases[] = {
        {"rational over 0", 0x8106, be32s({24000, 0}), "Invalid rational"},
        {"triple over -1", 0x8507, be32s({1, 2, 3, -1, 5, 8}), "Invalid rational"},
        {"asc cdl count 9", 0x8117, cat({be32s({9, 2}), be16s({0x3C00})}), "Invalid"},
        {"asc cdl infinity", 0x8117, halves({0x3C00, 0x7C00, 0, 0, 0, 0, 0, 0, 0, 0}), "Invalid f16"},
        {"colour matrix size", 0x8118, be32s({9, 4}), "Invalid"},
        {"colour matrix short", 0x8118, be32s({9, 8, 1, 1}), "failed to fill whole buffer"},
        {"orientation 7", 0xE43A, {0x00, 0x07}, "Invalid orientation data! 7 0x7 0b111"},
        {"gyro size 8", 0xE43B, be32s({2, 8}), "Invalid gyro data format"},
        {"accel size 8", 0xE44B, be32s({2, 8}), "Invalid accel data format"},
        {"gyro count past the bytes", 0xE43B, cat({be32s({1000000, 6}), be16s({1, 2, 3})}), "failed to fill whole buffer"},
        {"ibis 1 size 10", 0xE40F, be32s({-1, 10}), "Invalid OSS table"},
        {"ibis 2 size 16", 0xE450, be32s({1, 16}), "Invalid table"},
        {"oss size 10", 0xE416, be32s({1, 10}), "Invalid table"},
        {"text not utf-8", 0x8007, {0xC3, 0x28}, "Invalid UTF-8"},
        {"f-number empty", 0x8000, {}, "failed to fill whole buffer"},
        {"mesh short", 0xE42F, Bytes(100, 0), "failed to fill whole buffer"},
        {"focal plane negative count", 0xE423, cat({be32s({1}), be16s({2, 3}), be32s({-1, 0})}), "Invalid"},
        {"cooke two bytes", 0xE201, {0x0A, 0x0D}, "Invalid Cooke data"},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.tag, c.bytes);
        EXPECT_NE(d.error.find(c.message), std::string::npos) << c.name << ": " << d.error;
    }
}

TEST(RtmdValues, HalfPrecisionDecodesZerosAndSubnormals) {
    // The edges of the format: 0x0001 is the smallest subnormal, 2^-24; 0x83FF has the sign bit, a
    // zero exponent and the fraction 1023, hence -1023 * 2^-24; 0x7BFF is the largest finite
    // value, 65504.
    const std::pair<Bytes, float> cases[] = {
        {{0x3C, 0x00}, 1.0f},  {{0xBC, 0x00}, -1.0f}, {{0x00, 0x00}, 0.0f},
        {{0x00, 0x01}, std::ldexp(1.0f, -24)}, {{0x83, 0xFF}, -std::ldexp(1023.0f, -24)}, {{0x7B, 0xFF}, 65504.0f},
    };
    for (const auto& [bytes, value] : cases) {
        ByteCursor cursor(bytes);
        const auto decoded = read_f16(cursor);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, value);
    }
    const Bytes negative_zero_bytes{0x80, 0x00};
    ByteCursor negative_zero(negative_zero_bytes);
    // Checks the sign bit because -0.0 == 0.0 holds, so a comparison of the values would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit(*read_f16(negative_zero)));
    // An exponent with all bits set means infinity (0x7C00) or NaN (0xFE00). The reader refuses
    // both, so its callers get finite numbers.
    for (const Bytes& bytes : {Bytes{0x7C, 0x00}, Bytes{0xFE, 0x00}}) {
        ByteCursor cursor(bytes);
        const auto decoded = read_f16(cursor);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message, "Invalid f16");
    }
}

TEST(RtmdValues, DecodedNumbersKeepTheirKind) {
    // Puts one description into a table under its own key, so that the typed getters can be used
    // on it as on a parsed block.
    auto table_of = [](std::uint16_t tag, const Bytes& bytes) {
        TagTable table;
        auto d = rtmd_tag_table(tag, bytes);
        table.emplace(d.id, std::move(d));
        return table;
    };
    const auto stamp = table_of(0xE304, {0x00, 0x20, 0x23, 0x05, 0x17, 0x12, 0x34, 0x56});
    // get_if gives null when the value is of another kind, so this also proves that the timestamp
    // is stored as u64 and not as text.
    const auto* lazy = stamp.begin()->second.value.template get_if<TagValueKind::u64>();
    ASSERT_NE(lazy, nullptr);
    // Seconds since 1970 for 2023-05-17 12:34:56 UTC: 19494 days * 86400 + 45296.
    EXPECT_EQ(lazy_value_get(*lazy), 1684326896u);
    const auto rate = table_of(0x8106, be32s({24000, 1001}));
    // The stored rate keeps full double precision; the three decimals of 23.976fps belong to its
    // text alone.
    EXPECT_DOUBLE_EQ(*rate.get_f64(TagKey::FrameRate), 24000.0 / 1001.0);
    const auto scale = table_of(0xE439, {0x3F, 0x80, 0x00, 0x00});
    EXPECT_EQ(*scale.get_f32(TagKey::Scale), 1.0f);
}

TEST(RtmdValues, LensCorrectionRecords) {
    ByteWriter lens;
    // The scale is NaN, which JSON cannot hold, so it comes out as null. The word after it is the
    // coefficient count: 0xFFFFFFFF gives an empty list and not a read of four thousand million
    // entries.
    lens.u32_be(24000000).u32_be(16000000).u8(7).f32_be(std::nanf("")).u32_be(0xFFFFFFFF).u32_be(0);
    EXPECT_EQ(decode(0xE421, lens.bytes()).text,
              R"({"focal_length_nm":24000000,"effective_sensor_height_nm":16000000,"unk1":7,"coeff_scale":null,"coeffs":[]})");
    ByteWriter coeffs;
    // Here the count is 2. The coefficients are unsigned, so 65535 stays 65535 and does not turn
    // into -1.
    coeffs.u32_be(1).u32_be(2).u8(3).f32_be(0.5f).u32_be(2).u32_be(0).u16_be(10).u16_be(65535);
    EXPECT_EQ(decode(0xE421, coeffs.bytes()).text,
              R"({"focal_length_nm":1,"effective_sensor_height_nm":2,"unk1":3,"coeff_scale":0.5,"coeffs":[10,65535]})");

    // Entry j holds x = j, y = 100 + j; a 9 x 9 mesh takes them last first.
    ByteWriter mesh;
    // The record starts with unk1, the offset pair and the size pair, in the order in which the
    // JSON is checked below.
    mesh.i16_be(-1).i32_be(5).i32_be(-6).u16_be(80).u16_be(64);
    // All x values come first and all y values after them, so entry j is put together from two
    // places 81 values apart.
    for (int j = 0; j < 81; ++j) mesh.i16_be(static_cast<std::int16_t>(j));
    for (int j = 0; j < 81; ++j) mesh.i16_be(static_cast<std::int16_t>(100 + j));
    // The bytes 1 and 2 become the divisors 2 for x and 4 for y, and the two 9s give the columns
    // and rows.
    mesh.u8(1).u8(2).u8(9).u8(9);
    const auto json = vbase::Json::parse(decode(0xE42F, mesh.bytes()).text);
    EXPECT_EQ(json["unk1"], -1);
    EXPECT_EQ(json["offset"], vbase::Json::parse("[5,-6]"));
    EXPECT_EQ(json["size"], vbase::Json::parse("[80,64]"));
    ASSERT_EQ(json["mesh"].size(), 81u);
    // Reversing the order puts entry 80 first, at column 0 and row 0, where no grid offset is
    // added.
    EXPECT_EQ(json["mesh"][0], vbase::Json::parse("[40.0,45.0]"));  // entry 80: 80/2, 180/4
    // Entry 0 comes last, at column 8 and row 8. A grid step is 80 / 8 = 10 across and 64 / 8 = 8
    // down, so x is 0 + 80 = 80 and y is 25 + 64 = 89.
    EXPECT_EQ(json["mesh"][80], vbase::Json::parse("[80.0,89.0]"));  // entry 0: 0 + 80/8*8, 100/4 + 64/8*8
    // The raw mesh keeps the order and the numbers of the record, without division or reversal.
    EXPECT_EQ(json["raw_mesh"][1], vbase::Json::parse("[1,101]"));
    EXPECT_EQ(json["divisions_2d"], vbase::Json::parse("[2,4]"));
    EXPECT_EQ(json["divisions"], vbase::Json::parse("[9,9]"));

    auto too_many = mesh.take();
    // The last byte of the record is the row count. With 10 rows the mesh would need 90 points,
    // but the record holds 81, so the decode has to report an error.
    too_many.back() = 10;  // 9 columns by 10 rows
    EXPECT_NE(decode(0xE42F, too_many).error, "");
}

// The table against its transcription: tag|group|key|description|kind per line.
TEST(RtmdTagTable, EveryEntryMatchesItsTranscription) {
    std::ifstream in(std::string(VANTORIX_TEST_DATA_DIR) + "/rtmd_tags.psv");
    ASSERT_TRUE(in.good());
    std::string line;
    std::getline(in, line);  // header
    std::size_t rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
        // std::getline gives no last part when the line ends in the separator, so "a|b|" splits
        // into two. The empty fifth field is added by hand, or the count check below would refuse
        // the line.
        if (line.back() == '|') f.emplace_back();
        ASSERT_EQ(f.size(), 5u) << line;
        const auto tag = static_cast<std::uint16_t>(std::stoul(f[0], nullptr, 16));
        // The table is asked with no bytes at all: group, key, description and kind have to be
        // available without decoding a value.
        const auto d = rtmd_tag_table(tag, {});
        ++rows;
        if (f[1].starts_with("Custom ")) {
            // Skips the eight characters of Custom and its opening quote and drops the closing
            // one: Custom "AB" is 11 long, so 11 - 9 = 2 characters are taken from position 8.
            EXPECT_EQ(d.group, TagGroup::custom(f[1].substr(8, f[1].size() - 9))) << line;
        } else if (f[1].starts_with("UnknownGroup ")) {
            // The group number follows the 13 characters of the prefix and is hexadecimal, like
            // the tag in the first field.
            EXPECT_EQ(d.group, TagGroup::unknown_group(std::stoul(f[1].substr(13), nullptr, 16))) << line;
        } else {
            EXPECT_EQ(d.group.debug_text(), f[1]) << line;
        }
        if (f[2].starts_with("Custom ")) {
            EXPECT_EQ(d.id, TagKey::custom(f[2].substr(8, f[2].size() - 9))) << line;
        } else if (f[2] == "Unknown") {
            // An entry without a name of its own is keyed by its tag number, which keeps several
            // such tags apart within one group.
            EXPECT_EQ(d.id, TagKey::unknown(tag)) << line;
        } else {
            EXPECT_EQ(d.id.debug_text(), f[2]) << line;
        }
        EXPECT_EQ(d.description, f[3]) << line;
        EXPECT_EQ(d.value.name(), f[4]) << line;
        // The table does not set the native id; the pack walk does that when it stores the tag.
        EXPECT_FALSE(d.native_id.has_value());
    }
    // The loop checks just the rows in the file, so an entry added to the table alone would go
    // unnoticed without this count. The fixed number after it catches a row removed from both.
    EXPECT_EQ(rows, motilog::sony::rtmd_tags::rtmd_tag_count());
    EXPECT_EQ(rows, 143u);
}

TEST(RtmdTagTable, UnlistedTagsAndRawEntries) {
    const auto unknown = rtmd_tag_table(0x0001, Bytes{0xAB});
    EXPECT_EQ(unknown.group, TagGroup::unknown_group(0));
    EXPECT_EQ(unknown.id, TagKey::unknown(1));
    EXPECT_EQ(unknown.description, "Unknown");
    EXPECT_EQ(unknown.value.kind(), TagValueKind::Unknown);
    EXPECT_EQ(unknown.value.raw_bytes(), Bytes{0xAB});
    EXPECT_EQ(rtmd_tag_table(0xE10C, {}).description, "Unknown");  // between listed neighbours
    // The group of an unlisted tag comes from its high bits: 0xF010 goes to 0xF000, as 0x0001 goes
    // to 0.
    EXPECT_EQ(rtmd_tag_table(0xF010, {}).group, TagGroup::unknown_group(0xF000));
    // This tag is listed but stays raw, with an empty description: it carries one part of a record
    // that is decoded after the parts are joined.
    const auto cooke = rtmd_tag_table(0xE208, Bytes{1, 2, 3});
    EXPECT_EQ(cooke.group, TagGroup::Cooke);
    EXPECT_EQ(cooke.id, TagKey::unknown(0xE208));
    EXPECT_EQ(cooke.description, "");
    EXPECT_EQ(cooke.value.raw_bytes(), (Bytes{1, 2, 3}));
    const auto iris = rtmd_tag_table(0x8000, Bytes{0xE0, 0x00});
    const auto* lazy = iris.value.template get_if<TagValueKind::f32>();
    ASSERT_NE(lazy, nullptr);
    // Has to come before the next line, because lazy_value_get is what decodes the value. Up to
    // then the table has stored just the bytes.
    EXPECT_FALSE(lazy->is_parsed());
    EXPECT_EQ(lazy_value_get(*lazy), 2.0f);
}

}  // namespace
