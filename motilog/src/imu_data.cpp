/*
 * Turns stored lists of motion samples, in JSON or in a compact binary layout, into IMUData
 * records. The JSON path picks the array or object form for each element, and both forms pass
 * their values through the same number and vector checks. The binary path goes over the bytes
 * twice: once to count whole records for the reservation, then to decode them and report errors.
 * Both passes must agree on the record layout. On either path the first malformed item ends the
 * reading with a message, and no partial list is returned.
 */
#include "motilog/imu_data.hpp"

#include "vbase/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace motilog {

namespace {

// Whatever a list claims, no more than this many samples are reserved before they are read.
constexpr std::size_t kMaxReservedSamples = 10082;

using vbase::Json;
using JsonResult = vbase::Result<std::optional<Vector3d>, ImuJsonError>;

// How a JSON value met is named in error messages.
std::string describe(const Json& value) {
    // Strings go through dump(), so they appear quoted and escaped in the message.
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

ImuJsonError invalid_type(const Json& found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

ImuJsonError invalid_length(std::size_t n, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", n, expected)};
}

// Integers pass too, so 3 reads as 3.0, while null, booleans and numeric strings are refused.
vbase::Result<double, ImuJsonError> number(const Json& value) {
    if (!value.is_number()) return vbase::err(invalid_type(value, "f64"));
    return value.get<double>();
}

// Null is a success with an empty optional, not an error. Elements are checked before the length
// is: ["a"] fails on the type of its first element, [1, 2] on length 2.
JsonResult vector(const Json& value) {
    if (value.is_null()) return std::optional<Vector3d>{};
    if (!value.is_array()) return vbase::err(invalid_type(value, "an array of length 3"));
    Vector3d out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= value.size()) return vbase::err(invalid_length(value.size(), "an array of length 3"));
        VTRY(out[i], number(value[i]));
    }
    if (value.size() > 3) return vbase::err(invalid_length(value.size(), "fewer elements in array"));
    return std::optional<Vector3d>(out);
}

// The caller has checked that the value is an array. All four positions must be there, and an
// absent vector has to be written as null. For example, [5, null] fails with invalid length 2.
vbase::Result<IMUData, ImuJsonError> sample_from_array(const Json& value) {
    IMUData out;
    constexpr std::string_view kExpected = "struct IMUData with 4 elements";
    if (value.size() < 1) return vbase::err(invalid_length(value.size(), kExpected));
    VTRY(out.timestamp_ms, number(value[0]));
    std::optional<Vector3d>* vectors[] = {&out.gyro, &out.accl, &out.magn};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i + 1 >= value.size()) return vbase::err(invalid_length(value.size(), kExpected));
        VTRY(*vectors[i], vector(value[i + 1]));
    }
    if (value.size() > 4) return vbase::err(invalid_length(value.size(), "fewer elements in array"));
    return out;
}

// More lenient than the array form: unknown names are skipped and a vector left out stays empty.
// Only the time is required.
vbase::Result<IMUData, ImuJsonError> sample_from_object(const Json& value) {
    IMUData out;
    bool seen[4] = {false, false, false, false};
    // The order matters: index 0 is the time, and indexes 1 to 3 select vectors[index - 1] below.
    static constexpr std::string_view kNames[] = {"timestamp_ms", "gyro", "accl", "magn"};
    std::optional<Vector3d>* vectors[] = {&out.gyro, &out.accl, &out.magn};
    for (const auto& [name, member] : value.items()) {
        const auto known = std::find(std::begin(kNames), std::end(kNames), name);
        if (known == std::end(kNames)) continue;
        const auto index = static_cast<std::size_t>(known - std::begin(kNames));
        if (seen[index]) return vbase::err(ImuJsonError{fmt::format("duplicate field `{}`", name)});
        seen[index] = true;
        if (index == 0) {
            VTRY(out.timestamp_ms, number(member));
        } else {
            VTRY(*vectors[index - 1], vector(member));
        }
    }
    // The flag is what tells a missing time from one given as 0, since the field starts at 0.
    if (!seen[0]) return vbase::err(ImuJsonError{"missing field `timestamp_ms`"});
    return out;
}

// The count is the size of the item being read, not how many bytes are lacking.
ImuDecodeError end_of_data(std::size_t offset, std::size_t needed) {
    return {fmt::format("unexpected end of data: {} bytes needed at offset {}", needed, offset)};
}

constexpr std::size_t kCompactCountBytes = 8;
constexpr std::size_t kCompactVectorBytes = 24;

// How many of the first `count` compact records after the count are whole, up to the first
// that is not. A record takes 11 to 83 bytes, so reserving by the bytes alone could hold
// several times the samples; the list reserves exactly this, whatever the count claims.
std::uint64_t whole_compact_records(std::span<const std::uint8_t> bytes, std::uint64_t count) {
    // Requires at least the 8 count bytes. After that the offset never passes the end, so the
    // unsigned subtractions below cannot wrap.
    std::size_t offset = kCompactCountBytes;
    for (std::uint64_t n = 0; n < count; ++n) {
        if (bytes.size() - offset < sizeof(double)) return n;
        offset += sizeof(double);
        for (int v = 0; v < 3; ++v) {
            // Stops at the same byte on which the decoder fails, so no space is reserved for
            // records that will not be decoded.
            if (offset >= bytes.size() || bytes[offset] > 1) return n;
            const bool present = bytes[offset++] == 1;
            if (present) {
                if (bytes.size() - offset < kCompactVectorBytes) return n;
                offset += kCompactVectorBytes;
            }
        }
    }
    return count;
}

}  // namespace

vbase::Result<std::vector<IMUData>, ImuJsonError> IMUData::deserialize(nlohmann::ordered_json value) {
    if (!value.is_array()) return vbase::err(invalid_type(value, "a sequence"));
    std::vector<IMUData> out;
    out.reserve(std::min(value.size(), kMaxReservedSamples));
    for (const auto& element : value) {
        // Decided for each element, so one list may mix both forms.
        if (element.is_array()) {
            VTRY(auto sample, sample_from_array(element));
            out.push_back(sample);
        } else if (element.is_object()) {
            VTRY(auto sample, sample_from_object(element));
            out.push_back(sample);
        } else {
            return vbase::err(invalid_type(element, "struct IMUData"));
        }
    }
    return out;
}

// Bytes after the last counted record are ignored. The smallest list of one sample takes 19 bytes:
// 8 for the count, 8 for the time and three presence bytes of 0.
vbase::Result<std::vector<IMUData>, ImuDecodeError> read_compact_imu_list(std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    // On failure the offset stays put, so the error names the place where the missing value should
    // begin.
    const auto take_f64 = [&](double& into) -> bool {
        if (bytes.size() - offset < 8) return false;
        std::uint64_t bits = 0;
        // Built from the highest byte down, which reads little-endian data correctly whatever the
        // byte order of the host.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[offset + static_cast<std::size_t>(i)];
        into = std::bit_cast<double>(bits);
        offset += 8;
        return true;
    };
    // Has to precede the counting pass, which subtracts the count's size from the length
    // unchecked.
    if (bytes.size() < kCompactCountBytes) return vbase::err(end_of_data(0, kCompactCountBytes));
    std::uint64_t count = 0;
    for (int i = 7; i >= 0; --i) count = (count << 8) | bytes[static_cast<std::size_t>(i)];
    offset = kCompactCountBytes;

    std::vector<IMUData> out;
    out.reserve(static_cast<std::size_t>(whole_compact_records(bytes, count)));
    // A count larger than the data does not run on: the first read past the end returns an error.
    for (std::uint64_t n = 0; n < count; ++n) {
        IMUData sample;
        if (!take_f64(sample.timestamp_ms)) return vbase::err(end_of_data(offset, 8));
        std::optional<Vector3d>* vectors[] = {&sample.gyro, &sample.accl, &sample.magn};
        static constexpr std::string_view kNames[] = {"gyro", "accl", "magn"};
        for (std::size_t v = 0; v < 3; ++v) {
            if (offset >= bytes.size()) return vbase::err(end_of_data(offset, 1));
            const std::uint8_t present = bytes[offset];
            // Tested before the offset advances, so the message points at the presence byte
            // itself.
            if (present > 1)
                return vbase::err(ImuDecodeError{fmt::format(
                    "invalid value {} for the presence of `{}` at offset {}, expected 0 or 1", present, kNames[v], offset)});
            ++offset;
            if (present == 1) {
                Vector3d xyz{};
                for (double& c : xyz)
                    if (!take_f64(c)) return vbase::err(end_of_data(offset, 8));
                *vectors[v] = xyz;
            }
        }
        out.push_back(sample);
    }
    return out;
}

}  // namespace motilog
