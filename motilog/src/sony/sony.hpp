#pragma once
// Sony telemetry: detection from the probe's buffer, the walk over one block of real-time
// metadata packs, and the reading of one block per frame from an MP4/MOV metadata track or
// the ancillary data of an MXF file, with the tags completed after the reading.
#include "motilog/format_table.hpp"
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "motilog/sony/imu_orientation.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace motilog::sony {

// A Sony file: the buffer holds `manufacturer="Sony"`. The camera and lens model names come
// from the 1 KiB that begins there.
std::optional<SonyState> detect_file(std::span<const std::uint8_t> buffer);

// The tags of one block. Local sets (0x8300) are walked in place, at most 32 levels deep;
// labels (06 0E …) are passed over; 0x0000 and 0xFFFF end the block; a pack that runs past the
// block ends it with a warning. Fails when a tag or length is cut off, or a set nests deeper.
IoResult<tags_impl::GroupedTags> parse_rtmd_packs(std::span<const std::uint8_t> bytes, const ParseOptions& options);

// What the packs of one file may keep: a tag costs the tag model about `kTagCost` bytes
// besides its value, however short the pack, so a file of empty packs would cost many
// times its size. An allowance and 16 bytes for each byte of the blocks parsed so far (not
// of the file, whose holes hold no packs); packs beyond it are left out, with one warning.
class RtmdBudget {
public:
    static constexpr std::uint64_t kAllowance = 32ULL << 20;
    static constexpr std::uint64_t kPerBlockByte = 16;
    static constexpr std::uint64_t kTagCost = 320;

    void grant(std::uint64_t block_bytes) { left_ += kPerBlockByte * block_bytes; }
    bool spend(std::uint64_t value_bytes);

private:
    std::uint64_t left_ = kAllowance;
    bool warned_ = false;
};

// The same, drawing on the budget of the file the block is one of. `block_bytes` is the size
// of the whole block when `bytes` is only the head of it that the walk reads.
IoResult<tags_impl::GroupedTags> parse_rtmd_packs(std::span<const std::uint8_t> bytes, const ParseOptions& options,
                                                  RtmdBudget& budget, std::optional<std::uint64_t> block_bytes = {});

// Whether the walk of the packs of a block that begins with `head` ends inside it, at a
// 0x0000 or 0xFFFF tag, whatever bytes follow. `from` is the pack boundary to go on from,
// which the call moves on: a block read in pieces is scanned once.
bool rtmd_walk_ends_in(std::span<const std::uint8_t> head, std::size_t& from);

// One sample per frame's block, then `postprocess_sample_tags`. Fails on a read, seek or box
// tree error, a time that cannot be put in microseconds, a KLV framing error, and an MP4
// sample cut short by the end of the file. In an MXF file an ANC element that cannot be
// unpacked is passed over, and a value cut short by the end of the file ends the reading with
// the frames before it; both are logged.
IoResult<std::vector<TelemetrySample>> read_samples(SonyState& state, SeekableStream& stream, std::uint64_t size,
                                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                                    const ParseOptions& options);

// The accelerometer unit, the readout time (into `state`), the crop area in sensor pixels,
// the joined Cooke records, and the lens name on the first sample.
void postprocess_sample_tags(SonyState& state, std::vector<TelemetrySample>& samples, const ParseOptions& options);

// The probe row's reader.
IoResult<std::vector<TelemetrySample>> read_for_probe(SonyState& state, const ReadInput& in);

}  // namespace motilog::sony
