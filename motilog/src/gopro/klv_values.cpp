// Item headers and the lazy values of leaf items: the kind is chosen from the type character
// and the structure shape when the tag is made; the readers below run on first access.
#include "motilog/gopro/klv.hpp"

#include "motilog/util/calendar.hpp"
#include "motilog/util/text.hpp"
#include "motilog/value_format.hpp"
#include "vbase/log.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

namespace motilog::gopro::klv {

using tags_impl::LazyValue;
using tags_impl::NoValue;
using tags_impl::Quaternion;
using tags_impl::Scalar;
using tags_impl::TagValue;
using tags_impl::TimeVector3;
using tags_impl::Vector3;

namespace {

constexpr std::string_view kLogTarget = "motilog::gopro::klv";
// Raw bytes of an item start with its header, so the readers below skip or parse these 8 bytes
// before they reach the payload.
constexpr std::size_t kHeaderSize = 8;

IoError short_read() { return unexpected_eof("failed to fill whole buffer"); }
IoError invalid_data(std::string message) { return IoError{IoErrorKind::InvalidData, std::move(message), {}}; }

// Exactly `n` bytes at the cursor, or the short-read error of every reader.
IoResult<std::span<const std::uint8_t>> take(ByteCursor& cursor, std::uint64_t n) {
    // Comparing in 64 bits before the call keeps a large count from being narrowed first, and
    // gives the readers one common message for a payload that ends early.
    if (n > cursor.remaining()) return vbase::err(short_read());
    return cursor.take(n);
}

IoResult<void> skip(ByteCursor& cursor, std::uint64_t n) {
    if (n > cursor.remaining()) return vbase::err(short_read());
    return cursor.skip(n);
}

// Element types by their width and decoding; `type` is the value they decode to.
template <typename T>
struct Plain {
    using type = T;
    static constexpr std::size_t width = sizeof(T);
    // Builds the value from the most significant byte down in an unsigned integer of the same
    // width, then reinterprets the bits. Going through the unsigned type keeps the shift away from
    // sign bits: FF FE becomes 0xFFFE and then -2 as int16, and 3F 80 00 00 becomes 1.0f. The
    // caller must have checked that `width` bytes are there.
    static T load(const std::uint8_t* p) {
        std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>
            bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) bits = static_cast<decltype(bits)>((bits << 8) | p[i]);
        return std::bit_cast<T>(bits);
    }
};

// Q15.16: a signed 16-bit integer part and a 16-bit fraction, in f32.
struct Q15_16 {
    using type = float;
    static constexpr std::size_t width = 4;
    static float load(const std::uint8_t* p) {
        const auto integer = static_cast<std::int16_t>((p[0] << 8) | p[1]);
        const auto fraction = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
        // The fraction is unsigned and is added to the integer part for negative numbers too: FF
        // FF 80 00 is -1 + 32768/65536 = -0.5.
        return static_cast<float>(integer) + static_cast<float>(fraction) * (1.0f / 65536.0f);
    }
};

// Q31.32: a signed 32-bit integer part and a 32-bit fraction, in f64.
struct Q31_32 {
    using type = double;
    static constexpr std::size_t width = 8;
    static double load(const std::uint8_t* p) {
        const auto integer = static_cast<std::int32_t>(load_u32_be(p));
        const auto fraction = load_u32_be(p + 4);
        // Both halves convert to double exactly, since each has at most 32 bits; the sum is
        // rounded only if it needs more than the 53 bits of a double. As in Q15_16, the fraction
        // counts upward from the integer part.
        return static_cast<double>(integer) + static_cast<double>(fraction) / 4294967296.0;
    }
};

// Structure k of the payload starts at k × struct_size, whatever its elements leave over.
template <typename E, typename Fn>
IoResult<void> for_each_structure(ByteCursor& cursor, std::size_t needed, Fn&& fn) {
    // Parses the header again from the value's own bytes, so a reader needs no state besides the
    // cursor. `needed` is the number of bytes `fn` will read from the structure's start; 0 leaves
    // the bounds to `fn`, which is then given the structure size to work with.
    VTRY(const KlvHeader header, parse_gpmf_klv_header(cursor));
    VTRY(const auto payload, take(cursor, header.payload_size()));
    for (std::uint32_t k = 0; k < header.repeat; ++k) {
        // With a structure size of 5 and a repeat of 3, the structures start at 0, 5 and 10, even
        // if only 4 bytes of each are read.
        const std::uint64_t at = std::uint64_t{k} * header.struct_size;
        // The header check guarantees that the payload holds struct_size × repeat bytes, so `at`
        // cannot pass its end and the subtraction cannot wrap. The test stops a read that is wider
        // than what is left, and one such structure fails the whole item.
        if (needed > payload.size() - at) return vbase::err(short_read());
        fn(payload.data() + at, header.struct_size);
    }
    return {};
}

// Used for one structure of one element, so the header's counts are already settled and it is
// skipped unread. Bytes after the first element are ignored.
template <typename E>
IoResult<typename E::type> read_gpmf_scalar(ByteCursor& cursor) {
    VTRY_VOID(skip(cursor, kHeaderSize));
    VTRY(const auto bytes, take(cursor, E::width));
    return E::load(bytes.data());
}

// One element per structure. A repeat of 0 gives an empty list, not an error.
template <typename E>
IoResult<std::vector<typename E::type>> read_gpmf_list(ByteCursor& cursor) {
    std::vector<typename E::type> out;
    VTRY_VOID(for_each_structure<E>(cursor, E::width, [&](const std::uint8_t* p, std::size_t) {
        out.push_back(E::load(p));
    }));
    return out;
}

// The three elements stand next to each other at the start of the structure; what follows them,
// less than one element wide, is stepped over by the structure size.
template <typename E>
IoResult<std::vector<Vector3<typename E::type>>> read_gpmf_vector3_list(ByteCursor& cursor) {
    std::vector<Vector3<typename E::type>> out;
    constexpr std::size_t w = E::width;
    VTRY_VOID(for_each_structure<E>(cursor, 3 * w, [&](const std::uint8_t* p, std::size_t) {
        out.push_back({E::load(p), E::load(p + w), E::load(p + 2 * w)});
    }));
    return out;
}

// Same layout as the three-element reader with one more element in front, which fills the first
// member of the result.
template <typename E>
IoResult<std::vector<TimeVector3<typename E::type>>> read_gpmf_time_vector3_list(ByteCursor& cursor) {
    std::vector<TimeVector3<typename E::type>> out;
    constexpr std::size_t w = E::width;
    VTRY_VOID(for_each_structure<E>(cursor, 4 * w, [&](const std::uint8_t* p, std::size_t) {
        out.push_back({E::load(p), E::load(p + w), E::load(p + 2 * w), E::load(p + 3 * w)});
    }));
    return out;
}

// Reads four int16 from each structure whatever size the header states, because decode_gpmf_value
// picks this reader by key and not by shape. With structures under 8 bytes the last one runs past
// the payload and the read fails.
IoResult<std::vector<Quaternion<std::int16_t>>> read_gpmf_quaternion_list(ByteCursor& cursor) {
    using E = Plain<std::int16_t>;
    std::vector<Quaternion<std::int16_t>> out;
    VTRY_VOID(for_each_structure<E>(cursor, 8, [&](const std::uint8_t* p, std::size_t) {
        out.push_back({E::load(p), E::load(p + 2), E::load(p + 4), E::load(p + 6)});
    }));
    return out;
}

// The general case, with as many elements per row as fit the structure. A structure narrower than
// one element gives an empty row, so the number of rows still equals the repeat.
template <typename E>
IoResult<std::vector<std::vector<typename E::type>>> read_gpmf_rows(ByteCursor& cursor) {
    std::vector<std::vector<typename E::type>> out;
    // Passing 0 for the needed bytes is sound here because `m` is the structure size divided by
    // the width, rounded down, so the reads end inside the structure.
    VTRY_VOID(for_each_structure<E>(cursor, 0, [&](const std::uint8_t* p, std::size_t struct_size) {
        std::vector<typename E::type> row;
        const std::size_t m = struct_size / E::width;
        row.reserve(m);
        for (std::size_t i = 0; i < m; ++i) row.push_back(E::load(p + i * E::width));
        out.push_back(std::move(row));
    }));
    return out;
}

// Works on all the bytes of the value, not from the cursor's position, and cuts zeros only at the
// end; a zero between characters stays in the text. Every byte maps to a character, so the
// conversion has no failing input.
IoResult<std::string> read_gpmf_text(ByteCursor& cursor) {
    auto bytes = cursor.bytes().subspan(std::min<std::size_t>(kHeaderSize, cursor.bytes().size()));
    while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
    // The text was taken from the span directly, so the cursor is moved to the end by hand to show
    // the item as consumed.
    VTRY_VOID(cursor.skip(cursor.remaining()));
    return latin1_text(bytes);
}

// Cuts the payload into pieces of the structure size and ends each at its first zero. With a size
// of 3, the bytes "m", 0, 0, "rad" give "m" and "rad". Unlike the single text, the pieces are
// taken as UTF-8, and one invalid piece fails the whole list.
IoResult<std::vector<std::string>> read_gpmf_text_list(ByteCursor& cursor) {
    VTRY(const auto header, take(cursor, kHeaderSize));
    // Byte 5 of the header is the structure size; the repeat is not read, since the payload's
    // length sets the number of pieces.
    const std::size_t struct_size = header[5];
    auto payload = cursor.bytes().subspan(kHeaderSize);
    VTRY_VOID(cursor.skip(cursor.remaining()));
    std::vector<std::string> out;
    if (struct_size == 0) return out;
    for (std::size_t at = 0; at < payload.size(); at += struct_size) {
        // The minimum keeps a last piece that is shorter than the structure size inside the
        // payload.
        auto piece = payload.subspan(at, std::min(struct_size, payload.size() - at));
        const auto zero = std::find(piece.begin(), piece.end(), std::uint8_t{0});
        std::string text(piece.begin(), zero);
        if (util::find_invalid_utf8(text)) return vbase::err(invalid_data("invalid utf-8 in a text list"));
        out.push_back(std::move(text));
    }
    return out;
}

// The 16 bytes are held as four 32-bit words, each read big-endian, so the words keep the order of
// the bytes in the file.
IoResult<tags_impl::Uuid> read_gpmf_uuid(ByteCursor& cursor) {
    VTRY_VOID(skip(cursor, kHeaderSize));
    VTRY(const auto b, take(cursor, 16));
    return tags_impl::Uuid{load_u32_be(b.data()), load_u32_be(b.data() + 4), load_u32_be(b.data() + 8),
                           load_u32_be(b.data() + 12)};
}

// A decimal field of the date text; "+" leads any field, "-" only the year.
std::optional<std::int64_t> date_field(std::string_view text, bool allow_minus) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Tested after the sign is removed, so a lone "+" or "-" is rejected as well as an empty
    // field.
    if (text.empty()) return std::nullopt;
    // No overflow check is needed for the fields passed in here, which are two or three characters
    // long.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// "yymmddhhmmss.sss" in the first 16 payload bytes, as UTC.
IoResult<std::uint64_t> read_gpmf_date(ByteCursor& cursor) {
    // Two outcomes must be kept apart: text that is too short, not UTF-8 or not numeric is an
    // error, while numbers that form no real date or time give the value 0. Payload bytes after
    // the sixteenth are not looked at.
    VTRY_VOID(skip(cursor, kHeaderSize));
    if (cursor.remaining() < 16) return vbase::err(invalid_data("date text shorter than 16 bytes"));
    VTRY(const auto bytes, take(cursor, 16));
    const std::string text(bytes.begin(), bytes.end());
    if (util::find_invalid_utf8(text)) return vbase::err(invalid_data("date text is not utf-8"));
    const std::string_view view(text);
    const auto year = date_field(view.substr(0, 2), true);
    const auto month = date_field(view.substr(2, 2), false);
    const auto day = date_field(view.substr(4, 2), false);
    const auto hour = date_field(view.substr(6, 2), false);
    const auto minute = date_field(view.substr(8, 2), false);
    const auto second = date_field(view.substr(10, 2), false);
    // Starts at 13 because index 12 holds the separator, which is not examined. "231231235959.999"
    // splits into 23, 12, 31, 23, 59, 59 and 999.
    const auto millis = date_field(view.substr(13, 3), false);
    if (!year || !month || !day || !hour || !minute || !second || !millis)
        return vbase::err(invalid_data("date field is not a number"));
    util::DateTime time;
    time.year = 2000 + *year;
    // A month outside 1 to 12 gets 0 days, so the next test rejects whatever day comes with it,
    // and days_in_month is called with valid months only. The year is passed for the length of
    // February.
    const unsigned days = *month >= 1 && *month <= 12 ? util::days_in_month(time.year, static_cast<unsigned>(*month)) : 0;
    // Must come before the narrowing casts below, which rely on these ranges. The 0 returned is
    // shown by format_gpmf_date as "1970-01-01 00:00:00 UTC"; a second of 60 ends here too.
    if (*day < 1 || *day > days || *hour > 23 || *minute > 59 || *second > 59) return std::uint64_t{0};
    time.month = static_cast<unsigned>(*month);
    time.day = static_cast<unsigned>(*day);
    time.hour = static_cast<unsigned>(*hour);
    time.minute = static_cast<unsigned>(*minute);
    time.second = static_cast<unsigned>(*second);
    time.millisecond = static_cast<unsigned>(*millis);
    // A year field of "-9" lies before 1970; the value keeps the two's-complement bits.
    return static_cast<std::uint64_t>(util::unix_millis(time));
}

// One structure of a "?" item: one field per character of the expanded TYPE text; other
// characters read nothing.
IoResult<std::vector<Scalar>> read_gpmf_struct_fields(ByteCursor& cursor, std::string_view type) {
    // Fields are packed without alignment, each starting where the one before it ended. For "fffL"
    // that is offsets 0, 4, 8 and 12, 16 bytes in all. If the cursor runs out in the middle, the
    // fields read so far are dropped and the error is returned.
    std::vector<Scalar> out;
    for (const char c : type) {
        switch (c) {
            case 'B': { VTRY(auto v, take(cursor, 1)); out.emplace_back(Plain<std::uint8_t>::load(v.data())); break; }
            case 'b': { VTRY(auto v, take(cursor, 1)); out.emplace_back(Plain<std::int8_t>::load(v.data())); break; }
            case 'S': { VTRY(auto v, take(cursor, 2)); out.emplace_back(Plain<std::uint16_t>::load(v.data())); break; }
            case 's': { VTRY(auto v, take(cursor, 2)); out.emplace_back(Plain<std::int16_t>::load(v.data())); break; }
            case 'L': { VTRY(auto v, take(cursor, 4)); out.emplace_back(Plain<std::uint32_t>::load(v.data())); break; }
            case 'l': { VTRY(auto v, take(cursor, 4)); out.emplace_back(Plain<std::int32_t>::load(v.data())); break; }
            case 'J': { VTRY(auto v, take(cursor, 8)); out.emplace_back(Plain<std::uint64_t>::load(v.data())); break; }
            case 'j': { VTRY(auto v, take(cursor, 8)); out.emplace_back(Plain<std::int64_t>::load(v.data())); break; }
            case 'f': { VTRY(auto v, take(cursor, 4)); out.emplace_back(Plain<float>::load(v.data())); break; }
            case 'd': { VTRY(auto v, take(cursor, 8)); out.emplace_back(Plain<double>::load(v.data())); break; }
            case 'q': { VTRY(auto v, take(cursor, 4)); out.emplace_back(Q15_16::load(v.data())); break; }
            case 'Q': { VTRY(auto v, take(cursor, 8)); out.emplace_back(Q31_32::load(v.data())); break; }
            default: break;
        }
    }
    return out;
}

// The u16 length and the expanded type text that prefix a "?" item's bytes.
IoResult<std::string> read_complex_prefix(ByteCursor& cursor) {
    // Reads back what decode_gpmf_value puts in front of the item. The two must agree on the
    // layout: a big-endian 16-bit length, the text, then the item from its header on.
    VTRY(const auto length, cursor.read_u16_be());
    VTRY(const auto text, take(cursor, length));
    return std::string(text.begin(), text.end());
}

IoResult<std::vector<Scalar>> read_gpmf_struct(ByteCursor& cursor) {
    VTRY(const std::string type, read_complex_prefix(cursor));
    // The prefix has moved the cursor to the item's header, which is skipped because a repeat of 1
    // means the payload is the one structure.
    VTRY_VOID(skip(cursor, kHeaderSize));
    return read_gpmf_struct_fields(cursor, type);
}

IoResult<std::vector<std::vector<Scalar>>> read_gpmf_struct_list(ByteCursor& cursor) {
    VTRY(const std::string type, read_complex_prefix(cursor));
    // The item gets a cursor of its own, starting at its header, so that the header's length check
    // and the payload offset count from the item and not from the type text in front of it.
    const auto item = cursor.bytes().subspan(cursor.position());
    ByteCursor item_cursor(item);
    VTRY(const KlvHeader header, parse_gpmf_klv_header(item_cursor));
    const auto payload = item.subspan(kHeaderSize);
    std::vector<std::vector<Scalar>> out;
    for (std::uint32_t k = 0; k < header.repeat; ++k) {
        const std::uint64_t at = std::uint64_t{k} * header.struct_size;
        // Each structure is read through a cursor limited to its own bytes. A type text that needs
        // more than the structure size then fails with a short read instead of running on into the
        // next structure, and bytes the text does not cover are passed over.
        ByteCursor structure(payload.subspan(static_cast<std::size_t>(at), header.struct_size));
        VTRY(auto fields, read_gpmf_struct_fields(structure, type));
        out.push_back(std::move(fields));
    }
    VTRY_VOID(cursor.skip(cursor.remaining()));
    return out;
}

// The value is decoded later, when the span it was made from may be gone, so it has to own its
// bytes.
std::vector<std::uint8_t> copy(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Pairs the copied item with the function that will decode it and the one that will print the
// result. Nothing is parsed here, so malformed content shows only when the value is read.
template <typename T>
TagValue lazy(std::span<const std::uint8_t> item, IoResult<T> (*parse)(ByteCursor&), std::string (*format)(const T&)) {
    return TagValue(LazyValue<T>::from_raw(copy(item), parse, format));
}

template <typename E>
TagValue numeric_value(const KlvHeader& header, std::span<const std::uint8_t> item) {
    using T = typename E::type;
    // Elements per structure, rounded down. This chooses the kind of value: int16 with a structure
    // size of 6 and a repeat of 200 gives m = 3 and so a list of 200 vectors.
    const std::size_t m = header.struct_size / E::width;
    // Only a single element in a single structure becomes a plain scalar. One structure of three
    // elements is still a list, with one vector in it, and a repeat of 0 with m = 1 is an empty
    // list.
    if (header.repeat == 1 && m == 1) return lazy<T>(item, &read_gpmf_scalar<E>, &format_value_display<T>);
    if (m == 1) return lazy<std::vector<T>>(item, &read_gpmf_list<E>, &format_value_debug<std::vector<T>>);
    if (m == 3)
        return lazy<std::vector<Vector3<T>>>(item, &read_gpmf_vector3_list<E>, &format_value_debug<std::vector<Vector3<T>>>);
    if (m == 4)
        return lazy<std::vector<TimeVector3<T>>>(item, &read_gpmf_time_vector3_list<E>,
                                                 &format_value_debug<std::vector<TimeVector3<T>>>);
    // Reached for every other count, including m = 0, where the structure is smaller than one
    // element.
    return lazy<std::vector<std::vector<T>>>(item, &read_gpmf_rows<E>, &format_value_debug<std::vector<std::vector<T>>>);
}

// The item begins with its header, whose first four bytes are the key; the size test guards the
// comparison.
bool is_orientation_key(std::span<const std::uint8_t> item) {
    return item.size() >= 4 && (std::memcmp(item.data(), "CORI", 4) == 0 || std::memcmp(item.data(), "IORI", 4) == 0);
}

}  // namespace

// The first character ends up in the highest byte: "STRM" is 0x5354524D.
std::uint32_t fourcc_number(const FourCC& key) { return load_u32_be(key.data()); }

std::string latin1_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        // Codes from 0x80 up need two UTF-8 bytes, the top two bits in the first and the low six
        // in the second: 0xB0, the degree sign, becomes C2 B0. The output can therefore outgrow
        // the reserved size, which is only a starting point.
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}


IoResult<KlvHeader> parse_gpmf_klv_header(ByteCursor& cursor) {
    // This looks at the whole run behind the cursor, not at what is left of it. A run too short
    // for any header gives an error without text and leaves the cursor where it is; a header cut
    // short further on is handled next, with a different message and the rest consumed.
    if (cursor.bytes().size() < kHeaderSize) return vbase::err(unexpected_eof(""));
    if (cursor.remaining() < kHeaderSize) {
        VTRY_VOID(cursor.skip(cursor.remaining()));
        return vbase::err(short_read());
    }
    VTRY(const auto bytes, cursor.take(kHeaderSize));
    KlvHeader header;
    std::copy_n(bytes.begin(), 4, header.key.begin());
    header.data_type = bytes[4];
    header.struct_size = bytes[5];
    // The repeat is big-endian: 00 C8 is 200, and with a structure size of 12 the payload is 2400
    // bytes.
    header.repeat = static_cast<std::uint32_t>((bytes[6] << 8) | bytes[7]);
    const std::uint64_t length = header.payload_size();
    // The readers build on this check: once it passes, offsets up to struct_size × repeat lie
    // inside the bytes. Padding is not counted, so an item at the very end may lack it.
    if (length > cursor.remaining()) {
        VLOG_ERROR(kLogTarget, "Invalid tag: {}, len: {}, Available: {}", util::utf8_lossy(header.key), length,
                   cursor.remaining());
        return vbase::err(unexpected_eof(""));
    }
    return header;
}

std::optional<std::string> expand_gpmf_complex_type(std::string_view text) {
    std::string out;
    std::string count;
    bool counting = false;
    for (const char c : text) {
        // Everything up to the closing bracket belongs to the count, even another "[", which then
        // makes it invalid. If the bracket is not closed, the rest of the text is dropped: "f[3"
        // gives "f".
        if (counting && c != ']') {
            count += c;
            continue;
        }
        if (c == '[') {
            counting = true;
            continue;
        }
        if (c != ']') {
            out += c;
        } else {
            counting = false;
            std::string_view digits(count);
            if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
            std::uint64_t n = 0;
            bool valid = !digits.empty();
            for (const char d : digits) {
                // Tests whether the next digit would take n past 64 bits before it is added, so a
                // very long count becomes invalid instead of wrapping to a small one.
                if (d < '0' || d > '9' || n > (UINT64_MAX - static_cast<unsigned>(d - '0')) / 10) {
                    valid = false;
                    break;
                }
                n = n * 10 + static_cast<unsigned>(d - '0');
            }
            count.clear();
            // The character is already in `out` once, so only n - 1 copies are added, and counts
            // of 0 and 1 change nothing. Counts in a row build on the result: "f[2][3]" is "ff"
            // and then two more, "ffff".
            if (valid && n >= 2 && !out.empty()) {
                // Checked before the append, so that a count of billions is refused without
                // allocating the text.
                if (n - 1 > kMaxComplexTypeLength - std::min(out.size(), kMaxComplexTypeLength)) return std::nullopt;
                out.append(static_cast<std::size_t>(n - 1), out.back());
            }
        }
        // Catches growth by single characters, which does not pass through the check for counts.
        if (out.size() > kMaxComplexTypeLength) return std::nullopt;
    }
    return out;
}

TagValue decode_gpmf_value(const KlvHeader& header, std::span<const std::uint8_t> item) {
    switch (header.data_type) {
        case 'b': return numeric_value<Plain<std::int8_t>>(header, item);
        case 'B': return numeric_value<Plain<std::uint8_t>>(header, item);
        case 's':
            // Decided before the shape is looked at, because four int16 per structure would
            // otherwise become a time and a vector instead of a quaternion.
            if (is_orientation_key(item))
                return lazy<std::vector<Quaternion<std::int16_t>>>(
                    item, &read_gpmf_quaternion_list, &format_value_debug<std::vector<Quaternion<std::int16_t>>>);
            return numeric_value<Plain<std::int16_t>>(header, item);
        case 'S': return numeric_value<Plain<std::uint16_t>>(header, item);
        case 'l': return numeric_value<Plain<std::int32_t>>(header, item);
        case 'L': return numeric_value<Plain<std::uint32_t>>(header, item);
        case 'f': return numeric_value<Plain<float>>(header, item);
        case 'q': return numeric_value<Q15_16>(header, item);
        case 'j': return numeric_value<Plain<std::int64_t>>(header, item);
        case 'J': return numeric_value<Plain<std::uint64_t>>(header, item);
        case 'd': return numeric_value<Plain<double>>(header, item);
        case 'Q': return numeric_value<Q31_32>(header, item);
        case 'c':
            // Text may be stored as one structure of n characters or as n structures of one
            // character; both are a single string. Only several structures of another size make a
            // list.
            if (header.repeat == 1 || header.struct_size == 1)
                return lazy<std::string>(item, &read_gpmf_text, &format_value_display<std::string>);
            return lazy<std::vector<std::string>>(item, &read_gpmf_text_list, &format_value_debug<std::vector<std::string>>);
        case 'F': return lazy<std::string>(item, &read_gpmf_text, &format_value_display<std::string>);
        case 'G': return lazy<tags_impl::Uuid>(item, &read_gpmf_uuid, &format_uuid);
        case 'U': return lazy<std::uint64_t>(item, &read_gpmf_date, &format_gpmf_date);
        case '?': {
            // Without a type text the fields cannot be told apart, so the item falls through to
            // the unknown value, which keeps its bytes.
            if (!header.complex_type || header.complex_type->empty()) break;
            const auto expanded = expand_gpmf_complex_type(*header.complex_type);
            if (!expanded) break;
            // The reader sees nothing but these bytes, so the expanded text travels with the item.
            // For "f[3]L" they begin 00 04, then "fffL", then the item's header. The two length
            // bytes suffice because the expansion is capped at 65535 characters.
            std::vector<std::uint8_t> raw;
            raw.reserve(2 + expanded->size() + item.size());
            raw.push_back(static_cast<std::uint8_t>(expanded->size() >> 8));
            raw.push_back(static_cast<std::uint8_t>(expanded->size()));
            raw.insert(raw.end(), expanded->begin(), expanded->end());
            raw.insert(raw.end(), item.begin(), item.end());
            if (header.repeat == 1)
                return TagValue(LazyValue<std::vector<Scalar>>::from_raw(std::move(raw), &read_gpmf_struct,
                                                                         &format_value_debug<std::vector<Scalar>>));
            return TagValue(LazyValue<std::vector<std::vector<Scalar>>>::from_raw(
                std::move(raw), &read_gpmf_struct_list, &format_value_debug<std::vector<std::vector<Scalar>>>));
        }
        default: break;
    }
    return TagValue::unknown(copy(item));
}

std::string format_gpmf_date(const std::uint64_t& millis) {
    using namespace std::chrono;
    // The value carries signed milliseconds in unsigned bits, so times before 1970 turn negative
    // again here.
    const auto signed_millis = static_cast<std::int64_t>(millis);
    // Four-digit years only.
    constexpr std::int64_t kMin = -62167219200000;  // 0000-01-01
    constexpr std::int64_t kMax = 253402300799999;  // 9999-12-31 23:59:59.999
    // Outside the range the result is an empty string. The limits also keep the negation and the
    // day arithmetic below from overflowing.
    if (signed_millis < kMin || signed_millis > kMax) return {};
    // Rounds toward the earlier day, where plain division would round toward zero. For -1 ms the
    // day number is -1 and the time in the day 86399999 ms, which prints as 1969-12-31
    // 23:59:59.999 UTC.
    const std::int64_t day_number = signed_millis >= 0 ? signed_millis / 86'400'000 : -((-signed_millis + 86'399'999) / 86'400'000);
    const std::int64_t in_day = signed_millis - day_number * 86'400'000;
    const year_month_day date{sys_days{days{day_number}}};
    const std::int64_t ms = in_day % 1000;
    const std::int64_t s = in_day / 1000;
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), s / 3600,
                                  s / 60 % 60, s % 60);
    if (ms != 0) out += fmt::format(".{:03}", ms);
    out += " UTC";
    return out;
}

}  // namespace motilog::gopro::klv
