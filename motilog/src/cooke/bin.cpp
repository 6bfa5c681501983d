// The binary Cooke /i records: framing by type byte, the fixed-width fields of each record
// kind, and the refusal of kinds this decoder does not read.
#include "motilog/cooke/bin.hpp"

#include "motilog/tags_impl/lazy_value.hpp"
#include "motilog/util/text.hpp"
#include "motilog/util/unicode.hpp"
#include "vbase/log.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace motilog::cooke::bin {

using vbase::Json;

namespace {

constexpr std::string_view kLogTarget = "motilog::cooke::bin";
using Bytes = std::span<const std::uint8_t>;

// Line feed comes first, then carriage return: the reverse of the usual line ending.
bool is_end_marker(Bytes b) { return b.size() >= 2 && b[0] == 0x0A && b[1] == 0x0D; }

// Packed numbers carry six bits per byte, and the top two bits are dropped.
unsigned six(std::uint8_t b) { return b & 0x3FU; }
// Four bytes, highest first: 0x40 0x40 0x41 0x42 gives 1 × 64 + 2 = 66. Like its neighbours it
// checks no length; callers do that once for a whole record.
std::uint32_t u24(Bytes b) { return six(b[0]) << 18 | six(b[1]) << 12 | six(b[2]) << 6 | six(b[3]); }
unsigned u12(Bytes b) { return six(b[0]) << 6 | six(b[1]); }
// Only four bits of the first byte count, so the range is 0 to 1023.
unsigned u10(Bytes b) { return (b[0] & 0x0FU) << 6 | six(b[1]); }
// Sign and magnitude, not two's complement: bit 5 of the first byte is the sign, so 0x61 0x45 is
// -69.
int signed_u10(Bytes b) { return (b[0] & 0x20) != 0 ? -static_cast<int>(u10(b)) : static_cast<int>(u10(b)); }
// Unlike the packed fields, this one and the next use all eight bits of both bytes, high byte
// first.
std::int16_t i16(Bytes b) { return static_cast<std::int16_t>(b[0] << 8 | b[1]); }
std::uint16_t u16(Bytes b) { return static_cast<std::uint16_t>(b[0] << 8 | b[1]); }
// Single precision first, as the lens reports compute it, then widened.
double real(float v) { return static_cast<double>(v); }

std::string text(Bytes b) { return std::string(util::trim_white_space(util::utf8_lossy(b))); }

// A character that is no digit, a space included, gives no value, and the caller then leaves the
// field out. Callers pass two or three digits, so the sum cannot overflow.
std::optional<unsigned> decimal(Bytes b) {
    unsigned v = 0;
    for (const std::uint8_t c : b) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The T number in tenths has eight bits: seven from the first byte and the top one from bit 6 of
// the second. 0x1C 0x43 gives 28 + 128 = 156, so 15.6, with 3 in the separate low four bits.
Json t_stop(Bytes b) {
    Json o = Json::object();
    o["TNumber"] = real(static_cast<float>((b[0] & 0x7F) | ((b[1] & 0x40) << 1)) / 10.0f);
    o["Tenths"] = b[1] & 0x0F;
    return o;
}

Json xyz(Bytes b) {
    Json o = Json::object();
    o["X"] = i16(b);
    o["Y"] = i16(b.subspan(2));
    o["Z"] = i16(b.subspan(4));
    return o;
}

Json record(const char* type) {
    Json o = Json::object();
    o["RecordType"] = type;
    return o;
}

void skip_end_marker(Bytes& cursor) {
    if (is_end_marker(cursor)) cursor = cursor.subspan(2);
}

// The lens header's fields until the first byte that is no field letter; a field cut off by
// the end of the input ends the input.
Json lens_header(Bytes& cursor) {
    Json out = record("rt.header.lens.info");
    // The record's own 'N' must go first, or the loop would take it for the focal length field of
    // the same letter.
    cursor = cursor.subspan(1);
    while (!cursor.empty()) {
        std::size_t size = 0;
        // Sizes include the field letter.
        switch (cursor[0]) {
            case 'B': case 'T': size = 5; break;
            case 'O': size = 32; break;
            case 'L': case 'U': size = 2; break;
            case 'N': case 'f': case 'M': size = 4; break;
            case 'S': size = 10; break;
            // The cursor stays on this byte, where the caller looks for the next record.
            default: return out;
        }
        if (cursor.size() < size) {
            cursor = {};
            return out;
        }
        const Bytes f = cursor.first(size);
        switch (f[0]) {
            case 'B': out["FirmwareVersion"] = text(f.subspan(1, 4)); break;
            case 'O': out["Owner"] = text(f.subspan(1, 31)); break;
            case 'L': out["LensType"] = f[1] == 'Z' ? "zoom" : "prime"; break;
            // Both letters write the same key, so the later readable one wins.
            case 'N': case 'f':
                if (const auto v = decimal(f.subspan(1, 3))) out["MinFocalLength"] = *v;
                break;
            case 'M':
                if (const auto v = decimal(f.subspan(1, 3))) out["MaxFocalLength"] = *v;
                break;
            case 'S': out["SerialNumber"] = text(f.subspan(1, 9)); break;
            case 'T':
                // "85" gives 0.85 in single precision.
                if (const auto v = decimal(f.subspan(1, 2))) out["TransmissionFactor"] = real(static_cast<float>(*v) / 100.0f);
                break;
            case 'U': out["Units"] = f[1] == 'B' || f[1] == 'I' ? "imperial" : "metric"; break;
            default: break;
        }
        cursor = cursor.subspan(size);
    }
    return out;
}

// Raw inertial samples after their lens block and magnetometer reading. False when the input
// ends inside the record, which ends the decoding.
bool raw_inertial(Bytes& cursor, std::vector<Json>& out) {
    // The length is taken before the cursor moves, because the sample count below is derived from
    // the whole input.
    const std::size_t n = cursor.size();
    if (n < 50) return false;
    const std::uint8_t channel = cursor[1];
    // The lens parser moves this copy, not the cursor: it may use 28, 36 or 38 bytes, while the
    // block always takes 38. When it yields nothing, the magnetometer reading is still kept.
    Bytes lens = cursor.subspan(4, 38);
    if (auto general = parse_temporal_lens_general(lens)) out.push_back(std::move(*general));
    Json magnetometer = record("rt.temporal.lens.magnetometer.raw");
    magnetometer["Timestamp"] = u16(cursor.subspan(42));
    magnetometer["Datavals"] = Json::array({xyz(cursor.subspan(44))});
    out.push_back(std::move(magnetometer));
    cursor = cursor.subspan(50);
    // Fifty bytes come before the samples and two are left for the end marker: 154 bytes hold (154
    // - 52) / 51 = 2 samples. Below 52 the subtraction would wrap, so the count is left open and
    // the checks in the loop end it.
    const std::size_t count = n < 52 ? SIZE_MAX : (n - 52) / 51;
    for (std::size_t read = 0; read < count; ++read) {
        if (cursor.empty()) return false;
        // A marker before the count is reached closes this record, and what follows is left for
        // the caller.
        if (is_end_marker(cursor)) {
            cursor = cursor.subspan(2);
            return true;
        }
        const std::uint8_t kind = cursor[0];
        // Samples already pushed stay in the output when this ends the decoding.
        if (cursor.size() < 51 || (kind != 1 && kind != 2)) return false;
        Json sample = record(kind == 1 ? "rt.temporal.lens.gyro.raw" : "rt.temporal.lens.accelerometer.raw");
        sample["Timestamp"] = u16(cursor.subspan(1));
        Json values = Json::array();
        // A kind byte, a two-byte timestamp and eight readings of six bytes make up the 51 bytes
        // of a sample.
        for (int k = 0; k < 8; ++k) {
            const Bytes reading = cursor.subspan(3 + 6 * k, 6);
            values.push_back(xyz(reading));
            if (kind == 1)
                std::fprintf(stderr, "%u\t%d\t%d\t%d\n", channel, i16(reading), i16(reading.subspan(2)),
                             i16(reading.subspan(4)));
        }
        sample["Datavals"] = std::move(values);
        out.push_back(std::move(sample));
        cursor = cursor.subspan(51);
    }
    skip_end_marker(cursor);
    return true;
}

// Needs 35 bytes from the type byte on, which the caller checks.
Json zeiss(Bytes& cursor) {
    Json out = record("rt.temporal.zeiss.extended.data");
    out["FocusDistance"] = u24(cursor.subspan(1));
    out["ApertureRingTPosition"] = t_stop(cursor.subspan(5));
    out["HorizontalFov"] = real(static_cast<float>(u12(cursor.subspan(7))) / 10.0f);
    out["EntrancePupilPosition"] = signed_u10(cursor.subspan(9));
    // Each table is six 16-bit numbers, so the first ends at 23, where the second starts, and the
    // second ends at 35.
    for (const auto& [key, at] : {std::pair{"ShadingData", 11}, std::pair{"DistortionData", 23}}) {
        Json values = Json::array();
        for (int k = 0; k < 6; ++k) values.push_back(i16(cursor.subspan(at + 2 * k)));
        out[key] = std::move(values);
    }
    cursor = cursor.subspan(35);
    skip_end_marker(cursor);
    return out;
}

// The kind of refusal only picks the message; the decoding fails the same way for all three.
enum class Refusal { NotImplemented, UnknownD, Unknown };

// The input must not be empty. Later bytes read as 0 past the end, so a lone 'K' falls to the
// default instead of reading beyond the span.
Refusal refusal_of(Bytes b) {
    const auto at = [&](std::size_t i) { return i < b.size() ? b[i] : 0; };
    switch (b[0]) {
        // An 'N' gets here only when another 'N' follows; otherwise it was read as a lens header.
        case 'N': case 'B': case 'D': case 'O': case 'P': return Refusal::NotImplemented;
        case 'K':
            switch (at(1)) {
                case '3': case '4': case '8': return Refusal::NotImplemented;
                case '6': case '9': return at(2) == '1' ? Refusal::NotImplemented : Refusal::UnknownD;
                case 'K': return at(2) == 'd' || at(2) == 'i' ? Refusal::NotImplemented : Refusal::UnknownD;
                default: return Refusal::UnknownD;
            }
        default: return Refusal::Unknown;
    }
}

void report(Bytes rest) {
    switch (refusal_of(rest)) {
        case Refusal::NotImplemented:
            VLOG_ERROR(kLogTarget, "Cooke data not implemented: {}", tags_impl::hex_dump(rest));
            break;
        case Refusal::UnknownD:
            if (vbase::log::enabled(vbase::log::Level::Error))
                std::fprintf(stderr, "Unknown Cooke d: %s\n", tags_impl::hex_dump(rest).c_str());
            break;
        case Refusal::Unknown:
            VLOG_ERROR(kLogTarget, "Unknown Cooke data: {}", tags_impl::hex_dump(rest));
            break;
    }
}

}  // namespace

// Asks for 36 bytes even though the shortest form uses 28, so that the serial number at 27 to 35
// can be read without another check. The cursor does not move on failure.
std::optional<Json> parse_temporal_lens_general(Bytes& cursor) {
    if (cursor.size() < 36) return std::nullopt;
    const Bytes b = cursor;
    Json out = record("rt.temporal.lens.general");
    out["FocusDistance"] = u24(b);
    // 0x44 0x58 gives 4 × 64 + 24 = 280, so 2.8.
    out["ApertureValue"] = real(static_cast<float>(u12(b.subspan(4))) / 100.0f);
    out["ApertureRingTPosition"] = t_stop(b.subspan(6));
    out["FocalLength"] = static_cast<double>(u10(b.subspan(8)));
    out["HyperfocalDistance"] = u24(b.subspan(10));
    out["NearFocusDistance"] = u24(b.subspan(14));
    out["FarFocusDistance"] = u24(b.subspan(18));
    out["HorizontalFov"] = real(static_cast<float>(u12(b.subspan(22))) / 10.0f);
    out["EntrancePupilPosition"] = signed_u10(b.subspan(24));
    std::size_t used = 28;
    // An 'S' here puts the serial number in place of the zoom position; otherwise the zoom takes
    // two bytes and a serial number may follow it.
    if (b[26] == 'S') {
        out["SerialNumber"] = text(b.subspan(27, 9));
        used = 36;
    } else {
        // 0x47 0x74 gives 7 × 64 + 52 = 500, so 0.5.
        out["NormalizedZoomPosition"] = real(static_cast<float>((b[26] & 0x0F) << 6 | six(b[27])) / 1000.0f);
        // The length check at the top covers only 36 bytes, and this form reads up to byte 37.
        if (b.size() >= 38 && b[28] == 'S') {
            out["SerialNumber"] = text(b.subspan(29, 9));
            used = 38;
        }
    }
    cursor = cursor.subspan(used);
    skip_end_marker(cursor);
    return out;
}

// Each branch consumes its own record and leaves the cursor at the next. Input cut off inside a
// record stops the loop and keeps what was read, while a refused kind discards it all.
std::optional<std::vector<Json>> parse_cooke_records(Bytes bytes) {
    if (bytes.size() < 3) return std::nullopt;
    std::vector<Json> out;
    Bytes cursor = bytes;
    // A zero byte where a type is expected ends the records, as does a lone end marker.
    while (!cursor.empty() && !(cursor.size() == 2 && is_end_marker(cursor)) && cursor[0] != 0x00) {
        const std::uint8_t type = cursor[0];
        if (type == 'N' && !(cursor.size() > 1 && cursor[1] == 'N')) {
            out.push_back(lens_header(cursor));
        } else if (type == 'd') {
            // The general parser starts at the first field, since the inertial record embeds the
            // same block without this type byte.
            cursor = cursor.subspan(1);
            if (auto general = parse_temporal_lens_general(cursor)) out.push_back(std::move(*general));
        } else if (type == 'i') {
            if (!raw_inertial(cursor, out)) break;
        } else if (type == 'z') {
            if (cursor.size() < 35) break;
            out.push_back(zeiss(cursor));
        } else {
            report(cursor);
            return std::nullopt;
        }
    }
    // No records gives the same result as a refusal, so a returned list is never empty.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace motilog::cooke::bin
