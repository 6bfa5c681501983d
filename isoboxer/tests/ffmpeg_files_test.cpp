// Real files from Debian's ffmpeg, read through every kind of source and checked against
// ffprobe.
#include "box_writer.hpp"
#include "media.hpp"
#include "sources.hpp"

#include "isoboxer/debug_text.hpp"
#include "isoboxer/unstable.hpp"

#include <gtest/gtest.h>

namespace isoboxer {
namespace {

using namespace testing;

// A file to generate, also the parameter of the FfmpegFile tests. The name becomes part of the
// test name.
struct MediaFile {
    const char* name;
    std::string args;
};

// A key frame at least every 10 frames and up to two B-frames in a row give the video both
// non-sync samples and composition offsets, so those tables have something to test.
const std::string kAvcAac = kPicture + " " + kTone + " -c:v libx264 -g 10 -bf 2 -c:a aac";

const std::vector<MediaFile>& track_files() {
    // The static list is built on the first call and lives until the program ends, so returning a
    // reference to it is fine.
    static const std::vector<MediaFile> files = {
        {"moov_last.mp4", kAvcAac},
        {"moov_first.mp4", kAvcAac + " -movflags +faststart"},
        {"negative_cts.mp4", kAvcAac + " -movflags negative_cts_offsets"},
        {"quicktime.mov", kAvcAac},
        {"no_editlist.mp4", kAvcAac + " -use_editlist 0"},
        {"leading_empty_edit.mp4", kPicture + " -itsoffset 0.5 " + kTone + " -c:v libx264 -c:a aac"},
        {"timecode.mov", kAvcAac + " -timecode 01:00:00:00"},
    };
    return files;
}

TrackType expected_type(const vbase::Json& stream) {
    const auto type = stream["codec_type"].get<std::string>();
    if (type == "video") return TrackType::Video;
    if (type == "audio") return TrackType::Audio;
    return TrackType::Unknown;  // data: the tmcd track here
}

// Takes "1/12800" to 12800. Without a slash, find() gives npos, npos + 1 wraps to 0 and the whole
// string is read as the number.
std::uint64_t denominator(const std::string& time_base) { return std::stoull(time_base.substr(time_base.find('/') + 1)); }

// Compares the track headers with ffprobe's streams by position. Pass fragmented as true to leave
// out the durations, which are compared only for files whose samples are all described by the
// movie box.
void expect_tracks_match_ffprobe(const MovieInfo& movie, const std::string& path, bool fragmented) {
    const auto streams = ffprobe_streams(path);
    // Fatal, since the loop uses one index for both lists.
    ASSERT_EQ(movie.tracks.size(), streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        const auto& s = streams[i];
        const TrackInfo& t = movie.tracks[i];
        EXPECT_EQ(t.index, i);
        // ffprobe prints the id as hex text such as "0x1"; base 16 accepts the prefix.
        EXPECT_EQ(t.track_id, std::stoul(s["id"].get<std::string>(), nullptr, 16));
        EXPECT_EQ(t.track_type, expected_type(s));
        ASSERT_TRUE(t.timescale);
        // ffprobe's time base for these files is one over the track's timescale, so the
        // denominator is the value to expect.
        EXPECT_EQ(t.timescale->value, denominator(s["time_base"].get<std::string>()));
        if (!fragmented) {
            ASSERT_TRUE(t.duration);
            EXPECT_EQ(t.duration->value, s["duration_ts"].get<std::uint64_t>());
        }
        if (s["codec_type"] == "video") {
            ASSERT_TRUE(t.tkhd);
            // Track header sizes are 16.16 fixed point: a width of 320 is stored as 0x01400000,
            // and the shift brings back 320.
            EXPECT_EQ(t.tkhd->width >> 16, s["width"].get<std::uint32_t>());
            EXPECT_EQ(t.tkhd->height >> 16, s["height"].get<std::uint32_t>());
        }
    }
}

// Checks position, size and sync flag of each sample against ffprobe's packets, which must come in
// the same order as the track's samples. The streamed k names the sample when a check fails.
void expect_index_matches_ffprobe(const MovieInfo& movie, const std::string& path) {
    for (const TrackInfo& t : movie.tracks) {
        SCOPED_TRACE("track " + std::to_string(t.index));
        const auto index = unstable::build_sample_table(t);
        ASSERT_TRUE(index);
        const auto packets = ffprobe_packets(path, t.index);
        ASSERT_EQ(index->size(), packets.size());
        for (std::size_t k = 0; k < packets.size(); ++k) {
            EXPECT_EQ((*index)[k].byte_start, packets[k].pos) << k;
            EXPECT_EQ((*index)[k].byte_end - (*index)[k].byte_start, packets[k].size) << k;
            EXPECT_EQ((*index)[k].is_sync, packets[k].key) << k;
        }
    }
}

class FfmpegFile : public ::testing::TestWithParam<MediaFile> {};

TEST_P(FfmpegFile, TracksAndIndexAgreeWithFfprobe) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::string path = make_media(GetParam().name, GetParam().args);
    ASSERT_FALSE(path.empty());
    const auto bytes = read_file(path);
    const auto movie = read_movie(bytes);
    ASSERT_TRUE(movie) << movie.error().debug_text();
    expect_tracks_match_ffprobe(*movie, path, false);
    expect_index_matches_ffprobe(*movie, path);
}

// Reads the file from memory first and takes that text as the reference, so a difference points at
// the source kind and not at the parser's understanding of the file.
TEST_P(FfmpegFile, EverySourceKindReadsTheSame) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::string path = make_media(GetParam().name, GetParam().args);
    const auto bytes = read_file(path);
    const auto reference = read_movie(bytes);
    ASSERT_TRUE(reference);
    const std::string expected = debug_text(*reference);
    for (const SourceKind kind : kAllSources) {
        const auto movie = read_movie_via(kind, bytes, path);
        ASSERT_TRUE(movie) << source_name(kind) << ": " << movie.error().debug_text();
        EXPECT_EQ(debug_text(*movie), expected) << source_name(kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FfmpegFile, ::testing::ValuesIn(track_files()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "moov_last.mp4" becomes "moov_last_mp4". The cast is
                             // needed because isalnum is undefined for negative char values.
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(FfmpegFiles, TimecodeTrackIsUnknown) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::string path = make_media("timecode.mov", kAvcAac + " -timecode 01:00:00:00");
    const auto movie = read_movie(read_file(path));
    ASSERT_TRUE(movie);
    const auto streams = ffprobe_streams(path);
    // Guards against a test that passes without checking: if no stream had the tmcd tag, the loop
    // would skip them all.
    bool found = false;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i]["codec_tag_string"] != "tmcd") continue;
        found = true;
        EXPECT_EQ(movie->tracks[i].track_type, TrackType::Unknown);
        for (const auto& entry : movie->tracks[i].stsd->descriptions)
            EXPECT_TRUE(std::holds_alternative<UnknownEntry>(entry));
    }
    EXPECT_TRUE(found);
}

TEST(FfmpegFiles, EditListsAndCompositionOffsets) {
    ISOBOXER_REQUIRE_FFMPEG();
    // B-frames shift the video by an edit; AAC priming starts the audio at 1024.
    const auto shifted = read_movie(read_file(make_media("moov_last.mp4", kAvcAac)));
    ASSERT_TRUE(shifted);
    EXPECT_GT(shifted->tracks[0].media_time->value, 0u);
    // 1024 samples is one AAC frame, the encoder's priming that the edit list cuts from the start.
    EXPECT_EQ(shifted->tracks[1].media_time->value, 1024u);
    EXPECT_EQ(shifted->tracks[0].empty_duration, 0u);
    ASSERT_TRUE(shifted->tracks[0].ctts);
    // With negative offsets the video needs no shift, and some offset is below 0.
    const auto negative = read_movie(read_file(make_media("negative_cts.mp4", kAvcAac + " -movflags negative_cts_offsets")));
    ASSERT_TRUE(negative);
    bool has_negative = false;
    // One negative offset is enough; the flag is kept across all entries.
    for (const auto& e : negative->tracks[0].ctts->samples) has_negative |= e.time_offset.value < 0;
    EXPECT_TRUE(has_negative);
    // A delayed input starts with an empty edit.
    const auto delayed =
        read_movie(read_file(make_media("leading_empty_edit.mp4", kPicture + " -itsoffset 0.5 " + kTone + " -c:v libx264 -c:a aac")));
    ASSERT_TRUE(delayed);
    // A missing value counts as 0 and so fails the check too.
    EXPECT_GT(delayed->tracks[1].empty_duration.value_or(0), 0u);
    const auto plain = read_movie(read_file(make_media("no_editlist.mp4", kAvcAac + " -use_editlist 0")));
    ASSERT_TRUE(plain);
    // Without an edit list media_time is absent, which is distinct from an edit that starts at 0.
    EXPECT_FALSE(plain->tracks[0].media_time);
}

TEST(FfmpegFiles, FragmentedFileHasTracksButNoIndex) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::string path = make_media("fragmented.mp4", kAvcAac + " -movflags frag_keyframe+empty_moov");
    const auto movie = read_movie(read_file(path));
    ASSERT_TRUE(movie) << movie.error().debug_text();
    expect_tracks_match_ffprobe(*movie, path, true);
    // ffmpeg writes mvex with trex only: there is no mehd to report.
    ASSERT_TRUE(movie->mvex);
    EXPECT_FALSE(movie->mvex->fragment_duration);
    for (const TrackInfo& t : movie->tracks) {
        // The samples live in moof/traf, which the parser skips; ffprobe still sees them.
        const auto index = unstable::build_sample_table(t);
        // Building the table must succeed and give an empty index; no samples in the movie box is
        // not an error.
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->empty());
        EXPECT_FALSE(ffprobe_packets(path, t.index).empty());
    }
}

// ---- an injected timed-metadata track ----

struct Injected {
    std::string path;
    std::vector<Bytes> samples;
};

// Appends a trak (handler meta, one gpmd-like entry) to the movie box of an ffmpeg file
// whose moov is its last box, and its samples in a new mdat after it.
Injected inject_metadata_track(const std::string& source_name, const std::string& args, const std::string& out_name) {
    Injected out;
    const std::string source = make_media(source_name, args);
    Bytes file = read_file(source);
    // Locate the last top-level box; ffmpeg puts moov last without faststart.
    std::size_t pos = 0, last = 0;
    // Steps from box to box by the 32-bit size in the header and leaves last at the start of the
    // final one. This needs top-level boxes with plain 32-bit sizes.
    while (pos + 8 <= file.size()) {
        last = pos;
        const std::uint32_t size = (std::uint32_t{file[pos]} << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3];
        pos += size;
    }
    // The steps below are valid only if moov is last. This function returns a value, so the check
    // can't be a fatal ASSERT.
    EXPECT_EQ(std::string(file.begin() + last + 4, file.begin() + last + 8), "moov");
    for (int i = 0; i < 12; ++i) {
        Bytes s;
        // Sizes run 20, 27, 34 up to 97, all different, so an index that mixes up two samples
        // can't pass. The cast wraps the byte values at 256.
        for (int k = 0; k < 20 + 7 * i; ++k) s.push_back(static_cast<std::uint8_t>(i * 31 + k));
        out.samples.push_back(s);
    }
    // Two chunks of 5 and 7 samples.
    std::vector<std::uint32_t> sizes;
    for (const auto& s : out.samples) sizes.push_back(static_cast<std::uint32_t>(s.size()));
    Bytes payload;
    for (const auto& s : out.samples) append(payload, s);
    const Bytes entry = box("gpmd", cat({zeros(6), Bytes{0, 1}}));
    // Builds the track for a given mdat position. The first chunk starts after the 8-byte box
    // header; the second follows the first five samples, 20 + 27 + 34 + 41 + 48 = 170 bytes later.
    // Track id 100 keeps clear of the low ids of the file's own tracks.
    auto make_trak = [&](std::uint32_t mdat_start) {
        std::uint32_t second = mdat_start + 8;
        for (int i = 0; i < 5; ++i) second += sizes[i];
        return trak(100, "meta", 1000,
                    cat({stsd(1, entry), stts({{12, 1000}}), stsc({{1, 5, 1}, {2, 7, 1}}), stsz(0, sizes),
                         stco({mdat_start + 8, second})}));
    };
    // The chunk offsets depend on the trak's size, and the trak contains the offsets. A trial
    // build with position 0 breaks the circle, because offsets have a fixed width and the size is
    // the same for any position.
    const Bytes probe_trak = make_trak(0);
    const std::uint32_t new_moov_size =
        ((std::uint32_t{file[last]} << 24) | (file[last + 1] << 16) | (file[last + 2] << 8) | file[last + 3]) +
        static_cast<std::uint32_t>(probe_trak.size());
    // The new mdat starts directly behind the enlarged movie box.
    const auto mdat_start = static_cast<std::uint32_t>(last + new_moov_size);
    append(file, make_trak(mdat_start));
    // Overwrites the movie box's size in place, highest byte first: shifts of 24, 16, 8 and 0.
    for (int s = 0; s < 4; ++s) file[last + s] = static_cast<std::uint8_t>(new_moov_size >> (24 - 8 * s));
    // Must come straight after the trak, at the position the chunk offsets were computed for.
    append(file, box("mdat", payload));
    out.path = (media_dir() / out_name).string();
    write_file(out.path, file);
    return out;
}

TEST(FfmpegFiles, InjectedMetadataTrack) {
    ISOBOXER_REQUIRE_FFMPEG();
    const Injected injected = inject_metadata_track("moov_last.mp4", kAvcAac, "with_metadata.mp4");
    const auto streams = ffprobe_streams(injected.path);
    // Video, audio and the injected track, which comes last because its trak was appended.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[2]["codec_type"], "data");
    EXPECT_EQ(streams[2]["codec_tag_string"], "gpmd");

    const auto bytes = read_file(injected.path);
    const auto movie = read_movie(bytes);
    ASSERT_TRUE(movie) << movie.error().debug_text();
    const TrackInfo& meta = movie->tracks.at(2);
    EXPECT_EQ(meta.track_type, TrackType::Metadata);
    ASSERT_TRUE(std::holds_alternative<UnknownEntry>(meta.stsd->descriptions.at(0)));
    // The entry's format is what tells one kind of timed metadata from another.
    EXPECT_EQ(std::get<UnknownEntry>(meta.stsd->descriptions.at(0)).format.text(),
              streams[2]["codec_tag_string"].get<std::string>());
    const auto index = unstable::build_sample_table(meta);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), injected.samples.size());

    // Joins the samples by the byte ranges of the index. The result is compared twice: with what
    // ffmpeg extracts from the same track, and with the bytes that were put in.
    Bytes indexed;
    for (const auto& e : *index) indexed.insert(indexed.end(), bytes.begin() + e.byte_start, bytes.begin() + e.byte_end);
    const std::string extracted = (media_dir() / "with_metadata.bin").string();
    // 0:d:0 picks the first data stream, and copying it to raw data writes the samples one after
    // another without any framing.
    ASSERT_TRUE(run_capture("ffmpeg -nostdin -v error -y -i '" + injected.path + "' -map 0:d:0 -c copy -f data '" +
                            extracted + "'"));
    EXPECT_EQ(indexed, read_file(extracted));
    Bytes expected;
    for (const auto& s : injected.samples) append(expected, s);
    EXPECT_EQ(indexed, expected);
    // Covers the video and audio tracks as well, so it also shows that their chunk offsets
    // survived the injection.
    expect_index_matches_ffprobe(*movie, injected.path);
}

// A uuid box whose extended type straddles a refill of the 512 KiB buffered reader must not
// end the walk: a track in a second movie box after it is still read.
TEST(FfmpegFiles, UuidAcrossABufferRefill) {
    const Bytes first = moov({mvhd(600), box("trak", {tkhd(1)})});
    // With 512 KiB = 524288 the box starts at 524276. Its header ends at 524284, so 4 bytes of the
    // type lie before the boundary and 12 after it.
    const std::size_t uuid_at = kBufferedReaderCapacity - 12;  // header 8 bytes, then 4 of 16
    // The free box fills the gap exactly; the 8 taken off is its own header. The check below
    // confirms the position, since the test means nothing if the box misses the boundary.
    Bytes file = cat({first, box("free", zeros(uuid_at - first.size() - 8))});
    ASSERT_EQ(file.size(), uuid_at);
    // 16 bytes of extended type and 40 of content.
    append(file, box("uuid", Bytes(16 + 40, 0x55)));
    append(file, moov({box("trak", {tkhd(2)})}));
    const std::string path = (media_dir() / "uuid_boundary.mp4").string();
    write_file(path, file);
    for (const SourceKind kind : kAllSources) {
        const auto movie = read_movie_via(kind, file, path);
        ASSERT_TRUE(movie) << source_name(kind);
        // One track from each movie box. A count of 1 would mean that the walk stopped at or
        // before the uuid box.
        EXPECT_EQ(movie->tracks.size(), 2u) << source_name(kind);
    }
}

}  // namespace
}  // namespace isoboxer
