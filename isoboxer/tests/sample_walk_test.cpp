// The walk over a track's samples run by run, against the index built sample by sample as
// the sample tables define it (a plain reading of them kept here, sharing no code with the
// walk), over random small tables; and what the walk holds for tables that claim millions of
// samples.
#include "isoboxer/unstable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

namespace isoboxer {
namespace {

using unstable::IndexLimits;
using unstable::SampleRun;
using unstable::SampleWalk;

// Every sample in turn, as the tables define them: the chunk runs of stsc, each chunk's
// samples back to back from its offset, then the times, then the composition ends in
// presentation order. Answers none where the tables contradict each other. `own_ends` gets
// each sample's decode end plus its offset, the end before the presentation order is applied.
std::optional<std::vector<SampleIndex>> sample_by_sample(const TrackInfo& t, const IndexLimits& limits,
                                                         std::vector<std::int64_t>& own_ends) {
    if (!t.stsc || !t.stco || !t.stsz || !t.stts) return std::nullopt;
    const auto& entries = t.stsc->samples;
    const std::uint64_t chunks = t.stco->offsets.size();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> walked;  // (chunk, samples in it)
    std::uint64_t left = chunks;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SampleToChunk& e = entries[i];
        std::uint64_t first = 0, end = 0;
        if (i + 1 < entries.size()) {
            const SampleToChunk& f = entries[i + 1];
            if (e.first_chunk == f.first_chunk) continue;
            if (e.first_chunk == 0 || f.first_chunk == 0 || f.first_chunk <= e.first_chunk) break;
            first = e.first_chunk - 1;
            end = f.first_chunk - 1;
        } else {
            if (e.first_chunk == 0 || std::uint64_t{e.first_chunk} + left > 0xFFFFFFFFu || left == 0) break;
            first = e.first_chunk - 1;
            end = first + left;
        }
        if (end - first > left) break;
        left -= end - first;
        for (std::uint64_t c = first; c < end; ++c) walked.emplace_back(c, e.samples_per_chunk);
    }
    std::uint64_t claimed = 0;
    for (const auto& [chunk, n] : walked) claimed += n;
    if (claimed > limits.max_entries) return std::nullopt;

    std::vector<SampleIndex> index;
    std::size_t size_cursor = 0;
    bool cut = false;
    for (const auto& [chunk, n] : walked) {
        if (cut) break;
        if (chunk >= chunks) return std::nullopt;
        std::uint64_t position = t.stco->offsets[chunk];
        for (std::uint32_t s = 0; s < n && !cut; ++s) {
            std::uint64_t size = 0;
            if (size_cursor < t.stsz->sample_sizes.size())
                size = t.stsz->sample_sizes[size_cursor++];
            else if (t.stsz->sample_size != 0)
                size = t.stsz->sample_size;
            else
                return std::nullopt;
            std::uint64_t end = 0;
            if (__builtin_add_overflow(position, size, &end) || end == 0 || index.size() > limits.source_size)
                return std::nullopt;
            index.push_back(SampleIndex{position, end, 0, 0, 0, !t.stss});
            cut = position >= limits.source_size;
            position = end;
        }
    }
    if (t.stss) {
        for (const std::uint32_t n : t.stss->samples) {
            if (cut && n > index.size()) continue;
            if (n == 0 || n > index.size()) return std::nullopt;
            index[n - 1].is_sync = true;
        }
    }
    // Times: one delta and one offset per sample from the tables' counts.
    std::vector<std::int64_t> deltas, offsets;
    for (const Sample& s : t.stts->samples) {
        if (s.sample_count == 0) deltas.push_back(0);
        for (std::uint32_t k = 0; k < s.sample_count && deltas.size() < index.size(); ++k) deltas.push_back(s.sample_delta);
        if (deltas.size() >= index.size()) break;
    }
    if (t.ctts)
        for (const TimeOffset& o : t.ctts->samples) {
            if (o.sample_count == 0) offsets.push_back(0);
            for (std::uint32_t k = 0; k < o.sample_count && offsets.size() < index.size(); ++k)
                offsets.push_back(o.time_offset.value);
            if (offsets.size() >= index.size()) break;
        }
    deltas.resize(index.size(), 0);
    offsets.resize(index.size(), 0);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        std::int64_t next = 0;
        if (__builtin_add_overflow(sum, deltas[i], &next) ||
            __builtin_add_overflow(sum, offsets[i], &index[i].composition_start) ||
            __builtin_add_overflow(next, offsets[i], &index[i].composition_end))
            return std::nullopt;
        index[i].decode_time = sum;
        sum = next;
    }
    for (const SampleIndex& entry : index) own_ends.push_back(entry.composition_end);
    std::vector<std::size_t> order(index.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return index[a].composition_start < index[b].composition_start;
    });
    for (std::size_t k = 0; k + 1 < order.size(); ++k)
        index[order[k]].composition_end = index[order[k + 1]].composition_start;
    return index;
}

// The walk's samples, sample by sample.
std::vector<SampleIndex> expand(const SampleWalk& walk) {
    std::vector<SampleIndex> out;
    walk.for_each_run([&](const SampleRun& run) {
        for (std::uint64_t k = 0; k < run.count; ++k) out.push_back(run.at(k));
        return true;
    });
    return out;
}

// Small tables of every shape the walk must agree on: repeated, decreasing and zero first
// chunks, chunks past the offset table, listed sizes that run out or repeat, fixed sizes,
// sizes of 0, offsets near 2^64, composition offsets of either sign that reorder or only
// delay, sync lists, and sources that cut the walk.
TrackInfo random_track(std::mt19937_64& rng) {
    const auto pick = [&](std::uint64_t n) { return rng() % n; };
    TrackInfo t;
    t.stsc = SampleToChunkBox{};
    for (std::uint64_t i = 0, n = pick(4); i < n; ++i)
        t.stsc->samples.push_back({static_cast<std::uint32_t>(pick(5)), static_cast<std::uint32_t>(pick(5)), 1});
    if (pick(4) != 0)
        std::sort(t.stsc->samples.begin(), t.stsc->samples.end(),
                  [](const SampleToChunk& a, const SampleToChunk& b) { return a.first_chunk < b.first_chunk; });
    t.stco = ChunkOffsetBox{};
    for (std::uint64_t i = 0, n = pick(6); i < n; ++i)
        t.stco->offsets.push_back(pick(8) == 0 ? ~std::uint64_t{0} - pick(20) : pick(4) == 0 ? pick(3) : 100 * (i + 1) + pick(30));
    t.stsz = SampleSizeBox{static_cast<std::uint32_t>(pick(3) == 0 ? 0 : pick(7)), {}};
    for (std::uint64_t i = 0, n = pick(3) == 0 ? pick(12) : 0; i < n; ++i)
        t.stsz->sample_sizes.push_back(static_cast<std::uint32_t>(pick(3) == 0 ? 4 : pick(9)));
    t.stts = TimeToSampleBox{};
    for (std::uint64_t i = 0, n = pick(4); i < n; ++i)
        t.stts->samples.push_back({static_cast<std::uint32_t>(pick(5)),
                                   static_cast<std::uint32_t>(pick(10) == 0 ? 0xFFFFFFFFu : pick(4))});
    if (pick(2) == 0) {
        t.ctts = CompositionOffsetBox{};
        const bool same = pick(2) == 0;
        for (std::uint64_t i = 0, n = pick(4); i < n; ++i)
            t.ctts->samples.push_back(
                {static_cast<std::uint32_t>(pick(4)),
                 same ? TimeOffsetValue::version1(3)
                 : pick(2) ? TimeOffsetValue::version1(static_cast<std::int32_t>(pick(7)) - 3)
                           : TimeOffsetValue::version0(pick(10) == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(pick(5)))});
    }
    if (pick(3) == 0) {
        t.stss = SyncSampleBox{};
        for (std::uint64_t i = 0, n = pick(4); i < n; ++i) t.stss->samples.push_back(static_cast<std::uint32_t>(pick(12)));
    }
    return t;
}

TEST(SampleWalk, AgreesWithTheTablesReadSampleBySample) {
    std::mt19937_64 rng(71);
    std::size_t indexed = 0, reordered = 0, cut = 0;
    for (int round = 0; round < 40000; ++round) {
        const TrackInfo t = random_track(rng);
        IndexLimits limits;
        if (rng() % 3 == 0) limits.source_size = 100 + rng() % 500;
        if (rng() % 5 == 0) limits.max_entries = rng() % 20;
        SCOPED_TRACE(round);
        std::vector<std::int64_t> own_ends;
        const auto want = sample_by_sample(t, limits, own_ends);
        const auto index = unstable::build_sample_table(t, limits);
        ASSERT_EQ(index, want);
        const auto walk = SampleWalk::plan(t, limits);
        ASSERT_EQ(walk.has_value(), want.has_value());
        if (!want) continue;
        ++indexed;
        ASSERT_EQ(walk->samples(), want->size());
        std::vector<SampleIndex> walked = expand(*walk);
        ASSERT_EQ(walked.size(), want->size());
        for (std::size_t k = 0; k < walked.size(); ++k) {
            EXPECT_FALSE(walked[k].is_sync);
            walked[k].is_sync = (*want)[k].is_sync;
            // Reordered samples end at their own decode end plus their offset.
            if (!walk->in_decode_order()) {
                EXPECT_EQ(walked[k].composition_end, own_ends[k]) << k;
                walked[k].composition_end = (*want)[k].composition_end;
            }
        }
        EXPECT_EQ(walked, *want);
        reordered += walk->in_decode_order() ? 0 : 1;
        cut += want->size() > 0 && want->back().byte_start >= limits.source_size ? 1 : 0;
    }
    // The tables cover what they are meant to.
    EXPECT_GT(indexed, 4000u);
    EXPECT_GT(reordered, 100u);
    EXPECT_GT(cut, 100u);
}

}  // namespace
}  // namespace isoboxer
