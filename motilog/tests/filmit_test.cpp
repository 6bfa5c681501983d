// The Film it reader on MP4 files of Debian's ffmpeg with sensor tracks injected by the
// project's MP4 writer, checked against ffprobe's packet times; and its box scan on
// hand-made boxes.
#include "motilog/phone_apps/filmit.hpp"
#include "motilog/phone_apps/mod.hpp"
#include "phone_apps_support.hpp"
#include "probe_support.hpp"
#include "support/byte_writer.hpp"
#include "track_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace motilog {
namespace {

using namespace testing;
using namespace probe_testing;
namespace filmit = phone_apps::filmit;

// Tests invoke MOTILOG_REQUIRE_MEDIA_TOOLS before they call this, since the fixture files depend
// on those tools.
std::filesystem::path fixtures() {
    return made_fixtures("filmit-fixtures", "make_filmit_fixtures.py", "done");
}

// Fills in the arguments that most tests do not care about. The default flag is made anew for each
// call, so a cancelled run cannot affect a later one.
IoResult<std::vector<TelemetrySample>> read_file_samples(SeekableStream& stream, std::uint64_t size,
                                                         const ProgressCallback& progress = {},
                                                         CancelFlag cancel = new_cancel_flag()) {
    return filmit::read_samples(stream, size, progress, cancel, {});
}

// Sample i of injected track k holds (k + i, i / 2, -i), 40 ms apart.
Readings track_readings(int k, int n) {
    Readings out;
    // For example, track 1 with two samples gives (1, 0, 0) at 0 s and (2, 0.5, -1) at 0.04 s. The
    // different start of x shows which track a reading came from.
    for (int i = 0; i < n; ++i) out.push_back({0.04 * i, double(k + i), i / 2.0, double(-i)});
    return out;
}

// The gyroscope list may be empty but is not optional: its tags are present even when the file has
// no gyroscope data. Missing accelerometer data means no accelerometer tags at all.
struct FilmItCase {
    const char* file;
    Readings gyro;
    std::optional<Readings> accel;  // none: no accelerometer tags
};
// GoogleTest finds this by its name and uses it to show a failing parameter as the file name
// instead of raw bytes.
void PrintTo(const FilmItCase& c, std::ostream* os) { *os << c.file; }

std::vector<FilmItCase> filmit_cases() {
    // The times are uneven and begin below zero, so a reader that counted samples at a fixed rate
    // or clamped times at 0 would fail.
    Readings named_gyro{{-0.001, 0, 1, -2}, {0.12, 4, 1.5, -3}, {0.16, 5, 2, -4}};
    return {
        {"filmit-default.mp4", track_readings(0, 3), track_readings(1, 2)},
        {"filmit-named.mp4", named_gyro, track_readings(0, 3)},
        {"filmit-accel-only.mp4", {}, track_readings(0, 3)},
        {"filmit-gyro-only.mp4", track_readings(0, 3), std::nullopt},
        {"filmit-last-wins.mp4", track_readings(1, 3), std::nullopt},
        {"filmit-adjacent-texts.mp4", track_readings(0, 3), std::nullopt},
    };
}

// A failed ASSERT leaves this helper only, and the calling test goes on. Times get a tolerance
// because they are divided out of track units; the values are whole or half numbers, which
// floating point holds exactly, so they must match.
void expect_readings(const std::optional<Readings>& actual, const Readings& expected, const char* what) {
    ASSERT_TRUE(actual.has_value()) << what;
    ASSERT_EQ(actual->size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR((*actual)[i].t, expected[i].t, 1e-12) << what << " #" << i;
        EXPECT_EQ((*actual)[i].x, expected[i].x) << what << " #" << i;
        EXPECT_EQ((*actual)[i].y, expected[i].y) << what << " #" << i;
        EXPECT_EQ((*actual)[i].z, expected[i].z) << what << " #" << i;
    }
}

class FilmItFiles : public ::testing::TestWithParam<FilmItCase> {};

TEST_P(FilmItFiles, SensorTracksBecomeOneSample) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const FilmItCase& c = GetParam();
    const Bytes data = read_file((fixtures() / c.file).string());
    ASSERT_FALSE(data.empty());
    MemoryStream stream = MemoryStream::borrowing(data);
    const auto result = read_file_samples(stream, data.size());
    ASSERT_TRUE(result.has_value()) << result.error().debug_text();
    ASSERT_EQ(result->size(), 1u);
    const TelemetrySample& s = result->front();
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, 0.0);
    expect_readings(readings(s, TagGroup::Gyroscope), c.gyro, "gyroscope");
    EXPECT_EQ(text_tag(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
    EXPECT_EQ(text_tag(s, TagGroup::Gyroscope, TagKey::Orientation), "XYZ");
    if (c.accel) {
        expect_readings(readings(s, TagGroup::Accelerometer), *c.accel, "accelerometer");
        // The two escaped bytes are the UTF-8 form of the superscript two, so the unit reads m/s².
        EXPECT_EQ(text_tag(s, TagGroup::Accelerometer, TagKey::Unit), "m/s\xC2\xB2");
        // Each sensor group carries three tags: readings, unit and orientation. Counting them
        // catches tags that no other check here would notice.
        EXPECT_EQ(tag_count(s), 6u);
    } else {
        EXPECT_EQ(tag_count(s), 3u);
    }

    // The same through a stream that hands out one byte per read.
    OneByteStream slow(data);
    const auto again = read_file_samples(slow, data.size());
    ASSERT_TRUE(again.has_value()) << again.error().debug_text();
    expect_readings(readings(again->front(), TagGroup::Gyroscope), c.gyro, "gyroscope, byte by byte");
    EXPECT_EQ(tag_count(again->front()), tag_count(s));
}

// GoogleTest allows no dots or dashes in test names, so "filmit-accel-only.mp4" becomes
// "filmit_accel_only". The names must also differ from one another, which holds as long as the
// file names do before their first dot.
INSTANTIATE_TEST_SUITE_P(PhoneApps, FilmItFiles, ::testing::ValuesIn(filmit_cases()), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(FilmItFile, TimesAreThoseFfprobeGivesThePackets) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const std::string path = (fixtures() / "filmit-named.mp4").string();
    const auto packets = ffprobe_json("-select_streams 3 -show_entries packet=pts_time,size", path)["packets"];
    std::vector<double> expected;
    for (const auto& packet : packets)
        if (std::stoul(packet["size"].get<std::string>()) >= 12)
            expected.push_back(std::stod(packet["pts_time"].get<std::string>()));
    // Guards the comparison: a wrong stream number or a changed fixture would otherwise compare
    // the reader with the wrong packets.
    ASSERT_EQ(expected.size(), 3u);
    const Bytes data = read_file(path);
    MemoryStream stream = MemoryStream::borrowing(data);
    const auto result = read_file_samples(stream, data.size());
    ASSERT_TRUE(result.has_value());
    expect_times(times(readings(result->front(), TagGroup::Gyroscope)), expected, "gyroscope");
}

TEST(FilmItFile, CancelAndProgress) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const Bytes data = read_file((fixtures() / "filmit-default.mp4").string());
    int calls = 0;
    // The counter is shared by all three runs below and is not reset, so it has to stay at 0 until
    // the last one.
    const ProgressCallback count = [&](double) { ++calls; };

    auto cancelled = new_cancel_flag();
    cancelled->store(true);
    MemoryStream first = MemoryStream::borrowing(data);
    const auto stopped = read_file_samples(first, data.size(), count, cancelled);
    // Cancelling is not an error for this reader. The result still holds one sample with the
    // gyroscope's three tags, but its list of readings is empty.
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(readings(stopped->front(), TagGroup::Gyroscope)->empty());
    EXPECT_EQ(tag_count(stopped->front()), 3u);
    EXPECT_EQ(calls, 0);

    MemoryStream second = MemoryStream::borrowing(data);
    ASSERT_TRUE(read_file_samples(second, 0, count).has_value());
    EXPECT_EQ(calls, 0) << "a size of 0 means no progress";

    MemoryStream third = MemoryStream::borrowing(data);
    ASSERT_TRUE(read_file_samples(third, data.size(), count).has_value());
    // This file gives 3 gyroscope and 2 accelerometer readings, which makes 5 calls.
    EXPECT_EQ(calls, 5);
}

TEST(FilmItFile, TheProbeNamesTheAppAndReadsTheTracks) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const std::string path = (fixtures() / "filmit-named.mp4").string();
    const Bytes data = read_file(path);
    MemoryStream stream = MemoryStream::borrowing(data);
    ParseOptions options;
    options.no_sidecar_files = true;
    const auto result = detect_and_parse_stream(stream, data.size(), path, {}, new_cancel_flag(), options);
    ASSERT_TRUE(result.has_value()) << result.error().debug_text();
    ASSERT_EQ(result->camera_type.kind(), CameraType::PhoneApps);
    ASSERT_TRUE(result->samples.has_value());
    // The same three readings as the named case above, now reached through the detection that all
    // formats share.
    EXPECT_EQ(readings(result->samples->front(), TagGroup::Gyroscope)->size(), 3u);
}

// ---- the box scan

Bytes mett(std::string_view mime) { return box("mett", ByteWriter().text(mime).zeros(8).take()); }
// Wraps one sample entry in the nesting that the scan has to walk down, mdia, minf, stbl and stsd.
// The 1 before the entry is the entry count that an stsd box holds after its version and flags.
Bytes trak(const Bytes& entry) {
    return box("trak", {box("mdia", {box("minf", {box("stbl", {full_box("stsd", 0, 0, cat({ByteWriter().u32_be(1).take(), entry}))})})})});
}

TEST(FilmItScan, FindsTheNamedTracksAndStopsAtBoxesThatCannotBeSkipped) {
    // The unnamed track in the middle still takes an index, so the accelerometer is track 2 and
    // not 1.
    const Bytes gyro_then_accel = box("moov", {trak(mett("application/gyro")), trak(mett("other")), trak(mett("application/accel"))});
    // A size field of 1 announces a 64-bit size after the type. That size includes the 16 header
    // bytes, so with 4 bytes of content it is 20.
    const Bytes large_free = ByteWriter().u32_be(1).text("free").u64_be(16 + 4).zeros(4).take();
    // Where no entry names a sensor the scan falls back to track 2 for the gyroscope and 3 for the
    // accelerometer, so 2 and 3 in a row mean "not found". The text is 16 bytes long: after 6
    // zeros it ends at byte 22, within the 32 that are searched, but after 20 zeros it ends at 36
    // and is missed.
    const struct {
        const char* name;
        Bytes file;
        std::int64_t gyro, accel;
    } cases[] = {
        {"named tracks", gyro_then_accel, 0, 2},
        {"no entry names a sensor", box("moov", {trak(mett("text/plain"))}), 2, 3},
        {"a 64-bit size is skipped", cat({box("ftyp", ByteWriter().text("isom").take()), large_free, gyro_then_accel}), 0, 2},
        {"a size of 4 ends the scan", cat({ByteWriter().u32_be(4).text("free").take(), gyro_then_accel}), 2, 3},
        {"a 64-bit size below 16 ends the scan", cat({ByteWriter().u32_be(1).text("free").u64_be(12).take(), gyro_then_accel}), 2, 3},
        {"a wrapping 64-bit size ends the scan", cat({ByteWriter().u32_be(1).text("free").u64_be(~0ull).take(), gyro_then_accel}), 2, 3},
        {"a size of 0 ends the scan", cat({ByteWriter().u32_be(0).text("free").take(), gyro_then_accel}), 2, 3},
        {"other bytes before the text", box("moov", {trak(box("mett", ByteWriter().zeros(6).text("application/gyro").take()))}), 0, 3},
        {"a text past 32 bytes", box("moov", {trak(box("mett", ByteWriter().zeros(20).text("application/gyro").take()))}), 2, 3},
        {"an entry shorter than its text", box("moov", {trak(box("mett", ByteWriter().text("application/gy").take())), box("ro", {})}), 2, 3},
        {"empty", {}, 2, 3},
    };
    for (const auto& c : cases) {
        // Both streams are created anew for each pass, so each scan starts at offset 0.
        for (const bool byte_wise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byte_wise ? ", byte by byte" : ""));
            MemoryStream whole = MemoryStream::borrowing(c.file);
            OneByteStream slow(c.file);
            // One arm is cast to the base class because the two stream types are unrelated to each
            // other and the conditional needs a common type.
            SeekableStream& stream = byte_wise ? static_cast<SeekableStream&>(slow) : whole;
            const auto tracks = filmit::scan_sensor_tracks(stream);
            ASSERT_TRUE(tracks.has_value());
            EXPECT_EQ(tracks->gyro, c.gyro);
            EXPECT_EQ(tracks->accel, c.accel);
        }
    }
}

// The scan alone accepts a file without tracks, even an empty one, and returns its fallback
// numbers. Reading the samples needs a real movie and reports an error instead.
TEST(FilmItScan, AFileThatIsNoMovieFails) {
    const Bytes junk = box("free", ByteWriter().zeros(32).take());
    MemoryStream stream = MemoryStream::borrowing(junk);
    EXPECT_FALSE(read_file_samples(stream, junk.size()).has_value());
}

}  // namespace
}  // namespace motilog
