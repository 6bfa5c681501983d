#pragma once
// The per-sample index of one track, built from its sample tables.
//
// Build it only for the tracks a reader has picked: an hour of PCM audio in a MOV is about
// 1.7e8 samples, and read_movie never builds an index by itself.
#include "isoboxer/records.hpp"

#include <cstdint>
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
// stts) is missing, the tables contradict each other, a sum overflows, memory runs out, or
// the tables describe more samples than `limits` allow.
//
// Samples lie inside the source: the index ends with the first sample that starts at or
// past `source_size` (kept, so that a reader of it meets the truncation), tables that put
// more samples than `source_size` + 1 into it (overlapping chunks) answer none, and memory
// is reserved for what the source can hold, not for what the tables claim.
std::optional<std::vector<SampleIndex>> build_sample_table(const TrackInfo& track, const IndexLimits& limits = {});

// A time of `timescale` units per second in whole microseconds, truncated toward zero:
// (t / ts) * 1e6 + (t % ts) * 1e6 / ts, so that no digit is lost to an intermediate product.
// None for a timescale of 0 (or above the signed range) and when a product or the sum
// overflows 64 bits.
std::optional<std::int64_t> scaled_time_to_microseconds(std::int64_t time, std::uint64_t timescale);

}  // namespace unstable
}  // namespace isoboxer
