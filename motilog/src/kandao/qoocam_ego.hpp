#pragma once
// QooCam EGO and QooCam 3 Ultra recordings: MP4 files whose top-level "kfix" and "kvar"
// boxes hold little-endian lists of named, typed records (lens index, sensor ranges, packed
// IMU and exposure entries, and further camera facts).
#include "motilog/io.hpp"
#include "motilog/probe.hpp"
#include "vbase/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace motilog::kandao::qoocam_ego {

// A record's value: JSON for texts ("CHAR"), numbers and their arrays ("S32", "U32", "U64",
// "DOUBLE"; null for a non-finite double and for a type of no known name), or the bytes of
// a "U8" record.
using RecordValue = std::variant<vbase::Json, std::vector<std::uint8_t>>;
// By name; a later record of a name replaces the earlier one. No order.
using Record = std::unordered_map<std::string, RecordValue>;

// "QooCam EGO" when the buffer holds that text, else "QooCam 3 Ultra" when it holds that one.
std::optional<QooCamEgoInfo> detect_file(std::span<const std::uint8_t> buffer);

// One record list from the stream's position, read with exact reads only: a u32 count, then
// per record a 32-byte name, an 8-byte type name (both UTF-8, NULs trimmed at both ends), a
// u32 element count and the elements. An unknown type logs "Unknown type: TYPE" and reads
// no elements. Fails with the stream's error (end of data included) and returns nothing
// partial; a count beyond the data costs no memory in advance.
IoResult<Record> parse_record(ByteSource& stream);

// The one sample of a recording: "Extra metadata" (every JSON record of both box types),
// accelerometer (g), gyroscope (rad/s) and exposure lists, units and the IMU orientation
// that the model and lens index choose. Only top-level boxes are walked.
IoResult<std::vector<TelemetrySample>> read_samples(const std::optional<std::string>& model, SeekableStream& stream,
                                                    const CancelFlag& cancel, const ParseOptions& options);

}  // namespace motilog::kandao::qoocam_ego
