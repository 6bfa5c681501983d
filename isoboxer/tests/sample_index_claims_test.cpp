// Sample tables that claim far more samples than their file holds: the index follows the
// file, in entries and in memory, and leaves out the samples that start past its end.
#include "media.hpp"

#include "isoboxer/unstable.hpp"
#include "vbase_test/allocation_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace isoboxer {
namespace {

using namespace testing;

// The byte after the four-character type of the first box `type` (its version and flags).
std::size_t box_body(const std::vector<std::uint8_t>& bytes, std::string_view type) {
    const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
    EXPECT_NE(at, bytes.end()) << type;
    return static_cast<std::size_t>(at - bytes.begin()) + type.size();
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// One chunk of `samples` samples of one byte each, every one a frame of the same duration.
std::vector<std::uint8_t> claiming(std::vector<std::uint8_t> bytes, std::uint32_t samples) {
    const std::size_t stco = box_body(bytes, "stco") + 4;
    put_u32(bytes, stco, 1);  // entry count
    const std::size_t stsc = box_body(bytes, "stsc") + 4;
    put_u32(bytes, stsc, 1);
    put_u32(bytes, stsc + 4, 1);        // first chunk
    put_u32(bytes, stsc + 8, samples);  // samples per chunk
    put_u32(bytes, stsc + 12, 1);       // sample description
    const std::size_t stsz = box_body(bytes, "stsz") + 4;
    put_u32(bytes, stsz, 1);  // every sample one byte
    put_u32(bytes, stsz + 4, samples);
    const std::size_t stts = box_body(bytes, "stts") + 4;
    put_u32(bytes, stts, 1);
    put_u32(bytes, stts + 4, samples);
    return bytes;
}

TEST(SampleIndexClaims, TablesClaimingMillionsOfSamplesIndexWhatTheFileHolds) {
    ISOBOXER_REQUIRE_FFMPEG();
    const std::string path = make_media("claims_base.mp4", kPicture + " -an -c:v libx264 -g 10");
    ASSERT_FALSE(path.empty());
    const std::vector<std::uint8_t> original = read_file(path);

    // 30 million, then just under the cap on entries.
    for (const std::uint32_t claim : {30'000'000u, 199'999'999u}) {
        SCOPED_TRACE(claim);
        const std::vector<std::uint8_t> bytes = claiming(original, claim);
        const auto movie = read_movie(bytes);
        ASSERT_TRUE(movie) << movie.error().debug_text();
        ASSERT_EQ(movie->tracks.size(), 1u);
        const TrackInfo& track = movie->tracks[0];
        ASSERT_EQ(track.stsc->samples.at(0).samples_per_chunk, claim);

        const vbase_test::allocation::PeakWatch watch;
        const auto index = unstable::build_sample_table(track, {.source_size = bytes.size()});
        // Entries of 48 bytes, one per byte of the file at most, and the sort's order list.
        EXPECT_LT(watch.peak_bytes(), 100 * bytes.size() + (1u << 20));
        ASSERT_TRUE(index);

        const std::uint64_t first = track.stco->offsets.at(0);
        ASSERT_EQ(index->size(), bytes.size() - first);
        for (std::size_t k = 0; k < index->size(); ++k) {
            ASSERT_EQ((*index)[k].byte_start, first + k);
            ASSERT_EQ((*index)[k].byte_end, first + k + 1);
        }
        // The last entry ends with the file.
        EXPECT_EQ(index->back().byte_end, bytes.size());
        EXPECT_EQ(index->back().decode_time, (*index)[1].decode_time * static_cast<std::int64_t>(index->size() - 1));
    }
}

TEST(SampleIndexClaims, TheCutIndexKeepsTheSyncSamplesItHolds) {
    TrackInfo t;
    t.stsc = SampleToChunkBox{{{1, 1000, 1}}};
    t.stco = ChunkOffsetBox{{100}};
    t.stsz = SampleSizeBox{10, {}};
    t.stts = TimeToSampleBox{{{1000, 1}}};
    t.stss = SyncSampleBox{{1, 5, 900}};
    const auto index = unstable::build_sample_table(t, {.source_size = 150});
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), 5u);  // 100, 110, …, 140
    EXPECT_EQ(index->back().byte_start, 140u);
    EXPECT_TRUE((*index)[0].is_sync);
    EXPECT_FALSE((*index)[1].is_sync);
    EXPECT_TRUE((*index)[4].is_sync);
    // Without the bound the same tables give all 1000 samples.
    EXPECT_EQ(unstable::build_sample_table(t)->size(), 1000u);
    // The walk leaves out the 995 the tables claim from the end of the source on.
    const auto walk = unstable::SampleWalk::plan(t, {.source_size = 150});
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->samples(), 5u);
    EXPECT_EQ(walk->beyond_source(), 995u);
    EXPECT_EQ(walk->losses().first_beyond_offset, 150u);
    EXPECT_EQ(walk->losses().first_beyond_chunk, 1u);
    EXPECT_EQ(unstable::SampleWalk::plan(t)->beyond_source(), 0u);
}

// A thousand chunks at one offset, each of 6000 one-byte samples that all start inside a
// 7000-byte file: six million entries no file of that size holds.
TEST(SampleIndexClaims, OverlappingChunksClaimingMoreSamplesThanBytesAnswerNone) {
    TrackInfo t;
    t.stsc = SampleToChunkBox{{{1, 6000, 1}}};
    t.stco = ChunkOffsetBox{std::vector<std::uint64_t>(1000, 100)};
    t.stsz = SampleSizeBox{1, {}};
    t.stts = TimeToSampleBox{{{6'000'000, 1}}};
    const vbase_test::allocation::PeakWatch watch;
    EXPECT_FALSE(unstable::build_sample_table(t, {.source_size = 7000}));
    EXPECT_LT(watch.peak_bytes(), 7001 * sizeof(SampleIndex) + 4096);
    // Real tables whose every byte is a sample fill the bound exactly.
    t.stco = ChunkOffsetBox{{0}};
    t.stsc = SampleToChunkBox{{{1, 7000, 1}}};
    EXPECT_EQ(unstable::build_sample_table(t, {.source_size = 7000})->size(), 7000u);
}

// The walk holds nothing per sample: a chunk that claims 199,999,999 one-byte samples inside
// a source that holds them all is one run, planned and walked within a few hundred bytes, where the
// index of the same tables is 9.6 GB.
TEST(SampleIndexClaims, TheWalkOfAFixedSizeChunkIsOneRunWhateverItClaims) {
    TrackInfo t;
    t.stsc = SampleToChunkBox{{{1, 199'999'999, 1}}};
    t.stco = ChunkOffsetBox{{64}};
    t.stsz = SampleSizeBox{1, {}};
    t.stts = TimeToSampleBox{{{199'999'999, 1}}};
    const vbase_test::allocation::PeakWatch watch;
    const auto walk = unstable::SampleWalk::plan(t, {.source_size = 200'000'063});
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->samples(), 199'999'999u);
    std::vector<unstable::SampleRun> runs;
    runs.reserve(2);
    walk->for_each_run([&](const unstable::SampleRun& run) {
        runs.push_back(run);
        return true;
    });
    EXPECT_LT(watch.peak_bytes(), 1024u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].count, 199'999'999u);
    EXPECT_EQ(runs[0].byte_start, 64u);
    EXPECT_EQ(runs[0].size, 1u);
    const SampleIndex last = runs[0].at(runs[0].count - 1);
    EXPECT_EQ(last.byte_start, 64u + 199'999'998u);
    EXPECT_EQ(last.decode_time, 199'999'998);
    EXPECT_EQ(last.composition_end, 199'999'999);
}

}  // namespace
}  // namespace isoboxer
