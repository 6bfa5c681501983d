#pragma once
// MXF files as Sony cameras write them: the KLV packet walk with resynchronisation after
// damage, the few local-set items of the header metadata that the readers use, and the
// real-time metadata inside the ANC data elements of the essence.
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "vbase/json.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace motilog::sony::mxf {

using Key = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t kKeyPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
inline constexpr Key kSourceClipKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                       0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x11, 0x00};
inline constexpr Key kAncDataKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
// The five picture descriptor sets (generic, CDCI, RGBA, MPEG video, and one more) differ
// from the source clip set in byte 14 alone.
bool is_picture_descriptor(const Key& key);

enum class Flow : std::uint8_t { Continue, Stop };

// Called per packet with the stream at the value's first byte; the value may be left unread.
using PacketHandler = std::function<IoResult<Flow>(const Key& key, std::uint64_t length, SeekableStream& stream)>;

// Walks the packets through a 128 KiB buffer, skipping unread values by seeking; after a skip
// past the buffer it reads only the next packet's key, length and value. Ends without
// error at the end of the data (also inside a key, or during a search for the next key after
// an unknown one, which is logged), on the cancel flag and on `Flow::Stop`. Fails on a BER
// length of more than 8 bytes, a read error other than the end of the data, a failed seek,
// and the handler's own errors. `size` 0 means unknown and reports no progress.
IoResult<void> read_packets(SeekableStream& stream, std::uint64_t size, const ProgressCallback& progress,
                            const CancelFlag& cancel, const PacketHandler& handler);

// Exactly `length` bytes of a value at the stream's position; a length beyond the rest of the
// stream fails as a short read before anything is reserved.
IoResult<std::vector<std::uint8_t>> read_value(SeekableStream& stream, std::uint64_t length, std::uint64_t size);

enum class LocalSetItem : std::uint8_t {
    Duration, RoundedTimecodeBase, StartTimecode, DropFrame, SampleRate, ContainerDuration, StoredHeight,
    StoredWidth, SampledHeight, SampledWidth, SampledXOffset, SampledYOffset, DisplayHeight, DisplayWidth,
    DisplayXOffset, DisplayYOffset, AspectRatio, ColorRange,
};
using LocalSet = std::map<LocalSetItem, vbase::Json>;

// The largest header metadata set read: a set is a few dozen items of at most 64 KiB each,
// so a length beyond this is a damaged one, which would have the items of gigabytes of
// essence (or holes) read.
inline constexpr std::uint64_t kMaxLocalSetBytes = 16ULL << 20;

// The listed items of a set; each is read at its fixed width whatever its length field says,
// and rationals whose quotient is not finite are null. A set longer than kMaxLocalSetBytes
// fails as InvalidData, unread.
IoResult<LocalSet> parse_local_set(std::span<const std::uint8_t> bytes);
// The same, read from the set's `length` bytes at the stream's position, which the caller
// has checked lie in the stream: the walk holds the items, never the set.
IoResult<LocalSet> read_local_set(SeekableStream& stream, std::uint64_t length);

// The real-time metadata (DID 0x43, SDID 0x05) of all packets of one ANC data element, each
// without its four header bytes.
IoResult<std::vector<std::uint8_t>> parse_index_table(std::span<const std::uint8_t> bytes);

// The metadata of an element read from the stream: `bytes` is its head, and `whole_bytes` the
// size of all of it.
struct AncPayload {
    std::vector<std::uint8_t> bytes;
    std::uint64_t whole_bytes = 0;
};
// Whether the metadata so far holds all that will be used of it.
using PayloadEnded = std::function<bool(std::span<const std::uint8_t>)>;
// As `parse_index_table`, from the element's `length` bytes at the stream's position, which
// the caller has checked lie in the stream. Once `ended` (when given) says the payloads
// joined so far are all that will be used, later payloads are not read; the packet headers
// still are, so that a damaged one fails the element as before.
IoResult<AncPayload> read_index_table(SeekableStream& stream, std::uint64_t length, const PayloadEnded& ended);

}  // namespace motilog::sony::mxf
