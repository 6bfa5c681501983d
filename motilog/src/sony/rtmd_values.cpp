// The decoders and formatters of the real-time metadata values: lens, exposure and colour
// codes, sensor and stabiliser records, lens-correction tables, IMU lists and GPS fields.
#include "motilog/sony/rtmd_values.hpp"

#include "motilog/cooke/bin.hpp"
#include "motilog/sony/rtmd_tags.hpp"
#include "motilog/util/calendar.hpp"
#include "motilog/util/text.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>

#include <fmt/format.h>

namespace motilog::sony::rtmd_tags::values {

namespace {

IoError other(std::string message) { return IoError{IoErrorKind::Other, std::move(message), {}}; }

// Every field read is all or nothing; a short one leaves the cursor at the end.
IoResult<std::span<const std::uint8_t>> take(ByteCursor& cursor, std::uint64_t n) {
    // The size is compared before any byte is consumed. On a short field the rest is skipped
    // first, so a later field read on the same cursor fails as well instead of starting in the
    // middle of this one.
    if (n > cursor.remaining()) {
        (void)cursor.skip(cursor.remaining());
        return vbase::err(unexpected_eof("failed to fill whole buffer"));
    }
    return cursor.take(n);
}

// Builds a big-endian integer in the unsigned type of the same width and converts it to T at the
// end, so the sign comes from two's complement: the bytes FF FE read as int16_t give -2. T has to
// be an integer type, which is why floats go through read_f32_bits.
template <typename T>
IoResult<T> be(ByteCursor& cursor) {
    VTRY(const auto bytes, take(cursor, sizeof(T)));
    std::make_unsigned_t<T> bits = 0;
    // Narrow types are promoted to int by the shift; the cast cuts the result back to the width of
    // T.
    for (const std::uint8_t b : bytes) bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | b);
    return static_cast<T>(bits);
}

// JSON has no number for infinity or NaN, so those become null. Values that come from raw float
// bits or an unchecked division pass through here.
Json real_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string ul_text(const Uuid& value) { return format_uuid(value); }

// Picks byte k of the label, counted from the most significant byte of the first word; k must lie
// in 0 to 15. For k = 13 that is word 3 shifted right by 16, so a last word of 0x01040000 gives
// 0x04.
std::uint8_t label_byte(const Uuid& value, int k) {
    const std::uint32_t words[4] = {std::get<0>(value), std::get<1>(value), std::get<2>(value), std::get<3>(value)};
    return static_cast<std::uint8_t>(words[k / 4] >> (8 * (3 - k % 4)));
}

// A name from the table wins, then the text for 255 if the caller gave one, then the plain number.
// A null slot in the table counts as unnamed, so its value is printed as a number too.
std::string enum_text(std::uint8_t value, std::span<const char* const> names, const char* at_255) {
    if (value < names.size() && names[value] != nullptr) return names[value];
    if (value == 255 && at_255 != nullptr) return at_255;
    return fmt::format("{}", value);
}

std::string char_text(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }

// Reads the count and the entry size that precede a list and leaves the cursor on the first entry.
// Size must equal the bytes the matching entry reader consumes, or the entries would be read out
// of step. The count is returned as stored and may be negative.
template <std::size_t Size>
IoResult<std::int32_t> counted_header(ByteCursor& cursor, const char* message) {
    VTRY(const std::int32_t count, be<std::int32_t>(cursor));
    VTRY(const std::uint32_t size, be<std::uint32_t>(cursor));
    if (size != Size) return vbase::err(other(message));
    return count;
}

// Entries are read one by one, so a count beyond the bytes fails at the end of the data
// without reserving room for it.
template <typename T, typename ReadEntry>
IoResult<std::vector<T>> counted_entries(ByteCursor& cursor, std::int32_t count, ReadEntry read_entry) {
    std::vector<T> out;
    // A count of zero or below gives an empty list, not an error; a caller that needs to tell them
    // apart must look at the count first.
    for (std::int32_t i = 0; i < count; ++i) {
        // The first entry that fails ends the whole read with its error, and the entries collected
        // so far are dropped.
        VTRY(T entry, read_entry(cursor));
        out.push_back(entry);
    }
    return out;
}

// Consumes 16 bytes with the time first, which is the entry size that the tables using this reader
// demand in their header.
IoResult<TimeVector3<std::int32_t>> read_time_vector_i32(ByteCursor& cursor) {
    VTRY(const std::int32_t t, be<std::int32_t>(cursor));
    VTRY(const std::int32_t x, be<std::int32_t>(cursor));
    VTRY(const std::int32_t y, be<std::int32_t>(cursor));
    VTRY(const std::int32_t z, be<std::int32_t>(cursor));
    return TimeVector3<std::int32_t>{t, x, y, z};
}

}  // namespace

// ---- element readers in other kinds -------------------------------------------------------

IoResult<std::int16_t> read_i16_bits(ByteCursor& cursor) {
    VTRY(const std::uint16_t v, read_u16_be(cursor));
    return static_cast<std::int16_t>(v);
}
IoResult<std::int32_t> read_i32_bits(ByteCursor& cursor) {
    VTRY(const std::uint32_t v, read_u32_be(cursor));
    return static_cast<std::int32_t>(v);
}
// Reinterprets the bits without any check, so infinity and NaN can come out; a caller that writes
// the value to JSON has to handle them.
IoResult<float> read_f32_bits(ByteCursor& cursor) {
    VTRY(const std::uint32_t v, read_u32_be(cursor));
    return std::bit_cast<float>(v);
}

// ---- lens, exposure and colour ------------------------------------------------------------

IoResult<float> parse_iris_fnumber(ByteCursor& cursor) {
    VTRY(const std::uint16_t v, be<std::uint16_t>(cursor));
    // Maps the code to x = 1 - v / 65536, which lies above 0 and at most 1, and the f-number is
    // 2^(8x). Code 0 gives f/256, 0x8000 gives x = 0.5 and f/16, 0xC000 gives x = 0.25 and f/4.
    // Larger codes mean wider apertures, and the result stays above 1.
    const float x = static_cast<float>(v) * (-1.0f / 65536.0f) + 1.0f;
    return std::exp2(8.0f * x);
}

IoResult<float> parse_distance_metres(ByteCursor& cursor) {
    VTRY(const std::uint16_t v, be<std::uint16_t>(cursor));
    int exponent = v >> 12;
    // The top four bits are a signed decimal exponent from -8 to 7, the low twelve an unsigned
    // mantissa. For 0xE123 the exponent 14 becomes -2 and the mantissa is 291, so the distance is
    // 2.91 m.
    if (exponent >= 8) exponent -= 16;
    const double mantissa = v & 0x0FFF;
    return static_cast<float>(mantissa * std::pow(10.0, exponent));
}

IoResult<float> parse_focal_length_mm(ByteCursor& cursor) {
    // The focal length uses the same exponent and mantissa code as a distance, in metres. 0xD032
    // has exponent -3 and mantissa 50, so 0.050 m becomes 50 mm.
    VTRY(const float metres, parse_distance_metres(cursor));
    return metres * 1000.0f;
}

IoResult<float> parse_fraction_percent(ByteCursor& cursor) {
    VTRY(const std::uint16_t v, be<std::uint16_t>(cursor));
    // The full scale is 65536, not 65535: 0x8000 is exactly 50 percent, and the largest code stays
    // just below 100.
    return static_cast<float>(v) * (1.0f / 65536.0f) * 100.0f;
}

template <int Divisor>
IoResult<float> parse_u16_scaled(ByteCursor& cursor) {
    VTRY(const std::uint16_t v, be<std::uint16_t>(cursor));
    return static_cast<float>(v) / static_cast<float>(Divisor);
}
// The template body lives in this file, so other files can link only against the divisors
// instantiated here. A new divisor needs its own line.
template IoResult<float> parse_u16_scaled<10>(ByteCursor&);
template IoResult<float> parse_u16_scaled<100>(ByteCursor&);
template IoResult<float> parse_u16_scaled<1000>(ByteCursor&);

IoResult<float> parse_shutter_angle(ByteCursor& cursor) {
    VTRY(const std::int32_t v, be<std::int32_t>(cursor));
    // The stored integer counts sixtieths of a degree: 10800 gives 180 degrees.
    return static_cast<float>(v) / 60.0f;
}

IoResult<double> parse_rational(ByteCursor& cursor) {
    VTRY(const std::int32_t numerator, be<std::int32_t>(cursor));
    VTRY(const std::int32_t denominator, be<std::int32_t>(cursor));
    // Zero and negative denominators are both refused, so the quotient is always finite and takes
    // its sign from the numerator. Both fields have been consumed by then.
    if (denominator <= 0) return vbase::err(other("Invalid rational"));
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

IoResult<bool> parse_bool_one(ByteCursor& cursor) {
    VTRY(const std::uint8_t v, be<std::uint8_t>(cursor));
    // Only the value 1 is true here, while parse_bool accepts anything but 0; a byte of 2 gives
    // false here and true there.
    return v == 1;
}

// Splits the half into 1 sign bit, 5 exponent bits with bias 15 and 10 fraction bits. For 0xC100
// the exponent field is 16 and the fraction 256, so the value is -(1 + 256/1024) × 2 = -2.5.
IoResult<float> read_half(ByteCursor& cursor) {
    VTRY(const std::uint16_t v, be<std::uint16_t>(cursor));
    const int exponent = (v >> 10) & 0x1F;
    const int fraction = v & 0x3FF;
    if (exponent == 31) return vbase::err(other("Invalid f16"));
    // An exponent field of 0 holds zero and the subnormals: fraction × 2^-24.
    const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(fraction), -24)
                                          : std::ldexp(1.0f + static_cast<float>(fraction) / 1024.0f, exponent - 15);
    // The sign is applied last, so 0x8000 gives negative zero.
    return (v & 0x8000) != 0 ? -magnitude : magnitude;
}

IoResult<Json> parse_asc_cdl(ByteCursor& cursor) {
    VTRY(const std::uint32_t count, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t size, be<std::uint32_t>(cursor));
    // The layout is fixed at ten halves of 2 bytes each. Any other header is refused before a
    // value is read, because the array below has exactly ten places.
    if (count != 10 || size != 2) return vbase::err(other("Invalid"));
    float v[10];
    for (float& x : v) {
        VTRY(x, read_half(cursor));
    }
    auto rgb = [&](int at) {
        Json o = Json::object();
        // read_half refuses infinity and NaN, so these numbers can go into JSON without
        // real_or_null.
        o["r"] = static_cast<double>(v[at]);
        o["g"] = static_cast<double>(v[at + 1]);
        o["b"] = static_cast<double>(v[at + 2]);
        return o;
    };
    Json out = Json::object();
    out["slope"] = rgb(0);
    out["offset"] = rgb(3);
    out["power"] = rgb(6);
    out["saturation"] = static_cast<double>(v[9]);
    return out;
}

IoResult<Json> parse_color_matrix(ByteCursor& cursor) {
    VTRY(const std::uint32_t count, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t size, be<std::uint32_t>(cursor));
    // Nine entries of 8 bytes, each a 32-bit numerator followed by a 32-bit denominator.
    if (count != 9 || size != 8) return vbase::err(other("Invalid"));
    // The order of the keys is the order of the entries in the data: the first letter changes
    // fastest. Reordering them would attach the coefficients to the wrong names.
    static constexpr const char* kKeys[9] = {"RR", "GR", "BR", "RG", "GG", "BG", "RB", "GB", "BB"};
    Json out = Json::object();
    for (const char* key : kKeys) {
        VTRY(const std::uint32_t numerator, be<std::uint32_t>(cursor));
        VTRY(const std::uint32_t denominator, be<std::uint32_t>(cursor));
        // A zero denominator is not refused here as it is in parse_rational: the float division
        // gives infinity or NaN, and that one coefficient becomes null while the others are kept.
        const float quotient = static_cast<float>(numerator) / static_cast<float>(denominator);
        out[key] = real_or_null(quotient);
    }
    return out;
}

std::string format_f_number(const float& v) { return fmt::format("f/{:.1f}", v); }
std::string format_t_number(const float& v) { return fmt::format("T/{:.1f}", v); }
std::string format_metres(const float& v) { return fmt::format("{:.2f}m", v); }
std::string format_millimetres(const float& v) { return fmt::format("{:.2f} mm", v); }
std::string format_percent(const float& v) { return fmt::format("{:.2f}%", v); }
std::string format_percent_u16(const std::uint16_t& v) { return fmt::format("{}%", v); }
std::string format_two_decimals_f32(const float& v) { return fmt::format("{:.2f}", v); }
std::string format_two_decimals_f64(const double& v) { return fmt::format("{:.2f}", v); }
std::string format_frame_rate(const double& v) { return fmt::format("{:.3f}fps", v); }
std::string format_degrees(const float& v) { return fmt::format("{:.1f}°", v); }
std::string format_kelvin(const std::uint16_t& v) { return fmt::format("{}K", v); }
// The pair is printed as it was read and not reduced: 1 and 50 give 1/50s, 2 and 100 give 2/100s.
std::string format_shutter_speed(const U32x2& v) { return fmt::format("{}/{}s", std::get<0>(v), std::get<1>(v)); }
std::string format_u32_pair(const U32x2& v) { return fmt::format("{} x {}", std::get<0>(v), std::get<1>(v)); }
// The value is the denominator of the light that passes: 1 prints as Clear, 8 as 1/8.
std::string format_nd_filter(const std::uint16_t& v) { return v == 1 ? "Clear" : fmt::format("1/{}", v); }
std::string format_json(const Json& v) { return v.dump(); }

std::string format_process_discrimination_code(const std::uint16_t& v) {
    switch (v) {
        case 0x0101: return "F65 RAW Mode released in December 2011";
        case 0x0102: return "F65 HD Mode released in April 2012";
        case 0x0103: return "F65 RAW High Frame Rate Mode released in July 2012";
        // An unlisted code is shown as four hex digits with leading zeros, so 0x0104 prints as
        // 0x0104.
        default: return fmt::format("0x{:04x}", v);
    }
}

std::string format_af_sensing_area(const std::uint8_t& v) {
    // The position in the table is the code itself, here and in the similar tables below, so a new
    // name may only go at the end or at its own index.
    static constexpr const char* kNames[] = {"Manual", "Center Sensitive Auto", "Full Screen Sensing Auto",
                                             "Multi Spot Sensing Auto", "Single Spot Sensing Auto"};
    return enum_text(v, kNames, nullptr);
}
std::string format_color_correction_filter(const std::uint8_t& v) {
    static constexpr const char* kNames[] = {"Cross effect", "Color Compensation 3200 K", "Color Compensation 4300 K",
                                             "Color Compensation 6300 K", "Color Compensation 5600 K"};
    return enum_text(v, kNames, nullptr);
}
std::string format_readout_mode(const std::uint8_t& v) {
    static constexpr const char* kNames[] = {"Interlaced field", "Interlaced frame", "Progressive frame"};
    // The names cover 0 to 2, and 255 has its own text; a value between them, such as 7, prints as
    // a number.
    return enum_text(v, kNames, "Undefined");
}
std::string format_auto_wb_mode(const std::uint8_t& v) {
    static constexpr const char* kNames[] = {"Preset", "Automatic", "Hold", "One Push"};
    return enum_text(v, kNames, nullptr);
}
std::string format_gamma_for_cdl(const std::uint8_t& v) {
    static constexpr const char* kNames[] = {"Same as Capture Gamma", "Scene Linear", "S-Log", "Cine-Log"};
    return enum_text(v, kNames, "Undefined");
}

std::string format_color_primaries(const Uuid& v) {
    static constexpr const char* kNames[] = {nullptr,  "BT.601 NTSC", "BT.601 PAL",  "BT.709", "BT.2020",
                                             "XYZ",    "Display P3",  "ACES",        "XYZ"};
    // Only byte 13 of the label selects the name; the other fifteen are not compared. Slot 0 is
    // null, so 0 and values past the table fall back to the full label, which keeps an unknown
    // code readable.
    const std::uint8_t b = label_byte(v, 13);
    return b < std::size(kNames) && kNames[b] != nullptr ? kNames[b] : ul_text(v);
}

std::string format_coding_equation(const Uuid& v) {
    static constexpr const char* kNames[] = {nullptr,    "BT.601",   "BT.709",
                                             "SMPTE 240M", "YCgCo", "Identity", "BT.2020 non-constant"};
    const std::uint8_t b = label_byte(v, 13);
    return b < std::size(kNames) && kNames[b] != nullptr ? kNames[b] : ul_text(v);
}

std::string format_auto_exposure_mode(const Uuid& v) {
    // Compares the last four bytes of the label as one word; the first three words play no part in
    // the choice. An unlisted word prints the whole label.
    switch (std::get<3>(v)) {
        case 0x01010000: return "Manual";
        case 0x01020000: return "Full Auto";
        case 0x01030000: return "Gain Priority Auto";
        case 0x01040000: return "Iris Priority Auto";
        case 0x01050000: return "Shutter Priority Auto";
        default: return ul_text(v);
    }
}

// Finds the name by a linear search on the last word of the label, since the codes are too sparse
// for a table indexed by one byte. No match prints the whole label.
std::string format_gamma_label(const Uuid& v) {
    struct Name {
        std::uint32_t w3;
        const char* text;
    };
    static constexpr Name kNames[] = {
        {0x01010000, "BT.470"}, {0x01020000, "BT.709"}, {0x01030000, "SMPTE ST 240"}, {0x01040000, "SMPTE ST 274"},
        {0x01050000, "BT.1361"}, {0x01060000, "SceneLinear"}, {0x01080000, "Rec709-xvYCC"},
        {0x010B0000, "Rec2100-HLG"},
        {0x01010101, "DVW-709 Like"}, {0x01010102, "E10/E30STD for J EK"}, {0x01010103, "E10/E30STD for UC"},
        {0x01010106, "BBC Initial50"}, {0x01010107, "SD CamCorder STD"}, {0x01010108, "BVW-400 Like"},
        {0x01010109, "Ikegami"}, {0x0101017F, "reproduced unknown label"},
        {0x01010201, "HG3250G36"}, {0x01010202, "HG4600G30"}, {0x01010203, "HG3259G40"}, {0x01010204, "HG4609G33"},
        {0x01010205, "HG8000G36"}, {0x01010206, "HG8000G30"}, {0x01010207, "HG8009G40"}, {0x01010208, "HG8009G33"},
        {0x01010301, "CINE1 of EX1/EX3"}, {0x01010302, "CINE2 of EX1/EX3"}, {0x01010303, "CINE3 of EX1/EX3"},
        {0x01010304, "CINE4 of EX1/EX3"}, {0x01010305, "Kodak 5248 film like"}, {0x01010306, "Kodak 5245 film like"},
        {0x01010307, "Kodak 5293 film like"}, {0x01010308, "Kodak 5296 film like"},
        {0x01010309, "Average of Film of MSW-900"},
        {0x01010401, "User defined curve1"}, {0x01010402, "User defined curve2"}, {0x01010403, "User defined curve3"},
        {0x01010404, "User defined curve4"}, {0x01010405, "User defined curve5"}, {0x01010406, "User defined curve6"},
        {0x01010407, "User defined curve7"}, {0x01010408, "User defined curve8"}, {0x01010409, "User defined curve9"},
        {0x01010501, "S-Log"}, {0x01010502, "FS-Log"}, {0x01010503, "R709 180%"}, {0x01010504, "R709 800%"},
        {0x01010506, "Cine-Log"}, {0x01010507, "ASC-CDL"}, {0x01010508, "S-Log2"}, {0x01010509, "ACESproxy"},
        {0x01010601, "NXCAM Standard"}, {0x01010602, "NXCAM Still Camera Like"}, {0x01010603, "xvYCC"},
        {0x01010604, "S-Gamut3/S-Log3"}, {0x01010605, "S-Gamut3.Cine/S-Log3"}, {0x01010606, "ITU-R Rec. BT.2020"},
        {0x01010607, "SMPTE ST 2084 Inverse EOTF"}, {0x01010608, "ITU-R Rec. BT.2100 Hybrid Log-Gamma"},
        {0x01010701, "NXCAM Cinematone 1 (negative film)"}, {0x01010702, "NXCAM Cinematone 2 (printed film)"},
        {0x01010704, "Hybrid Log-Gamma with S-Log3 OOTF Live Look"}, {0x01010705, "S-Cinetone"},
        {0x01010706, "ACES cct"}, {0x01010707, "Hybrid Log-Gamma with S-Log3 OOTF Mild Look"},
    };
    // Adding or removing a row means changing this number as well. It does not catch a repeated
    // code; the search returns the first row that matches.
    static_assert(std::size(kNames) == 64);
    for (const auto& name : kNames)
        if (name.w3 == std::get<3>(v)) return name.text;
    return ul_text(v);
}

// ---- sensor, stabiliser, lens correction, IMU and GPS -------------------------------------

IoResult<std::string> parse_text(ByteCursor& cursor) {
    VTRY(const auto bytes, take(cursor, cursor.remaining()));
    const auto all = cursor.bytes();
    (void)bytes;
    std::string text(all.begin(), all.end());
    // One invalid sequence refuses the whole text; nothing is replaced or cut off.
    if (util::find_invalid_utf8(text)) return vbase::err(other("Invalid UTF-8"));
    return text;
}

IoResult<U32x2> parse_u32x2(ByteCursor& cursor) {
    VTRY(const std::uint32_t a, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t b, be<std::uint32_t>(cursor));
    return U32x2{a, b};
}

IoResult<Uuid> parse_u32x4(ByteCursor& cursor) {
    VTRY(const std::uint32_t a, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t b, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t c, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t d, be<std::uint32_t>(cursor));
    // Each word is read big-endian and kept in order, so label_byte(value, k) returns the byte
    // that stood at offset k in the data.
    return Uuid{a, b, c, d};
}

IoResult<bool> parse_bool(ByteCursor& cursor) {
    VTRY(const std::uint8_t v, be<std::uint8_t>(cursor));
    // Any value but 0 counts as true.
    return v != 0;
}

IoResult<bool> parse_bool_inverted(ByteCursor& cursor) {
    VTRY(const std::uint8_t v, be<std::uint8_t>(cursor));
    return v == 0;
}

IoResult<std::string> parse_gain_setting_type(ByteCursor& cursor) {
    VTRY(const std::uint8_t v, be<std::uint8_t>(cursor));
    // Zero means dB; every other byte gives ISO, with no error for unexpected values.
    return std::string(v == 0 ? "dB" : "ISO");
}

template <typename T>
IoResult<Vector3<T>> parse_vector3(ByteCursor& cursor) {
    VTRY(const T x, be<T>(cursor));
    VTRY(const T y, be<T>(cursor));
    VTRY(const T z, be<T>(cursor));
    return Vector3<T>{x, y, z};
}
template IoResult<Vector3<std::int16_t>> parse_vector3<std::int16_t>(ByteCursor&);
template IoResult<Vector3<std::int32_t>> parse_vector3<std::int32_t>(ByteCursor&);

IoResult<U32x2> parse_u16x2(ByteCursor& cursor) {
    VTRY(const std::uint16_t a, be<std::uint16_t>(cursor));
    VTRY(const std::uint16_t b, be<std::uint16_t>(cursor));
    return U32x2{a, b};
}

IoResult<U32x2> parse_i16x2(ByteCursor& cursor) {
    VTRY(const std::int16_t a, be<std::int16_t>(cursor));
    VTRY(const std::int16_t b, be<std::int16_t>(cursor));
    // The signed values are widened with their sign and stored as unsigned bits to fit the shared
    // pair type: -2 is held as 0xFFFFFFFE. Casting an element back to int32_t restores it.
    return U32x2{static_cast<std::uint32_t>(std::int32_t{a}), static_cast<std::uint32_t>(std::int32_t{b})};
}

IoResult<F32x2> parse_u32x2_as_f32(ByteCursor& cursor) {
    VTRY(const std::uint32_t a, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t b, be<std::uint32_t>(cursor));
    // A float holds integers exactly only up to 2^24; a larger value may be rounded, as 16777217
    // is to 16777216.
    return F32x2{static_cast<float>(a), static_cast<float>(b)};
}

IoResult<double> parse_i32_thousandths(ByteCursor& cursor) {
    VTRY(const std::int32_t v, be<std::int32_t>(cursor));
    return static_cast<double>(v) / 1000.0;
}

// Decodes straight to text, so the result is a string and not three numbers. The form is the one
// format_triple gives: -5, 0 and 12 become "-5 0 12".
template <typename T>
IoResult<std::string> parse_triple_text(ByteCursor& cursor) {
    VTRY(const Vector3<T> v, parse_vector3<T>(cursor));
    return fmt::format("{} {} {}", v.x, v.y, v.z);
}
template IoResult<std::string> parse_triple_text<std::int16_t>(ByteCursor&);
template IoResult<std::string> parse_triple_text<std::int32_t>(ByteCursor&);

IoResult<F64x3> parse_rational_triple(ByteCursor& cursor) {
    double v[3];
    for (double& x : v) {
        // Three rationals take 24 bytes. A zero or negative denominator in any of them refuses the
        // whole triple.
        VTRY(x, parse_rational(cursor));
    }
    return F64x3{v[0], v[1], v[2]};
}

IoResult<std::uint64_t> parse_capture_timestamp(ByteCursor& cursor) {
    VTRY(const auto bytes, take(cursor, 8));
    // Each byte holds two decimal digits, the tens in the high half: 0x23 gives 23.
    auto bcd = [&](int at) { return static_cast<unsigned>(10 * (bytes[at] >> 4) + (bytes[at] & 0x0F)); };
    // Byte 0 is not used. Bytes 1 and 2 hold the century and the year within it, so 0x20 0x24
    // gives 2024.
    const std::int64_t year = static_cast<std::int64_t>(bcd(1)) * 100 + bcd(2);
    const unsigned month = bcd(3), day = bcd(4), hour = bcd(5), minute = bcd(6), second = bcd(7);
    // The month is checked before it reaches days_in_month, and the short-circuit keeps an
    // out-of-range month from being passed to it. The day limit depends on the year because of
    // leap years.
    const bool valid = month >= 1 && month <= 12 && day >= 1 && day <= util::days_in_month(year, month) &&
                       hour <= 23 && minute <= 59 && second <= 59;
    // An impossible date is not an error: it yields 0, which format_capture_timestamp prints as
    // 1970-01-01 00:00:00 UTC. The result alone does not tell it from that real instant.
    if (!valid) return std::uint64_t{0};
    const std::int64_t seconds =
        util::days_from_civil(year, month, day) * 86400 + std::int64_t{hour} * 3600 + minute * 60 + second;
    // An instant before 1970 is negative and wraps into the unsigned type;
    // format_capture_timestamp casts it back.
    return static_cast<std::uint64_t>(seconds);
}

IoResult<std::string> parse_imu_orientation(ByteCursor& cursor) {
    VTRY(const std::uint16_t v, be<std::uint16_t>(cursor));
    static constexpr char kLetters[] = {'X', 'x', 'Y', 'y', 'Z', 'z'};
    std::string out;
    // The lowest four bits give the first letter, and the top four bits of the word are ignored.
    // 0x0420 yields the indices 0, 2 and 4, hence XYZ; 0x0135 yields 5, 3 and 1, hence zyx.
    for (const int shift : {0, 4, 8}) {
        const unsigned nibble = (v >> shift) & 15U;
        // The table has six letters, so this check must come before the lookup. The message shows
        // the bad value in decimal, hex and binary.
        if (nibble >= 6)
            return vbase::err(other(fmt::format("Invalid orientation data! {} 0x{:x} 0b{:b}", nibble, nibble, nibble)));
        out.push_back(kLetters[nibble]);
    }
    return out;
}

IoResult<std::vector<Vector3<std::int16_t>>> parse_imu_samples(ByteCursor& cursor, const char* message) {
    // Six bytes are the three int16_t of one sample. The caller's message is used only for a wrong
    // entry size, so gyro and accelerometer data can be told apart there; short data gives the
    // general end-of-data error.
    VTRY(const std::int32_t count, counted_header<6>(cursor, message));
    return counted_entries<Vector3<std::int16_t>>(cursor, count, &parse_vector3<std::int16_t>);
}
IoResult<std::vector<Vector3<std::int16_t>>> parse_gyro_samples(ByteCursor& cursor) {
    return parse_imu_samples(cursor, "Invalid gyro data format");
}
IoResult<std::vector<Vector3<std::int16_t>>> parse_accel_samples(ByteCursor& cursor) {
    return parse_imu_samples(cursor, "Invalid accel data format");
}

IoResult<std::vector<TimeVector3<std::int32_t>>> parse_ibis_offset_table_1(ByteCursor& cursor) {
    VTRY(const std::int32_t count, counted_header<16>(cursor, "Invalid OSS table"));
    return counted_entries<TimeVector3<std::int32_t>>(cursor, count, &read_time_vector_i32);
}

IoResult<std::vector<TimeVector3<std::int32_t>>> parse_ibis_offset_table_2(ByteCursor& cursor) {
    // Entries here are 10 bytes, a 32-bit time and three 16-bit values. The values are widened to
    // 32 bits so that both tables come out in the same type.
    VTRY(const std::int32_t count, counted_header<10>(cursor, "Invalid table"));
    return counted_entries<TimeVector3<std::int32_t>>(
        cursor, count, [](ByteCursor& c) -> IoResult<TimeVector3<std::int32_t>> {
            VTRY(const std::int32_t t, be<std::int32_t>(c));
            VTRY(const Vector3<std::int16_t> v, parse_vector3<std::int16_t>(c));
            return TimeVector3<std::int32_t>{t, v.x, v.y, v.z};
        });
}

IoResult<std::vector<TimeVector3<std::int32_t>>> parse_oss_offset_table(ByteCursor& cursor) {
    VTRY(const std::int32_t count, counted_header<16>(cursor, "Invalid table"));
    // A negative count gives a single entry of four -1 values, unlike the other tables, where it
    // gives an empty list. A count of 0 still gives an empty list, so the two cases stay distinct.
    if (count < 0) return std::vector<TimeVector3<std::int32_t>>{{-1, -1, -1, -1}};
    return counted_entries<TimeVector3<std::int32_t>>(cursor, count, &read_time_vector_i32);
}

IoResult<Json> parse_lens_distortion(ByteCursor& cursor) {
    VTRY(const std::uint32_t focal_length, be<std::uint32_t>(cursor));
    VTRY(const std::uint32_t sensor_height, be<std::uint32_t>(cursor));
    VTRY(const std::uint8_t unk1, be<std::uint8_t>(cursor));
    VTRY(const float coeff_scale, read_f32_bits(cursor));
    VTRY(std::uint32_t count, be<std::uint32_t>(cursor));
    // All ones stands for no coefficients. Without this the loop would run on until the data ended
    // and fail the whole record.
    if (count == 0xFFFFFFFF) count = 0;
    // These four bytes must be present even when the count is 0; they are skipped and not
    // reported.
    VTRY_VOID(take(cursor, 4));
    Json coeffs = Json::array();
    for (std::uint32_t i = 0; i < count; ++i) {
        VTRY(const std::uint16_t c, be<std::uint16_t>(cursor));
        // The coefficients go out as read; coeff_scale is reported beside them and not applied
        // here.
        coeffs.push_back(c);
    }
    Json out = Json::object();
    out["focal_length_nm"] = focal_length;
    out["effective_sensor_height_nm"] = sensor_height;
    out["unk1"] = unk1;
    out["coeff_scale"] = real_or_null(coeff_scale);
    out["coeffs"] = std::move(coeffs);
    return out;
}

IoResult<Json> parse_focal_plane_distortion(ByteCursor& cursor) {
    VTRY(const std::int32_t unk1, be<std::int32_t>(cursor));
    VTRY(const std::int16_t unk2, be<std::int16_t>(cursor));
    VTRY(const std::int16_t divisor, be<std::int16_t>(cursor));
    VTRY(const std::int32_t count, be<std::int32_t>(cursor));
    // A negative count is refused here, whereas parse_lens_distortion takes all ones as an empty
    // list.
    if (count < 0) return vbase::err(other("Invalid focal plane table"));
    VTRY_VOID(take(cursor, 4));
    Json pairs = Json::array();
    for (std::int32_t i = 0; i < count; ++i) {
        VTRY(const std::int16_t a, be<std::int16_t>(cursor));
        VTRY(const std::int16_t b, be<std::int16_t>(cursor));
        pairs.push_back(Json::array({a, b}));
    }
    Json out = Json::object();
    out["unk1"] = unk1;
    out["unk2"] = unk2;
    // A divisor of 16384 gives a scale of 2. Zero falls back to 1, which avoids an infinite value
    // in the JSON. The pairs themselves are left unscaled.
    out["scale"] = divisor == 0 ? 1.0 : 32768.0 / divisor;
    out["unk4"] = std::move(pairs);
    return out;
}

IoResult<Json> parse_mesh_correction(ByteCursor& cursor) {
    constexpr int kEntries = 81;
    VTRY(const std::int16_t unk1, be<std::int16_t>(cursor));
    VTRY(const std::int32_t offset_x, be<std::int32_t>(cursor));
    VTRY(const std::int32_t offset_y, be<std::int32_t>(cursor));
    VTRY(const std::uint16_t w, be<std::uint16_t>(cursor));
    VTRY(const std::uint16_t h, be<std::uint16_t>(cursor));
    // The data always holds 81 x values and then 81 y values, however small the mesh is; its size
    // follows only afterwards. All of them must be read to reach it.
    std::int16_t xs[kEntries], ys[kEntries];
    for (auto& x : xs) {
        VTRY(x, be<std::int16_t>(cursor));
    }
    for (auto& y : ys) {
        VTRY(y, be<std::int16_t>(cursor));
    }
    VTRY(const std::uint8_t ex, be<std::uint8_t>(cursor));
    VTRY(const std::uint8_t ey, be<std::uint8_t>(cursor));
    VTRY(const std::uint8_t cols, be<std::uint8_t>(cursor));
    VTRY(const std::uint8_t rows, be<std::uint8_t>(cursor));
    // The product is computed as int and cannot overflow, being at most 255 × 255. The check
    // guards the indexing below: 9 by 9 just fits, 10 by 9 is refused. A zero in either gives an
    // empty mesh.
    if (rows * cols > kEntries) return vbase::err(other("Invalid mesh size"));
    // The stored byte is a power of two: 4 divides the raw values by 16. Even 2^255 is finite in a
    // double.
    const double div_x = std::ldexp(1.0, ex);
    const double div_y = std::ldexp(1.0, ey);
    Json mesh = Json::array();
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            // The nodes are stored last first, so the index runs backwards. In a 3 by 3 mesh, row
            // 0 column 0 reads entry 8 and row 2 column 2 reads entry 0.
            const int i = rows * cols - 1 - (row * cols + col);
            // Each node is its offset plus its place on a grid whose step is an eighth of the
            // size, whatever the number of columns. With w = 4000, column 2, a raw value of 32 and
            // a divisor of 16, x is 2 + 1000 = 1002. Nine nodes span the full size.
            mesh.push_back(Json::array({xs[i] / div_x + w * 0.125 * col, ys[i] / div_y + h * 0.125 * row}));
        }
    }
    Json raw = Json::array();
    // The raw list keeps all 81 pairs in stored order, including those beyond the mesh size.
    for (int j = 0; j < kEntries; ++j) raw.push_back(Json::array({xs[j], ys[j]}));
    // Converting a double beyond the int32_t range is undefined, so powers from 2^31 upwards are
    // capped at 2147483647 first. The mesh above uses the uncapped divisors.
    auto saturated = [](double v) { return static_cast<std::int32_t>(std::min(v, static_cast<double>(INT32_MAX))); };
    Json out = Json::object();
    out["unk1"] = unk1;
    out["offset"] = Json::array({offset_x, offset_y});
    out["size"] = Json::array({w, h});
    out["mesh"] = std::move(mesh);
    out["raw_mesh"] = std::move(raw);
    out["divisions_2d"] = Json::array({saturated(div_x), saturated(div_y)});
    out["divisions"] = Json::array({cols, rows});
    return out;
}

template <typename T>
std::string format_triple(const Vector3<T>& v) {
    return fmt::format("{} {} {}", v.x, v.y, v.z);
}
template std::string format_triple<std::int16_t>(const Vector3<std::int16_t>&);
template std::string format_triple<std::int32_t>(const Vector3<std::int32_t>&);

std::string format_milliseconds(const double& v) { return fmt::format("{:.4f} ms", v); }
std::string format_frequency(const std::int32_t& v) { return fmt::format("{} Hz", v); }

std::string format_calibration_type(const std::uint8_t& v) {
    if (v == 0) return "mm";
    if (v == 1) return "in";
    return fmt::format("{}", v);
}

std::string format_capture_timestamp(const std::uint64_t& v) {
    using namespace std::chrono;
    // Undoes the unsigned wrap of parse_capture_timestamp, so instants before 1970 are negative
    // again.
    const auto seconds = static_cast<std::int64_t>(v);
    // The calendar's years end at ±32767; beyond them (and far before) there is no date.
    constexpr std::int64_t kLimit = 1'000'000'000'000LL;
    if (seconds > kLimit || seconds < -kLimit) return {};
    const sys_seconds instant{std::chrono::seconds(seconds)};
    // floor rounds towards the past, which keeps the time of day non-negative before 1970: -1
    // second falls on 1969-12-31 at 23:59:59. Truncating towards zero would pick the wrong day.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

std::string format_gps_version(const std::uint32_t& v) {
    // One byte per part, the most significant first: 0x02030000 prints as 2.3.0.0.
    return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}
std::string format_gps_latitude_ref(const std::uint8_t& v) {
    // A byte that is neither letter is shown as that single character, as in the other reference
    // and status formatters below.
    return v == 'N' ? "North" : v == 'S' ? "South" : char_text(v);
}
std::string format_gps_longitude_ref(const std::uint8_t& v) {
    return v == 'E' ? "East" : v == 'W' ? "West" : char_text(v);
}
std::string format_gps_status(const std::uint8_t& v) { return v == 'A' ? "Active" : v == 'V' ? "Void" : char_text(v); }
std::string format_gps_measure_mode(const std::uint8_t& v) {
    // The mode is compared as a number, not as a letter, so a byte holding the character 2 prints
    // as 50.
    return v == 2 ? "2D" : v == 3 ? "3D" : fmt::format("{}", v);
}
std::string format_gps_speed_ref(const std::uint8_t& v) {
    return v == 'K' ? "km/h" : v == 'M' ? "mph" : v == 'N' ? "knots" : char_text(v);
}
std::string format_gps_track_ref(const std::uint8_t& v) {
    return v == 'M' ? "Magnetic direction" : v == 'T' ? "True direction" : char_text(v);
}
std::string format_gps_triple(const F64x3& v) {
    return fmt::format("{}:{}:{}", std::get<0>(v), std::get<1>(v), std::get<2>(v));
}

}  // namespace motilog::sony::rtmd_tags::values

namespace motilog::sony {

IoResult<tags_impl::Json> parse_cooke_value(ByteCursor& cursor) {
    // The bytes are taken before the cursor moves, and the cursor is at the end whether or not the
    // records decode.
    const auto bytes = cursor.bytes();
    (void)cursor.skip(cursor.remaining());
    auto records = cooke::bin::parse_cooke_records(bytes);
    // Whatever the record parser reports is replaced by this one message, so the caller sees a
    // single kind of failure for lens data.
    if (!records) return vbase::err(IoError{IoErrorKind::Other, "Invalid Cooke data", {}});
    return tags_impl::Json(std::move(*records));
}

}  // namespace motilog::sony
