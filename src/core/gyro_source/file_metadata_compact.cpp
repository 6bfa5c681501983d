/*
 * Chains CBOR, zlib and basE91 to turn a record into text and back, and folds the failures of
 * decoding into one error type. Both decoders share inflate_text, which undoes the text and zlib
 * stages; decode_file_metadata then parses the bytes, while base91_deflate_decode hands them out
 * as they are. No state is kept between calls, and a std::bad_alloc caught in the public functions
 * becomes an ordinary failure result.
 */
#include "vantorix_core/gyro_source/file_metadata_compact.hpp"

#include "vantorix_core/gyro_source/file_metadata_cbor.hpp"
#include "vantorix_core/util/base91.hpp"
#include "vantorix_core/util/zlib_stream.hpp"

#include <fmt/format.h>

#include <new>

namespace vantorix_core::gyro_source {

namespace {

// Matters to the writer alone: inflating takes no level, so changing it leaves existing text
// readable.
constexpr int kCompressionLevel = 9;

using Kind = FileMetadataError::Kind;

// Lets std::bad_alloc through; both callers run it inside a try block.
vbase::Result<std::vector<std::uint8_t>, FileMetadataError> inflate_text(std::string_view text,
                                                                         std::size_t max_inflated_bytes) {
    if (text.empty()) return vbase::err(FileMetadataError{Kind::NotFound, {}});
    const std::vector<std::uint8_t> compressed = util::base91_decode(text);
    auto inflated = util::zlib_inflate(compressed, max_inflated_bytes);
    if (inflated) return std::move(inflated).value();
    switch (inflated.error()) {
        case util::InflateError::Corrupt:
            return vbase::err(FileMetadataError{Kind::InvalidInput, "corrupt deflate stream"});
        case util::InflateError::TooLarge:
            return vbase::err(FileMetadataError{
                Kind::OutOfMemory, fmt::format("inflated data exceeds the limit of {} bytes", max_inflated_bytes)});
        // The message stays empty, so reporting exhausted memory builds no string.
        case util::InflateError::OutOfMemory:
            break;
    }
    return vbase::err(FileMetadataError{Kind::OutOfMemory, {}});
}

}  // namespace

std::optional<std::string> encode_file_metadata(const TelemetryFileMetadata& record) {
    try {
        std::vector<std::uint8_t> payload;
        encode_file_metadata_cbor(record, payload);
        const auto compressed = util::zlib_deflate(payload, kCompressionLevel);
        if (!compressed) return std::nullopt;
        return util::base91_encode(*compressed);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

vbase::Result<TelemetryFileMetadata, FileMetadataError> decode_file_metadata(std::string_view text,
                                                                             std::size_t max_inflated_bytes) {
    try {
        VTRY(const std::vector<std::uint8_t> payload, inflate_text(text, max_inflated_bytes));
        // The payload stays alive while the record is built from it, and the cap applies to each
        // separately: with a cap of 1 GiB the two together may approach 2 GiB.
        auto record = decode_file_metadata_cbor(payload, max_inflated_bytes);
        if (record) return std::move(record).value();
        const util::CborError& error = record.error();
        // Gives a record over its budget the same kind as a stream over the inflate cap, so
        // callers test one kind for both limits.
        if (error.kind == util::CborError::Kind::MemoryLimit) {
            return vbase::err(FileMetadataError{Kind::OutOfMemory, error.to_string()});
        }
        return vbase::err(FileMetadataError{Kind::Other, error.to_string()});
    } catch (const std::bad_alloc&) {
        return vbase::err(FileMetadataError{Kind::OutOfMemory, {}});
    }
}

std::optional<std::vector<std::uint8_t>> base91_deflate_decode(std::string_view text, std::size_t max_inflated_bytes) {
    try {
        return inflate_text(text, max_inflated_bytes).ok();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace vantorix_core::gyro_source
