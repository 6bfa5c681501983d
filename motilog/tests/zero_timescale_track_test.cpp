// A video track whose media timescale is 0 beside the telemetry of the readers that share the
// box parser: the movie still reads, the bad track alone goes without times, and each reader
// gives what it gives for the same file with a sound track.
#include "camera_fixtures.hpp"
#include "isoboxer/isoboxer.hpp"
#include "motilog/probe.hpp"
#include "probe_support.hpp"
#include "track_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace motilog;
using motilog::probe_testing::Bytes;

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

struct Child {
    std::string type;
    std::size_t start, end;  // the whole box
};

// The boxes of `b` between `from` and `to`, walked by their 32-bit and 64-bit sizes.
std::vector<Child> boxes_in(const Bytes& b, std::size_t from, std::size_t to) {
    std::vector<Child> out;
    for (std::size_t at = from; at + 8 <= to;) {
        std::uint64_t size = u32_at(b, at);
        if (size == 1 && at + 16 <= to) size = static_cast<std::uint64_t>(u32_at(b, at + 8)) << 32 | u32_at(b, at + 12);
        if (size == 0) size = to - at;
        if (size < 8 || size > to - at) break;
        out.push_back({std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                       at, at + static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    return out;
}

std::optional<Child> child(const Bytes& b, const Child& parent, const std::string& type) {
    for (const Child& c : boxes_in(b, parent.start + 8, parent.end))
        if (c.type == type) return c;
    return std::nullopt;
}

// Sets the media-header timescale of every video track to 0; false when there was none.
bool zero_video_timescales(Bytes& b) {
    bool changed = false;
    for (const Child& top : boxes_in(b, 0, b.size())) {
        if (top.type != "moov") continue;
        for (const Child& trak : boxes_in(b, top.start + 8, top.end)) {
            if (trak.type != "trak") continue;
            const auto mdia = child(b, trak, "mdia");
            if (!mdia) continue;
            const auto hdlr = child(b, *mdia, "hdlr");
            const auto mdhd = child(b, *mdia, "mdhd");
            if (!hdlr || !mdhd || std::string(b.begin() + static_cast<std::ptrdiff_t>(hdlr->start + 16),
                                               b.begin() + static_cast<std::ptrdiff_t>(hdlr->start + 20)) != "vide")
                continue;
            // Full-box header, then two times of 4 bytes (version 0) or 8 (version 1).
            const std::size_t at = mdhd->start + (b[mdhd->start + 8] == 1 ? 28 : 20);
            for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = 0;
            changed = true;
        }
    }
    return changed;
}

TelemetryInput probe(const Bytes& bytes, const std::string& name) {
    MemoryStream stream{Bytes(bytes)};
    auto result = detect_and_parse_stream(stream, bytes.size(), name, {}, new_cancel_flag(), {});
    EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error().message);
    return result ? std::move(result).value() : TelemetryInput{CameraType(CammInfo{}), std::nullopt};
}

// What a sample is: its place, its times and every tag's shown value, less the tags named.
std::string sample_text(const TelemetrySample& s, const std::vector<std::string>& left_out) {
    std::string out = std::to_string(s.sample_index) + "/" + std::to_string(s.track_index) + " @" +
                      std::to_string(s.timestamp_ms) + "+" + std::to_string(s.duration_ms) + " turned " +
                      (s.video_rotation ? std::to_string(*s.video_rotation) : "-");
    for (const auto& [tag, value] : probe_testing::texts_of(s))
        if (std::find(left_out.begin(), left_out.end(), tag) == left_out.end()) out += "\n" + tag + " = " + value;
    return out;
}

TEST(ZeroTimescaleTrack, TheOtherTracksStillGiveEverySample) {
    MOTILOG_REQUIRE_MEDIA_TOOLS();
    const auto camera = motilog::testing::camera::fixtures();
    const auto dji = motilog::testing::writer_fixtures("dji-fixtures", "dji.py", "dji.json");
    const auto blackmagic = motilog::testing::writer_fixtures("blackmagic-fixtures", "blackmagic.py");
    // What a reader takes from the video track's own times is gone with them: the samples at
    // the front or the back of the list that come from there, and the tags they give.
    const struct {
        std::filesystem::path file;
        const char* as;
        CameraType::Kind kind;
        std::size_t video_front, video_back;
        std::vector<std::string> video_tags;
    } rows[] = {
        {camera / "camm.mp4", "clip.mp4", CameraType::Camm, 0, 0, {}},
        {dji / "dji-clip.mp4", "clip.mp4", CameraType::Dji, 0, 0, {}},
        // The frame rate its timestamps measure against the video's.
        {camera / "freefly.mov", "clip.mov", CameraType::Freefly, 1, 0, {}},
        // The blocks of the frames themselves (ten, one of them damaged), and the rate they give.
        {blackmagic / "pocket6k.braw", "clip.braw", CameraType::Blackmagic, 0, 9, {"Default/FrameRate"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.filename().string());
        if (!std::filesystem::exists(row.file)) {
            ADD_FAILURE() << "no fixture";
            continue;
        }
        const Bytes sound = probe_testing::read_file(row.file.string());
        Bytes bad = sound;
        ASSERT_TRUE(zero_video_timescales(bad));
        const auto movie = isoboxer::read_movie(std::span<const std::uint8_t>(bad));
        ASSERT_TRUE(movie) << movie.error().debug_text();
        const auto video = std::find_if(movie->tracks.begin(), movie->tracks.end(),
                                        [](const auto& t) { return t.track_type == isoboxer::TrackType::Video; });
        ASSERT_NE(video, movie->tracks.end());
        EXPECT_EQ(video->timescale_fault, isoboxer::Status::MdhdBadTimescale);
        EXPECT_FALSE(video->timescale);

        const TelemetryInput want = probe(sound, row.as);
        const TelemetryInput got = probe(bad, row.as);
        ASSERT_EQ(want.camera_type.kind(), row.kind);
        ASSERT_EQ(got.camera_type.kind(), row.kind);
        ASSERT_TRUE(want.samples);
        ASSERT_TRUE(got.samples) << "a track the reader does not use must not cost it the file";
        ASSERT_EQ(got.samples->size() + row.video_front + row.video_back, want.samples->size());
        ASSERT_FALSE(got.samples->empty());
        for (std::size_t i = 0; i < got.samples->size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sample_text((*got.samples)[i], {}), sample_text((*want.samples)[i + row.video_front], row.video_tags));
        }
    }
}

}  // namespace
