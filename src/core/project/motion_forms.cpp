/*
 * Turns the motion data a project holds, as compact text or as a JSON object, into sample lists,
 * timestamp maps and metadata records. The text decoders share one path: base91 and deflate are
 * undone under a size cap that grows with the text, then a reader takes the bytes apart. The
 * quaternion and vector readers check the leading count against the bytes present before they walk
 * the entries. Failure comes back as an empty optional, except where the error is kept so that it
 * can be put into words.
 */
#include "vantorix_core/project/motion_forms.hpp"

#include "vantorix_core/gyro_source/file_metadata_compact.hpp"
#include "vantorix_core/project/format.hpp"
#include "vantorix_core/project/reading.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vantorix_core::project {

namespace {

// This floor decides for short texts and the ratio for long ones: 6 times the text passes 16 MiB
// once the text is longer than 2,796,202 bytes.
constexpr std::size_t kMinInflatedCap = std::size_t{16} << 20;
constexpr std::size_t kInflateRatio = 6;

// Little-endian: the highest byte is taken first and shifted up, so bytes 01 02 followed by six
// zeros give 513. Nothing is checked here; the caller must know that eight bytes follow `offset`.
std::uint64_t u64_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return v;
}

double f64_at(std::span<const std::uint8_t> bytes, std::size_t offset) { return std::bit_cast<double>(u64_at(bytes, offset)); }

// The entry count of a compact record when that many entries of `entry_bytes` follow it.
std::optional<std::uint64_t> entry_count(std::span<const std::uint8_t> bytes, std::size_t entry_bytes) {
    // Must come first: on a shorter input the subtraction below would wrap to a huge size and let
    // any count through.
    if (bytes.size() < kCompactCountBytes) return std::nullopt;
    const std::uint64_t count = u64_at(bytes, 0);
    // Dividing the space avoids `count * entry_bytes`, which a huge count could overflow. With 100
    // bytes left and entries of 40, a count of 2 passes and 3 is refused; the 20 bytes over are
    // ignored.
    if (count > (bytes.size() - kCompactCountBytes) / entry_bytes) return std::nullopt;
    return count;
}

}  // namespace

std::size_t max_inflated_bytes(std::size_t text_size) {
    // The product saturates at the largest size instead of wrapping to a small cap.
    const std::size_t scaled =
        text_size > std::numeric_limits<std::size_t>::max() / kInflateRatio ? std::numeric_limits<std::size_t>::max()
                                                                            : text_size * kInflateRatio;
    return std::max(kMinInflatedCap, scaled);
}

std::optional<OrientationMap> read_compact_quaternions(std::span<const std::uint8_t> bytes) {
    const auto count = entry_count(bytes, kCompactQuaternionEntryBytes);
    // A count of 0 passes and gives an empty map, which differs from no result.
    if (!count) return std::nullopt;
    OrientationMap out;
    std::size_t offset = kCompactCountBytes;
    for (std::uint64_t n = 0; n < *count; ++n, offset += kCompactQuaternionEntryBytes) {
        // The cast keeps the bits, so a negative timestamp survives. Where a timestamp repeats,
        // the later entry replaces the earlier.
        const auto ts = static_cast<std::int64_t>(u64_at(bytes, offset));
        out.insert_or_assign(ts, vbase::Quat{.x = f64_at(bytes, offset + 8),
                                             .y = f64_at(bytes, offset + 16),
                                             .z = f64_at(bytes, offset + 24),
                                             .w = f64_at(bytes, offset + 32)});
    }
    return out;
}

std::optional<Vector3Map> read_compact_vectors(std::span<const std::uint8_t> bytes) {
    const auto count = entry_count(bytes, kCompactVectorEntryBytes);
    if (!count) return std::nullopt;
    Vector3Map out;
    std::size_t offset = kCompactCountBytes;
    for (std::uint64_t n = 0; n < *count; ++n, offset += kCompactVectorEntryBytes) {
        const auto ts = static_cast<std::int64_t>(u64_at(bytes, offset));
        out.insert_or_assign(ts, std::array<double, 3>{f64_at(bytes, offset + 8), f64_at(bytes, offset + 16),
                                                       f64_at(bytes, offset + 24)});
    }
    return out;
}

std::optional<std::vector<motilog::IMUData>> decode_compact_samples(std::string_view text) {
    const auto bytes = gyro_source::base91_deflate_decode(text, max_inflated_bytes(text.size()));
    if (!bytes) return std::nullopt;
    return motilog::read_compact_imu_list(*bytes).ok();
}

std::optional<OrientationMap> decode_compact_quaternions(std::string_view text) {
    const auto bytes = gyro_source::base91_deflate_decode(text, max_inflated_bytes(text.size()));
    if (!bytes) return std::nullopt;
    return read_compact_quaternions(*bytes);
}

std::optional<Vector3Map> decode_compact_vectors(std::string_view text) {
    const auto bytes = gyro_source::base91_deflate_decode(text, max_inflated_bytes(text.size()));
    if (!bytes) return std::nullopt;
    return read_compact_vectors(*bytes);
}

// Keeps the error, which `embedded_record_failure` can word; `decode_embedded_record` drops it.
vbase::Result<TelemetryFileMetadata, gyro_source::FileMetadataError> read_embedded_record(std::string_view text) {
    return gyro_source::decode_file_metadata(text, max_inflated_bytes(text.size()));
}

std::optional<TelemetryFileMetadata> decode_embedded_record(std::string_view text) {
    return read_embedded_record(text).ok();
}

std::string embedded_record_failure(const gyro_source::FileMetadataError& error) {
    using Kind = gyro_source::FileMetadataError::Kind;
    switch (error.kind) {
        case Kind::NotFound: return "it is empty";
        case Kind::InvalidInput: return "its zlib stream is damaged";
        case Kind::OutOfMemory:
            return error.message.empty() ? std::string("it does not fit in memory")
                                         : "it takes more memory than it may (" + error.message + ")";
        // Leaves the switch for the closing return, which quotes the decoder's message.
        case Kind::Other: break;
    }
    return "its CBOR is no record (" + error.message + ")";
}

bool record_has_motion_data(const TelemetryFileMetadata& record) {
    return !record.raw_imu.empty() || !record.quaternions.empty();
}

// Bad entries are skipped one by one; when none is left the result is empty, so a returned map
// holds at least one rotation.
std::optional<OrientationMap> parse_quaternion_map(const vbase::Json& object) {
    if (!object.is_object()) return std::nullopt;
    OrientationMap out;
    for (const auto& [name, value] : object.items()) {
        const auto ts = parse_decimal_timestamp(name);
        if (!ts || !value.is_array()) continue;
        std::array<double, 4> q{};
        std::size_t numbers = 0;
        for (const auto& element : value) {
            if (!element.is_number()) continue;
            if (numbers < q.size()) q[numbers] = element.get<double>();
            // Counting goes on past four, so five numbers are refused below, not cut to four.
            // Other elements are not counted: [1, "a", 0, 0, 0] reads as 1, 0, 0, 0.
            ++numbers;
        }
        if (numbers != q.size()) continue;
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // A zero (or overflowing) length gives no direction, only non-finite components
        // that would spoil every interpolation through the entry.
        if (!(norm > 0.0) || !std::isfinite(norm)) continue;
        // Scaled to unit length: 0, 0, 0, 2 is stored as 0, 0, 0, 1.
        out.insert_or_assign(*ts, vbase::Quat{.x = q[0] / norm, .y = q[1] / norm, .z = q[2] / norm, .w = q[3] / norm});
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace vantorix_core::project
