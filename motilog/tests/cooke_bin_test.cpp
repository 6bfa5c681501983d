// The Cooke /i binary records: lens headers, temporal lens states, raw inertial and Zeiss
// records, the end of the data, and the records this decoder refuses.
#include "motilog/cooke/bin.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using motilog::cooke::bin::parse_cooke_records;
using vbase::Json;
using Bytes = std::vector<std::uint8_t>;

// Feeds hand-built byte records to the Cooke binary decoder and compares the JSON records it
// returns. Inputs are glued together from text, for tags and serials, and raw bytes, for packed
// numbers. The lens fields are shared by the temporal and the inertial tests, so changing them
// shifts offsets and values in both. Refused input is told from a normal end by whether the result
// holds a value, and log messages show which refusal took place.
Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 26 field bytes of a temporal lens record: focus 0x41 42 43 44 (six-bit groups 1, 2, 3, 4),
// aperture 2.80, T-stop 2.8 with 4 tenths, focal length 50, then zeros, pupil −3.
Bytes temporal_fields() {
    // The low six bits of a byte carry the number. 0x44 0x58 is 4 × 64 + 24 = 280, read as 2.80;
    // 0x40 0x72 is 50; 0x20 0x03 is 3 made negative by the 0x20 bit. The length must stay 26,
    // since the byte after it decides between prime and zoom.
    return {0x41, 0x42, 0x43, 0x44, 0x44, 0x58, 0x1C, 0x04, 0x40, 0x72, 0x40, 0x40, 0x40, 0x41,
            0x40, 0x40, 0x40, 0x42, 0x40, 0x40, 0x40, 0x43, 0x40, 0x40, 0x20, 0x03};
}

TEST(CookeBin, TemporalLensRecords) {
    // The fields, the 'S' and nine serial characters make the 36 bytes a 'd' needs after it.
    const auto prime = parse_cooke_records(cat({bytes("d"), temporal_fields(), bytes("S123456789"), Bytes{0x0A, 0x0D}}));
    ASSERT_TRUE(prime.has_value());
    ASSERT_EQ(prime->size(), 1u);
    const Json& r = prime->front();
    EXPECT_EQ(r.begin().key(), "RecordType");
    EXPECT_EQ(r["RecordType"], "rt.temporal.lens.general");
    // 262,144 + 8,192 + 192 + 4 = 270,532, highest group first.
    EXPECT_EQ(r["FocusDistance"], (1u << 18) | (2u << 12) | (3u << 6) | 4u);
    // The division is done in float and then widened. A double literal 2.8 would differ in the
    // last digits and fail the comparison.
    EXPECT_EQ(r["ApertureValue"], static_cast<double>(280.0f / 100.0f));
    EXPECT_EQ(r["ApertureRingTPosition"]["TNumber"], static_cast<double>(28.0f / 10.0f));
    EXPECT_EQ(r["ApertureRingTPosition"]["Tenths"], 4);
    EXPECT_EQ(r["FocalLength"], 50.0);
    EXPECT_EQ(r["EntrancePupilPosition"], -3);
    EXPECT_EQ(r["SerialNumber"], "123456789");

    // Zoom: byte 26 is no 'S'; the serial follows two bytes later.
    Bytes zoom = cat({bytes("d"), temporal_fields(), Bytes{0x40 | 0x01, 0x40 | 0x2C}, bytes("S ZOOM1   ")});
    const auto zoomed = parse_cooke_records(zoom);
    ASSERT_TRUE(zoomed.has_value());
    // 1 × 64 + 44 = 108 thousandths, so 0.108.
    EXPECT_EQ(zoomed->front()["NormalizedZoomPosition"], static_cast<double>(108.0f / 1000.0f));
    // The nine serial characters are padded with spaces on both sides, which the decoder trims.
    EXPECT_EQ(zoomed->front()["SerialNumber"], "ZOOM1");

    // A 'd' with fewer than 36 bytes after it is passed over.
    EXPECT_FALSE(parse_cooke_records(cat({bytes("d"), Bytes(10, 0x40)})).has_value());
}

TEST(CookeBin, LensHeaderFields) {
    const auto header = parse_cooke_records(bytes("NLZUIS987654321"));
    ASSERT_TRUE(header.has_value());
    // Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(header->front().dump(),
              R"({"RecordType":"rt.header.lens.info","LensType":"zoom","Units":"imperial","SerialNumber":"987654321"})");
    EXPECT_EQ(parse_cooke_records(bytes("NUMLP"))->front()["Units"], "metric");
    // A letter twice keeps its first place with the later value.
    EXPECT_EQ(parse_cooke_records(bytes("NLZUMLP"))->front().dump(),
              R"({"RecordType":"rt.header.lens.info","LensType":"prime","Units":"metric"})");
    // Lengths are three digits with leading zeros dropped. T95 means 0.95, whose float value
    // widened to double gives the long decimal. The trailing letters add no field.
    EXPECT_EQ(parse_cooke_records(bytes("Nf018M085T95xx"))->front().dump(),
              R"({"RecordType":"rt.header.lens.info","MinFocalLength":18,"MaxFocalLength":85,"TransmissionFactor":0.949999988079071})");
}

TEST(CookeBin, RefusedRecordsLoseTheWholeInput) {
    vbase::log::ScopedCapture capture(vbase::log::Level::Error);
    // An end marker with no record before it gives no result, not an empty list.
    EXPECT_FALSE(parse_cooke_records(Bytes{0x0A, 0x0D}).has_value());
    EXPECT_FALSE(parse_cooke_records(bytes("Xabc")).has_value());
    // The header before the 'D' is well formed, yet it is lost with the rest.
    EXPECT_FALSE(parse_cooke_records(bytes("NLZDxyz")).has_value());
    const auto not_implemented = capture.find("Cooke data not implemented: ");
    ASSERT_EQ(not_implemented.size(), 1u);
    EXPECT_NE(not_implemented[0].message.find("44 78 79 7a"), std::string::npos);  // the dump starts at the 'D'
    EXPECT_EQ(not_implemented[0].target, "motilog::cooke::bin");
    EXPECT_EQ(capture.find("Unknown Cooke data: ").size(), 1u);
    // A zero byte and a final end marker end the input normally.
    EXPECT_EQ(parse_cooke_records(cat({bytes("NLZ"), Bytes{0x00}, bytes("garbage")}))->size(), 1u);
    EXPECT_EQ(parse_cooke_records(cat({bytes("NLZ"), Bytes{0x0A, 0x0D}}))->size(), 1u);
}

TEST(CookeBin, RawInertialAndZeissRecords) {
    // 1 + 3 + 26 + 10 + 2 bytes put the magnetometer block at offset 42.
    Bytes inertial = cat({bytes("i"), Bytes{7, 0, 0}, temporal_fields(), bytes("S123456789"), Bytes{0, 0}});
    inertial = cat({inertial, Bytes{0x00, 0x10, 0x00, 0x01, 0xFF, 0xFE, 0x00, 0x03}});  // magnetometer at 42
    // Kind 1 is expected back as the gyroscope record and kind 2 as the accelerometer record. A
    // block is 3 bytes plus eight readings of 6 bytes, 51 in total.
    for (int kind : {1, 2}) {
        inertial.push_back(static_cast<std::uint8_t>(kind));
        inertial.insert(inertial.end(), {0x00, 0x20});
        // Big-endian signed 16-bit values: X is the index k, Y is 0xFFFF or -1, Z is 0.
        for (int k = 0; k < 8; ++k) inertial.insert(inertial.end(), {0x00, static_cast<std::uint8_t>(k), 0xFF, 0xFF, 0x00, 0x00});
    }
    inertial.insert(inertial.end(), {0x0A, 0x0D});
    ::testing::internal::CaptureStderr();
    const auto records = parse_cooke_records(inertial);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(records.has_value());
    // One 'i' record yields four: the lens state, then the three sensors.
    ASSERT_EQ(records->size(), 4u);
    EXPECT_EQ((*records)[1]["RecordType"], "rt.temporal.lens.magnetometer.raw");
    EXPECT_EQ((*records)[1]["Datavals"].dump(), R"([{"X":1,"Y":-2,"Z":3}])");
    EXPECT_EQ((*records)[2]["RecordType"], "rt.temporal.lens.gyro.raw");
    EXPECT_EQ((*records)[2]["Datavals"].size(), 8u);
    EXPECT_EQ((*records)[2]["Datavals"][7].dump(), R"({"X":7,"Y":-1,"Z":0})");
    EXPECT_EQ((*records)[3]["RecordType"], "rt.temporal.lens.accelerometer.raw");
    // The decoder also prints readings to standard error: index 7, then X, Y and Z, separated by
    // tabs.
    EXPECT_NE(diagnostics.find("7\t7\t-1\t0\n"), std::string::npos);

    Bytes zeiss = cat({bytes("z"), Bytes{0x41, 0x42, 0x43, 0x44, 0x1C, 0x44, 0x41, 0x40, 0x00, 0x40}});
    // 0xFFFF - k as a signed number is -1 - k, so the twelve values run from -1 to -12. The first
    // six must land in the shading and the last six in the distortion, which shows any slip in the
    // split.
    for (int k = 0; k < 12; ++k) zeiss.insert(zeiss.end(), {0xFF, static_cast<std::uint8_t>(0xFF - k)});
    const auto z = parse_cooke_records(zeiss);
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(z->front()["RecordType"], "rt.temporal.zeiss.extended.data");
    EXPECT_EQ(z->front()["HorizontalFov"], static_cast<double>(64.0f / 10.0f));
    EXPECT_EQ(z->front()["ShadingData"].dump(), "[-1,-2,-3,-4,-5,-6]");
    EXPECT_EQ(z->front()["DistortionData"].dump(), "[-7,-8,-9,-10,-11,-12]");
}

}  // namespace
