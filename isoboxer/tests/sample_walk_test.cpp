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

// What the plain reading leaves out, to set beside the walk's losses.
struct LeftOut {
    std::uint64_t beyond_source = 0;
    std::uint64_t unsized = 0;
};

// Every sample in turn, as the tables define them: the chunk runs of stsc (entries that do
// not follow the one before them passed over, runs cut to the offset table), each chunk's
// samples back to back from its offset, those that start at or past the source's end passed
// over, the first without a size ending the walk; then the times of every sample the tables
// number, then the composition ends. Answers none where the tables contradict each other.
// `own_ends` gets each listed sample's decode end plus its offset, the end before the
// presentation order is applied.
std::optional<std::vector<SampleIndex>> sample_by_sample(const TrackInfo& t, const IndexLimits& limits,
                                                         std::vector<std::int64_t>& own_ends, LeftOut& left_out) {
    if (!t.stsc || !t.stco || !t.stsz || !t.stts) return std::nullopt;
    const std::uint64_t chunks = t.stco->offsets.size();
    std::vector<SampleToChunk> kept;
    for (const SampleToChunk& e : t.stsc->samples) {
        if (e.first_chunk == 0 || (!kept.empty() && e.first_chunk < kept.back().first_chunk)) continue;
        if (!kept.empty() && e.first_chunk == kept.back().first_chunk)
            kept.back() = e;
        else
            kept.push_back(e);
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> walked;  // (chunk, samples in it)
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::uint64_t end = i + 1 < kept.size() ? std::min<std::uint64_t>(kept[i + 1].first_chunk - 1, chunks) : chunks;
        for (std::uint64_t c = kept[i].first_chunk - 1; c < end; ++c) walked.emplace_back(c, kept[i].samples_per_chunk);
    }
    std::uint64_t claimed = 0;
    for (const auto& [chunk, n] : walked) claimed += n;

    // Every numbered sample: listed in the index, or passed over.
    struct Numbered {
        std::uint64_t number;
        SampleIndex entry;
    };
    std::vector<Numbered> listed;
    std::vector<bool> is_listed;
    // Of a sample passed over: the number of the first of those passed over with it, the rest
    // of its chunk from there.
    std::vector<std::uint64_t> passed_from;
    std::size_t size_cursor = 0;
    bool ended = false;
    for (const auto& [chunk, n] : walked) {
        if (ended) break;
        std::uint64_t position = t.stco->offsets[chunk];
        bool past = false;
        std::uint64_t from = 0;
        for (std::uint32_t s = 0; s < n && !ended; ++s) {
            const bool has_listed = size_cursor < t.stsz->sample_sizes.size();
            std::uint64_t size = has_listed ? t.stsz->sample_sizes[size_cursor] : t.stsz->sample_size;
            past = past || position >= limits.source_size;
            std::uint64_t end = 0;
            if (!past && size != 0 && __builtin_add_overflow(position, size, &end)) past = true;
            if (past) {
                if (has_listed) ++size_cursor;
                if (s == 0 || is_listed.back()) from = is_listed.size();
                passed_from.push_back(from);
                is_listed.push_back(false);
                ++left_out.beyond_source;
                continue;
            }
            if (!has_listed && size == 0) {
                left_out.unsized = claimed - is_listed.size();
                ended = true;
                break;
            }
            if (has_listed) ++size_cursor;
            end = position + size;
            if (end == 0 || listed.size() >= limits.source_size) return std::nullopt;
            listed.push_back({is_listed.size(), SampleIndex{position, end, 0, 0, 0, !t.stss}});
            passed_from.push_back(0);
            is_listed.push_back(true);
            position = end;
        }
    }
    if (listed.size() > limits.max_entries) return std::nullopt;
    if (t.stss)
        for (const std::uint32_t n : t.stss->samples)
            if (n == 0 || n > claimed) return std::nullopt;

    // Times of the numbered samples, in turn: one delta and one offset each from the tables'
    // counts.
    std::vector<std::int64_t> deltas, offsets;
    for (const Sample& s : t.stts->samples) {
        if (s.sample_count == 0) deltas.push_back(0);
        for (std::uint32_t k = 0; k < s.sample_count && deltas.size() < is_listed.size(); ++k) deltas.push_back(s.sample_delta);
        if (deltas.size() >= is_listed.size()) break;
    }
    if (t.ctts)
        for (const TimeOffset& o : t.ctts->samples) {
            if (o.sample_count == 0) offsets.push_back(0);
            for (std::uint32_t k = 0; k < o.sample_count && offsets.size() < is_listed.size(); ++k)
                offsets.push_back(o.time_offset.value);
            if (offsets.size() >= is_listed.size()) break;
        }
    deltas.resize(is_listed.size(), 0);
    offsets.resize(is_listed.size(), 0);
    std::vector<SampleIndex> index;
    std::vector<std::uint64_t> numbers;
    std::int64_t sum = 0;
    std::size_t next_listed = 0;
    for (std::size_t i = 0; i < is_listed.size(); ++i) {
        std::int64_t next = 0;
        const bool overflows = __builtin_add_overflow(sum, deltas[i], &next);
        if (!is_listed[i]) {
            // The times of a sample passed over leave the signed range: no later one has any,
            // and the walk passes over them all.
            if (overflows) {
                left_out.beyond_source = claimed - passed_from[i];
                for (std::uint64_t k = 0; k < passed_from[i]; ++k) left_out.beyond_source += is_listed[k] ? 0 : 1;
                break;
            }
            sum = next;
            continue;
        }
        SampleIndex entry = listed[next_listed++].entry;
        if (overflows || __builtin_add_overflow(sum, offsets[i], &entry.composition_start) ||
            __builtin_add_overflow(next, offsets[i], &entry.composition_end))
            return std::nullopt;
        entry.decode_time = sum;
        sum = next;
        index.push_back(entry);
        numbers.push_back(i);
    }
    if (t.stss)
        for (const std::uint32_t n : t.stss->samples) {
            const auto at = std::find(numbers.begin(), numbers.end(), std::uint64_t{n - 1});
            if (at != numbers.end()) index[static_cast<std::size_t>(at - numbers.begin())].is_sync = true;
        }
    for (const SampleIndex& entry : index) own_ends.push_back(entry.composition_end);
    bool in_order = true;
    for (std::size_t k = 1; k < index.size(); ++k) in_order = in_order && index[k].composition_start >= index[k - 1].composition_start;
    if (in_order) {
        // Each ends where the next starts, unless samples passed over lie between them.
        for (std::size_t k = 0; k + 1 < index.size(); ++k)
            if (numbers[k + 1] == numbers[k] + 1) index[k].composition_end = index[k + 1].composition_start;
        return index;
    }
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
    std::size_t indexed = 0, reordered = 0, cut = 0, walked_past_a_loss = 0, unsized = 0;
    for (int round = 0; round < 40000; ++round) {
        const TrackInfo t = random_track(rng);
        IndexLimits limits;
        if (rng() % 3 == 0) limits.source_size = 100 + rng() % 500;
        if (rng() % 5 == 0) limits.max_entries = rng() % 20;
        SCOPED_TRACE(round);
        std::vector<std::int64_t> own_ends;
        LeftOut left_out;
        const auto want = sample_by_sample(t, limits, own_ends, left_out);
        const auto index = unstable::build_sample_table(t, limits);
        ASSERT_EQ(index, want);
        const auto walk = SampleWalk::plan(t, limits);
        ASSERT_EQ(walk.has_value(), want.has_value());
        if (!want) continue;
        ++indexed;
        ASSERT_EQ(walk->samples(), want->size());
        EXPECT_EQ(walk->beyond_source(), left_out.beyond_source);
        EXPECT_EQ(walk->losses().unsized, left_out.unsized);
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
        cut += left_out.beyond_source != 0 ? 1 : 0;
        // Samples walked after one passed over for lying past the source's end.
        std::uint64_t last_number = 0;
        walk->for_each_run([&](const SampleRun& run) {
            last_number = run.first + run.count - 1;
            return true;
        });
        walked_past_a_loss += left_out.beyond_source != 0 && !want->empty() &&
                              last_number > walk->losses().first_beyond_number;
        unsized += left_out.unsized != 0 ? 1 : 0;
    }
    // The tables cover what they are meant to.
    EXPECT_GT(indexed, 4000u);
    EXPECT_GT(reordered, 100u);
    EXPECT_GT(cut, 100u);
    EXPECT_GT(walked_past_a_loss, 50u);
    EXPECT_GT(unsized, 100u);
}

}  // namespace
}  // namespace isoboxer
