// The Freefly reader: its per-sample processing over item tags built here, and the whole
// reading over clips of ffmpeg's with a frame-metadata track injected.
#include "camera_fixtures.hpp"
#include "motilog/freefly/mod.hpp"
#include "support/byte_writer.hpp"
#include "support/reader_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace motilog::testing::freefly {
namespace {

namespace f = motilog::freefly;
using tags_impl::Scalar;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;

constexpr std::uint32_t key(const char (&k)[5]) {
    return (std::uint32_t(std::uint8_t(k[0])) << 24) | (std::uint32_t(std::uint8_t(k[1])) << 16) |
           (std::uint32_t(std::uint8_t(k[2])) << 8) | std::uint32_t(std::uint8_t(k[3]));
}

template <TagValueKind K>
void put(tags_impl::GroupedTags& tags, std::uint32_t number, tags_impl::tag_value_t<K> value) {
    tags_impl::add_tag(tags,
                       {TagGroup::Default, TagKey::unknown(number), number, "item",
                        tags_impl::TagValue::make<K>(tags_impl::LazyValue<tags_impl::tag_value_t<K>>::from_parsed(
                            std::move(value), tags_impl::format_as_debug<tags_impl::tag_value_t<K>>))},
                       {});
}

void stamp(tags_impl::GroupedTags& tags, const char (&k)[5], Scalar second) {
    put<TagValueKind::Vec_Scalar>(tags, key(k), {Scalar(std::uint32_t{1}), second});
}

std::vector<std::vector<Scalar>> rows(std::size_t n, std::int16_t accel_x = 100) {
    std::vector<std::vector<Scalar>> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Scalar> row{Scalar(std::uint32_t(i))};
        for (std::int16_t v : {accel_x, std::int16_t(0), std::int16_t(0), std::int16_t(i), std::int16_t(0), std::int16_t(0)})
            row.emplace_back(v);
        out.push_back(std::move(row));
    }
    return out;
}

TelemetrySample as_sample(tags_impl::GroupedTags tags) {
    TelemetrySample s;
    s.tag_map = std::move(tags);
    return s;
}

TEST(FreeflyDetect, TheWholeMarker) {
    EXPECT_TRUE(f::detect_file(bytes_of("..com.freeflysystems.frame-metadata..")));
    EXPECT_FALSE(f::detect_file(bytes_of("com.freeflysystems.frame-metadat")));
}

TEST(FreeflyRows, TimesScalesAndInvalidRows) {
    f::FrameMetadata reading;
    tags_impl::GroupedTags tags;
    stamp(tags, "FRTS", Scalar(std::uint64_t{500'000}));
    stamp(tags, "IMTS", Scalar(std::uint64_t{2'500'000}));
    auto r = rows(10);
    r[3].pop_back();  // six values
    put<TagValueKind::Vec_Vec_Scalar>(tags, key("ACGY"), r);
    reading.add_readings(tags, nullptr, {});
    const TelemetrySample s = as_sample(std::move(tags));
    const auto& accel = readings(s, TagGroup::Accelerometer);
    const auto& gyro = readings(s, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 9u);
    ASSERT_EQ(accel.size(), 9u);
    // base = 2 s; row i at base - (10 - i) / 1000, row 3 left out.
    EXPECT_DOUBLE_EQ(gyro[0].t, 2.0 - 0.010);
    EXPECT_DOUBLE_EQ(gyro[2].t, 2.0 - 0.008);
    EXPECT_DOUBLE_EQ(gyro[3].t, 2.0 - 0.006);
    EXPECT_DOUBLE_EQ(gyro[8].t, 2.0 - 0.001);
    // Before any calibration the default scales, the accelerometer's negated.
    EXPECT_DOUBLE_EQ(accel[0].x, 100 * -static_cast<double>(0.00024414808f));
    EXPECT_DOUBLE_EQ(gyro[8].x, 9 * static_cast<double>(0.00053264847f));
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
    // The default accelerometer scale is 8 g over the counts: its readings are in g.
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "g");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Orientation), "xYz");
    EXPECT_FALSE(reading.measured_frame_rate());  // no video facts
}

TEST(FreeflyRows, ScalesCarryOverAndAU32FrameTimeStopsTheGroup) {
    f::FrameMetadata reading;
    tags_impl::GroupedTags first;
    put<TagValueKind::Vec_Vec_f32>(first, key("CAAC"), {{0.5f, 0.25f, 2.0f, 9.0f, 9.0f}});
    put<TagValueKind::Vec_Vec_f32>(first, key("CAGY"), {{1.0f, 1.0f}});  // too short: ignored
    put<TagValueKind::Vec_Vec_Scalar>(first, key("ACGY"), rows(2));
    reading.add_readings(first, nullptr, {});
    EXPECT_DOUBLE_EQ(readings(as_sample(first), TagGroup::Accelerometer)[0].x, -50.0);
    EXPECT_EQ(*tag_value<TagValueKind::String>(as_sample(first), TagGroup::Accelerometer, TagKey::Unit), "m/s\xC2\xB2");

    tags_impl::GroupedTags later;
    put<TagValueKind::Vec_Vec_Scalar>(later, key("ACGY"), rows(2, 4));
    reading.add_readings(later, nullptr, {});
    const TelemetrySample s = as_sample(later);
    EXPECT_DOUBLE_EQ(readings(s, TagGroup::Accelerometer)[0].x, -2.0);
    EXPECT_DOUBLE_EQ(readings(s, TagGroup::Gyroscope)[1].x, static_cast<double>(0.00053264847f));
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "m/s\xC2\xB2");

    tags_impl::GroupedTags u32;
    stamp(u32, "FRTS", Scalar(std::uint32_t{7}));
    put<TagValueKind::Vec_Vec_Scalar>(u32, key("ACGY"), rows(2));
    reading.add_readings(u32, nullptr, {});
    EXPECT_TRUE(readings(as_sample(u32), TagGroup::Gyroscope).empty());
    EXPECT_FALSE(u32.contains(TagGroup::Gyroscope));
}

// The frames of a 30 fps clip: c timestamps span c - 1 frame intervals, whatever c is.
TEST(FreeflyRows, MeasuredRateOverTheFrameIntervals) {
    for (const int frames : {2, 4, 60, 62}) {
        f::FrameMetadata reading;
        VideoTrackInfo video;
        video.frame_rate = 29.97;
        std::optional<double> after_first;
        for (int k = 0; k < frames; ++k) {
            tags_impl::GroupedTags tags;
            stamp(tags, "FRTS", Scalar(static_cast<std::uint64_t>(std::llround(k * 1e6 / 30.0))));
            put<TagValueKind::Vec_Vec_Scalar>(tags, key("ACGY"), rows(1));
            reading.add_readings(tags, &video, {});
            if (k == 0) after_first = reading.measured_frame_rate();
        }
        EXPECT_FALSE(after_first) << frames;  // one timestamp measures nothing
        ASSERT_TRUE(reading.measured_frame_rate()) << frames;
        EXPECT_NEAR(*reading.measured_frame_rate(), 30.0, 0.02) << frames;
    }
}

struct Read {
    IoResult<std::vector<TelemetrySample>> samples;
    int progress_calls = 0;
};

Read read(const std::string& name, const CancelFlag& cancel = new_cancel_flag(), ParseOptions options = {}) {
    const Bytes file = camera::fixture_bytes(name);
    auto stream = MemoryStream::borrowing(file);
    Read r{vbase::err(IoError{}), 0};
    r.samples = f::read_samples(stream, file.size(), [&](double) { ++r.progress_calls; }, cancel, options);
    return r;
}

TEST(FreeflyRead, AClipWithItsFrameRate) {
    const Read r = read("freefly.mov");
    ASSERT_TRUE(r.samples) << r.samples.error().debug_text();
    const auto& samples = *r.samples;
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(r.progress_calls, 5);  // the 4-byte sample is not read
    const auto* rate = tag_value<TagValueKind::f64>(samples[0], TagGroup::Default, TagKey::FrameRate);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(*rate, 30.0);  // four frame timestamps 1/30 s apart
    EXPECT_EQ(tag_count(samples[0]), 1u);
    EXPECT_FALSE(samples[0].video_rotation);

    const TelemetrySample& first = samples[1];
    EXPECT_EQ(first.sample_index, 0u);
    EXPECT_EQ(first.track_index, 1u);
    EXPECT_EQ(first.video_rotation, 0);
    // 1001 and 2002 ticks of 30 kHz, in whole microseconds.
    EXPECT_DOUBLE_EQ(first.timestamp_ms, 33.366);
    EXPECT_NEAR(first.duration_ms, 66.733 - 33.366, 1e-9);
    const auto& gyro = readings(first, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 10u);
    EXPECT_DOUBLE_EQ(gyro[0].t, 1.0 - 0.010);
    EXPECT_DOUBLE_EQ(gyro[9].x, 90 * static_cast<double>(0.01f));
    EXPECT_DOUBLE_EQ(readings(first, TagGroup::Accelerometer)[0].y, -200 * -static_cast<double>(0.002f));
    EXPECT_EQ(*tag_value<TagValueKind::String>(first, TagGroup::Accelerometer, TagKey::Unit), "m/s\xC2\xB2");
    // The 10-byte sample was read and counted, and made nothing.
    EXPECT_EQ(samples[2].sample_index, 2u);
    // The second sample has no calibration of its own: the first one's stays.
    EXPECT_DOUBLE_EQ(readings(samples[2], TagGroup::Accelerometer)[0].y, -200 * -static_cast<double>(0.002f));
    EXPECT_DOUBLE_EQ(readings(samples[2], TagGroup::Gyroscope)[0].t, 1.01 - 0.010);
}

TEST(FreeflyRead, PayloadVariants) {
    const Read r = read("freefly-variants.mov");
    ASSERT_TRUE(r.samples) << r.samples.error().debug_text();
    const auto& samples = *r.samples;
    ASSERT_EQ(samples.size(), 5u);  // no rate measured: one frame timestamp, then one of u32
    EXPECT_EQ(readings(samples[0], TagGroup::Gyroscope).size(), 10u);
    EXPECT_TRUE(readings(samples[1], TagGroup::Gyroscope).empty());  // FRTS as u32
    EXPECT_GT(tag_count(samples[2]), 0u);                            // walked from byte 8
    EXPECT_EQ(tag_count(samples[3]), 0u);                            // TYPE in the last 7 bytes
    EXPECT_TRUE(samples[3].tag_map.has_value());
    EXPECT_GT(tag_count(samples[4]), 0u);  // one ACGY structure: parsed, no readings
    EXPECT_TRUE(readings(samples[4], TagGroup::Gyroscope).empty());
}

TEST(FreeflyRead, TrackChoice) {
    // The video track after the metadata track is never looked at.
    Read r = read("freefly-meta-first.mov");
    ASSERT_TRUE(r.samples);
    ASSERT_EQ(r.samples->size(), 4u);
    EXPECT_FALSE((*r.samples)[0].video_rotation);
    EXPECT_EQ((*r.samples)[0].track_index, 0u);

    // A first metadata track without sample sizes is passed over.
    r = read("freefly-second-track.mov");
    ASSERT_TRUE(r.samples);
    ASSERT_EQ(r.samples->size(), 1u);
    EXPECT_EQ((*r.samples)[0].track_index, 2u);
    // So is one whose media timescale is 0: it has no times to give, and the movie's other
    // tracks are still read.
    r = read("freefly-after-timescale-0.mov");
    ASSERT_TRUE(r.samples) << r.samples.error().message;
    ASSERT_EQ(r.samples->size(), 1u);
    EXPECT_EQ((*r.samples)[0].track_index, 2u);
    EXPECT_DOUBLE_EQ((*r.samples)[0].timestamp_ms, 33.366);  // 1001 ticks at 30000, in whole microseconds

    r = read("plain.mp4");
    ASSERT_TRUE(r.samples);
    EXPECT_TRUE(r.samples->empty());
}

TEST(FreeflyRead, CancelAndFirstSampleOnly) {
    const CancelFlag cancel = new_cancel_flag();
    cancel->store(true);
    Read r = read("freefly.mov", cancel);
    ASSERT_TRUE(r.samples);
    EXPECT_TRUE(r.samples->empty());

    const CancelFlag fresh = new_cancel_flag();
    ParseOptions options;
    options.first_sample_only = true;
    r = read("freefly.mov", fresh, options);
    ASSERT_TRUE(r.samples);
    ASSERT_EQ(r.samples->size(), 1u);  // one frame timestamp measures no rate yet
    EXPECT_EQ(readings((*r.samples)[0], TagGroup::Gyroscope).size(), 10u);
    EXPECT_TRUE(fresh->load());
}

}  // namespace
}  // namespace motilog::testing::freefly
