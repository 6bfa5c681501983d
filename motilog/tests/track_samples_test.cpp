// The shared walk over an injected metadata track, checked against the writer's inputs and
// ffprobe, and the video track facts taken from the same box tree.
#include "isoboxer/unstable.hpp"
#include "motilog/track_samples.hpp"
#include "probe_support.hpp"
#include "track_fixtures.hpp"
#include "vbase/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace motilog;
using namespace motilog::probe_testing;

struct Walk {
    IoResult<isoboxer::MovieInfo> movie = vbase::err(IoError{});
    std::vector<TelemetrySample> samples;
    std::vector<SampleContext> handed;  // data cleared: it lives only during the call
    std::vector<Bytes> data;
    std::vector<double> progress;
};

// Every sample becomes one with a single tag, unless `keep` says otherwise.
Walk walk(SeekableStream& stream, std::uint64_t size, const CancelFlag& cancel, ParseOptions options = {},
          FirstSampleStop stop = FirstSampleStop::AfterKeptSample, bool keep = true,
          std::uint64_t longest_sample = 1 << 20) {
    Walk w;
    const ProgressCallback progress = [&](double value) { w.progress.push_back(value); };
    w.movie = read_track_samples(
        stream, size, progress, cancel, options, stop, longest_sample,
        [&](const SampleContext& context) -> std::optional<tags_impl::GroupedTags> {
            w.data.emplace_back(context.data.begin(), context.data.end());
            w.handed.push_back(context);
            w.handed.back().data = {};
            if (!keep) return std::nullopt;
            return tags_impl::GroupedTags{{tags_impl::TagGroup::Default, {}}};
        },
        w.samples);
    return w;
}

Walk walk_file(const std::string& name, std::uint64_t claimed_size = ~std::uint64_t{0}, ParseOptions options = {},
               CancelFlag cancel = new_cancel_flag()) {
    const Bytes file = read_file((track_fixtures() / name).string());
    MemoryStream stream{Bytes(file)};
    return walk(stream, claimed_size == ~std::uint64_t{0} ? file.size() : claimed_size, cancel, std::move(options));
}

// ffprobe writes some numbers as text.
std::int64_t number(const vbase::Json& value) {
    return value.is_string() ? std::stoll(value.get<std::string>()) : value.get<std::int64_t>();
}

// The writer's sample times in whole microseconds, truncated as integers.
std::int64_t micros(std::int64_t t, std::int64_t timescale) {
    return t / timescale * 1'000'000 + t % timescale * 1'000'000 / timescale;
}

TEST(TrackWalk, SamplesAgreeWithTheWriterAndFfprobe) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const auto manifest = track_manifest();
    const std::string name = "meta-after-rotated-video.mp4";
    const auto& m = manifest[name];
    const Walk w = walk_file(name);
    ASSERT_TRUE(w.movie.has_value()) << w.movie.error().debug_text();

    const auto packets = ffprobe_json("-select_streams d -show_entries packet=pts,duration,pos,size",
                                      (track_fixtures() / name).string())["packets"];
    ASSERT_EQ(packets.size(), m["sizes"].size());
    const auto timescale = m["timescale"].get<std::int64_t>();
    std::int64_t start = 0;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < packets.size(); ++k) {
        const auto size = m["sizes"][k].get<std::uint64_t>();
        const auto duration = m["durations"][k].get<std::int64_t>();
        EXPECT_EQ(static_cast<std::uint64_t>(number(packets[k]["size"])), size);
        EXPECT_EQ(number(packets[k]["pts"]), start);
        if (size >= 5) {
            ASSERT_LT(kept, w.samples.size());
            const TelemetrySample& s = w.samples[kept];
            EXPECT_EQ(s.sample_index, kept);  // the small samples do not count
            EXPECT_EQ(s.track_index, 2u);
            EXPECT_EQ(w.handed[kept].file_offset, static_cast<std::uint64_t>(number(packets[k]["pos"])));
            EXPECT_EQ(w.handed[kept].file_offset, m["offsets"][k].get<std::uint64_t>());
            EXPECT_EQ(w.data[kept].size(), size);
            EXPECT_EQ(w.data[kept].front(), k);  // the writer starts sample k's bytes with k
            EXPECT_EQ(s.timestamp_ms, static_cast<double>(micros(start, timescale)) / 1000.0);
            EXPECT_EQ(s.duration_ms,
                      static_cast<double>(micros(start + duration, timescale)) / 1000.0 - s.timestamp_ms);
            // ffprobe stretches the last packet to the movie's end; the others are the table's.
            if (k + 1 < packets.size()) {
                EXPECT_EQ(number(packets[k]["duration"]), duration);
            }
            // ffmpeg's rotate=90 stores the matrix (0, -1, 1, 0), which reads as 270.
            EXPECT_EQ(s.video_rotation, 270);
            EXPECT_DOUBLE_EQ(w.progress[kept], static_cast<double>(w.handed[kept].file_offset) / m["file_size"].get<double>());
            ++kept;
        }
        start += duration;
    }
    EXPECT_EQ(kept, w.samples.size());
    EXPECT_EQ(w.progress.size(), kept);
    // 90 kHz: 3003 to 6006 is 33.366 ms, lasting 33.367 ms.
    ASSERT_GE(w.samples.size(), 2u);
    EXPECT_DOUBLE_EQ(w.samples[1].timestamp_ms, 33.366);
    EXPECT_DOUBLE_EQ(w.samples[1].duration_ms, 66.733 - 33.366);
}

TEST(TrackWalk, EdgeCasesOfTheInjectedTracks) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    {
        // Timescale 2: 1 to 3 is 500 ms lasting 1000 ms.
        const Walk w = walk_file("meta-timescale-2.mp4");
        ASSERT_TRUE(w.movie.has_value());
        ASSERT_EQ(w.samples.size(), 3u);
        EXPECT_EQ(w.samples[1].timestamp_ms, 500.0);
        EXPECT_EQ(w.samples[1].duration_ms, 1000.0);
        EXPECT_EQ(w.samples[0].video_rotation, 0);
    }
    {
        // The video track after the metadata track is never looked at.
        const Walk w = walk_file("meta-before-video.mp4");
        ASSERT_TRUE(w.movie.has_value());
        ASSERT_EQ(w.samples.size(), 3u);
        EXPECT_EQ(w.samples[0].track_index, 0u);
        EXPECT_FALSE(w.samples[0].video_rotation.has_value());
        EXPECT_EQ(w.handed[0].video_info, nullptr);
    }
    {
        // A metadata track without sample sizes is passed over for the next one.
        const auto m = track_manifest()["meta-second-track.mp4"];
        const Walk w = walk_file("meta-second-track.mp4");
        ASSERT_TRUE(w.movie.has_value());
        ASSERT_EQ(w.samples.size(), 3u);
        EXPECT_EQ(w.samples[2].track_index, 3u);
        EXPECT_EQ(w.handed[2].file_offset, m["offsets"][2].get<std::uint64_t>());
        EXPECT_EQ(w.samples[2].timestamp_ms, static_cast<double>(micros(40, 600)) / 1000.0);
    }
    {
        // At one tick a second, a start beyond 2^63 microseconds fails the walk.
        const Walk w = walk_file("meta-time-overflow.mp4");
        ASSERT_FALSE(w.movie.has_value());
        EXPECT_EQ(w.movie.error().kind, IoErrorKind::Other);
        EXPECT_EQ(w.movie.error().message, "InvalidData(MvhdBadTimescale)");
        EXPECT_EQ(w.samples.size(), 2147u);  // sample 2147 ends beyond; the caller drops these with the error
    }
    {
        // A file cut inside its last sample keeps the samples before the cut; the cut one is
        // not half read.
        vbase::log::ScopedCapture capture;
        const Walk w = walk_file("meta-cut-short.mp4");
        ASSERT_TRUE(w.movie.has_value()) << w.movie.error().debug_text();
        ASSERT_EQ(w.samples.size(), 3u);
        EXPECT_EQ(w.data[2].size(), 40u);
        EXPECT_EQ(capture.find("before 1 of its metadata samples end, the first at").size(), 1u);
    }
    {
        // A stream size of 0: the samples are read, no progress is reported.
        const Walk w = walk_file("meta-timescale-2.mp4", 0);
        ASSERT_TRUE(w.movie.has_value());
        EXPECT_EQ(w.samples.size(), 3u);
        EXPECT_TRUE(w.progress.empty());
    }
    {
        // A cancel flag set before the walk: nothing read, no error.
        const CancelFlag cancel = new_cancel_flag();
        cancel->store(true);
        const Walk w = walk_file("meta-after-rotated-video.mp4", ~std::uint64_t{0}, {}, cancel);
        ASSERT_TRUE(w.movie.has_value());
        EXPECT_TRUE(w.samples.empty());
        EXPECT_TRUE(w.handed.empty());
    }
}

TEST(TrackWalk, FirstSampleOnlyRaisesTheCallersFlag) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const Bytes file = read_file((track_fixtures() / "meta-timescale-2.mp4").string());
    ParseOptions first;
    first.first_sample_only = true;
    const struct {
        const char* name;
        FirstSampleStop stop;
        bool keep;
        std::size_t handed;
        std::size_t samples;
    } cases[] = {
        {"kept sample", FirstSampleStop::AfterKeptSample, true, 1, 1},
        {"every sample, none kept", FirstSampleStop::AfterEverySample, false, 1, 0},
        {"kept samples only, none kept", FirstSampleStop::AfterKeptSample, false, 3, 0},
    };
    for (const auto& c : cases) {
        MemoryStream stream{Bytes(file)};
        const CancelFlag cancel = new_cancel_flag();
        const Walk w = walk(stream, file.size(), cancel, first, c.stop, c.keep);
        ASSERT_TRUE(w.movie.has_value()) << c.name;
        EXPECT_EQ(w.handed.size(), c.handed) << c.name;
        EXPECT_EQ(w.samples.size(), c.samples) << c.name;
        EXPECT_EQ(cancel->load(), c.stop == FirstSampleStop::AfterEverySample || c.keep) << c.name;
    }
}

TEST(TrackWalk, SamplesLongerThanTheFormatsBoundArePassedOverWithOneWarning) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    // Samples of 16, 10, 4, 0, 30, 2 and 7 bytes: at a bound of 12 the two longer ones go as
    // the short ones do, uncounted, and the walk goes on.
    const Bytes file = read_file((track_fixtures() / "meta-after-rotated-video.mp4").string());
    MemoryStream stream{Bytes(file)};
    vbase::log::ScopedCapture capture;
    const Walk w = walk(stream, file.size(), new_cancel_flag(), {}, FirstSampleStop::AfterKeptSample, true, 12);
    ASSERT_TRUE(w.movie.has_value()) << w.movie.error().debug_text();
    ASSERT_EQ(w.samples.size(), 2u);
    EXPECT_EQ(w.data[0].size(), 10u);
    EXPECT_EQ(w.data[1].size(), 7u);
    EXPECT_EQ(w.samples[0].sample_index, 0u);
    EXPECT_EQ(w.samples[1].sample_index, 1u);
    EXPECT_EQ(w.progress.size(), 2u);
    const auto warnings = capture.find("metadata samples longer than 12 bytes passed over");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find("2 metadata samples"), std::string::npos) << warnings[0].message;
    EXPECT_NE(warnings[0].message.find("the first of 16 bytes"), std::string::npos) << warnings[0].message;
    // A sample as long as the bound is read.
    MemoryStream again{Bytes(file)};
    EXPECT_EQ(walk(again, file.size(), new_cancel_flag(), {}, FirstSampleStop::AfterKeptSample, true, 16).samples.size(), 3u);
}

TEST(TrackWalk, SamplesThatShareBytesWithOneBeforeThemArePassedOverWithOneWarning) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    // Three samples of 6 bytes, the writer's sample k starting with the byte k, at 0, 500 and
    // 1500 ms. With the second chunk offset set to the first's, the second sample is the
    // first's bytes again: it is passed over, the third is read.
    Bytes file = read_file((track_fixtures() / "meta-timescale-2.mp4").string());
    const std::string_view view(reinterpret_cast<const char*>(file.data()), file.size());
    const std::size_t table = view.rfind("co64") + 12;  // behind the type, version, flags and count
    ASSERT_EQ(load_u64_be(file.data() + table + 8), load_u64_be(file.data() + table) + 6);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(table), 8, file.begin() + static_cast<std::ptrdiff_t>(table + 8));
    MemoryStream stream{Bytes(file)};
    vbase::log::ScopedCapture capture;
    const Walk w = walk(stream, file.size(), new_cancel_flag());
    ASSERT_TRUE(w.movie.has_value()) << w.movie.error().debug_text();
    ASSERT_EQ(w.samples.size(), 2u);
    EXPECT_EQ(w.data[0].front(), 0);
    EXPECT_EQ(w.data[1].front(), 2);
    EXPECT_EQ(w.samples[1].sample_index, 1u);
    EXPECT_EQ(w.samples[1].timestamp_ms, 1500.0);
    const auto warnings = capture.find("metadata samples that share bytes with a sample before them passed over");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].message.starts_with("The file: 1 ")) << warnings[0].message;
}

TEST(TrackWalk, TheTreeIsReadFromTheStartWhereverTheStreamStands) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    // A stream left past the boxes: the tree is still read from offset 0.
    const Bytes file = read_file((track_fixtures() / "meta-timescale-2.mp4").string());
    MemoryStream stream{Bytes(file)};
    ASSERT_TRUE(stream.seek(SeekFrom::start(1000)).has_value());
    const Walk w = walk(stream, file.size(), new_cancel_flag());
    ASSERT_TRUE(w.movie.has_value()) << w.movie.error().debug_text();
    EXPECT_EQ(w.samples.size(), 3u);
}

TEST(TrackWalk, AnUnreadableBoxTreeFailsTheWalk) {
    MemoryStream stream(bytes("not an mp4 file at all"));
    const Walk w = walk(stream, 22, new_cancel_flag());
    ASSERT_FALSE(w.movie.has_value());
    EXPECT_TRUE(w.handed.empty());
}

TEST(VideoTrackInfo, AgreesWithFfprobeAndTheStoredMatrix) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const auto manifest = track_manifest();
    for (const auto& [name, m] : manifest.items()) {
        const std::string path = (track_fixtures() / name).string();
        const Bytes file = read_file(path);
        const auto movie = isoboxer::read_movie(std::span<const std::uint8_t>(file));
        ASSERT_TRUE(movie.has_value()) << name;
        const auto track = std::find_if(movie->tracks.begin(), movie->tracks.end(), [](const isoboxer::TrackInfo& t) {
            return t.track_type == isoboxer::TrackType::Video;
        });
        ASSERT_NE(track, movie->tracks.end());
        const auto info = video_track_info(*track);
        ASSERT_TRUE(info.has_value()) << name;

        const auto stream = ffprobe_json("-select_streams v:0 -show_entries stream=width,height,nb_frames,duration",
                                         path)["streams"][0];
        EXPECT_EQ(info->width, stream["width"].get<std::uint64_t>()) << name;
        EXPECT_EQ(info->height, stream["height"].get<std::uint64_t>()) << name;
        const double duration = std::stod(stream["duration"].get<std::string>());
        EXPECT_DOUBLE_EQ(info->duration_s, duration) << name;
        EXPECT_NEAR(info->frame_rate, std::stod(stream["nb_frames"].get<std::string>()) / duration, 1e-9) << name;
        EXPECT_EQ(track_frame_rate(*track), info->frame_rate);

        // The rotation the stored matrix gives by its integer parts (a, b, c, d).
        const auto& matrix = m["video_matrix"];
        const int a = matrix[0].get<int>() >> 16, b = matrix[1].get<int>() >> 16;
        const int c = matrix[3].get<int>() >> 16, d = matrix[4].get<int>() >> 16;
        const int expected = a == 0 && b == 1 && c == -1 && d == 0    ? 90
                             : a == 0 && b == -1 && c == 1 && d == 0  ? 270
                             : a == -1 && b == 0 && c == 0 && d == -1 ? 180
                                                                      : 0;
        EXPECT_EQ(info->rotation, expected) << name;
    }
    // The files cover every rotation: rotate=90 and rotate=270 swap, 180 stays.
    const auto rotation_of = [&](const char* name) {
        const Bytes file = read_file((track_fixtures() / name).string());
        const auto movie = isoboxer::read_movie(std::span<const std::uint8_t>(file));
        return video_track_info(movie->tracks[name == std::string("meta-before-video.mp4") ? 1 : 0])->rotation;
    };
    EXPECT_EQ(rotation_of("meta-after-rotated-video.mp4"), 270);
    EXPECT_EQ(rotation_of("meta-rotate-270.mp4"), 90);
    EXPECT_EQ(rotation_of("meta-before-video.mp4"), 180);
    EXPECT_EQ(rotation_of("meta-timescale-2.mp4"), 0);
}

TEST(VideoTrackInfo, RatesThatAreNotFinitePositiveNumbersAreNone) {
    isoboxer::TrackInfo track;
    track.tkhd = isoboxer::TrackHeaderBox{};
    track.tkhd->width = 1920u << 16 | 0x8000;  // 1920.5 keeps its integer part
    track.tkhd->height = 1080u << 16;
    track.timescale = isoboxer::TrackValue{30000, 0};
    track.duration = isoboxer::TrackValue{60060, 0};
    track.stts = isoboxer::TimeToSampleBox{{{60, 1001}}};
    EXPECT_DOUBLE_EQ(*track_frame_rate(track), 30000.0 / 1001.0);
    const struct {
        const char* name;
        std::vector<isoboxer::Sample> stts;
        std::uint64_t duration;
    } cases[] = {
        {"counts that wrap to 0", {{0xFFFFFFFF, 1}, {1, 1}}, 60060},
        {"a duration of 0", {{60, 1001}}, 0},
        {"no entries", {}, 60060},
    };
    for (const auto& c : cases) {
        track.stts = isoboxer::TimeToSampleBox{c.stts};
        track.duration = isoboxer::TrackValue{c.duration, 0};
        EXPECT_EQ(track_frame_rate(track), std::nullopt) << c.name;
        const auto info = video_track_info(track);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->frame_rate, 0.0) << c.name;
        EXPECT_EQ(info->width, 1920u);
        EXPECT_EQ(info->height, 1080u);
    }
    track.tkhd.reset();
    const auto none = video_track_info(track);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, IoErrorKind::Other);
    EXPECT_EQ(none.error().message, "");
}

}  // namespace
