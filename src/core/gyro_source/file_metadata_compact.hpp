#pragma once
// The compact text of a file metadata record inside project files: the record's CBOR map,
// deflated as one zlib stream (level 9) and written as basE91 text. Nothing else is added:
// no header, no length, no line breaks.
#include "vantorix_core/gyro_source/file_metadata.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::gyro_source {

// Project files are outside input, so inflating them is capped: a few megabytes of crafted
// zlib data would otherwise inflate to as many gigabytes. The cap also bounds the memory of
// the decoded record. An hour of 8 kHz samples with gyroscope and accelerometer inflates to
// about 2.7 GB, which the default still takes.
inline constexpr std::size_t kDefaultMaxInflatedBytes = std::size_t{4} << 30;

struct FileMetadataError {
    enum class Kind {
        NotFound,      // the text is empty
        InvalidInput,  // "corrupt deflate stream"
        OutOfMemory,   // the inflated bytes or the record cannot be held (or exceed the cap)
        Other,         // the payload is not a valid record; the message tells why
    };
    Kind kind = Kind::Other;
    std::string message;  // empty where the kind says it all
};

// The compact text of `record`, or none when a stage fails (not expected in memory).
std::optional<std::string> encode_file_metadata(const TelemetryFileMetadata& record);

// A whole record or an error, never a partly filled record. Bytes outside the basE91
// alphabet are skipped; bytes after the record's map are ignored.
vbase::Result<TelemetryFileMetadata, FileMetadataError> decode_file_metadata(
    std::string_view text, std::size_t max_inflated_bytes = kDefaultMaxInflatedBytes);

// The first two stages alone: the inflated bytes, or none when the text is empty, the zlib
// stream is damaged or its output exceeds the cap.
std::optional<std::vector<std::uint8_t>> base91_deflate_decode(std::string_view text,
                                                               std::size_t max_inflated_bytes = kDefaultMaxInflatedBytes);

}  // namespace vantorix_core::gyro_source
