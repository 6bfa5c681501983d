// The Kandao IMU file reader over records written back to back, as the cameras store them.
#include "motilog/kandao/mod.hpp"
#include "support/byte_writer.hpp"
#include "support/reader_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace motilog::testing::kandao {
namespace {

using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;

// The key is 17 bytes long and the id follows it with no terminator, so a two-character id makes a
// 19-byte record.
Bytes device(std::string_view id) { return ByteWriter().text("NARWAL_DEVICE_ID=").text(id).take(); }

Bytes imu_header() { return ByteWriter().text("KANDAO_IMU_DATA=").zeros(60).take(); }

// One entry in raw counts, with its time in microseconds: 1'000'000 comes back as 1000.0 in
// timestamp_ms and as 1.0 in a reading's t.
struct GyroAcc {
    std::uint64_t t_us;
    std::int16_t g[3];
    std::int16_t a[3];
};

// Writes a 30-byte header with both full-scale ranges and the entry count, then 20 bytes per entry
// without padding. Passing `count` lets the header promise more entries than follow, which the
// tests for cut records use.
Bytes gyro_acc(std::uint32_t gyro_range, std::uint32_t accel_range, std::initializer_list<GyroAcc> entries,
               std::optional<std::uint32_t> count = std::nullopt) {
    ByteWriter w;
    w.text("GYROACC=").zeros(5).u32_le(gyro_range).zeros(5).u32_le(accel_range);
    w.u32_le(count.value_or(static_cast<std::uint32_t>(entries.size())));
    for (const auto& e : entries) {
        w.u64_le(e.t_us);
        for (auto v : e.g) w.i16_le(v);
        for (auto v : e.a) w.i16_le(v);
    }
    return w.take();
}

// Each number is written as x, its negative as y and a fixed 7 as z, so a swapped axis or a lost
// sign shows in the result.
Bytes mag(std::initializer_list<std::pair<std::uint64_t, std::int16_t>> entries) {
    ByteWriter w;
    w.text("MAG=").zeros(9).u32_le(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [t, x] : entries) w.u64_le(t).i16_le(x).i16_le(-x).i16_le(7);
    return w.take();
}

Bytes expo(std::initializer_list<std::uint64_t> times) {
    ByteWriter w;
    w.text("EXPO=").u32_le(static_cast<std::uint32_t>(times.size()));
    for (const auto t : times) w.u64_le(t).u32_le(1234);
    return w.take();
}

// 17 bytes of filler that hold no key.
Bytes filler(std::size_t n = 17) { return Bytes(n, '.'); }

// UINT64_MAX stands for the file's own size. Any other value tells the reader a size that may
// differ from the bytes in the stream.
IoResult<std::vector<TelemetrySample>> read(const Bytes& file, const CancelFlag& cancel = new_cancel_flag(),
                                            std::uint64_t size_override = UINT64_MAX) {
    auto stream = MemoryStream::borrowing(file);
    const std::uint64_t size = size_override == UINT64_MAX ? file.size() : size_override;
    return motilog::kandao::read_samples(stream, size, [](double) {}, cancel, {});
}

std::optional<std::uint32_t> device_id(const TelemetrySample& s) {
    const auto* id = tag_value<TagValueKind::u32>(s, TagGroup::Default, TagKey::custom("DeviceID"));
    return id ? std::optional(*id) : std::nullopt;
}

// The texts count without their equals signs and wherever they lie, but one missing letter, as in
// KANDAO_IMU_DAT, is enough to refuse the file.
TEST(KandaoDetect, NeedsBothTextsInAnyOrder) {
    EXPECT_TRUE(motilog::kandao::detect_file(bytes_of("..GYROACC....KANDAO_IMU_DATA")));
    EXPECT_TRUE(motilog::kandao::detect_file(bytes_of("KANDAO_IMU_DATA=GYROACC=")));
    EXPECT_FALSE(motilog::kandao::detect_file(bytes_of("KANDAO_IMU_DATA")));
    EXPECT_FALSE(motilog::kandao::detect_file(bytes_of("KANDAO_IMU_DAT GYROACC")));
    EXPECT_FALSE(motilog::kandao::detect_file(bytes_of("GYROAC")));
}

TEST(KandaoRead, BackToBackRecordsFromTheFirstByte) {
    const Bytes file = cat({device("01"), imu_header(),
                            gyro_acc(2000, 8, {{1'000'000, {16384, -16384, 0}, {4096, 0, -4096}},
                                               {1'002'000, {1, 2, 3}, {4, 5, 6}}}),
                            mag({{1'001'000, 30}}), expo({1'003'000}), filler()});
    const auto samples = read(file);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    ASSERT_EQ(samples->size(), 1u);
    const TelemetrySample& s = (*samples)[0];
    EXPECT_EQ(device_id(s), 1u);
    // Data, unit and orientation for each of the three sensors make nine tags; the device id is
    // the tenth.
    EXPECT_EQ(tag_count(s), 10u);
    EXPECT_EQ(s.sample_index, 0u);
    EXPECT_DOUBLE_EQ(s.timestamp_ms, 1000.0);
    EXPECT_DOUBLE_EQ(s.duration_ms, 3.0);  // the exposure entry is the latest timestamp

    const auto& gyro = readings(s, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 2u);
    // 16384 of 32768 counts at 2000 deg/s full scale.
    EXPECT_DOUBLE_EQ(gyro[0].t, 1.0);
    EXPECT_DOUBLE_EQ(gyro[0].x, 1000.0);
    EXPECT_DOUBLE_EQ(gyro[0].y, -1000.0);
    const auto& accel = readings(s, TagGroup::Accelerometer);
    ASSERT_EQ(accel.size(), 2u);
    // 4096 of 32768 counts at 8 g full scale is 1 g.
    EXPECT_DOUBLE_EQ(accel[0].x, 1.0);
    EXPECT_DOUBLE_EQ(accel[0].z, -1.0);
    EXPECT_DOUBLE_EQ(accel[1].t, 1.002);
    const auto& magn = readings(s, TagGroup::Magnetometer);
    ASSERT_EQ(magn.size(), 1u);
    EXPECT_EQ(magn[0], (tags_impl::TimeVector3<double>{1.001, 30.0, -30.0, 7.0}));

    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "g");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Magnetometer, TagKey::Unit), "\xCE\xBCT");
    for (const TagGroup g : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer})
        EXPECT_EQ(*tag_value<TagValueKind::String>(s, g, TagKey::Orientation), "xYz");
}

// The id is two characters. A leading space or plus sign is accepted, while a minus sign, a
// trailing letter or blanks alone give no number.
TEST(KandaoRead, DeviceIdTexts) {
    struct Case {
        std::string_view id;
        std::optional<std::uint32_t> number;
    };
    for (const Case& c : {Case{" 7", 7u}, Case{"+7", 7u}, Case{"42", 42u}, Case{"-7", std::nullopt},
                          Case{"7a", std::nullopt}, Case{"  ", std::nullopt}}) {
        const Bytes file = cat({device(c.id), gyro_acc(2000, 8, {{5, {1, 1, 1}, {1, 1, 1}}}), filler()});
        const auto samples = read(file);
        ASSERT_TRUE(samples) << c.id;
        if (c.number) {
            ASSERT_EQ(samples->size(), 1u) << c.id;
            EXPECT_EQ(device_id((*samples)[0]), c.number) << c.id;
        } else {
            EXPECT_TRUE(samples->empty()) << c.id;  // no device id ever read
        }
    }
}

TEST(KandaoRead, EachDeviceIdClosesThePreviousSample) {
    // Entries before the first id belong to it; an unreadable id changes nothing.
    const Bytes file = cat({gyro_acc(2000, 8, {{1000, {1, 0, 0}, {0, 0, 0}}}), device("03"),
                            gyro_acc(2000, 8, {{2000, {2, 0, 0}, {0, 0, 0}}}), device("xx"),
                            gyro_acc(2000, 8, {{3000, {3, 0, 0}, {0, 0, 0}}}), device("04"), expo({9000, 8000}),
                            filler()});
    const auto samples = read(file);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 2u);
    EXPECT_EQ(device_id((*samples)[0]), 3u);
    // The entries at 1000, 2000 and 3000 µs all land in device 3's sample, the first from before
    // its id and the last from after the unreadable one.
    EXPECT_EQ(readings((*samples)[0], TagGroup::Gyroscope).size(), 3u);
    EXPECT_DOUBLE_EQ((*samples)[0].timestamp_ms, 1.0);
    EXPECT_DOUBLE_EQ((*samples)[0].duration_ms, 2.0);
    // Only exposure entries, out of order: empty lists, a negative duration.
    const TelemetrySample& last = (*samples)[1];
    EXPECT_EQ(device_id(last), 4u);
    EXPECT_TRUE(readings(last, TagGroup::Gyroscope).empty());
    EXPECT_TRUE(readings(last, TagGroup::Magnetometer).empty());
    ASSERT_NE((tag_value<TagValueKind::Vec_TimeVector3_f64>(last, TagGroup::Magnetometer, TagKey::Data)), nullptr);
    EXPECT_DOUBLE_EQ(last.timestamp_ms, 9.0);
    // The start is the first time read and the end is the last one read, not the smallest and the
    // largest: 8.0 - 9.0 = -1.0.
    EXPECT_DOUBLE_EQ(last.duration_ms, -1.0);
}

// A negative count times a zero range gives negative zero, which compares equal to 0.0, so signbit
// is needed to tell them apart. An integer product would lose the sign.
TEST(KandaoRead, RangeZeroGivesSignedZeros) {
    const Bytes file = cat({device("01"), gyro_acc(0, 0, {{0, {5, -5, 0}, {-1, 1, 0}}}), filler()});
    const auto samples = read(file);
    ASSERT_TRUE(samples);
    const auto& g = readings((*samples)[0], TagGroup::Gyroscope)[0];
    EXPECT_EQ(g.x, 0.0);
    EXPECT_FALSE(std::signbit(g.x));
    EXPECT_TRUE(std::signbit(g.y));
    EXPECT_TRUE(std::signbit(readings((*samples)[0], TagGroup::Accelerometer)[0].x));
}

// The id alone is enough for a sample; with no entry to set them, start and duration stay at 0.
TEST(KandaoRead, CountsOfZeroLeaveTheTimestamps) {
    const Bytes file = cat({device("01"), gyro_acc(2000, 8, {}), mag({}), expo({}), filler()});
    const auto samples = read(file);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 1u);
    EXPECT_EQ((*samples)[0].timestamp_ms, 0.0);
    EXPECT_EQ((*samples)[0].duration_ms, 0.0);
}

TEST(KandaoRead, WindowsAndTheUnreadTail) {
    // A key across two windows is not found; the last bytes that fill no window are never
    // looked at, so a record there is not read even when whole.
    const Bytes straddling = cat({device("01"), filler(14), expo({5000}), filler()});
    // The id record ends at byte 19 and the next window covers 17 bytes, up to byte 36. EXPO=
    // starts at byte 33, so that window holds EXP and the following one begins with O=.
    auto samples = read(straddling);
    ASSERT_TRUE(samples);
    EXPECT_EQ((*samples)[0].timestamp_ms, 0.0);

    const Bytes tail = cat({device("01"), expo({5000})});  // 17 + 17 bytes: the second window is read
    samples = read(tail);
    ASSERT_TRUE(samples);
    EXPECT_EQ((*samples)[0].timestamp_ms, 5.0);
    // Fewer than 17 bytes follow the id record, so they fill no window and the sample rests on the
    // id alone.
    const Bytes short_tail = cat({device("01"), bytes_of("EXPO=\0\0\0\0")});
    samples = read(short_tail);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 1u);
}

TEST(KandaoRead, SmallSizesReadNothing) {
    const Bytes file = cat({device("01"), filler()});
    // All three sizes are below one 17-byte window, so the id is not read although the stream
    // holds it.
    for (const std::uint64_t size : {0ull, 1ull, 16ull}) {
        const auto samples = read(file, new_cancel_flag(), size);
        ASSERT_TRUE(samples);
        EXPECT_TRUE(samples->empty()) << size;
    }
}

// Each key lies in a whole window and is found, so the failure comes from the data behind it. The
// magnetometer record promises two entries but holds 14 bytes, enough for one, and the last file
// has one id character where two are needed. The result is an error, not a partial list.
TEST(KandaoRead, CutRecordsFail) {
    for (const Bytes& file :
         {cat({device("01"), gyro_acc(2000, 8, {{1, {1, 1, 1}, {1, 1, 1}}}, 2)}),  // a count beyond the data
          cat({device("01"), gyro_acc(2000, 8, {}, 0xFFFFFFFF)}), cat({device("01"), ByteWriter().text("MAG=").zeros(9).u32_le(2).u64_le(0).zeros(6).take()}),
          cat({device("0")})}) {
        const auto samples = read(file);
        ASSERT_FALSE(samples);
        EXPECT_EQ(samples.error().kind, IoErrorKind::UnexpectedEof);
    }
}

// The flag goes up inside the progress callback, while the read is running. Cancelling is no
// error: the result holds what was gathered, including the open sample that no later id has
// closed.
TEST(KandaoRead, CancelKeepsTheSamplesSoFar) {
    const Bytes file = cat({device("01"), expo({1000}), device("02"), expo({2000}), filler(), filler()});
    const CancelFlag cancel = new_cancel_flag();
    std::size_t calls = 0;
    auto stream = MemoryStream::borrowing(file);
    const auto samples = motilog::kandao::read_samples(
        stream, file.size(),
        [&](double) {
            if (++calls == 4) cancel->store(true);
        },
        cancel, {});
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 2u);  // the first, and the current one of device 2
    EXPECT_EQ(device_id((*samples)[1]), 2u);
    EXPECT_EQ((*samples)[1].timestamp_ms, 2.0);

    // With the flag up before the start, the same file gives an empty list, still as a success.
    cancel->store(true);
    const auto none = read(file, cancel);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace motilog::testing::kandao
