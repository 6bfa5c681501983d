/*
 * Translates between the host's raw numbers, texts and records and the enums and variants that the
 * rest of the program uses. Three constant arrays are expanded from the row macros; raw values are
 * found by searching them, while enumerators index them directly, which ties row order to
 * enumerator values. Bad input is handled in two ways. A number outside the known set is an
 * internal failure through vbase::fail or VCHECK, but property text that does not parse is kept
 * and returned as UnparsedText.
 */
#include "cuthostkit/types.hpp"

#include "vbase/failure.hpp"

#include <charconv>
#include <cstring>

namespace cuthostkit {

namespace {

// The raw code is unsigned because values such as 0x80000000 do not fit a signed 32-bit integer.
struct ErrorRow {
    Error error;
    std::string_view name;
    std::uint32_t raw;
};
// Rows must stay in ordinal order without gaps, since error_name reaches them by position. None
// has no row.
constexpr ErrorRow kErrors[] = {
#define CUTHOSTKIT_ERROR_ROW(ordinal, name, raw) {Error::name, #name, raw},
    CUTHOSTKIT_ERRORS(CUTHOSTKIT_ERROR_ROW)
#undef CUTHOSTKIT_ERROR_ROW
};

struct FormatRow {
    PixelFormat format;
    std::string_view name;
    std::uint32_t value;
};
// Row n must hold ordinal n, because the value and name lookups use the enumerator itself as the
// index.
constexpr FormatRow kFormats[] = {
#define CUTHOSTKIT_FORMAT_ROW(ordinal, name, value) {PixelFormat::name, #name, value},
    CUTHOSTKIT_PIXEL_FORMATS(CUTHOSTKIT_FORMAT_ROW)
#undef CUTHOSTKIT_FORMAT_ROW
};

struct PropertyRow {
    NodePropertyKey key;
    std::string_view name;
    PropertyKind kind;
};
constexpr PropertyRow kProperties[] = {
#define CUTHOSTKIT_PROPERTY_ROW(key, name, host_name, kind) {NodePropertyKey::name, host_name, PropertyKind::kind},
    CUTHOSTKIT_NODE_PROPERTIES(CUTHOSTKIT_PROPERTY_ROW)
#undef CUTHOSTKIT_PROPERTY_ROW
};
// The key of row 0. Key 2 is at index 0 and key 91 at index 89, so the keys have to run without
// gaps.
constexpr std::uint8_t kFirstPropertyKey = 2;

const PropertyRow& property_row(NodePropertyKey key) {
    // The subtraction is unsigned, so a key below 2 wraps to a huge index and is caught by the
    // same upper-bound check.
    const auto index = static_cast<std::size_t>(key) - kFirstPropertyKey;
    VCHECK(index < std::size(kProperties), "Unknown enum value NodePropertyKey: {}", static_cast<int>(key));
    return kProperties[index];
}

bool starts_with_digit(std::string_view text) { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }

// Decimal integers as the host writes them: an optional sign ("+" only for unsigned kinds),
// digits, nothing else; out-of-range values do not parse.
template <typename T>
std::optional<T> parse_integer(std::string_view text) {
    // std::from_chars accepts no plus sign, so it is removed here, for signed and unsigned T
    // alike. The digit test then keeps a second sign out: "+7" gives 7, while "+-7" and a lone "+"
    // give nothing.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!starts_with_digit(text)) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12px" and "12 " are refused. For a 32-bit signed T,
    // "2147483648" fails with an out-of-range error. A minus sign is accepted by from_chars only
    // when T is signed.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_float(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        // Without this test "+-1.5" would be read as -1.5 once the plus is gone.
        if (!text.empty() && text[0] == '-') return std::nullopt;
    }
    // std::from_chars also reads the form "nan(...)", which the search for a parenthesis excludes.
    // Plain "inf" and "nan" still parse, as do exponents such as "1e3".
    if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Returns the 6-bit value of a character, or -1 for one outside the alphabet. "=" gives -1 as
// well, which is how padding in the middle of a text is refused.
int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Copies instead of casting the pointer, because the bytes need not be aligned for T: in a
// parameter record the value begins at offset 4 even when it is 8 bytes wide. The copy takes the
// machine's own byte order, so it relies on a little-endian target.
template <typename T>
T read_le(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

// The host's signed code is compared as unsigned: -2147483644 is 0x80000004 and gives
// NotImplemented.
Error error_from_raw(std::int32_t code) {
    for (const auto& row : kErrors)
        if (row.raw == static_cast<std::uint32_t>(code)) return row.error;
    vbase::fail(fmt::format("Unknown enum value Error: {}", code));
}

std::string_view error_name(Error error) {
    if (error == Error::None) return "None";
    // Ordinals start at 1 and rows at 0, so NotImplemented, ordinal 5, is at index 4. None was
    // answered above and would wrap here.
    const auto index = static_cast<std::size_t>(error) - 1;
    VCHECK(index < std::size(kErrors), "Unknown enum value Error: {}", static_cast<int>(error));
    return kErrors[index].name;
}

Result<void> check(std::int32_t code) {
    // Zero has to be handled before the lookup, because the table has no row for it and
    // error_from_raw would fail.
    if (code == 0) return {};
    return vbase::err(error_from_raw(code));
}

// Zero is a known value here: it matches the row Any and does not fail.
PixelFormat pixel_format_from_raw(std::uint32_t value) {
    for (const auto& row : kFormats)
        if (row.value == value) return row.format;
    vbase::fail(fmt::format("Unknown enum value PixelFormat: {}", value));
}

// Neither this lookup nor the next one checks the index, so the argument must be a real
// enumerator.
std::uint32_t pixel_format_value(PixelFormat format) { return kFormats[static_cast<std::size_t>(format)].value; }
std::string_view pixel_format_name(PixelFormat format) { return kFormats[static_cast<std::size_t>(format)].name; }

std::string_view property_name(NodePropertyKey key) { return property_row(key).name; }
PropertyKind property_kind(NodePropertyKey key) { return property_row(key).kind; }

std::optional<NodePropertyKey> property_key_from_number(std::uint8_t number) {
    // Both comparisons are done in int, so nothing wraps: 1 is refused by the first, and 92 by the
    // second because 92 - 2 reaches the 90 rows.
    if (number < kFirstPropertyKey || number - kFirstPropertyKey >= static_cast<int>(std::size(kProperties)))
        return std::nullopt;
    return static_cast<NodePropertyKey>(number);
}

int value_kind_number(const NodePropertyValue& value) {
    // Indexed by the position of the alternative in NodePropertyValue, so reordering the variant
    // means reordering this list. The numbers skip 4 and 9: double, at index 4, gives 5, and
    // TimeTicks, at index 8, gives 10.
    static constexpr int kNumbers[] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13};
    return kNumbers[value.index()];
}

// The key's kind picks the parser, and the returned type picks the variant alternative. For
// StreamFrameWidth, an I32, "1920" gives the integer 1920 and "1920.5" gives UnparsedText with the
// text unchanged.
NodePropertyValue parse_node_property(NodePropertyKey key, std::string_view text) {
    const auto unparsed = [&] { return NodePropertyValue(UnparsedText{std::string(text)}); };
    switch (property_kind(key)) {
        case PropertyKind::Text: return std::string(text);
        case PropertyKind::TimeRemapping: return TimeRemappingText{std::string(text)};
        case PropertyKind::Bool:
            // Only these two exact lower-case words count; "True" and "1" stay unparsed.
            if (text == "true") return true;
            if (text == "false") return false;
            return unparsed();
        case PropertyKind::I32:
            if (auto v = parse_integer<std::int32_t>(text)) return *v;
            return unparsed();
        case PropertyKind::I64:
            if (auto v = parse_integer<std::int64_t>(text)) return *v;
            return unparsed();
        case PropertyKind::Time:
            // Wrapped so that a time stays distinct from a plain I64, which has the same
            // underlying type.
            if (auto v = parse_integer<std::int64_t>(text)) return TimeTicks{*v};
            return unparsed();
        case PropertyKind::U32:
            if (auto v = parse_integer<std::uint32_t>(text)) return *v;
            return unparsed();
        case PropertyKind::U64:
            if (auto v = parse_integer<std::uint64_t>(text)) return *v;
            return unparsed();
        case PropertyKind::F64:
            if (auto v = parse_float(text)) return *v;
            return unparsed();
        case PropertyKind::Bytes:
            // Empty text decodes to an empty vector, so it is a value and not UnparsedText.
            if (auto v = decode_base64(text)) return std::move(*v);
            return unparsed();
    }
    return unparsed();
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::size_t padding = 0;
    // At most two padding characters are removed. A third stays in the text and is refused by
    // base64_digit.
    while (padding < 2 && !text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    // If padding is present it must complete the last group of four: "TQ==" passes, "TQ=" does
    // not. Unpadded "TQ" skips this test.
    if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
    // A last group of one character carries just 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int digit = base64_digit(c);
        if (digit < 0) return std::nullopt;
        // Bits gather at the low end and a byte leaves as soon as eight are there. For "TQ" the
        // digits are 19 and 16: after both, bits is 1232 and count 12, so 1232 >> 4 gives the byte
        // 77 and 4 bits remain.
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            // Keeps just the bits not yet written, which the test after the loop depends on. "TQ"
            // leaves 0 and is accepted; "TR" leaves 1 and is refused.
            bits &= (1u << count) - 1;
        }
    }
    // Bits left over by a short last group must be zero, as any encoder writes them.
    if (bits != 0) return std::nullopt;
    return out;
}

// The record starts with a 4-byte type, and the value follows at offset 4. Type 3 followed by the
// bytes 2A 00 00 00 gives the 32-bit integer 42; bytes after the value are ignored.
ParamValue param_value_from_record(std::span<const std::uint8_t, 41> record) {
    const auto type = read_le<std::int32_t>(record.data());
    const std::uint8_t* value = record.data() + 4;
    switch (type) {
        case 1: return read_le<std::int8_t>(value);
        case 2: return read_le<std::int16_t>(value);
        case 3: return read_le<std::int32_t>(value);
        case 4: return read_le<std::int64_t>(value);
        case 5: return read_le<float>(value);
        case 6: return read_le<double>(value);
        // Only the byte 1 is true; any other value, 2 for example, reads as false.
        case 7: return value[0] == 1;
        case 8: {
            ParamBytes16 bytes{};
            std::memcpy(bytes.bytes.data(), value, bytes.bytes.size());
            return bytes;
        }
        // Takes all 41 - 4 = 37 bytes, since nothing in the record is read as a length.
        case 9: return ParamBytes{std::vector<std::uint8_t>(value, record.data() + record.size())};
        // The number is passed on as it stands and the memory behind it is not read here.
        case 10: return ParamMemory{read_le<std::uint64_t>(value)};
        default: vbase::fail("Invalid PrParamType");
    }
}

// A switch and not a cast, because the enumerators are numbered differently from the host's modes:
// raw 4 is Mode4 with value 1, and raw -1 is None with value 6. Raw 1 to 3 fail.
KeyframeInterpolationMode keyframe_interpolation_from_raw(std::int32_t raw) {
    switch (raw) {
        case -1: return KeyframeInterpolationMode::None;
        case 0: return KeyframeInterpolationMode::Mode0;
        case 4: return KeyframeInterpolationMode::Mode4;
        case 5: return KeyframeInterpolationMode::Mode5;
        case 6: return KeyframeInterpolationMode::Mode6;
        case 7: return KeyframeInterpolationMode::Mode7;
        case 8: return KeyframeInterpolationMode::Mode8;
        default: vbase::fail(fmt::format("Unknown enum value KeyframeInterpolationMode: {}", raw));
    }
}

}  // namespace cuthostkit
