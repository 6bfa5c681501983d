// The CAMM detector over crafted buffers and the reader over clips of ffmpeg's with camera
// motion tracks injected; exiftool's reading of the same track is the reference.
#include "camera_fixtures.hpp"
#include "isoboxer/unstable.hpp"
#include "motilog/camm/mod.hpp"
#include "probe_support.hpp"
#include "support/byte_writer.hpp"
#include "support/reader_support.hpp"
#include "vbase_test/command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

namespace motilog::testing::camm {
namespace {

namespace c = motilog::camm;
using tags_impl::TagGroup;
using tags_impl::TagKey;
using tags_impl::TagValueKind;
using Json = vbase::Json;

// ftyp, then a sample description whose first entry is "camm", then `tail` filler bytes.
Bytes camm_head(std::string_view entry = "camm", std::size_t tail = 32) {
    const Bytes stsd = full_box("stsd", 0, 0, cat({ByteWriter().u32_be(1).take(), box(entry, Bytes(8, 0))}));
    return cat({box("ftyp", bytes_of("isom")), stsd, Bytes(tail, 0)});
}

TEST(CammDetect, FirstEntryOfASampleDescription) {
    EXPECT_TRUE(c::detect_file(camm_head()));
    // The second entry of its box does not count.
    const Bytes second = cat({box("ftyp", bytes_of("isom")),
                              full_box("stsd", 0, 0, cat({ByteWriter().u32_be(2).take(), box("mp4a", Bytes(8, 0)),
                                                          box("camm", Bytes(8, 0))})),
                              Bytes(32, 0)});
    EXPECT_FALSE(c::detect_file(second));
    EXPECT_FALSE(c::detect_file(camm_head("mett")));
    // Without "ftyp" at bytes 4 to 7.
    Bytes no_ftyp = camm_head();
    no_ftyp[4] = 'x';
    EXPECT_FALSE(c::detect_file(no_ftyp));
    // "camm" 16 bytes or fewer before the end of the buffer: the entry's type ends at +4,
    // its size field and 8 bytes of content follow.
    const Bytes whole = camm_head("camm", 32);
    const auto at = std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size()).find("camm");
    EXPECT_FALSE(c::detect_file(std::span(whole).first(at + 16)));
    EXPECT_TRUE(c::detect_file(std::span(whole).first(at + 17)));
    // Within 16 bytes of the start there is no room for "stsd" in front of it.
    EXPECT_FALSE(c::detect_file(cat({ByteWriter().u32_be(20).text("ftyp").text("camm").take(), Bytes(40, 0)})));
}

TEST(CammDetect, TheHeadOrTailOfALargeFile) {
    // The probe's buffer of a large file is its head followed by its tail.
    const Bytes tail = camm_head();
    const Bytes buffer = cat({box("ftyp", bytes_of("isom")), Bytes(1000, 0), Bytes(tail.begin() + 16, tail.end())});
    EXPECT_TRUE(c::detect_file(buffer));
}

TEST(CammAngleAxis, QuaternionsInTheSystemFrame) {
    const auto q = c::angle_axis_quaternion(0.0f, 0.0f, std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(q.w, std::cos(std::numbers::pi / 4), 1e-7);
    EXPECT_EQ(q.x, 0.0);
    EXPECT_TRUE(std::signbit(q.y));  // -0
    EXPECT_NEAR(q.z, -std::sin(std::numbers::pi / 4), 1e-7);
    EXPECT_EQ(c::angle_axis_quaternion(0, 0, 0), (tags_impl::Quaternion<double>{1, 0, 0, 0}));
    const auto x = c::angle_axis_quaternion(std::numbers::pi_v<float>, 0, 0);
    EXPECT_NEAR(x.w, 0.0, 1e-7);
    EXPECT_NEAR(x.x, 1.0, 1e-7);
}

TEST(CammTimes, ConversionTruncatesAndRefusesTimescaleZero) {
    using isoboxer::unstable::scaled_time_to_microseconds;
    EXPECT_EQ(scaled_time_to_microseconds(1, 90000), 11);
    EXPECT_EQ(scaled_time_to_microseconds(1500, 1000), 1'500'000);
    EXPECT_EQ(scaled_time_to_microseconds(-1, 3), -333333);
    EXPECT_FALSE(scaled_time_to_microseconds(1, 0));
    EXPECT_FALSE(scaled_time_to_microseconds(INT64_MAX, 1));
}

struct Read {
    IoResult<std::vector<TelemetrySample>> samples;
    CammState state;
    std::vector<std::string> log;
    int progress_calls = 0;
};

Read read(const std::string& name, std::optional<std::uint64_t> size = std::nullopt,
          const CancelFlag& cancel = new_cancel_flag()) {
    const Bytes file = camera::fixture_bytes(name);
    LogCapture log("motilog::camm");
    auto stream = MemoryStream::borrowing(file);
    Read r{vbase::err(IoError{}), {}, {}, 0};
    r.samples = c::read_samples(r.state, stream, size.value_or(file.size()), [&](double) { ++r.progress_calls; }, cancel, {});
    r.log = log.lines();
    return r;
}

template <TagValueKind K>
const auto& list(const TelemetrySample& s, TagGroup group) {
    return *tag_value<K>(s, group, TagKey::Data);
}

TEST(CammRead, EveryTypeOfTheTrack) {
    const Read r = read("camm.mp4");
    ASSERT_TRUE(r.samples) << r.samples.error().debug_text();
    ASSERT_EQ(r.samples->size(), 1u);
    const TelemetrySample& s = (*r.samples)[0];
    EXPECT_EQ(tag_count(s), 12u);
    EXPECT_EQ(s.timestamp_ms, 0.0);
    // 16 samples, the 4-byte one unread.
    EXPECT_EQ(r.progress_calls, 15);

    const auto& quaternions = list<TagValueKind::Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion);
    ASSERT_EQ(quaternions.size(), 1u);
    EXPECT_EQ(quaternions[0].t, 1500.0);  // milliseconds
    EXPECT_NEAR(quaternions[0].v.w, 0.70711, 1e-5);
    EXPECT_NEAR(quaternions[0].v.z, -0.70711, 1e-5);

    const auto& gyro = readings(s, TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 1u);  // the 15-byte one stores nothing
    EXPECT_EQ(gyro[0], (tags_impl::TimeVector3<double>{1.54, 0.5, -0.25, 0.125}));
    const auto& position = readings(s, TagGroup::Position3D);
    ASSERT_EQ(position.size(), 1u);
    EXPECT_EQ(position[0].t, 1560.0);
    ASSERT_EQ(readings(s, TagGroup::Magnetometer).size(), 1u);

    const auto& gps = list<TagValueKind::Vec_GpsData>(s, TagGroup::GPS);
    ASSERT_EQ(gps.size(), 4u);  // the 59-byte full form stores nothing
    EXPECT_TRUE(gps[0].is_acquired);
    EXPECT_DOUBLE_EQ(gps[0].unix_timestamp, 1.57);
    EXPECT_EQ(gps[0].altitude, 35.5);
    EXPECT_EQ(gps[1].unix_timestamp, 1700000000.25);
    EXPECT_TRUE(gps[1].is_acquired);
    EXPECT_EQ(gps[1].altitude, 12.5);
    EXPECT_EQ(gps[1].speed, 0.0);
    EXPECT_FALSE(gps[2].is_acquired);  // fix 0
    EXPECT_FALSE(gps[3].is_acquired);  // fix -1

    // The last exposure sample's skew; the 11-byte one changed nothing.
    EXPECT_EQ(r.state.frame_readout_time, 20.0);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_TRUE(r.log[0].starts_with("warn Unknown CAMM type: 9: ")) << r.log[0];
    EXPECT_NE(r.log[0].find("09"), std::string::npos);

    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Accelerometer, TagKey::Unit), "m/s\xC2\xB2");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Magnetometer, TagKey::Unit), "\xCE\xBCT");
    EXPECT_EQ(*tag_value<TagValueKind::String>(s, TagGroup::Magnetometer, TagKey::Orientation), "yxz");
}

// exiftool -ee reads the track on its own; each of its documents is one sample.
TEST(CammRead, AgreesWithExiftool) {
    const auto path = camera::fixtures() / "camm.mp4";
    const auto out = vbase_test::run_capture("exiftool -ee -n -j -G3 '" + path.string() + "'");
    if (!out) GTEST_SKIP() << "exiftool missing";
    const Json doc = Json::parse(*out)[0];
    const Read r = read("camm.mp4");
    ASSERT_TRUE(r.samples);
    const TelemetrySample& s = (*r.samples)[0];
    const auto triple = [](const Json& text) {
        std::istringstream in(text.get<std::string>());
        std::array<double, 3> v{};
        in >> v[0] >> v[1] >> v[2];
        return v;
    };
    int compared = 0;
    std::optional<double> skew;
    for (int i = 1; doc.contains("Doc" + std::to_string(i) + ":SampleTime"); ++i) {
        const std::string d = "Doc" + std::to_string(i) + ":";
        const double t = doc[d + "SampleTime"].get<double>();
        const auto at = [&](const auto& entries) {
            return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return std::abs(e.t - t) < 1e-9; });
        };
        for (const auto& [key, group] : {std::pair{"AngularVelocity", TagGroup::Gyroscope},
                                         std::pair{"Acceleration", TagGroup::Accelerometer},
                                         std::pair{"MagneticField", TagGroup::Magnetometer}}) {
            if (!doc.contains(d + key)) continue;
            const auto& entries = readings(s, group);
            const auto found = at(entries);
            ASSERT_NE(found, entries.end()) << d << key;
            const auto v = triple(doc[d + key]);
            EXPECT_NEAR(found->x, v[0], 1e-6);
            EXPECT_NEAR(found->y, v[1], 1e-6);
            EXPECT_NEAR(found->z, v[2], 1e-6);
            ++compared;
        }
        if (doc.contains(d + "RollingShutterSkewTime")) skew = doc[d + "RollingShutterSkewTime"].get<double>();
        if (doc.contains(d + "GPSLatitude") && !doc.contains(d + "GPSDateTime")) {
            const auto& gps = list<TagValueKind::Vec_GpsData>(s, TagGroup::GPS);
            const auto found = std::find_if(gps.begin(), gps.end(), [&](const auto& g) { return std::abs(g.unix_timestamp - t) < 1e-9; });
            ASSERT_NE(found, gps.end());
            EXPECT_DOUBLE_EQ(found->lat, doc[d + "GPSLatitude"].get<double>());
            EXPECT_DOUBLE_EQ(found->lon, doc[d + "GPSLongitude"].get<double>());
            EXPECT_DOUBLE_EQ(found->altitude, doc[d + "GPSAltitude"].get<double>());
            ++compared;
        }
    }
    EXPECT_EQ(compared, 4);
    ASSERT_TRUE(skew);
    EXPECT_NEAR(*r.state.frame_readout_time, *skew * 1000.0, 1e-9);  // seconds there, milliseconds here
}

TEST(CammRead, TwoTracksInFileOrder) {
    const Read r = read("camm-two-tracks.mp4");
    ASSERT_TRUE(r.samples);
    const auto& gyro = readings((*r.samples)[0], TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 2u);
    EXPECT_EQ(gyro[0].x, 1.0);
    EXPECT_EQ(gyro[1].x, 2.0);
}

TEST(CammRead, NoTrackSizeZeroAndCancel) {
    const auto empty_lists = [](const TelemetrySample& s) {
        return readings(s, TagGroup::Gyroscope).empty() && readings(s, TagGroup::Accelerometer).empty() &&
               list<TagValueKind::Vec_GpsData>(s, TagGroup::GPS).empty();
    };
    Read r = read("plain.mp4");
    ASSERT_TRUE(r.samples);
    EXPECT_EQ(tag_count((*r.samples)[0]), 12u);
    EXPECT_TRUE(empty_lists((*r.samples)[0]));

    r = read("camm.mp4", 0);
    ASSERT_TRUE(r.samples);
    EXPECT_EQ(r.progress_calls, 0);
    EXPECT_EQ(readings((*r.samples)[0], TagGroup::Gyroscope).size(), 1u);

    const CancelFlag cancel = new_cancel_flag();
    cancel->store(true);
    r = read("camm.mp4", std::nullopt, cancel);
    ASSERT_TRUE(r.samples);
    EXPECT_EQ(tag_count((*r.samples)[0]), 12u);
    EXPECT_TRUE(empty_lists((*r.samples)[0]));
    EXPECT_FALSE(r.state.frame_readout_time);
}

TEST(CammRead, ASampleBeyondTheEndOfACutFileIsPassedOverWithOneWarning) {
    // The movie box first, the file ending 5 bytes into the second of two gyroscope samples.
    const Read r = read("camm-cut-short.mp4");
    ASSERT_TRUE(r.samples) << r.samples.error().debug_text();
    const auto& gyro = readings((*r.samples)[0], TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 1u);
    EXPECT_EQ(gyro[0].x, 1.0);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("before 1 of its samples end"), std::string::npos) << r.log[0];
}

// The clip's first media data box in its 64-bit form, its size field taking the place of the
// 8-byte "free" box ffmpeg leaves in front of it; nothing after it moves.
Bytes with_wide_first_mdat(Bytes file) {
    const std::string_view view(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t filler = view.find("free") - 4;
    const std::size_t mdat = filler + 8;
    EXPECT_EQ(view.substr(mdat + 4, 4), "mdat");
    const std::uint64_t size = load_u32_be(file.data() + mdat) + 8;
    const Bytes header = ByteWriter().u32_be(1).text("mdat").u64_be(size).take();
    std::copy(header.begin(), header.end(), file.begin() + static_cast<std::ptrdiff_t>(filler));
    return file;
}

TEST(CammRead, ASampleIsReadOnlyAsFarAsItsType) {
    // The first track's gyroscope sample inside a sparse file of 1 GiB more, 16 bytes long
    // and then 512 MiB: the bytes read differ by no more than the box walk's buffer.
    const auto read_with = [](std::uint32_t sample_size, std::uint64_t& bytes_read) {
        Bytes file = camera::fixture_bytes("camm-two-tracks.mp4");
        motilog::probe_testing::set_last_sample_size(file, "camm", sample_size);
        auto stream = motilog::probe_testing::with_hole_before_moov(file, 1ULL << 30);
        CammState state;
        auto samples = c::read_samples(state, stream, file.size() + (1ULL << 30), {}, new_cancel_flag(), {});
        bytes_read = stream.bytes_read;
        return samples;
    };
    std::uint64_t plain = 0, long_sample = 0;
    ASSERT_TRUE(read_with(16, plain).has_value());
    const auto samples = read_with(512u << 20, long_sample);
    ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
    // The second track's sample lies within the bytes read of the long one before it, and is
    // not read again.
    const auto& gyro = readings((*samples)[0], TagGroup::Gyroscope);
    ASSERT_EQ(gyro.size(), 1u);
    EXPECT_EQ(gyro[0].x, 1.0);
    EXPECT_LT(long_sample, plain + (64u << 10));
}

TEST(CammRead, TheBoxTreeOfASparseClipIsReadWithoutItsMediaData) {
    // 1 GiB of holes in the last of three media data boxes, the first small and in either
    // size form: the box tree comes from the two ends and the boxes' headers, never from
    // reading through the holes.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit first mdat" : "32-bit first mdat");
        Bytes file = camera::fixture_bytes("camm-two-tracks.mp4");
        if (wide) file = with_wide_first_mdat(std::move(file));
        auto stream = motilog::probe_testing::with_hole_before_moov(file, 1ULL << 30);
        CammState state;
        const auto samples = c::read_samples(state, stream, file.size() + (1ULL << 30), {}, new_cancel_flag(), {});
        ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
        EXPECT_EQ(readings((*samples)[0], TagGroup::Gyroscope).size(), 2u);
        EXPECT_LT(stream.bytes_read, 64u << 20);
    }
}

}  // namespace
}  // namespace motilog::testing::camm
