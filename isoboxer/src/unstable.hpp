#pragma once
// The per-sample index of one track, built from its sample tables.
//
// Build it only for the tracks a reader has picked: an hour of PCM audio in a MOV is about
// 1.7e8 samples, and read_movie never builds an index by itself.
#include "isoboxer/records.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace isoboxer {

struct SampleIndex {
    std::uint64_t byte_start = 0;  // file offset of the first byte
    std::uint64_t byte_end = 0;    // one past the last byte
    std::int64_t composition_start = 0;  // media timescale units, no edit-list shift
    std::int64_t composition_end = 0;
    std::int64_t decode_time = 0;
    bool is_sync = false;

    // The names another of the telemetry readers uses for the same fields.
    std::uint64_t offset_begin() const { return byte_start; }
    std::uint64_t offset_end() const { return byte_end; }
    std::int64_t composition_begin() const { return composition_start; }
    std::int64_t decode_start() const { return decode_time; }

    friend bool operator==(const SampleIndex&, const SampleIndex&) = default;
};

namespace unstable {

// More entries than this answer none: the tables of a 200-byte file can claim 3e8 samples of
// a fixed size, and an index entry is 48 bytes. The default stays above the 1.7e8 samples of
// an hour of PCM audio.
inline constexpr std::uint64_t kDefaultMaxIndexEntries = 200'000'000;

struct IndexLimits {
    std::uint64_t max_entries = kDefaultMaxIndexEntries;
    // Bytes of the source the tables came from; the default sets no bound.
    std::uint64_t source_size = std::numeric_limits<std::uint64_t>::max();
};

// One entry per sample in decode order, or none when a required table (stsc, stco, stsz,
// stts) is missing, a sum overflows, memory runs out, the sync table names a sample the
// tables do not hold, or more samples than `limits` allow start inside the source.
//
// Samples lie inside the source: those that start at or past `source_size` are left out,
// tables that put more samples than `source_size` into it (overlapping chunks) answer none,
// and memory is reserved for what the source can hold, not for what the tables claim. Where
// the tables disagree with themselves, the index holds what they still tell: the walk below
// says what it leaves out.
std::optional<std::vector<SampleIndex>> build_sample_table(const TrackInfo& track, const IndexLimits& limits = {});

// Samples that follow one another in decode order and lie back to back in one chunk, of one
// size, one time delta and one composition offset.
struct SampleRun {
    std::uint64_t first = 0;  // the first sample's number in decode order, from 0
    std::uint64_t count = 0;  // at least 1
    std::uint64_t byte_start = 0;  // of the first sample
    std::uint64_t size = 0;        // of each sample
    std::int64_t decode_time = 0;  // of the first sample
    std::int64_t delta = 0;        // from one sample's decode time to the next one's
    std::int64_t offset = 0;       // from each sample's decode time to its composition time
    std::int64_t last_end = 0;     // the composition end of the last sample
    std::uint64_t chunk = 0;       // the chunk that holds the run, from 0

    std::int64_t composition_start(std::uint64_t k) const {
        return decode_time + static_cast<std::int64_t>(k) * delta + offset;
    }
    // Sample k of the run (k < count) as build_sample_table lists it, but not marked as a
    // sync sample: the walk does not read the sync table.
    SampleIndex at(std::uint64_t k) const;
};

// What a walk leaves out of the samples its tables describe, and the sample-to-chunk entries
// it passes over: all 0 for tables that agree with themselves and lie inside the source. Chunk
// and entry numbers count from 1, as the tables do; sample numbers are places in decode order,
// from 0.
struct WalkLosses {
    // Samples that start at or past the source's end; the chunks after them are walked all
    // the same.
    std::uint64_t beyond_source = 0;
    std::uint64_t first_beyond_number = 0;
    std::uint64_t first_beyond_chunk = 0;
    std::uint64_t first_beyond_offset = 0;
    // The chunks before the first entry's first chunk: no entry gives their sample count.
    std::uint64_t chunks_without_entry = 0;
    // Entries whose first chunk is 0 or lies before the entry in front of them: the run of
    // that entry goes on past them.
    std::uint64_t entries_out_of_order = 0;
    std::uint64_t first_entry_out_of_order = 0;
    std::uint64_t its_first_chunk = 0;
    // The greatest chunk an entry names past the chunk offset table (0: none); the runs end
    // with the table.
    std::uint64_t chunk_past_table = 0;
    // Samples left when the size table is used up and gives no shared size: none of them is
    // walked.
    std::uint64_t unsized = 0;
    std::uint64_t first_unsized_number = 0;
    std::uint64_t first_unsized_chunk = 0;
    std::uint64_t sizes_listed = 0;

    // Whether the sample-to-chunk or the size table disagrees with the chunk offsets or the
    // samples (a source's end aside).
    bool tables_disagree() const {
        return chunks_without_entry != 0 || entries_out_of_order != 0 || chunk_past_table != 0 || unsized != 0;
    }
};

// A track's samples run by run, as build_sample_table lists them, holding nothing per sample:
// a table that claims millions of one-byte samples in one chunk is one run, and the readers
// that pass over samples too short to hold anything pass over it in one step.
//
// For a track whose samples are presented in decode order (every track without reordered
// frames) the times are exactly the index's. Where the composition offsets reorder them, a
// sample ends at its own decode end plus its offset: the index's ends need the whole table
// sorted, and no reader's track has such samples.
//
// Tables that disagree with themselves do not end the walk: every chunk that a sample-to-chunk
// entry covers and that lies inside the source is walked, whatever comes before it in the
// tables, and `losses` says what is left out and why.
class SampleWalk {
public:
    // None where build_sample_table answers none (memory and the sync table aside). The walk
    // refers to `track`, which must outlive it.
    static std::optional<SampleWalk> plan(const TrackInfo& track, const IndexLimits& limits = {});

    const TrackInfo& track() const { return *track_; }
    std::uint64_t samples() const { return samples_; }
    // The samples the tables place at or past the source's end, which the walk leaves out.
    std::uint64_t beyond_source() const { return losses_.beyond_source; }
    const WalkLosses& losses() const { return losses_; }
    bool in_decode_order() const { return in_decode_order_; }
    // Calls `visit` with each run in decode order while it answers true.
    void for_each_run(const std::function<bool(const SampleRun&)>& visit) const;

private:
    SampleWalk(const TrackInfo& track, std::uint64_t source_size, std::uint64_t samples, const WalkLosses& losses,
               bool in_decode_order)
        : track_(&track),
          source_size_(source_size),
          samples_(samples),
          losses_(losses),
          in_decode_order_(in_decode_order) {}

    const TrackInfo* track_;
    std::uint64_t source_size_;
    std::uint64_t samples_;
    WalkLosses losses_;
    bool in_decode_order_;
};

// A time of `timescale` units per second in whole microseconds, truncated toward zero:
// (t / ts) * 1e6 + (t % ts) * 1e6 / ts, so that no digit is lost to an intermediate product.
// None for a timescale of 0 (or above the signed range) and when a product or the sum
// overflows 64 bits.
std::optional<std::int64_t> scaled_time_to_microseconds(std::int64_t time, std::uint64_t timescale);

}  // namespace unstable
}  // namespace isoboxer
