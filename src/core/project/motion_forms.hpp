#pragma once
// The forms in which a project's "gyro_source" carries motion data itself: compact texts
// (basE91 text of a zlib stream of a little-endian record) of samples, orientations and
// gravity vectors, and the JSON object of orientations. Outside input throughout: every
// count is checked against the bytes that are there, and inflating is capped.
#include "motilog/imu_data.hpp"
#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vantorix_core/orientation_map.hpp"
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::project {

// How far a compact text of a project may inflate: at least 16 MiB, and 6 times the text
// beyond that. Real motion data deflates to a third or so of its size, which the basE91
// text makes some 2.4 times the text; a crafted stream would inflate a thousandfold, and
// what it inflates to is held, then decoded, beside the document.
std::size_t max_inflated_bytes(std::size_t text_size);

// u64 count, then per entry an i64 timestamp (µs) and x, y, z, w. A later entry with the
// same timestamp replaces an earlier one; too few bytes fail; bytes after the last entry
// are ignored.
std::optional<OrientationMap> read_compact_quaternions(std::span<const std::uint8_t> bytes);
// u64 count, then per entry an i64 timestamp (µs) and x, y, z; the same rules.
std::optional<Vector3Map> read_compact_vectors(std::span<const std::uint8_t> bytes);

// The three compact texts decoded whole; none when any stage fails (an empty text too).
std::optional<std::vector<motilog::IMUData>> decode_compact_samples(std::string_view text);
std::optional<OrientationMap> decode_compact_quaternions(std::string_view text);
std::optional<Vector3Map> decode_compact_vectors(std::string_view text);

// The file metadata record of "file_metadata", inflated under the same cap, or what failed:
// the text is empty (kind NotFound), its zlib stream is damaged, it inflates past the cap, or
// its CBOR is no record.
vbase::Result<TelemetryFileMetadata, gyro_source::FileMetadataError> read_embedded_record(std::string_view text);
// The same without the error: a record that cannot be read counts as no record.
std::optional<TelemetryFileMetadata> decode_embedded_record(std::string_view text);
// What failed, as a warning says it: "its zlib stream is damaged" and the like.
std::string embedded_record_failure(const gyro_source::FileMetadataError& error);
// Whether a record holds motion data: raw samples or orientations.
bool record_has_motion_data(const TelemetryFileMetadata& record);

// The JSON form of "quaternions": member names are decimal timestamps (µs), values arrays
// whose numbers, exactly four of them, are x, y, z, w, normalised on reading. Other members
// are skipped, and so is an entry of zero length, which has no direction. None when no
// entry is left.
std::optional<OrientationMap> parse_quaternion_map(const vbase::Json& object);

}  // namespace vantorix_core::project
