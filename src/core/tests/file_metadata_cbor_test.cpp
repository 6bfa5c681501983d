/*
 * Checks the CBOR form of the telemetry file record in both directions, and the general
 * CBOR-to-JSON reader beside it. The writing tests compare encoder output with fixed bytes, either
 * a golden file or hex fragments, so a change in key order, number width or null handling shows up
 * as a byte difference. The reading tests build payloads by hand from small helpers such as
 * record, map, arr, txt and hex, decode them, and check either the resulting record or the error's
 * kind, message and offset. Round trips over random records join the two sides. The last groups
 * cover limits: nesting depth, truncated or altered input, and the memory budget charged while
 * decoding.
 */
#include "file_metadata_support.hpp"

#include "vantorix_core/gyro_source/file_metadata_cbor.hpp"
#include "vantorix_core/util/cbor.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

namespace file_metadata_test {
namespace {

using vantorix_core::CameraStabData;
using vantorix_core::ReadoutDirection;
using vantorix_core::gyro_source::decode_file_metadata_cbor;
using vantorix_core::gyro_source::encode_file_metadata_cbor;
using vantorix_core::util::CborError;
using vantorix_core::util::CborWriter;
using Kind = CborError::Kind;

// Each call starts from an empty buffer, so the result holds the bytes of this one record and two
// results can be compared directly.
Bytes encode(const TelemetryFileMetadata& record) {
    Bytes out;
    encode_file_metadata_cbor(record, out);
    return out;
}

// Gives the same bytes as a std::string so that tests can use find and substr on them. The
// iterator constructor keeps zero bytes, which occur in nearly every half-width float here.
std::string encode_text(const TelemetryFileMetadata& record) {
    const Bytes bytes = encode(record);
    return std::string(bytes.begin(), bytes.end());
}

// Walks a JSON value depth first and stops at the first NaN or infinity. The round-trip test uses
// it to leave out records whose second encoding may differ from the first.
bool holds_non_finite(const vbase::Json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    for (const auto& element : value) {
        // Recursion enters only arrays, objects and floats. Strings, integers, booleans and nulls
        // cannot hold a non-finite number and are skipped.
        if ((element.is_array() || element.is_object() || element.is_number_float()) && holds_non_finite(element)) return true;
    }
    return false;
}

// Leaves the decoder's second argument, the memory budget, at its default. The budget test calls
// the decoder directly to pass a smaller one.
auto decode(const std::string& payload) { return decode_file_metadata_cbor(as_bytes(payload)); }

// Turns bytes into lower-case hex so that a failed comparison prints something readable. The cast
// matters where char is signed: without it the byte F9 would be formatted as -7 instead of f9.
std::string to_hex(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return out;
}

// Made with python3-cbor2 from the default record's 19 members, in field order.
TEST(FileMetadataCbor, DefaultRecordIsTheGoldenMapOf339Bytes) {
    std::ifstream file(VANTORIX_TEST_DATA_DIR "/file_metadata_default.cbor", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that could not be opened yields an empty string, so this assertion also stops the
    // test when the golden data is missing.
    ASSERT_EQ(golden.size(), 339u);

    const std::string written = encode_text(TelemetryFileMetadata{});
    EXPECT_EQ(to_hex(written), to_hex(golden));
    // The sum is the length of the expected prefix: one byte for the map head, 1 + 15 for
    // "imu_orientation", one for null, 1 + 7 for "raw_imu", one for the empty array, 1 + 11 for
    // "quaternions" and one for the empty map, 40 in all. B3 is the head of a map with 19 entries.
    EXPECT_EQ(written.substr(0, 1 + 16 + 1 + 8 + 1 + 12 + 1),
              hex("B3") + txt("imu_orientation") + kNull + txt("raw_imu") + hex("80") + txt("quaternions") + hex("A0"));
    // The direction is written as the name of its variant, not as a number, so renaming a variant
    // changes the stored format.
    EXPECT_NE(written.find(txt("frame_readout_direction") + txt("TopToBottom")), std::string::npos);
    EXPECT_NE(written.find(txt("has_accurate_timestamps") + hex("F4") + txt("additional_data") + kNull),
              std::string::npos);

    // Decodes the golden bytes rather than the encoder's own output, so an error made alike in
    // writer and reader would still be noticed.
    const auto decoded = decode(golden);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, TelemetryFileMetadata{});
}

TEST(FileMetadataCbor, FloatsTakeTheShortestWidthThatKeepsTheirBits) {
    // The float examples of RFC 8949 Appendix A, and 32-bit values widened first.
    const struct {
        // A value takes a narrower width only if widening it again gives the same double. 65504 is
        // the largest finite half, so 65505 needs four bytes. 0.1 needs all eight, but 0.1f
        // widened to double fits in four, and 24.5f fits in two as 4E20.
        double value;
        const char* bytes;
    } cases[] = {
        {0.0, "f90000"},
        {-0.0, "f98000"},
        {1.0, "f93c00"},
        {1.1, "fb3ff199999999999a"},
        {1.5, "f93e00"},
        {65504.0, "f97bff"},
        {100000.0, "fa47c35000"},
        {3.4028234663852886e+38, "fa7f7fffff"},
        {1.0e+300, "fb7e37e43c8800759c"},
        {5.960464477539063e-8, "f90001"},
        {0.00006103515625, "f90400"},
        {-4.0, "f9c400"},
        {-4.1, "fbc010666666666666"},
        {std::numeric_limits<double>::infinity(), "f97c00"},
        {std::numeric_limits<double>::quiet_NaN(), "f97e00"},
        {-std::numeric_limits<double>::infinity(), "f9fc00"},
        {0.1, "fb3fb999999999999a"},
        {static_cast<double>(0.1f), "fa3dcccccd"},
        {static_cast<double>(24.5f), "f94e20"},
        {std::numeric_limits<double>::denorm_min(), "fb0000000000000001"},
        {65505.0, "fa477fe100"},
    };
    for (const auto& c : cases) {
        Bytes out;
        // The writer puts its output into the buffer it was constructed with, so a new buffer per
        // case keeps the expected bytes to a single item.
        CborWriter(out).float_value(c.value);
        EXPECT_EQ(to_hex(std::string(out.begin(), out.end())), c.bytes) << c.value;
    }
}

TEST(FileMetadataCbor, IntegersTakeTheShortestHead) {
    // RFC 8949 Appendix A, and the ends of the signed 64-bit range used by timestamps.
    const struct {
        // Values up to 23 sit inside the head byte, and 24 is the first to need a following byte.
        // A negative n is stored as -1 - n: -1000 becomes 999, hence 3903e7, and the smallest
        // 64-bit value becomes 7fffffffffffffff, so it still fits.
        std::int64_t value;
        const char* bytes;
    } cases[] = {
        {0, "00"},
        {23, "17"},
        {24, "1818"},
        {100, "1864"},
        {1000, "1903e8"},
        {1000000, "1a000f4240"},
        {1000000000000, "1b000000e8d4a51000"},
        {-1, "20"},
        {-24, "37"},
        {-25, "3818"},
        {-1000, "3903e7"},
        {std::numeric_limits<std::int64_t>::max(), "1b7fffffffffffffff"},
        {std::numeric_limits<std::int64_t>::min(), "3b7fffffffffffffff"},
    };
    for (const auto& c : cases) {
        Bytes out;
        CborWriter(out).signed_int(c.value);
        EXPECT_EQ(to_hex(std::string(out.begin(), out.end())), c.bytes) << c.value;
    }
    Bytes out;
    // The largest unsigned value does not fit the signed table above, so it goes through the
    // unsigned call.
    CborWriter(out).unsigned_int(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(to_hex(std::string(out.begin(), out.end())), "1bffffffffffffffff");
}

// Fills just enough of a record to reach each nested layout, then searches the output for whole
// fragments. A fragment covers neighbouring keys, so it pins their order as well as their
// encoding.
TEST(FileMetadataCbor, RecordLayoutWritesEveryKeyInItsForm) {
    TelemetryFileMetadata record;
    // Timestamps are written as integer map keys in ascending order: -1 becomes 20 and 1000000
    // becomes 1A000F4240.
    record.lens_positions = {{-1, 1.0}, {1000000, 0.5}};
    record.quaternions = {{0, vbase::Quat::from_xyzw(0, 0, 0, 1)}};
    record.raw_imu.resize(1);
    record.raw_imu.edit()[0].timestamp_ms = 2.0;
    record.raw_imu.edit()[0].gyro = motilog::Vector3d{1, 2, 3};
    // The third vector, magn, is left unset on purpose, because the check below expects it to
    // appear as null.
    record.raw_imu.edit()[0].accl = motilog::Vector3d{0, 0, 1};
    record.camera_stab_data = {CameraStabData{}};
    // Indexing creates the lens entry for key 7, and its other fields stay at their defaults. That
    // is why null is expected for pixel_pitch below.
    record.lens_params[7].focal_length = 24.5f;
    const std::string written = encode_text(record);

    // Searching a std::string compares by length and does not stop at a zero byte, so fragments
    // full of 00 are matched completely.
    const auto contains = [&](const std::string& part) { return written.find(part) != std::string::npos; };
    EXPECT_TRUE(contains(txt("lens_positions") + map(2) + hex("20 F93C00 1A000F4240 F93800")));
    // The four components are written as x, y, z, w, so the identity rotation ends in 3C00, the
    // half-width 1.0.
    EXPECT_TRUE(contains(txt("quaternions") + map(1) + hex("00 84 F90000 F90000 F90000 F93C00")));
    // A missing magnetometer vector is written as null under its key.
    EXPECT_TRUE(contains(map(4) + txt("timestamp_ms") + hex("F94000") + txt("gyro") + hex("83 F93C00 F94000 F94200") +
                         txt("accl") + hex("83 F90000 F90000 F93C00") + txt("magn") + kNull));
    EXPECT_TRUE(contains(txt("focal_length") + hex("F94E20") + txt("pixel_pitch") + kNull));
    // An entry with empty splines keeps all six keys and an empty point list per spline.
    EXPECT_TRUE(contains(map(6) + txt("offset") + hex("F90000") + txt("sensor_size") + hex("82 00 00") +
                         txt("crop_area") + hex("84 F90000 F90000 F90000 F90000") + txt("pixel_pitch") +
                         hex("82 00 00") + txt("ibis_spline") + map(1) + txt("points") + hex("80") +
                         txt("ois_spline") + map(1) + txt("points") + hex("80")));
}

// Bytes that are no UTF-8 would make the whole record unreadable; they become U+FFFD.
TEST(FileMetadataCbor, TextThatIsNotUtf8IsWrittenReadable) {
    TelemetryFileMetadata record;
    // The explicit length 12 covers three letters, FF, C3, the bracket, the three bytes ED A0 80,
    // a space and the two bytes of a valid accented letter. C3 is invalid here because the bracket
    // cannot continue it, and ED A0 80 would encode a surrogate, which UTF-8 forbids.
    record.detected_source = std::string("Cam\xFF\xC3(\xED\xA0\x80 \xC3\xA9", 12);
    // Both the key and the value are broken here, because JSON member names need the same
    // replacement as values. F0 9F 98 is a four-byte character with its last byte cut off.
    record.additional_data = vbase::Json{{std::string("k\xFE"), std::string("\xF0\x9F\x98")}};
    // The encoded buffer is a temporary that is gone after this statement, so the checks below
    // also need the decoded record to own its text.
    const auto decoded = decode_file_metadata_cbor(encode(record));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    // Each undecodable byte becomes its own U+FFFD: ED A0 80 gives three of them, and so does the
    // cut F0 9F 98 in the next check. The bracket after C3 survives, as does the valid letter at
    // the end.
    EXPECT_EQ(decoded->detected_source, "Cam\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD \u00E9");
    EXPECT_EQ(decoded->additional_data.dump(), "{\"k\uFFFD\":\"\uFFFD\uFFFD\uFFFD\"}");
}

// Encodes and decodes the default record, a hand-filled one and 300 random ones. It compares the
// fields first and then, where JSON allows it, the bytes of a second encoding.
TEST(FileMetadataCbor, AnyRecordRoundTripsBitForBit) {
    std::vector<TelemetryFileMetadata> records = {TelemetryFileMetadata{}, rich_record()};
    // The fixed seed gives the generator the same number sequence on each run, so a failing index
    // reported by the trace can be reproduced.
    std::mt19937_64 rng(20240613);
    for (int i = 0; i < 300; ++i) records.push_back(random_record(rng));

    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes written = encode(records[i]);
        const auto decoded = decode_file_metadata_cbor(written);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        expect_same_record(*decoded, records[i]);
        // Written again, the record gives the same bytes, unless JSON members lost a NaN.
        if (!holds_non_finite(records[i].additional_data) &&
            !(records[i].lens_profile && holds_non_finite(*records[i].lens_profile))) {
            EXPECT_EQ(encode(*decoded), written);
        }
    }
}

TEST(FileMetadataCbor, StatedLossesOfJsonMembers) {
    TelemetryFileMetadata record;
    // The optional is set here but holds a JSON null. Its encoding cannot be told from an absent
    // profile, so it comes back as an empty optional.
    record.lens_profile = vbase::Json(nullptr);
    record.additional_data = vbase::Json::array({std::numeric_limits<double>::quiet_NaN(), 1.5});
    const auto decoded = decode_file_metadata_cbor(encode(record));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->lens_profile.has_value());
    // NaN has no JSON form and reads back as null, while the finite 1.5 next to it keeps its value
    // and position.
    EXPECT_EQ(decoded->additional_data, vbase::Json::parse("[null, 1.5]"));
}

// Payloads that decode; each check looks at what the rule is about.
TEST(FileMetadataCbor, ReadingAcceptsWhatCarefulProducersWrite) {
    // The smallest sample the reader takes: timestamp_ms is the one required key, as the "missing
    // field" case of the mismatch test shows.
    const std::string sample = record({{"timestamp_ms", kOne}});
    const struct {
        const char* name;
        std::string payload;
        // The checks return void because the fatal ASSERT macros need that. A fatal failure inside
        // a check leaves only that lambda, and the loop goes on to the next case.
        std::function<void(const TelemetryFileMetadata&)> check;
    } cases[] = {
        {"empty map", hex("A0"), [](const TelemetryFileMetadata& r) { EXPECT_EQ(r, TelemetryFileMetadata{}); }},
        {"unknown keys only, with nested values",
         record({{"zzz", map(1) + txt("a") + arr(2) + arr(2) + hex("01 02") + record({{"b", arr(1) + hex("03")}})},
                 {"yyy", hex("5F 41 00 FF")}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r, TelemetryFileMetadata{}); }},
        {"entries in another order",
         record({{"has_accurate_timestamps", hex("F5")}, {"frame_rate", f16(0x3E00)}, {"imu_orientation", txt("XYZ")}}),
         [](const TelemetryFileMetadata& r) {
             // Fields are matched by key and not by position, so these three arrive in a different
             // order from the one the encoder uses. 3E00 is 1.5 as a half.
             EXPECT_TRUE(r.has_accurate_timestamps);
             EXPECT_EQ(r.frame_rate, 1.5);
             EXPECT_EQ(r.imu_orientation, "XYZ");
         }},
        {"byte-string key", map(1) + hex("47") + "raw_imu" + arr(1) + sample,
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.raw_imu.size(), 1u); }},
        {"image orientations null is absent", record({{"image_orientations", kNull}, {"gravity_vectors", hex("F7")}}),
         [](const TelemetryFileMetadata& r) {
             // Null (F6) and undefined (F7) both leave an optional field empty.
             EXPECT_FALSE(r.image_orientations);
             EXPECT_FALSE(r.gravity_vectors);
         }},
        {"half 1.0 in a double field", record({{"frame_readout_time", kOne}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.frame_readout_time, 1.0); }},
        {"single-precision fields round to 32 bits", record({{"lens_params", map(1) + hex("00") + record({{"focal_length", f64(0.1)}})}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.lens_params.at(0).focal_length, 0.1f); }},
        {"a later equal timestamp replaces the value",
         record({{"lens_positions", map(2) + hex("05") + kOne + hex("05") + f16(0x4000)}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.lens_positions, (std::map<std::int64_t, double>{{5, 2.0}})); }},
        {"negative and big-integer timestamps",
         record({{"lens_positions", map(3) + hex("20") + kOne + hex("C2 41 05") + kOne + hex("C3 42 00 06") + kOne}}),
         [](const TelemetryFileMetadata& r) {
             // 20 is -1. C2 marks a positive big integer, so C2 41 05 is 5, and C3 a negative one
             // stored as -1 - n, so C3 42 00 06 is -1 - 6 = -7 with its leading zero byte ignored.
             EXPECT_EQ(r.lens_positions, (std::map<std::int64_t, double>{{-7, 1.0}, {-1, 1.0}, {5, 1.0}}));
         }},
        {"sample without gyro", record({{"raw_imu", arr(1) + sample}}),
         [](const TelemetryFileMetadata& r) {
             // Fatal, because the next lines index element 0.
             ASSERT_EQ(r.raw_imu.size(), 1u);
             EXPECT_FALSE(r.raw_imu[0].gyro);
             EXPECT_EQ(r.raw_imu[0].timestamp_ms, 1.0);
         }},
        {"u32 maximum", record({{"lens_params", map(1) + hex("00") + record({{"pixel_pitch", arr(2) + uint(4294967295u) + hex("00")}})}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.lens_params.at(0).pixel_pitch->first, 4294967295u); }},
        {"byte string as a float list", record({{"per_frame_time_offsets", hex("43 01 02 03")}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.per_frame_time_offsets, (std::vector<double>{1.0, 2.0, 3.0})); }},
        {"empty byte strings as lists", record({{"per_frame_time_offsets", hex("40")}, {"raw_imu", hex("40")}}),
         [](const TelemetryFileMetadata& r) {
             // An empty byte string counts as a list without elements, even for a list of records.
             // One with content is read as a list of integers, which a list of samples refuses in
             // the mismatch test.
             EXPECT_TRUE(r.per_frame_time_offsets.empty());
             EXPECT_TRUE(r.raw_imu.empty());
         }},
        {"byte strings as fixed arrays",
         record({{"quaternions", map(1) + hex("01 44 00 00 00 01")},
                 {"raw_imu", arr(1) + record({{"timestamp_ms", kOne}, {"gyro", hex("5F 41 07 42 08 09 FF")}})}}),
         [](const TelemetryFileMetadata& r) {
             // The four bytes 00 00 00 01 are taken as x, y, z, w. Integers from a byte string are
             // accepted for floating-point elements, although a plain integer item in a float
             // field is a mismatch.
             EXPECT_EQ(r.quaternions.at(1), vbase::Quat::from_xyzw(0, 0, 0, 1));
             // The indefinite byte string comes in chunks of one and two bytes. They are joined
             // before the element count is checked, giving 7, 8, 9.
             EXPECT_EQ(r.raw_imu[0].gyro, (motilog::Vector3d{7, 8, 9}));
         }},
        {"NaN inside JSON reads as null", record({{"additional_data", map(1) + txt("a") + hex("F97E00")}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.additional_data, vbase::Json::parse(R"({"a": null})")); }},
        {"JSON values of every kind",
         record({{"additional_data", map(4) + txt("n") + arr(5) + hex("1BFFFFFFFFFFFFFFFF 3B7FFFFFFFFFFFFFFF C2 48 FFFFFFFFFFFFFFFF F7 FA3FC00000") +
                                         txt("b") + hex("F5") + txt("s") + hex("7F 61 61 61 62 FF") + txt("n") + hex("00")},
                 {"lens_profile", txt("Sony FE 24")}}),
         [](const TelemetryFileMetadata& r) {
             const auto& data = r.additional_data;
             // The key "n" occurs twice: first with an array, last with 0. The later value wins
             // but stays at the first position, ahead of "b" and "s". The text chunks "a" and "b"
             // join to "ab".
             EXPECT_EQ(data.dump(), R"({"n":0,"b":true,"s":"ab"})");
             EXPECT_EQ(r.lens_profile, vbase::Json("Sony FE 24"));
         }},
        {"JSON numbers keep their kinds",
         record({{"additional_data", arr(5) + hex("1BFFFFFFFFFFFFFFFF 3B7FFFFFFFFFFFFFFF C2 48 FFFFFFFFFFFFFFFF F7 FA3FC00000")}}),
         [](const TelemetryFileMetadata& r) {
             // The five elements are the largest unsigned integer, the smallest signed one, an
             // eight-byte big integer, undefined and a 32-bit 1.5. They keep their number kinds,
             // so no integer goes through a double and loses digits.
             const auto& data = r.additional_data;
             EXPECT_EQ(data[0].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
             EXPECT_EQ(data[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
             EXPECT_EQ(data[2].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
             EXPECT_TRUE(data[3].is_null());
             EXPECT_TRUE(data[4].is_number_float());
             EXPECT_EQ(data[4].get<double>(), 1.5);
         }},
        {"tags in front of the map and of values",
         hex("C6 D8 20") + map(2) + txt("frame_rate") + hex("C1") + kOne + hex("C6") + txt("detected_source") +
             hex("7F 61 61 62 62 63 FF"),
         [](const TelemetryFileMetadata& r) {
             // Tags are skipped before the record's map, before a value and before a key. JSON
             // members are stricter: the mismatch test expects an error for a tag such as C1
             // there.
             EXPECT_EQ(r.frame_rate, 1.0);
             EXPECT_EQ(r.detected_source, "abc");
         }},
        {"indefinite maps, arrays and strings",
         hex("BF") + txt("raw_imu") + hex("9F") + sample + hex("FF") + txt("camera_stab_data") + hex("9F BF FF FF") +
             txt("lens_profile") + hex("BF 61 6B 9F 01 FF FF") + hex("FF"),
         [](const TelemetryFileMetadata& r) {
             EXPECT_EQ(r.raw_imu.size(), 1u);
             // 9F BF FF FF is an open array holding one open map. The first FF ends the map and
             // the second ends the array, which leaves a single entry with default values.
             EXPECT_EQ(r.camera_stab_data, std::vector<CameraStabData>{CameraStabData{}});
             EXPECT_EQ(r.lens_profile, vbase::Json::parse(R"({"k": [1]})"));
         }},
        {"stabilisation entry with an empty point list and no OIS spline",
         record({{"camera_stab_data", arr(1) + record({{"ibis_spline", record({{"points", arr(0)}})},
                                                          {"crop_area", arr(4) + kOne + kOne + kOne + f64(0.1)}})}}),
         [](const TelemetryFileMetadata& r) {
             ASSERT_EQ(r.camera_stab_data.size(), 1u);
             EXPECT_TRUE(r.camera_stab_data[0].ibis_spline.points.empty());
             // A spline key that is absent leaves an empty point list. A spline that is present
             // but has no "points" key is an error in the mismatch test.
             EXPECT_TRUE(r.camera_stab_data[0].ois_spline.points.empty());
             // The payload holds a 64-bit 0.1 and the field is single precision, so the expected
             // value is 0.1f and not 0.1.
             EXPECT_EQ(r.camera_stab_data[0].crop_area[3], 0.1f);
         }},
        {"duplicate JSON keys keep the first position and the last value",
         record({{"additional_data", map(3) + txt("a") + hex("01") + txt("b") + hex("02") + txt("a") + hex("03")}}),
         [](const TelemetryFileMetadata& r) { EXPECT_EQ(r.additional_data.dump(), R"({"a":3,"b":2})"); }},
        {"bytes after the record's map", hex("A0 FF 00 1C"), [](const TelemetryFileMetadata& r) { EXPECT_EQ(r, TelemetryFileMetadata{}); }},
    };
    // In the last case reading ends with the empty map A0. The bytes FF 00 1C behind it are not
    // looked at, although 1C on its own would be malformed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.payload);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        c.check(*decoded);
    }
}

// Wraps the given entries as the only element of the stabilisation list, so a case spells out just
// the field it is about.
std::string stab_entry(std::initializer_list<std::pair<std::string_view, std::string>> entries) {
    return record({{"camera_stab_data", arr(1) + record(entries)}});
}

// Does the same for lens parameters, as a one-entry map under key 0.
std::string lens(std::initializer_list<std::pair<std::string_view, std::string>> entries) {
    return record({{"lens_params", map(1) + hex("00") + record(entries)}});
}

TEST(FileMetadataCbor, MismatchesFailWithTheirExactMessages) {
    const std::string sample = record({{"timestamp_ms", kOne}});
    // The variant names are listed in a fixed order as the tail of the "unknown variant" message,
    // so adding or reordering variants changes that text.
    const std::string variants = "one of `TopToBottom`, `BottomToTop`, `LeftToRight`, `RightToLeft`";
    const struct {
        const char* name;
        // The big-integer cases sit just past two separate limits. C2 51 with 01 and sixteen zero
        // bytes is 2^128 and is refused for its size, while C2 49 with 01 and eight zero bytes is
        // 2^64, which is read as a number but is too large for the 64-bit field.
        std::string payload;
        // Length messages differ by container. A quaternion or gravity vector with too many
        // elements reports the count it wanted, so five components give "invalid length 4",
        // whereas an IMU vector of four reports the 4 it received. With too few elements both
        // report the number present.
        std::string message;
    } cases[] = {
        {"top-level array", hex("80"), "invalid type: sequence, expected map"},
        {"duplicate field", record({{"raw_imu", arr(0)}, {"raw_imu", arr(0)}}), "duplicate field `raw_imu`"},
        {"duplicate after null", record({{"image_orientations", kNull}, {"image_orientations", map(0)}}),
         "duplicate field `image_orientations`"},
        {"duplicate in a nested record", record({{"raw_imu", arr(1) + record({{"timestamp_ms", kOne}, {"timestamp_ms", kOne}})}}),
         "duplicate field `timestamp_ms`"},
        {"null quaternions", record({{"quaternions", kNull}}), "invalid type: null, expected map"},
        {"quaternion of three", record({{"quaternions", map(1) + hex("00 83") + kOne + kOne + kOne}}),
         "invalid length 3, expected a matrix array"},
        {"quaternion of five", record({{"quaternions", map(1) + hex("00 85") + kOne + kOne + kOne + kOne + kOne}}),
         "invalid length 4, expected a matrix array"},
        {"gravity vector of four", record({{"gravity_vectors", map(1) + hex("00 84") + kOne + kOne + kOne + kOne}}),
         "invalid length 3, expected a matrix array"},
        {"IMU vector of two", record({{"raw_imu", arr(1) + record({{"timestamp_ms", kOne}, {"gyro", arr(2) + kOne + kOne}})}}),
         "invalid length 2, expected an array of length 3"},
        {"IMU vector of four", record({{"raw_imu", arr(1) + record({{"timestamp_ms", kOne}, {"accl", arr(4) + kOne + kOne + kOne + kOne}})}}),
         "invalid length 4, expected an array of length 3"},
        {"integer in a double field", record({{"frame_rate", hex("01")}}), "invalid type: integer `1`, expected float"},
        {"null behind a tag", record({{"frame_rate", hex("C1 F6")}}), "invalid type: null, expected float"},
        {"text timestamp", record({{"lens_positions", map(1) + txt("a") + kOne}}), "invalid type: string, expected integer"},
        {"timestamp beyond 64 bits signed", record({{"lens_positions", map(1) + hex("1B8000000000000000") + kOne}}),
         "integer too large"},
        {"bigint of 17 bytes", record({{"lens_positions", map(1) + hex("C2 51 01") + std::string(16, '\0') + kOne}}),
         "bigint too large"},
        {"lower-case variant", record({{"frame_readout_direction", txt("topToBottom")}}),
         "unknown variant `topToBottom`, expected " + variants},
        {"variant as bytes", record({{"frame_readout_direction", hex("42 41 42")}}), "invalid type: bytes, expected enum"},
        {"variant as a one-entry map", record({{"frame_readout_direction", map(1) + txt("TopToBottom") + kNull}}),
         "invalid type: map, expected enum"},
        {"variant of indefinite length", record({{"frame_readout_direction", hex("7F 61 41 FF")}}),
         "invalid type: string, expected str or bytes"},
        {"null direction", record({{"frame_readout_direction", kNull}}), "invalid type: null, expected enum"},
        {"sample without timestamp", record({{"raw_imu", arr(1) + record({{"gyro", kNull}})}}), "missing field `timestamp_ms`"},
        {"u32 beyond range", lens({{"pixel_pitch", arr(2) + uint(4294967296u) + hex("00")}}),
         "invalid value: integer `4294967296`, expected u32"},
        {"negative unsigned", stab_entry({{"sensor_size", arr(2) + hex("20 00")}}), "unexpected negative integer"},
        {"u64 beyond 64 bits", record({{"camera_identifier", record({{"fps", hex("C2 49 01 00 00 00 00 00 00 00 00")}})}}),
         "integer too large"},
        {"bytes as IMU samples", record({{"raw_imu", hex("43 01 02 03")}}), "invalid type: integer `1`, expected struct IMUData"},
        {"bytes as stabilisation entries", record({{"camera_stab_data", hex("41 07")}}),
         "invalid type: integer `7`, expected struct CameraStabData"},
        {"bytes as mesh pairs", record({{"mesh_correction", hex("41 02")}}), "invalid type: integer `2`, expected a tuple of size 2"},
        {"pair of one", lens({{"sensor_size_px", arr(1) + hex("01")}}), "invalid length 1, expected a tuple of size 2"},
        {"short crop area", stab_entry({{"crop_area", arr(3) + kOne + kOne + kOne}}), "invalid length 3, expected a tuple of size 4"},
        {"integer offset", stab_entry({{"offset", hex("00")}}), "invalid type: integer `0`, expected float"},
        {"spline without points", stab_entry({{"ois_spline", map(0)}}), "missing field `points`"},
        {"two point lists", stab_entry({{"ibis_spline", record({{"points", arr(0)}, {"points", arr(0)}})}}), "duplicate field `points`"},
        {"point of one", stab_entry({{"ibis_spline", record({{"points", arr(1) + arr(1) + kOne}})}}),
         "invalid length 1, expected a tuple of size 2"},
        {"point value of two", stab_entry({{"ibis_spline", record({{"points", arr(1) + arr(2) + kOne + arr(2) + kOne + kOne}})}}),
         "invalid length 2, expected a matrix array"},
        {"text field given a number", record({{"camera_identifier", record({{"brand", hex("01")}})}}),
         "invalid type: integer `1`, expected string"},
        {"list given a map", record({{"per_frame_time_offsets", map(0)}}), "invalid type: map, expected array"},
        {"integer key", map(1) + hex("01") + kNull, "invalid type: integer `1`, expected str or bytes"},
        {"key beyond the scratch buffer", map(1) + txt(std::string(4097, 'k')) + kNull, "invalid type: string, expected str or bytes"},
        {"bytes in JSON", record({{"additional_data", hex("41 00")}}), "invalid type: byte array, expected any valid JSON value"},
        {"tag in JSON", record({{"additional_data", hex("C1 00")}}), "invalid type: enum, expected any valid JSON value"},
        {"JSON integer below the signed range", record({{"additional_data", hex("3B8000000000000000")}}), "JSON number out of range"},
        {"JSON bigint beyond 64 bits", record({{"additional_data", hex("C2 49 01 00 00 00 00 00 00 00 00")}}), "JSON number out of range"},
        {"simple value in JSON", record({{"additional_data", hex("E0")}}), "invalid type: simple, expected known simple value"},
        {"break in JSON", record({{"additional_data", arr(1) + hex("FF")}}), "invalid type: break, expected non-break"},
        {"non-text JSON key", record({{"lens_profile", map(1) + hex("01 01")}}), "invalid type: integer `1`, expected string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.payload);
        // Fatal, since the following lines read the error, which exists only when decoding failed.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, Kind::Mismatch);
        // The whole message is compared, so any rewording of an error in the reader has to be
        // carried over to this table.
        EXPECT_EQ(decoded.error().message, c.message);
        EXPECT_FALSE(decoded.error().offset);
    }
}

TEST(FileMetadataCbor, OtherFailureClasses) {
    // Only the boolean mismatch carries the item's offset.
    const std::string flag = record({{"has_accurate_timestamps", hex("01")}});
    const auto not_bool = decode(flag);
    ASSERT_FALSE(not_bool);
    // The faulty item is the single byte 01 at the very end of the payload, so its offset is the
    // payload's size minus one.
    EXPECT_EQ(not_bool.error(), (CborError{Kind::Mismatch, flag.size() - 1, "expected bool"}));

    const struct {
        const char* name;
        // The two huge counts declare 2^62 elements or bytes with nothing behind them. The
        // expected result is exhausted input, so the reader must not try to reserve room for a
        // declared size first.
        std::string payload;
        Kind kind;
        // Malformed input is located by the head byte of the faulty item. With the map head at 0
        // and "frame_rate" on bytes 1 to 11, FC lies at 12. For text that is not UTF-8 the offset
        // is that of the text's head, 1 or 17 here, and not of the bad byte inside it.
        std::optional<std::size_t> offset;
    } cases[] = {
        {"cut inside a text", hex("A1 6F") + "imu_orient", Kind::InputExhausted, std::nullopt},
        {"cut inside a head", hex("A1") + txt("frame_rate") + hex("FB 3F F0"), Kind::InputExhausted, std::nullopt},
        {"reserved additional information", hex("A1") + txt("frame_rate") + hex("FC"), Kind::Malformed, 12},
        {"indefinite integer", hex("A1") + txt("fps") + hex("1F"), Kind::Malformed, 5},
        {"key not UTF-8", hex("A1 62 C3 28 F6"), Kind::Malformed, 1},
        {"text not UTF-8", record({{"detected_source", hex("62 ED A0")}}), Kind::Malformed, 17},
        {"huge declared count", record({{"raw_imu", head(4, 1ull << 62)}}), Kind::InputExhausted, std::nullopt},
        {"huge declared text", record({{"detected_source", head(3, 1ull << 62)}}), Kind::InputExhausted, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.payload);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind) << decoded.error().to_string();
        EXPECT_EQ(decoded.error().offset, c.offset);
        if (c.kind == Kind::InputExhausted) {
            EXPECT_EQ(decoded.error().message, "failed to fill whole buffer");
        }
    }
}

TEST(FileMetadataCbor, NestingLimitCountsEveryOpenArrayAndMap) {
    // With the record's own map, 255 nested arrays make 256 open at once: the limit.
    const auto nested = [](std::size_t depth, const std::string& key) {
        // Each 81 byte opens an array of one element, so depth bytes give that many nested arrays
        // around a final integer 0.
        return record({{key, std::string(depth, '\x81') + hex("00")}});
    };
    EXPECT_TRUE(decode(nested(255, "additional_data")));
    // The value of an unknown key is thrown away, but skipping it obeys the same depth limit as
    // reading it.
    EXPECT_TRUE(decode(nested(255, "unknown")));
    for (const char* key : {"additional_data", "lens_profile", "unknown"}) {
        // One array more makes 257 open containers together with the record's map, and that is
        // refused wherever the value is going.
        const auto decoded = decode(nested(256, key));
        ASSERT_FALSE(decoded) << key;
        EXPECT_EQ(decoded.error().kind, Kind::RecursionLimit) << key;
    }
    // Deep nesting through record maps and lists counts the same way, and so do tags that
    // never open anything: a long run of them is no deeper than one.
    const std::string tags(100000, '\xC6');
    // A reader that called itself once per tag would need 100000 stack frames here. Both the
    // skipping path and the float path are tried.
    EXPECT_TRUE(decode(record({{"unknown", tags + hex("00")}, {"frame_rate", tags + kOne}})));
}

// Cuts a full record at each length from zero upwards. No proper prefix may pass as a complete
// record, and none may be reported as malformed, so a caller can tell a short read from bad data.
TEST(FileMetadataCbor, EveryTruncationFailsAsInputExhausted) {
    const Bytes written = encode(rich_record());
    for (std::size_t n = 0; n < written.size(); ++n) {
        // A span over the first n bytes avoids copying the buffer for each length.
        const auto decoded = decode_file_metadata_cbor(std::span<const std::uint8_t>(written.data(), n));
        ASSERT_FALSE(decoded) << n;
        ASSERT_EQ(decoded.error().kind, Kind::InputExhausted) << n << ": " << decoded.error().to_string();
        ASSERT_EQ(decoded.error().message, "failed to fill whole buffer");
    }
}

TEST(FileMetadataCbor, DamagedBytesGiveARecordOrAnErrorNeverACrash) {
    const Bytes written = encode(rich_record());
    std::size_t failures = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        // The masks flip the lowest bit, the lowest bit of the major type (81, an array, becomes
        // A1, a map), the highest bit, and all bits. None is zero, so the byte does change each
        // time.
        for (const std::uint8_t mask : {0x01, 0x20, 0x80, 0xFF}) {
            // A new copy for each mask keeps the damage to one byte at a time.
            Bytes damaged = written;
            damaged[i] ^= mask;
            const auto decoded = decode_file_metadata_cbor(damaged);
            // Success is allowed too, because a changed byte inside a text or a number can still
            // form a valid record. The count only shows that some damage is noticed.
            if (!decoded) ++failures;
        }
    }
    EXPECT_GT(failures, 0u);
}

TEST(FileMetadataCbor, MemoryBudgetBoundsTheDecodedRecord) {
    // 100000 empty maps are 100000 bytes of CBOR but 100000 default stabilisation entries.
    const std::string payload = record({{"camera_stab_data", head(4, 100000) + std::string(100000, '\xA0')}});
    // The same payload decodes under the default budget, so the refusal below comes from the
    // smaller limit alone.
    ASSERT_TRUE(decode(payload));
    // The payload is about 100 kB and well below this budget of 1048576 bytes. What exceeds it is
    // the decoded list, since the budget leaves only about ten bytes for each of the 100000
    // entries.
    const auto limited = decode_file_metadata_cbor(as_bytes(payload), 1 << 20);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().kind, Kind::MemoryLimit);
}

// The same reader serves other collections of JSON values, such as arrays of named profiles.
TEST(CborJson, ReadsWholeItemsAsJsonValues) {
    std::string members;
    // Builds 20000 distinct members m0 to m19999, each holding its own index, so that finding a
    // repeated key is tried on a large object.
    for (int i = 0; i < 20000; ++i) members += txt("m" + std::to_string(i)) + uint(static_cast<std::uint64_t>(i));
    // The map declares 20001 entries: the 20000 members and a second "m7" with the value 1.5. The
    // outer array holds two pairs of name and value.
    const std::string payload = arr(2) + arr(2) + txt("__version") + hex("17") + arr(2) + txt("Brand/camera.json") +
                                map(20001) + members + txt("m7") + hex("F93E00");
    const auto json = vantorix_core::util::cbor_to_json(as_bytes(payload));
    ASSERT_TRUE(json) << json.error().to_string();
    EXPECT_EQ((*json)[0], vbase::Json::parse(R"(["__version", 23])"));
    const auto& profile = (*json)[1][1];
    // The repeated key replaces a member instead of adding one, so the size is 20000 and not
    // 20001.
    ASSERT_EQ(profile.size(), 20000u);
    EXPECT_EQ(profile.begin().key(), "m0");
    EXPECT_EQ(profile["m7"], 1.5);  // the later value, at the first key's place
    // Members keep the order in which they arrived. Sorted by name, m10 and m100 would come before
    // m7 and it would not be the eighth.
    EXPECT_EQ(std::next(profile.begin(), 7).key(), "m7");

    // Removing one byte cuts the final half-width float in two. The shortened string is a
    // temporary, so the byte view on it is valid only within this statement.
    const auto truncated = vantorix_core::util::cbor_to_json(as_bytes(payload.substr(0, payload.size() - 1)));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind, Kind::InputExhausted);
}

// A decoded value is charged what it holds, not a fixed amount: 10,000 empty texts or empty
// arrays each hold a block of their own besides the slot a null takes, and an array that
// declares more elements than the bytes left can hold claims no storage for them.
TEST(CborJson, ValuesAreChargedWhatTheyHold) {
    constexpr std::size_t kCount = 10000;
    // The cost shared by all three cases: one slot for each element plus the block of the outer
    // array itself.
    const std::size_t slots = kCount * sizeof(vbase::Json) + sizeof(vbase::Json::array_t);
    struct Case {
        const char* item;
        // Bytes charged for one element beyond its slot: none for null, one string object for an
        // empty text, one array object for an empty array.
        std::size_t holds;
    };
    for (const Case& c : {Case{"F6", 0}, Case{"60", sizeof(vbase::Json::string_t)},
                          Case{"80", sizeof(vbase::Json::array_t)}}) {
        SCOPED_TRACE(c.item);
        std::string payload = arr(kCount);
        for (std::size_t i = 0; i < kCount; ++i) payload += hex(c.item);
        const std::size_t needs = slots + kCount * c.holds;
        // The budget is inclusive: exactly the needed amount passes, and one byte less is refused
        // below. A change in what a value is charged therefore breaks one of the two checks.
        EXPECT_TRUE(vantorix_core::util::cbor_to_json(as_bytes(payload), {.memory_budget = needs}));
        const auto refused = vantorix_core::util::cbor_to_json(as_bytes(payload), {.memory_budget = needs - 1});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::MemoryLimit);
    }
    // The array declares 2^32 elements but only one null follows. Reserving slots for all of them
    // would exceed the 1024 bytes at once and give a memory error, so the expected exhausted input
    // shows that the reservation is held to what the remaining bytes could contain.
    const auto claimed = vantorix_core::util::cbor_to_json(as_bytes(arr(std::uint64_t{1} << 32) + kNull),
                                                           {.memory_budget = 1024});
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().kind, Kind::InputExhausted);
}

}  // namespace
}  // namespace file_metadata_test
