// WitMotion packet logs from packets written here: the 5 ms clock, time packets (validity,
// the leap millisecond, the origin), checksums, unknown types and the scaling. Instants come
// from Python's calendar.timegm.
#include "motilog/witmotion/binary.hpp"

#include "imu_logger_support.hpp"
#include "support/byte_writer.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace motilog;
using motilog::testing::Bytes;
using motilog::testing::ByteWriter;
using namespace motilog::testing;

// In seconds, and compared directly with `timestamp_ms`: this reader fills that field and
// `duration_ms` with seconds.
constexpr double kMay1st2024Noon = 1714564800.0;  // calendar.timegm((2024, 5, 1, 12, 0, 0))

// One 11-byte packet; `checksum_error` is added to the right checksum.
Bytes packet(std::uint8_t type, const std::array<std::uint8_t, 8>& payload, int checksum_error = 0) {
    ByteWriter w;
    w.u8(0x55).u8(type);
    // Summed in a wider type and cut to the low byte when written, so it wraps: a sum of 0x1A5 is
    // stored as 0xA5. The error is added before the cut and wraps along with it.
    unsigned sum = 0x55 + type;
    for (const auto b : payload) {
        w.u8(b);
        sum += b;
    }
    w.u8(static_cast<std::uint8_t>(sum + checksum_error));
    return w.take();
}

// Four 16-bit words, low byte first, fill the 8 payload bytes exactly. Most packet types here use
// three of them, and the fourth stays 0 unless a quaternion needs it.
std::array<std::uint8_t, 8> words(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d = 0) {
    ByteWriter w;
    w.i16_le(a).i16_le(b).i16_le(c).i16_le(d);
    std::array<std::uint8_t, 8> out{};
    std::copy(w.bytes().begin(), w.bytes().end(), out.begin());
    return out;
}

// The year is one byte counted from 2000, and milliseconds are split low byte first: 1500 = 0x05DC
// is written DC 05. Nothing is checked here, so tests can write a month 13 or more than 999 ms.
Bytes time_packet(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return packet(0x50, {static_cast<std::uint8_t>(year - 2000), static_cast<std::uint8_t>(month),
                         static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour),
                         static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second),
                         static_cast<std::uint8_t>(millisecond & 0xFF), static_cast<std::uint8_t>(millisecond >> 8)});
}
Bytes accel_packet(std::int16_t x = 0, std::int16_t y = 0, std::int16_t z = 0) { return packet(0x51, words(x, y, z)); }
Bytes gyro_packet(std::int16_t x = 0) { return packet(0x52, words(x, 0, 0)); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Borrows `bytes`, which therefore must outlive the read. A cut, damaged or empty log still has to
// give a result with exactly one sample, since the expectations here run for every such input.
TelemetrySample read(const Bytes& bytes, const ParseOptions& options = {}) {
    MemoryStream stream = MemoryStream::borrowing(bytes);
    auto result = witmotion::binary::read_samples(stream, options);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), 1u);
    return std::move(result->at(0));
}

// Takes out the times alone, so a whole series can be compared in one expectation.
std::vector<double> times(const std::vector<tags_impl::TimeVector3<double>>& series) {
    std::vector<double> out;
    for (const auto& v : series) out.push_back(v.t);
    return out;
}

TEST(WitmotionPackets, EmptyOrOneByteStreamGivesElevenEmptyTags) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0x55}}) {
        const auto s = read(bytes);
        EXPECT_EQ(tag_keys(s).size(), 11u);
        EXPECT_TRUE(accel(s).empty());
        EXPECT_TRUE(packet_quat(s).empty());
        EXPECT_EQ(s.timestamp_ms, 0.0);
        // The clock starts one 5 ms step before zero so that the first acceleration lands on 0.0.
        // With no packet read it is still there, and the duration reports it.
        EXPECT_EQ(s.duration_ms, -0.005);
        EXPECT_EQ(s.sample_index, 0u);
        EXPECT_EQ(text_tag(s, TagGroup::Gyroscope, TagKey::Orientation), "ZYx");
        EXPECT_EQ(text_tag(s, TagGroup::Accelerometer, TagKey::Orientation), "ZYx");
        EXPECT_EQ(text_tag(s, TagGroup::Magnetometer, TagKey::Unit), "\xCE\xBC" "T");
        EXPECT_EQ(text_tag(s, TagGroup::custom("Angle"), TagKey::Unit), "deg");
    }
}

TEST(WitmotionPackets, WithoutTimePacketsAccelerationDrivesA5msClock) {
    // Only acceleration packets advance the clock; the others take the time it shows. The first
    // gyro packet comes before any step and gets -0.005, the second follows two accelerations and
    // gets 0.005, and the angle packet gets 0.010.
    const auto s = read(join({gyro_packet(), accel_packet(), accel_packet(), gyro_packet(), accel_packet(),
                              packet(0x53, words(0, 0, 0))}));
    double t = -0.005;
    std::vector<double> expected;
    // The comparison is exact, so the expected times are built by the same repeated addition;
    // writing 0.01 directly could differ in the last bit.
    for (int i = 0; i < 3; ++i) expected.push_back(t += 0.005);  // sums, as the reader adds
    EXPECT_EQ(times(accel(s)), expected);
    EXPECT_EQ(times(gyro(s)), (std::vector<double>{-0.005, expected[1]}));
    EXPECT_EQ(times(angle(s)), std::vector<double>{expected[2]});
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, expected[2]);
}

TEST(WitmotionPackets, TimePacketsSetTheClockFromTheFirstInstant) {
    {
        const auto s = read(join({time_packet(2024, 5, 1, 12, 0, 0, 0), accel_packet(), accel_packet(),
                                  time_packet(2024, 5, 1, 12, 0, 1, 500), accel_packet(), gyro_packet()}));
        // Once a time packet has come, accelerations no longer move the clock: both packets after
        // the first instant read 0.0, and the third reads 1.5 from the second time packet.
        EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, 0.0, 1.5}));
        EXPECT_EQ(times(gyro(s)), std::vector<double>{1.5});
        EXPECT_EQ(s.timestamp_ms, kMay1st2024Noon);
        EXPECT_EQ(s.duration_ms, 1.5);
    }
    {
        const auto s = read(join({time_packet(2024, 5, 1, 12, 0, 0, 250), accel_packet(),
                                  time_packet(2024, 5, 1, 12, 0, 0, 750), accel_packet()}));
        // The milliseconds of the first instant belong to the origin: .250 becomes 0.0 and .750
        // becomes 0.5, while the timestamp keeps the quarter second.
        EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, 0.5}));
        EXPECT_EQ(s.timestamp_ms, kMay1st2024Noon + 0.25);
    }
}

TEST(WitmotionPackets, InvalidTimePacketsCountAsTheEpoch) {
    const Bytes valid = time_packet(2024, 5, 1, 12, 0, 0, 0);
    const struct {
        const char* name;
        Bytes invalid;
    } cases[] = {
        {"month 13", time_packet(2024, 13, 1, 12, 0, 0, 0)},
        {"day 0", time_packet(2024, 5, 0, 12, 0, 0, 0)},
        {"30 February", time_packet(2024, 2, 30, 12, 0, 0, 0)},
        {"second 60", time_packet(2024, 5, 1, 12, 0, 60, 0)},
        {"second 58 with 1000 ms", time_packet(2024, 5, 1, 12, 0, 58, 1000)},
    };
    // An invalid instant counts as 0, and 0 also stands for an origin not yet set. Its effect
    // therefore depends on its place: before the origin it gives time 0, after it the result is 0
    // minus the origin, about -1.7 billion seconds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // First: t = 0 and no origin, so the next valid packet becomes it.
        const auto first = read(join({c.invalid, accel_packet(), valid, accel_packet()}));
        EXPECT_EQ(times(accel(first)), (std::vector<double>{0.0, 0.0}));
        EXPECT_EQ(first.timestamp_ms, kMay1st2024Noon);
        // Later: t = -origin (kept as the stored logs read).
        const auto later = read(join({valid, accel_packet(), c.invalid, accel_packet()}));
        EXPECT_EQ(times(accel(later)), (std::vector<double>{0.0, -kMay1st2024Noon}));
        EXPECT_EQ(later.duration_ms, -kMay1st2024Noon);
    }
}

TEST(WitmotionPackets, SecondFiftyNineTakesALeapMillisecond) {
    // Milliseconds from 1000 up are accepted in second 59, where a leap second may fall: 59 s and
    // 1500 ms lies 1.5 s after 59 s. The same excess in second 58 is invalid, as the case list
    // above shows.
    const auto s = read(join({time_packet(2024, 5, 1, 12, 0, 59, 0), accel_packet(),
                              time_packet(2024, 5, 1, 12, 0, 59, 1500), accel_packet()}));
    EXPECT_EQ(times(accel(s)), (std::vector<double>{0.0, 1.5}));
    EXPECT_EQ(s.timestamp_ms, kMay1st2024Noon + 59.0);
}

TEST(WitmotionPackets, ChecksumOffByOneDropsThePacketWithALogLine) {
    vbase::log::ScopedCapture capture(vbase::log::Level::Trace);
    const auto s = read(join({accel_packet(2048), packet(0x51, words(1, 2, 3), 1), accel_packet(4096)}));
    // The damaged packet is skipped at its full length, so the packet after it is still found:
    // 4096 / 2048 = 2.0.
    ASSERT_EQ(accel(s).size(), 2u);
    EXPECT_EQ(accel(s)[1].x, 2.0);
    EXPECT_EQ(accel(s)[1].t, 0.005);  // the dropped packet did not move the clock
    const auto lines = capture.find("Invalid checksum! ");
    ASSERT_EQ(lines.size(), 1u);
    // 0x55 + 0x51 + 1 + 2 + 3 = 0xac = 172, written as 173.
    EXPECT_EQ(lines[0].message, "Invalid checksum! 172 != 173 | 5551 01 00 02 00 03 00 00 00 ");
    EXPECT_EQ(lines[0].level, vbase::log::Level::Error);
    EXPECT_EQ(lines[0].target, "motilog::witmotion::binary");
}

TEST(WitmotionPackets, UnknownTypesPutTheWalkOutOfStepForOnePacket) {
    for (const std::uint8_t type : {std::uint8_t{0x5A}, std::uint8_t{0x56}}) {
        vbase::log::ScopedCapture capture(vbase::log::Level::Trace);
        // Lost: the unknown packet and the one after it; the third starts 22 bytes on.
        const auto s = read(join({packet(type, words(0, 0, 0)), accel_packet(100), accel_packet(200),
                                  accel_packet(300)}));
        std::vector<double> xs;
        for (const auto& v : accel(s)) xs.push_back(v.x);
        EXPECT_EQ(xs, (std::vector<double>{200 / 2048.0, 300 / 2048.0}));
        const auto warned = capture.find(fmt::format("Unknown tag! 0x55{:02x}", type));
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].level, vbase::log::Level::Warn);
        // Offsets 0, 2, ... up to 20 are eleven heads that match no type, hence at least eleven
        // lines, the first of them for the unknown packet itself.
        EXPECT_GE(capture.find("Unknown tag! 0x").size(), 11u);
    }
}

TEST(WitmotionPackets, AStrayFirstByteLosesTheFirstPacket) {
    // The same two-byte steps explain this loss: the stray byte moves the packets to offsets 1 and
    // 12, and only the even one is met.
    const auto s = read(join({Bytes{0x00}, accel_packet(100), accel_packet(200)}));
    ASSERT_EQ(accel(s).size(), 1u);
    EXPECT_EQ(accel(s)[0].x, 200 / 2048.0);
}

TEST(WitmotionPackets, ScalingOfEachType) {
    // Two time packets put the clock at 2.5 s, so the values below also show which unit each
    // series keeps its time in.
    const auto s = read(join({time_packet(2024, 5, 1, 12, 0, 0, 0), time_packet(2024, 5, 1, 12, 0, 2, 500),
                              accel_packet(2048, -2048, 32767), gyro_packet(16384), packet(0x53, words(-16384, 0, 0)),
                              packet(0x54, words(-100, 7, 32767)), packet(0x59, words(16384, 0, 0, -16384)),
                              packet(0x59, words(32767, 0, 0, 0))}));
    EXPECT_EQ(accel(s).at(0).x, 1.0);
    EXPECT_EQ(accel(s).at(0).y, -1.0);
    // Raw values are divided by 32768 and multiplied by the range: 2048 gives 1 at range 16, 16384
    // gives 1000 at range 2000, and -16384 gives -90 at range 180. The hexadecimal constant is
    // exactly 1/32768.
    EXPECT_EQ(accel(s).at(0).z, 32767 * 0x1p-15 * 16);
    EXPECT_EQ(gyro(s).at(0).x, 1000.0);
    EXPECT_EQ(angle(s).at(0).x, -90.0);
    // Magnetometer words stay raw integers, without scaling.
    EXPECT_EQ(magn(s).at(0), (tags_impl::TimeVector3_i64f64{2.5, -100, 7, 32767}));
    ASSERT_EQ(packet_quat(s).size(), 2u);
    // Quaternions keep their time in milliseconds: the clock at 2.5 s gives 2500.0 here and 2.5 in
    // the other series.
    EXPECT_EQ(packet_quat(s)[0], (tags_impl::TimeQuaternion<double>{2500.0, {0.5, 0.0, 0.0, -0.5}}));
    // 32767 / 32768 is kept as it is: the quaternion is not brought to length 1.
    EXPECT_EQ(packet_quat(s)[1].v.w, 0.999969482421875);
}

TEST(WitmotionPackets, OptionsExcludingTheMagnetometerDropTwoTags) {
    ParseOptions options;
    options.exclude_filters.insert(tags_impl::TagFilter::whole_group(TagGroup::Magnetometer));
    // The stream does hold a magnetometer packet, so the filter has to drop real readings as well
    // as the unit; the eleven tags become nine.
    const auto s = read(join({accel_packet(), packet(0x54, words(1, 2, 3))}), options);
    EXPECT_EQ(tag_keys(s).size(), 9u);
    EXPECT_EQ(s.tag_map->count(TagGroup::Magnetometer), 0u);
}

TEST(WitmotionPackets, ACutPacketIsDroppedSilently) {
    const Bytes whole = join({accel_packet(2048), accel_packet(4096)});
    // Runs from one byte of the second packet to all but its last. The first reading must survive
    // each cut, and `read` checks that the result is not an error.
    for (std::size_t cut = 12; cut < whole.size(); ++cut) {
        const auto s = read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(accel(s).size(), 1u) << cut;
    }
}

}  // namespace
