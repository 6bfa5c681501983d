#include "isoboxer/unstable.hpp"

#include "vbase/failure.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <numeric>

namespace isoboxer::unstable {
namespace {

struct ChunkRun {
    std::uint32_t first;  // 0-based chunk
    std::uint32_t end;    // one past the last chunk
    std::uint32_t samples_per_chunk;
};

// The stsc entries as runs of chunks; the walk may end early, which is not an error.
template <typename Visit>
bool walk_chunk_runs(const SampleToChunkBox& stsc, std::uint32_t chunk_count, Visit visit) {
    std::uint32_t chunks_left = chunk_count;
    const auto& entries = stsc.samples;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SampleToChunk& e = entries[i];
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        if (i + 1 < entries.size()) {
            const SampleToChunk& next = entries[i + 1];
            if (e.first_chunk == next.first_chunk) continue;  // of equal neighbours only the last counts
            if (e.first_chunk == 0 || next.first_chunk == 0) return true;
            if (next.first_chunk <= e.first_chunk) return true;
            first = e.first_chunk - 1;
            end = next.first_chunk - 1;
        } else {
            if (e.first_chunk == 0) return true;
            if (std::uint64_t{e.first_chunk} + chunks_left > std::numeric_limits<std::uint32_t>::max()) return true;
            if (chunks_left == 0) return true;
            first = e.first_chunk - 1;
            end = first + chunks_left;
        }
        const std::uint32_t length = end - first;
        if (length > chunks_left) return true;
        chunks_left -= length;
        if (!visit(ChunkRun{first, end, e.samples_per_chunk})) return false;
    }
    return true;
}

bool add_overflows(std::int64_t a, std::int64_t b, std::int64_t& out) { return __builtin_add_overflow(a, b, &out); }


std::optional<std::vector<SampleIndex>> build(const TrackInfo& track, const IndexLimits& limits) {
    if (!track.stsc || !track.stco || !track.stsz || !track.stts) return std::nullopt;
    const auto& offsets = track.stco->offsets;
    VCHECK(offsets.size() <= std::numeric_limits<std::uint32_t>::max(), "stco.entry_count is u32");
    const auto chunk_count = static_cast<std::uint32_t>(offsets.size());

    // Counting pass, so that the list is reserved once at its exact size.
    std::uint64_t total = 0;
    bool overflow = false;
    walk_chunk_runs(*track.stsc, chunk_count, [&](const ChunkRun& run) {
        for (std::uint32_t c = run.first; c < run.end; ++c) {
            if (__builtin_add_overflow(total, std::uint64_t{run.samples_per_chunk}, &total)) {
                overflow = true;
                return false;
            }
        }
        return true;
    });
    if (overflow || total > limits.max_entries) return std::nullopt;

    // Every sample kept but the last starts inside the source and, unless its listed size is
    // 0, takes at least one byte of it: the reservation follows the source, not the claim.
    const std::uint64_t can_hold = limits.source_size < total ? limits.source_size + 1 : total;
    std::vector<SampleIndex> index;
    try {
        index.reserve(static_cast<std::size_t>(can_hold));
    } catch (const std::exception&) {
        return std::nullopt;
    }

    const auto& sizes = track.stsz->sample_sizes;
    const std::uint32_t fixed_size = track.stsz->sample_size;
    const bool all_sync = !track.stss.has_value();
    std::size_t size_cursor = 0;
    bool bad = false;
    bool past_end = false;
    walk_chunk_runs(*track.stsc, chunk_count, [&](const ChunkRun& run) {
        for (std::uint32_t c = run.first; c < run.end; ++c) {
            if (c >= chunk_count) {
                bad = true;
                return false;
            }
            std::uint64_t position = offsets[c];
            for (std::uint32_t s = 0; s < run.samples_per_chunk; ++s) {
                std::uint64_t size = 0;
                if (size_cursor < sizes.size()) size = sizes[size_cursor++];
                else if (fixed_size != 0) size = fixed_size;
                else {
                    bad = true;
                    return false;
                }
                // Samples of a real file do not overlap, so its bytes hold no more samples than
                // it has bytes; chunks that claim more overlap, and the tables contradict it.
                std::uint64_t end = 0;
                if (__builtin_add_overflow(position, size, &end) || end == 0 || index.size() >= total ||
                    index.size() > limits.source_size) {
                    bad = true;
                    return false;
                }
                index.push_back(SampleIndex{position, end, 0, 0, 0, all_sync});
                if (position >= limits.source_size) {
                    past_end = true;
                    return false;
                }
                position = end;
            }
        }
        return true;
    });
    if (bad) return std::nullopt;

    if (track.stss) {
        for (const std::uint32_t n : track.stss->samples) {
            // The sync table may name samples the cut index no longer holds.
            if (past_end && n > index.size()) continue;
            if (n == 0 || n > index.size()) return std::nullopt;
            index[n - 1].is_sync = true;
        }
    }
    if (index.empty()) return index;

    // Decode and composition times.
    const auto& stts = track.stts->samples;
    const std::vector<TimeOffset> no_offsets;
    const auto& ctts = track.ctts ? track.ctts->samples : no_offsets;
    std::size_t stts_i = 0;
    std::uint32_t stts_used = 0;
    std::size_t ctts_i = 0;
    std::uint32_t ctts_used = 0;
    std::int64_t sum = 0;
    for (auto& entry : index) {
        std::int64_t delta = 0;
        if (stts_i < stts.size()) {
            delta = stts[stts_i].sample_delta;
            // A count-0 entry serves the one sample that takes it, with delta 0.
            if (stts[stts_i].sample_count == 0) delta = 0;
            if (++stts_used >= stts[stts_i].sample_count) {
                ++stts_i;
                stts_used = 0;
            }
        }
        std::int64_t offset = 0;
        if (ctts_i < ctts.size()) {
            offset = ctts[ctts_i].time_offset.value;
            if (ctts[ctts_i].sample_count == 0) offset = 0;
            if (++ctts_used >= ctts[ctts_i].sample_count) {
                ++ctts_i;
                ctts_used = 0;
            }
        }
        std::int64_t next = 0;
        if (add_overflows(sum, delta, next) || add_overflows(sum, offset, entry.composition_start) ||
            add_overflows(next, offset, entry.composition_end))
            return std::nullopt;
        entry.decode_time = sum;
        sum = next;
    }

    // Composition ends: each sample ends where the next one in presentation order starts.
    std::vector<std::size_t> order;
    try {
        order.resize(index.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return index[a].composition_start < index[b].composition_start;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k + 1 < order.size(); ++k)
        index[order[k]].composition_end = index[order[k + 1]].composition_start;
    return index;
}

}  // namespace

std::optional<std::vector<SampleIndex>> build_sample_table(const TrackInfo& track, const IndexLimits& limits) {
    try {
        return build(track, limits);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> scaled_time_to_microseconds(std::int64_t time, std::uint64_t timescale) {
    constexpr std::int64_t kMicrosPerSecond = 1'000'000;
    if (timescale == 0 || timescale > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto ts = static_cast<std::int64_t>(timescale);
    std::int64_t whole = 0;
    std::int64_t part = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(time / ts, kMicrosPerSecond, &whole)) return std::nullopt;
    if (__builtin_mul_overflow(time % ts, kMicrosPerSecond, &part)) return std::nullopt;
    if (__builtin_add_overflow(whole, part / ts, &sum)) return std::nullopt;
    return sum;
}

}  // namespace isoboxer::unstable
