// SenseFlow logs from headers and records written here from field values: detection, the
// header's metadata and orientation, the record flags and checksums, the time step and
// offsets, the scaling, and files cut inside their last record. Also the probe's routing of
// one file of each WitMotion and SenseFlow kind.
#include "motilog/senseflow/binary.hpp"
#include "motilog/senseflow/mod.hpp"

#include "imu_logger_support.hpp"
#include "support/byte_writer.hpp"
#include "vbase/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace motilog;
using namespace motilog::testing;

// The defaults describe a valid header, so a test changes just the field it is about. Texts are
// built with an explicit length because they hold NUL bytes, which a plain literal would cut off.
// The first date byte counts years from 2000, so 23 means 2023.
struct HeaderFields {
    std::string brand = std::string("SenseFlow\0\0\0", 12);
    std::string version = std::string("1.2\0", 4);
    std::string orientation = std::string("YXz\0", 4);
    std::array<std::uint8_t, 6> created{23, 7, 14, 9, 5, 3};
    std::array<float, 4> init_quat{1.0f, 0.0f, 0.5f, -0.25f};
    std::uint32_t log_freq = 100;
    std::uint16_t accl_odr = 400, accl_bw = 200;
    std::int32_t accl_offset = 0;
    std::uint32_t accl_range = 16;
    std::uint16_t gyro_odr = 800, gyro_bw = 300;
    std::int32_t gyro_offset = 0;
    std::uint32_t gyro_range = 2000;
    std::uint16_t magn_odr = 50, magn_bw = 25;
    std::int32_t magn_offset = 0;
    std::uint32_t magn_range = 4900;
};

// Builds the 512-byte header, with zeros wherever no field is written. The offsets leave no slack
// between some fields: the brand fills bytes 0 to 11 up to the version at 12, the quaternion runs
// from 76 up to the rate at 92, and the three 12-byte sensor blocks start at 144, 156 and 168. A
// longer text would spill into the next field.
Bytes header(const HeaderFields& f) {
    Bytes out(512, 0);
    const auto put = [&](std::size_t at, const Bytes& b) { std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at)); };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    put(0, text(f.brand));
    put(12, text(f.version));
    put(60, text(f.orientation));
    put(64, Bytes(f.created.begin(), f.created.end()));
    ByteWriter q;
    for (const float v : f.init_quat) q.f32_le(v);
    put(76, q.take());
    put(92, ByteWriter().u32_le(f.log_freq).take());
    put(144, ByteWriter().u16_le(f.accl_odr).u16_le(f.accl_bw).i32_le(f.accl_offset).u32_le(f.accl_range).take());
    put(156, ByteWriter().u16_le(f.gyro_odr).u16_le(f.gyro_bw).i32_le(f.gyro_offset).u32_le(f.gyro_range).take());
    put(168, ByteWriter().u16_le(f.magn_odr).u16_le(f.magn_bw).i32_le(f.magn_offset).u32_le(f.magn_range).take());
    return out;
}

// AA 55, flags, the raw values as little-endian i16 (and `extra` raw bytes), the checksum.
Bytes record(std::uint8_t flags, const std::vector<std::int16_t>& values, int checksum_error = 0, Bytes extra = {}) {
    ByteWriter payload;
    for (const auto v : values) payload.i16_le(v);
    for (const auto b : extra) payload.u8(b);
    // The sum covers the payload alone, not the sync bytes or the flags, and its low eight bits
    // are stored. Values 2,0,0 give the bytes 02 00 00 00 00 00 and the sum 2; a checksum_error of
    // 1 stores 3 instead.
    unsigned sum = 0;
    for (const auto b : payload.bytes()) sum += b;
    ByteWriter w;
    w.u8(0xAA).u8(0x55).u8(flags);
    for (const auto b : payload.bytes()) w.u8(b);
    w.u8(static_cast<std::uint8_t>(sum + checksum_error));
    return w.take();
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

IoResult<std::vector<TelemetrySample>> read_bytes(const Bytes& bytes) {
    MemoryStream stream = MemoryStream::borrowing(bytes);
    return senseflow::read_samples(stream, new_cancel_flag(), {});
}

// For logs that are expected to parse. A failure is recorded and an empty sample returned, so the
// calling test goes on to its own checks. A whole log comes back as one sample.
TelemetrySample read(const Bytes& bytes) {
    auto r = read_bytes(bytes);
    if (!r) {
        ADD_FAILURE() << r.error().debug_text();
        return {};
    }
    EXPECT_EQ(r->size(), 1u);
    return std::move(r->at(0));
}

const tags_impl::Json& metadata(const TelemetrySample& s) {
    return tag_value<TagValueKind::Json>(s, TagGroup::Default, TagKey::Metadata);
}

// Goes to the stored tag itself, so that the text shows the JSON as the reader built it, with its
// key order and number forms.
std::string metadata_text(const TelemetrySample& s) {
    const auto& tag = s.tag_map->at(TagGroup::Default).at(TagKey::Metadata);
    return tag.value.get_if<TagValueKind::Json>()->format();
}

std::optional<SenseFlowInfo> detect(const std::string& buffer) {
    return senseflow::detect_file(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
}

// The brand has nine letters. Starting at offset 3 it is accepted, but at offset 4 it is refused
// although it still fits in the 13 bytes. Twelve bytes are too few even with the brand at offset
// 0, and the letters' case counts.
TEST(SenseflowDetection, BrandAtTheFirstFourOffsetsOfThirteenBytes) {
    EXPECT_TRUE(detect("abcSenseFlowX"));
    EXPECT_TRUE(detect("SenseFlowABCD"));
    EXPECT_FALSE(detect("abcdSenseFlow"));
    EXPECT_FALSE(detect("SenseFlowABC"));  // 12 bytes
    EXPECT_FALSE(detect("abcSenseflowX"));
    EXPECT_FALSE(detect(""));
}

TEST(SenseflowLog, HeaderAloneGivesTwelveTagsAndMinusOneStep) {
    const auto s = read(header({}));
    EXPECT_EQ(tag_keys(s).size(), 12u);
    EXPECT_TRUE(accel(s).empty());
    EXPECT_TRUE(packet_quat(s).empty());
    // The clock starts one step below zero, so that adding a step for the first record puts it at
    // 0. With no record it stays at -0.01 for a rate of 100.
    EXPECT_EQ(s.duration_ms, 0.0 - 1.0 / 100.0);
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(text_tag(s, TagGroup::Gyroscope, TagKey::Orientation), std::string("YXz\0", 4));
    EXPECT_EQ(text_tag(s, TagGroup::Accelerometer, TagKey::Orientation), std::string("YXz\0", 4));
    EXPECT_EQ(text_tag(s, TagGroup::Magnetometer, TagKey::Unit), "\xCE\xBC" "T");
}

// Pins the exact text, including key order, which a comparison by key would miss. Ranges are
// written as floating point even when whole, and the magnetometer's 4900 becomes 4.9. The NUL
// padding of the texts is kept and escaped.
TEST(SenseflowLog, MetadataKeysInOrderAsCompactText) {
    const auto s = read(header({}));
    EXPECT_EQ(metadata_text(s),
              R"({"brand":"SenseFlow\u0000\u0000\u0000","version":"1.2\u0000","created_at":"2023-07-14 09:05:03",)"
              R"("log_freq":100,"accl_odr":400,"accl_max_bandwidth":200,"accl_timeoffset":0,"accl_range":16.0,)"
              R"("gyro_odr":800,"gyro_max_bandwidth":300,"gyro_timeoffset":0,"gyro_range":2000.0,)"
              R"("magn_odr":50,"magn_max_bandwidth":25,"magn_timeoffset":0,"magn_range":4.9,"timestamp_step":0.01,)"
              R"("init quat":{"t":0.0,"v":{"w":1.0,"x":0.0,"y":0.5,"z":-0.25}}})");
}

TEST(SenseflowLog, HeaderTextsAndDates) {
    const struct {
        std::array<std::uint8_t, 6> created;
        const char* expected;
    } dates[] = {
        {{23, 2, 29, 10, 0, 0}, "1970-01-01 00:00:00"},
        {{24, 2, 29, 10, 0, 0}, "2024-02-29 10:00:00"},
        {{23, 0, 14, 9, 5, 3}, "1970-01-01 00:00:00"},
        {{23, 7, 14, 24, 5, 3}, "1970-01-01 00:00:00"},
        {{23, 7, 14, 9, 5, 60}, "1970-01-01 00:00:00"},
    };
    for (const auto& d : dates) {
        HeaderFields f;
        f.created = d.created;
        EXPECT_EQ(metadata(read(header(f)))["created_at"], d.expected);
    }
    {
        HeaderFields f;
        f.orientation = std::string("XYZ\0", 4);
        EXPECT_EQ(text_tag(read(header(f)), TagGroup::Gyroscope, TagKey::Orientation), std::string("XYZ\0", 4));
        // Bytes that are not valid UTF-8 give the default of three letters. The case before it
        // returns four bytes with the NUL, so the two results can be told apart.
        f.orientation = "\xFF\xFF\xFF\xFF";
        EXPECT_EQ(text_tag(read(header(f)), TagGroup::Gyroscope, TagKey::Orientation), "XYZ");
    }
    {
        // Invalid brand bytes become U+FFFD in the JSON string.
        HeaderFields f;
        // The one bad byte grows to the three bytes of the replacement character, hence 12 bytes
        // in and 14 out.
        f.brand = std::string("\xFFSenseFlow\0\0", 12);
        EXPECT_EQ(metadata(read(header(f)))["brand"], std::string("\xEF\xBF\xBDSenseFlow\0\0", 14));
    }
}

// The step is 1 / 0, which is infinity, and JSON gets null for it. The clock starts at minus
// infinity, and adding infinity for the first record gives NaN. The reading itself is still kept.
TEST(SenseflowLog, ZeroRateGivesNullStepAndNanTimes) {
    HeaderFields f;
    f.log_freq = 0;
    const auto s = read(join({header(f), record(0x01, {1, 2, 3})}));
    EXPECT_TRUE(metadata(s)["timestamp_step"].is_null());
    ASSERT_EQ(accel(s).size(), 1u);
    EXPECT_TRUE(std::isnan(accel(s)[0].t));
    EXPECT_TRUE(std::isnan(s.duration_ms));
}

TEST(SenseflowLog, FlagsSelectTheBlocks) {
    // Each row gives the flags, the payload they call for and the number of readings expected per
    // sensor. The accelerometer, gyro and magnetometer blocks take three values and the quaternion
    // four. The angle block takes six, of which three end up in the reading. 0x20 takes two bytes
    // that produce no reading here, and 0x40 has no payload.
    const struct {
        std::uint8_t flags;
        std::vector<std::int16_t> values;
        Bytes extra;
        std::size_t accel, gyro, magn, quat, angle;
    } cases[] = {
        {0x00, {}, {}, 0, 0, 0, 0, 0},
        {0x03, {1, 2, 3, 4, 5, 6}, {}, 1, 1, 0, 0, 0},
        {0x09, {1, 2, 3, 16384, 0, 0, 0}, {}, 1, 0, 0, 1, 0},
        {0x10, {-32768, 0, 16384, 7, 7, 7}, {}, 0, 0, 0, 0, 1},
        {0x20, {}, {0xAB, 0xCD}, 0, 0, 0, 0, 0},
        {0x40, {}, {}, 0, 0, 0, 0, 0},
        {0x04, {-5, 6, 32767}, {}, 0, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        // Each record takes a time slot, so the following one is two steps on.
        const auto s = read(join({header({}), record(c.flags, c.values, 0, c.extra), record(0x01, {0, 0, 0})}));
        // The extra one is from the closing 0x01 record. It also shows that the record before it
        // was consumed to its exact length, since otherwise the next sync bytes would be missed.
        EXPECT_EQ(accel(s).size(), c.accel + 1);
        EXPECT_EQ(gyro(s).size(), c.gyro);
        EXPECT_EQ(magn(s).size(), c.magn);
        EXPECT_EQ(packet_quat(s).size(), c.quat);
        EXPECT_EQ(angle(s).size(), c.angle);
        // Written as the same additions in the same order as the reader's running sum, because
        // doubles are compared exactly and a plain 0.01 might differ in the last bit.
        EXPECT_EQ(accel(s).back().t, 0.0 - 0.01 + 0.01 + 0.01);
    }
    // The accelerometer block comes before the quaternion in the payload. Full scale is 32768, so
    // 16384 is half of the range 16.
    const auto both = read(join({header({}), record(0x09, {16384, 0, -16384, 16384, 0, 0, 0})}));
    EXPECT_EQ(accel(both).at(0).x, 8.0);  // 16384 of range 16
    EXPECT_EQ(accel(both).at(0).z, -8.0);
    // The raw quaternion is (0.5, 0, 0, 0). It comes out turned by -90 degrees about z, that is
    // multiplied by (0.7071, 0, 0, -0.7071), which gives 0.3536 and -0.3536. The result is not
    // normalised, so the length of 0.5 remains.
    EXPECT_EQ(packet_quat(both).at(0), (tags_impl::TimeQuaternion<double>{0.0, {0.3535533905932738, 0.0, 0.0, -0.3535533905932738}}));
    const auto angles = read(join({header({}), record(0x10, {-32768, 0, 16384, 7, 7, 7})}));
    EXPECT_EQ(angles.duration_ms, 0.0);
    // Angles map 32768 to 180 degrees: -32768 becomes -180 and 16384 becomes 90. The three sevens
    // that follow do not appear in the reading.
    EXPECT_EQ(angle(angles).at(0), (tags_impl::TimeVector3<double>{0.0, -180.0, 0.0, 90.0}));
    const auto magnets = read(join({header({}), record(0x04, {-5, 6, 32767})}));
    // Magnetometer readings stay raw integers, unlike the accelerometer's, which are already
    // scaled.
    EXPECT_EQ(magn(magnets).at(0), (tags_impl::TimeVector3_i64f64{0.0, -5, 6, 32767}));
    const auto q = read(join({header({}), record(0x08, {32767, 0, 0, 0})}));
    EXPECT_NEAR(packet_quat(q).at(0).v.w, 0.7071, 1e-4);
    EXPECT_NEAR(packet_quat(q).at(0).v.z, -0.7071, 1e-4);
}

// Offsets are in milliseconds and are divided by 1000 before being added to a sensor's time. Each
// has its own value here, so a mix-up between sensors would show. Angles and quaternions have no
// offset, and quaternion times are in milliseconds while the others are in seconds.
TEST(SenseflowLog, TimeOffsetsShiftTheirSensors) {
    HeaderFields f;
    f.accl_offset = 10;
    f.gyro_offset = -5;
    f.magn_offset = 20;
    const auto s = read(join({header(f), record(0x01, {0, 0, 0}), record(0x1F, std::vector<std::int16_t>(19, 0) /* 38 bytes */, 0, {0, 0})}));
    // The second record's time: one step below zero, then two steps up.
    const double t = 0.0 - 0.01 + 0.01 + 0.01;
    EXPECT_EQ(accel(s).at(0).t, 0.0 + 10 / 1000.0);
    EXPECT_EQ(accel(s).at(1).t, t + 10 / 1000.0);
    EXPECT_EQ(gyro(s).at(0).t, t + -5 / 1000.0);
    EXPECT_EQ(magn(s).at(0).t, t + 20 / 1000.0);
    EXPECT_EQ(angle(s).at(0).t, t);
    EXPECT_EQ(packet_quat(s).at(0).t, t * 1000.0);
}

TEST(SenseflowLog, ABadChecksumIsLoggedAndTakesNoTimeSlot) {
    // Must exist before the log is read, or the warning would be missed.
    vbase::log::ScopedCapture capture(vbase::log::Level::Trace);
    const auto s = read(join({header({}), record(0x01, {1, 0, 0}), record(0x01, {2, 0, 0}, 1), record(0x01, {3, 0, 0})}));
    ASSERT_EQ(accel(s).size(), 2u);
    // The third record lands one step after the first, so the rejected one did not move the clock.
    // Its payload was still consumed, which is why reading goes on at the right byte.
    EXPECT_EQ(accel(s)[1].t, 0.0 - 0.01 + 0.01 + 0.01);
    const auto lines = capture.find("Invalid checksum! ");
    ASSERT_EQ(lines.size(), 1u);
    // The computed sum comes first, then the stored one, then the payload in hex.
    EXPECT_EQ(lines[0].message, "Invalid checksum! 2 != 3 | 02 00 00 00 00 00 ");
    EXPECT_EQ(lines[0].target, "motilog::senseflow::binary");
}

// The search takes bytes in pairs. After the stray 00 it sees 00 AA, 55 01 and so on, and never AA
// 55. These records are 10 bytes long, an even number, so the second one is out of step as well.
// The read still succeeds, with no readings.
TEST(SenseflowLog, AStrayByteShiftsTheSyncSearch) {
    const auto s = read(join({header({}), Bytes{0x00}, record(0x01, {1, 0, 0}), record(0x01, {2, 0, 0})}));
    EXPECT_TRUE(accel(s).empty());
}

TEST(SenseflowLog, FileCutAtEachByteOfItsLastRecord) {
    const Bytes first = join({header({}), record(0x01, {1, 0, 0})});
    const Bytes last = record(0x03, {2, 0, 0, 4, 0, 0});
    const Bytes whole = join({first, last});
    // The last record has 16 bytes, and the loop includes the uncut file. With 0 or 1 byte left
    // the search for sync just ends. From 3 to 15 bytes the unfinished record is dropped and the
    // earlier one is kept.
    for (std::size_t cut = 0; cut <= last.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(first.size() + cut));
        const auto r = read_bytes(bytes);
        if (cut == 2) {
            // Right after the sync bytes the whole read fails.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
            continue;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(accel(r->at(0)).size(), cut == last.size() ? 2u : 1u);
    }
    // Without a full 512-byte header there is nothing to interpret, so an empty file and one a
    // single byte short both fail.
    for (const std::size_t size : {std::size_t{0}, std::size_t{511}}) {
        const auto r = read_bytes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    }
}

// JSON has no form for NaN or infinity. Each such component turns into null on its own, and the
// finite ones beside it keep their values.
TEST(SenseflowLog, QuaternionToJsonNullsWhatIsNotFinite) {
    const auto j = senseflow::binary::quaternion_to_json({1.5, {NAN, 1.0, INFINITY, -0.5}});
    EXPECT_EQ(senseflow::binary::format_json_value(j), R"({"t":1.5,"v":{"w":null,"x":1.0,"y":null,"z":-0.5}})");
}

TEST(ImuLoggerProbe, EachKindReachesItsReader) {
    // Builds an 11-byte packet: ten bytes and the low byte of their sum. Unlike the SenseFlow
    // record above, the sum includes the leading 0x55 and the type.
    const auto packet = [](std::uint8_t type) {
        Bytes p{0x55, type, 0, 8, 0, 0, 0, 0, 0, 0};
        unsigned sum = 0;
        for (const auto b : p) sum += b;
        p.push_back(static_cast<std::uint8_t>(sum));
        return p;
    };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // Both binary kinds are called imu.bin and the text kinds all share imu.txt, so the contents
    // must decide the reader. The text cases differ in their head line, one of which has the bytes
    // A1 E3, which are not valid UTF-8. In the first case two accelerometer readings are expected
    // from three packets, one for each 0x51.
    const struct {
        const char* path;
        Bytes contents;
        CameraType::Kind kind;
        std::size_t accel;
    } cases[] = {
        {"imu.bin", join({packet(0x51), packet(0x51), packet(0x52)}), CameraType::WitMotion, 2},
        {"imu.txt", text("Time(s)\tChipTime\tax(g)\tay(g)\taz(g)\tAngleX(deg)\n0\t\t1\t2\t3\t4\n"), CameraType::WitMotion, 1},
        {"imu.txt", text("Date Time ax ay az AngleX AngleY and more than 40 bytes\n2023-05-01 12:30:15.250 1 2 3\n"),
         CameraType::WitMotion, 1},
        {"imu.txt", text("time\tAccX(g)\tAccY(g)\tAccZ(g)\tAsX(\u00B0/s)\tAsY(\u00B0/s)\n2023-05-01 12:30:15:250\t1\t2\t3\n"),
         CameraType::WitMotion, 1},
        {"imu.txt", text("Chip Time()\tAcceleration X(g)\tAcceleration Y(g)\tAcceleration Z(g)\tAngular velocity X(\xA1\xE3/s)\t"
                         "Quaternions 0()\n2023-05-01 12:30:15:250\t1\t2\t3\n"),
         CameraType::WitMotion, 1},
        {"imu.bin", join({header({}), record(0x01, {1, 0, 0})}), CameraType::SenseFlow, 1},
    };
    for (const auto& c : cases) {
        // Paths repeat between cases, so the size is added to tell which one failed.
        SCOPED_TRACE(c.path + std::string(" ") + std::to_string(c.contents.size()));
        MemoryStream stream = MemoryStream::borrowing(c.contents);
        const auto r = detect_and_parse_stream(stream, c.contents.size(), c.path, {}, new_cancel_flag(), {});
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->camera_type.kind(), c.kind);
        ASSERT_TRUE(r->samples.has_value());
        EXPECT_EQ(accel(r->samples->at(0)).size(), c.accel);
    }
}

}  // namespace
