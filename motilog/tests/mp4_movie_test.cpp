/*
 * Builds a short clip with ffmpeg, reads it once in full with isoboxer and once with
 * read_mp4_without_mdat, and compares the two movies track by track. The helper ffmpeg_clip
 * returns the file's bytes, or an empty vector when the command fails; with_insta360_trailer
 * appends a trailer to a copy of them. The reference movie comes from the clip without the
 * trailer, so the trailer must leave the result unchanged.
 */
#include "motilog/util/mp4_movie.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A two-second clip with a video and an audio track, made by ffmpeg.
std::vector<std::uint8_t> ffmpeg_clip(const std::string& movflags) {
    // The process id and the first three characters of the flags ("+fa" or "-fa") keep parallel
    // runs and the two layouts from sharing a path.
    const auto path = std::filesystem::temp_directory_path() /
                      ("motilog-mp4-" + std::to_string(::getpid()) + movflags.substr(0, 3) + ".mp4");
    // The flags go into the shell command unquoted, so they must be a single word; the path is
    // quoted.
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=2 "
        "-f lavfi -i sine=f=440:sample_rate=48000:duration=2 -c:v mpeg4 -c:a aac -movflags " + movflags + " '" +
        path.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// A camera trailer after the last box: one record, its 6-byte tail, the 72-byte footer with
// the trailer's size and the signature.
std::vector<std::uint8_t> with_insta360_trailer(std::vector<std::uint8_t> bytes) {
    const std::string signature = "8db42d694ccc418790edff439fe026bf";
    const std::size_t record = 16;
    const std::size_t total = record + 6 + 72;
    bytes.insert(bytes.end(), record, 0x55);
    // The tail's last four bytes hold the record size, low byte first: 16, 0, 0, 0.
    bytes.insert(bytes.end(), {0, 3, static_cast<std::uint8_t>(record), 0, 0, 0});
    bytes.insert(bytes.end(), 32, 0);
    // The footer is 32 zeros, this 8-byte size field and the 32-character signature; total is 16 +
    // 6 + 72 = 94.
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(total), 0, 0, 0, 0, 0, 0, 0});
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    return bytes;
}

TEST(PartialMp4, ReadsTheRealParsersMovieWithoutTheMediaData) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    for (const std::string flags : {"+faststart", "-faststart", "-faststart with an Insta360 trailer"}) {
        // Cuts the description off the third entry; without a space, find gives npos and the text
        // stays whole.
        const auto clip = ffmpeg_clip(flags.substr(0, flags.find(' ')));
        ASSERT_FALSE(clip.empty()) << flags;
        const auto whole = isoboxer::read_movie(std::span<const std::uint8_t>(clip));
        ASSERT_TRUE(whole) << flags;

        const auto bytes = flags.find("Insta360") == std::string::npos ? clip : with_insta360_trailer(clip);
        auto stream = motilog::MemoryStream::borrowing(bytes);
        const auto partial = motilog::util::read_mp4_without_mdat(stream, bytes.size());
        ASSERT_TRUE(partial) << flags << ": " << partial.error().display_text();
        ASSERT_EQ(partial->tracks.size(), 2u) << flags;
        EXPECT_EQ(partial->timescale, whole->timescale);
        for (std::size_t i = 0; i < partial->tracks.size(); ++i) {
            EXPECT_EQ(partial->tracks[i].track_id, whole->tracks[i].track_id);
            EXPECT_EQ(partial->tracks[i].track_type, whole->tracks[i].track_type);
            ASSERT_TRUE(partial->tracks[i].timescale && partial->tracks[i].duration);
            EXPECT_EQ(partial->tracks[i].timescale->value, whole->tracks[i].timescale->value);
            EXPECT_EQ(partial->tracks[i].duration->value, whole->tracks[i].duration->value);
        }
    }
}

TEST(PartialMp4, TruncatedInputIsAnErrorNotACrash) {
    // The header claims 24 bytes and 12 are there.
    const std::vector<std::uint8_t> bytes = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    auto stream = motilog::MemoryStream::borrowing(bytes);
    EXPECT_FALSE(motilog::util::read_mp4_without_mdat(stream, bytes.size()));
}

}  // namespace
