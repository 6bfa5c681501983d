#pragma once
// One record of an Insta360 trailer turned into tags, and the decoders of the record
// payloads that are kept as raw bytes and read only on first use. All numbers are
// little-endian.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/tags_impl.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace motilog::insta360::record {

// Where the index record puts each record: id → payload offset from the trailer's start, and
// payload size.
struct IndexEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};
using RecordIndex = std::map<std::uint8_t, IndexEntry>;

// Bytes of one record-3 entry: a u64 time and six f64 readings, or six u16 words.
inline constexpr std::size_t kFloatEntryBytes = 56;
inline constexpr std::size_t kRawEntryBytes = 20;

// The tags of one record. Record 1 fills the state's metadata values and is needed whole:
// a message that does not decode fails the call. Record 3 reads the state's `is_raw_gyro`
// and ranges. `index` is filled only by the index record (id 0), which gives no tags. An
// unknown id is logged and gives no tags.
IoResult<tags_impl::GroupedTags> parse_insta360_records(Insta360State& state, std::uint8_t id, std::uint8_t format,
                                                        std::span<const std::uint8_t> payload, RecordIndex* index,
                                                        const ParseOptions& options);

// The decoders of the lazily read payloads; a payload that ends inside an entry fails whole.
IoResult<std::vector<tags_impl::TimeScalar<double>>> parse_shutter_speed(ByteCursor& cursor);
IoResult<std::vector<double>> parse_timelapse_timestamps(ByteCursor& cursor);
IoResult<std::vector<tags_impl::GpsData>> parse_gps_records(ByteCursor& cursor);
IoResult<std::vector<tags_impl::TimeScalar<tags_impl::Json>>> parse_aaa_data(ByteCursor& cursor);
IoResult<std::vector<tags_impl::Json>> parse_highlights(ByteCursor& cursor);
IoResult<std::vector<tags_impl::TimeScalar<double>>> parse_time_map(ByteCursor& cursor);

// "4096 bytes".
std::string format_byte_count(const std::vector<std::uint8_t>& bytes);
// The debug text of a list: "[" elements ", " … "]".
template <typename T>
std::string format_list_debug(const std::vector<T>& values) {
    return tags_impl::debug_text(values);
}

}  // namespace motilog::insta360::record
