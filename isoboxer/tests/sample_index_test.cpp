/*
 * Checks build_sample_table, which turns a track's sample tables into one entry per sample with
 * its byte range, decode and composition times and sync flag. Most tests fill a TrackInfo by hand
 * through tables(), with no parsing involved, then swap in the table under study and build again.
 * The entry cap test parses a small file instead, and the last test covers the conversion of
 * scaled times to microseconds on its own.
 */
#include "box_writer.hpp"

#include "isoboxer/isoboxer.hpp"
#include "isoboxer/unstable.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace isoboxer {
namespace {

using unstable::build_sample_table;

// The default stts gives a million samples a delta of 1, far more than the placement cases use, so
// running out of times never decides their outcome. ctts and stss stay unset, which means no
// composition offsets and every sample sync.
TrackInfo tables(std::vector<SampleToChunk> stsc, std::vector<std::uint64_t> offsets, std::uint32_t fixed_size,
                 std::vector<std::uint32_t> sizes, std::vector<Sample> stts = {{1000000, 1}}) {
    TrackInfo t;
    t.stsc = SampleToChunkBox{std::move(stsc)};
    t.stco = ChunkOffsetBox{std::move(offsets)};
    t.stsz = SampleSizeBox{fixed_size, std::move(sizes)};
    t.stts = TimeToSampleBox{std::move(stts)};
    return t;
}

std::vector<std::uint64_t> starts(const std::vector<SampleIndex>& index) {
    std::vector<std::uint64_t> out;
    for (const auto& e : index) out.push_back(e.byte_start);
    return out;
}

TEST(SampleIndex, ChunkWalk) {
    const std::vector<std::uint64_t> four{100, 200, 300, 400};
    // With no bound, a chunk at 2^64 - 3 still starts inside the source, so its 10-byte sample is
    // dropped by the overflow of offset plus size and not by the source's end.
    constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        TrackInfo track;
        // No value means the tables are refused; an empty vector means they are accepted and place
        // no sample.
        std::optional<std::vector<std::uint64_t>> starts;
        std::uint64_t source_size = kNoBound;
    };
    // Tables that disagree with themselves keep every chunk they still place in the source.
    const std::vector<Case> cases = {
        {"one entry over every chunk", tables({{1, 2, 1}}, four, 10, {}),
         std::vector<std::uint64_t>{100, 110, 200, 210, 300, 310, 400, 410}},
        {"a first entry at chunk 2 leaves chunk 1 out", tables({{2, 1, 1}}, four, 10, {}),
         std::vector<std::uint64_t>{200, 300, 400}},
        {"of equal first chunks the last counts", tables({{1, 2, 1}, {1, 1, 1}}, {100, 200}, 10, {}),
         std::vector<std::uint64_t>{100, 200}},
        {"a decreasing first chunk is passed over", tables({{1, 1, 1}, {3, 2, 1}, {2, 5, 1}}, four, 10, {}),
         std::vector<std::uint64_t>{100, 200, 300, 310, 400, 410}},
        {"an entry past the offset table ends the run before it with the table",
         tables({{1, 1, 1}, {3, 2, 1}, {9, 1, 1}}, four, 10, {}),
         std::vector<std::uint64_t>{100, 200, 300, 310, 400, 410}},
        {"a first chunk of 0 is passed over", tables({{1, 1, 1}, {3, 2, 1}, {0, 1, 1}}, {100, 200, 300, 400, 500}, 10, {}),
         std::vector<std::uint64_t>{100, 200, 300, 310, 400, 410, 500, 510}},
        {"listed sizes run across chunks", tables({{1, 2, 1}}, {100, 200}, 0, {5, 6, 7, 8}),
         std::vector<std::uint64_t>{100, 105, 200, 207}},
        {"listed sizes used up end the walk", tables({{1, 2, 1}}, {100, 200}, 0, {5, 6, 7}),
         std::vector<std::uint64_t>{100, 105, 200}},
        {"empty stsc", tables({}, four, 10, {}), std::vector<std::uint64_t>{}},
        {"a zero-length sample at offset 0", tables({{1, 1, 1}}, {0}, 0, {0}), std::nullopt},
        {"offset + size overflows", tables({{1, 1, 1}}, {~std::uint64_t{0} - 2}, 10, {}), std::vector<std::uint64_t>{}},
        {"a chunk near 2^64 between two others", tables({{1, 1, 1}}, {100, ~std::uint64_t{0} - 2, 300}, 10, {}),
         std::vector<std::uint64_t>{100, 300}},
        {"a chunk past the source's end between two inside", tables({{1, 2, 1}}, {100, 5000, 300}, 10, {}),
         std::vector<std::uint64_t>{100, 110, 300, 310}, 1000},
        {"a chunk the source's end cuts", tables({{1, 2, 1}}, {100, 995, 300}, 10, {}),
         std::vector<std::uint64_t>{100, 110, 995, 300, 310}, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sample counts as inside by where it starts: with a source of 1000 bytes, the 10-byte
        // sample at 995 is kept though it ends at 1005, the next one at 1005 is dropped, and the
        // walk goes on with the chunk at 300.
        const auto index = build_sample_table(c.track, {.source_size = c.source_size});
        EXPECT_EQ(index.has_value(), c.starts.has_value());
        if (index && c.starts) {
            EXPECT_EQ(starts(*index), *c.starts);
        }
    }
    // An absent stts refuses the index, unlike an stsc that is present but empty.
    TrackInfo missing = tables({{1, 1, 1}}, {0}, 4, {});
    missing.stts.reset();
    EXPECT_FALSE(build_sample_table(missing));
}

TEST(SampleIndex, SyncSamples) {
    TrackInfo t = tables({{1, 3, 1}}, {0}, 4, {});
    EXPECT_TRUE(build_sample_table(t)->at(2).is_sync);  // no stss: every sample
    t.stss = SyncSampleBox{{}};
    EXPECT_FALSE(build_sample_table(t)->at(0).is_sync);  // empty stss: none
    // Sync numbers count from 1 and may repeat or come unsorted: 3, 1, 3 marks indexes 2 and 0.
    t.stss = SyncSampleBox{{3, 1, 3}};
    const auto index = build_sample_table(t);
    EXPECT_TRUE(index->at(0).is_sync);
    EXPECT_FALSE(index->at(1).is_sync);
    EXPECT_TRUE(index->at(2).is_sync);
    // With three samples the valid numbers are 1 to 3; one number outside them refuses the whole
    // index instead of being skipped.
    for (std::uint32_t bad : {0u, 4u}) {
        t.stss = SyncSampleBox{{bad}};
        EXPECT_FALSE(build_sample_table(t)) << bad;
    }
    // No chunk runs means no samples, so even number 1 is out of range.
    TrackInfo empty = tables({}, {0}, 4, {});
    empty.stss = SyncSampleBox{{1}};
    EXPECT_FALSE(build_sample_table(empty));
}

TEST(SampleIndex, DecodeAndCompositionTimes) {
    // An stts entry with count 0 still uses up one sample, with a delta of 0: the deltas become
    // 10, 10, 0, 5, so the fourth sample decodes at 20 and not 25.
    TrackInfo t = tables({{1, 4, 1}}, {0}, 1, {}, {{2, 10}, {0, 99}, {1, 5}});
    auto index = build_sample_table(t);
    ASSERT_TRUE(index);
    std::vector<std::int64_t> decode;
    for (const auto& e : *index) decode.push_back(e.decode_time);
    EXPECT_EQ(decode, (std::vector<std::int64_t>{0, 10, 20, 20}));

    // Reordered frames: spans [2,3), [1,2), [3,4); the last keeps its own end.
    TrackInfo r = tables({{1, 3, 1}}, {0}, 1, {}, {{3, 1}});
    // Decode times 0, 1, 2 plus offsets 2, 0, 1 give starts 2, 1, 3; in presentation order each
    // sample then ends where the next one starts.
    r.ctts = CompositionOffsetBox{{{1, TimeOffsetValue::version1(2)}, {1, TimeOffsetValue::version1(0)},
                                   {1, TimeOffsetValue::version0(1)}}};
    index = build_sample_table(r);
    ASSERT_TRUE(index);
    const std::vector<std::pair<std::int64_t, std::int64_t>> spans = {{2, 3}, {1, 2}, {3, 4}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*index)[i].composition_start, spans[i].first) << i;
        EXPECT_EQ((*index)[i].composition_end, spans[i].second) << i;
    }
    // Equal starts keep decode order: the earlier one gets a span of zero length.
    TrackInfo equal = tables({{1, 2, 1}}, {0}, 1, {}, {{2, 1}});
    equal.ctts = CompositionOffsetBox{{{1, TimeOffsetValue::version1(1)}, {1, TimeOffsetValue::version1(0)}}};
    index = build_sample_table(equal);
    EXPECT_EQ((*index)[0].composition_end, 1);
    EXPECT_EQ((*index)[1].composition_start, 1);
    // A Version0 offset is unsigned: 0xFFFFFFFF is not -1.
    TrackInfo v0 = tables({{1, 1, 1}}, {0}, 1, {}, {{1, 1}});
    // The parser gives Version1 values even for a version 0 ctts box, so this one is set directly.
    v0.ctts = CompositionOffsetBox{{{1, TimeOffsetValue::version0(0xFFFFFFFF)}}};
    EXPECT_EQ(build_sample_table(v0)->at(0).composition_start, 0xFFFFFFFFll);
}

TEST(SampleIndex, EntryCapRejectsAmplification) {
    using namespace testing;
    // About 200 bytes of tables claiming 3e8 samples of one byte each in one chunk.
    const Bytes file = moov({trak(1, "meta", 1000,
                                  cat({stts({{300000000, 1}}), stsc({{1, 300000000, 1}}), stsz(1, {}, 300000000),
                                       stco({64})}))});
    ASSERT_LT(file.size(), 400u);
    const auto movie = read_movie(file);
    ASSERT_TRUE(movie) << movie.error().debug_text();
    EXPECT_FALSE(build_sample_table(movie->tracks[0]));
    // The same tables under a cap that admits them build.
    TrackInfo small = movie->tracks[0];
    // stsc alone sets the number of samples here: one chunk of 1000, though stts and stsz still
    // claim 3e8. The cap is inclusive, so 1000 passes and 999 refuses.
    small.stsc->samples[0].samples_per_chunk = 1000;
    EXPECT_EQ(build_sample_table(small, {.max_entries = 1000})->size(), 1000u);
    EXPECT_FALSE(build_sample_table(small, {.max_entries = 999}));
    // Puts a floor under the default cap; the refusal above, made with that default, keeps it
    // below 3e8.
    EXPECT_GT(unstable::kDefaultMaxIndexEntries, 170'000'000u);
}

TEST(SampleIndex, ScaledTimeToMicroseconds) {
    using unstable::scaled_time_to_microseconds;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t time;
        std::uint64_t timescale;
        // No value where the result leaves the signed range: kMax / 1000000 + 1 seconds is
        // 9223372036855000000 microseconds, above kMax. A timescale of 0 or 2^63 is refused as
        // well, the latter although the quotient would truncate to 0.
        std::optional<std::int64_t> micros;
    } cases[] = {
        {3003, 90000, 33366},  // 33366.67: truncated, not rounded
        {6006, 90000, 66733},
        {1001, 60000, 16683},
        {1, 2, 500000},
        {3, 2, 1500000},
        {-3, 2, -1500000},       // toward zero
        {kMax, 1000000, kMax},   // the remainder term carries no overflow
        {kMax / 1000000 + 1, 1, std::nullopt},
        {kMax, 3, std::nullopt},
        {1, 0, std::nullopt},
        {1, std::uint64_t{1} << 63, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scaled_time_to_microseconds(c.time, c.timescale), c.micros) << c.time << " / " << c.timescale;
}

}  // namespace
}  // namespace isoboxer
