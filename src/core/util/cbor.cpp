/*
 * Appends CBOR items to a caller's vector, and reads items back from a byte span as JSON values,
 * strings or integers. On the reading side next() decodes a head and moves past it, and the
 * content must then be consumed by the method that suits that head before another head is read.
 * open() and has_next() share one depth counter, so an opened container has to be read until
 * has_next() returns false. Storage that grows during a decode is charged to a running total
 * shared by the nested calls. Failures leave the reader as exceptions, which cbor_to_json() hands
 * back as an error value.
 */
#include "vantorix_core/util/cbor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace vantorix_core::util {

namespace {

// Digits come out lowest first and are reversed at the end; zero needs its own answer because the
// loop would produce no digit for it.
std::string u128_to_string(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::span<const std::uint8_t> text, std::size_t i) {
    // Needs i < text.size(). The lead byte gives the length, the first payload bits and the
    // smallest code point that may use that length.
    const std::uint8_t lead = text[i];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Compared with the bytes left rather than as i + length, so a sequence cut off by the end of
    // the text is refused before its missing bytes are read.
    if (length > text.size() - i) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t continuation = text[i + k];
        if ((continuation & 0xC0) != 0x80) return 0;
        code = (code << 6) | (continuation & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates go too: ED A0
    // 80 decodes to 0xD800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool is_utf8(std::span<const std::uint8_t> text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Keeps a whole number recognisable as a float in messages: "3" becomes "3.0", while text with a
// point, an exponent, "inf" or "nan" stays as it is.
std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Half precision

std::optional<std::uint16_t> exact_half(double value) {
    // NaN has to be handled first, since it fails every ordered comparison below and would fall
    // through to the normal-number path.
    if (std::isnan(value)) return std::uint16_t{0x7E00};
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude)) return static_cast<std::uint16_t>(sign | 0x7C00);
    if (magnitude == 0.0) return sign;
    // 65504 = 2047 * 2^5 is the largest finite half. Larger values must leave here, or the biased
    // exponent could run into the one reserved for infinity.
    if (magnitude > 65504.0) return std::nullopt;
    if (magnitude < 0x1p-14) {
        // Subnormal half: a whole multiple of 2^-24 below 2^-14.
        const double units = std::ldexp(magnitude, 24);
        if (units != std::floor(units)) return std::nullopt;
        // units is below 1024 here, so it fills only the ten fraction bits and leaves the exponent
        // field zero, which marks a subnormal.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(units));
    }
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude = m * 2^exponent, m in [0.5, 1)
    const double significand = std::ldexp(magnitude, 11 - exponent);  // in [1024, 2048)
    // A half has 11 significant bits, one of them implied, so any fractional part left at this
    // scale means the value would be rounded.
    if (significand != std::floor(significand)) return std::nullopt;
    const auto biased = static_cast<std::uint16_t>(exponent - 1 + 15);
    // Subtracting 1024 drops the implied leading bit. For 1.5, frexp gives exponent 1, the
    // significand is 1536 and the biased exponent 15, so the result is 0x3C00 | 512 = 0x3E00.
    return static_cast<std::uint16_t>(sign | (biased << 10) | (static_cast<std::uint16_t>(significand) - 1024));
}

// Inverse of exact_half() for everything but NaN payloads: 0x3E00 has exponent 15 and fraction
// 512, giving (512 + 1024) * 2^(15 - 25) = 1.5.
double half_to_double(std::uint16_t bits) {
    const double sign = (bits & 0x8000) != 0 ? -1.0 : 1.0;
    const int exponent = (bits >> 10) & 0x1F;
    const int fraction = bits & 0x3FF;
    if (exponent == 0) return sign * std::ldexp(static_cast<double>(fraction), -24);
    if (exponent == 31) return fraction == 0 ? sign * INFINITY : std::copysign(NAN, sign);
    return sign * std::ldexp(static_cast<double>(fraction + 1024), exponent - 25);
}

// ---------------------------------------------------------------------------------------------
// Writer

void CborWriter::head(std::uint8_t major, std::uint64_t argument) {
    // The major type sits in the top three bits. The low five hold the argument itself below 24,
    // or else a code from 24 to 27 for 1, 2, 4 or 8 bytes that follow, high byte first. 500 with
    // major type 0 becomes 19 01 F4.
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        out_.push_back(static_cast<std::uint8_t>(initial | argument));
        return;
    }
    unsigned width = 8;
    std::uint8_t info = 27;
    if (argument <= 0xFF) {
        width = 1;
        info = 24;
    } else if (argument <= 0xFFFF) {
        width = 2;
        info = 25;
    } else if (argument <= 0xFFFFFFFF) {
        width = 4;
        info = 26;
    }
    out_.push_back(static_cast<std::uint8_t>(initial | info));
    for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

void CborWriter::unsigned_int(std::uint64_t value) { head(0, value); }

void CborWriter::signed_int(std::int64_t value) {
    if (value >= 0) {
        head(0, static_cast<std::uint64_t>(value));
    } else {
        // -1 - value without overflow at the minimum.
        head(1, ~static_cast<std::uint64_t>(value));
    }
}

void CborWriter::float_value(double value) {
    if (const auto half = exact_half(value)) {
        out_.push_back(0xF9);
        out_.push_back(static_cast<std::uint8_t>(*half >> 8));
        out_.push_back(static_cast<std::uint8_t>(*half));
        return;
    }
    // Converting a double beyond the range of float is undefined, so the range is tested before
    // the cast. Infinities and NaN never get this far, because exact_half() takes them.
    if (std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max())) {
        const auto single = static_cast<float>(value);
        // Only a lossless round trip may use four bytes: 100000.0 does, while 0.1 changes when
        // narrowed and is written as a double.
        if (static_cast<double>(single) == value) {
            const auto bits = std::bit_cast<std::uint32_t>(single);
            out_.push_back(0xFA);
            for (int i = 3; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
            return;
        }
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    out_.push_back(0xFB);
    for (int i = 7; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void CborWriter::text(std::string_view value) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    if (is_utf8(bytes)) {
        head(3, value.size());
        out_.insert(out_.end(), value.begin(), value.end());
        return;
    }
    // A text item must be UTF-8, or no reader takes the whole record back; each byte that
    // starts no valid sequence becomes U+FFFD.
    std::string repaired;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, i);
        if (length == 0) {
            repaired += "\xEF\xBF\xBD";
            ++i;
        } else {
            repaired.append(value.substr(i, length));
            i += length;
        }
    }
    // The head states the length in bytes, so it can be written only after the repair: one bad
    // byte grows to three.
    head(3, repaired.size());
    out_.insert(out_.end(), repaired.begin(), repaired.end());
}

// Writes the head alone. The caller must follow it with exactly count items, as nothing here
// checks that.
void CborWriter::array(std::uint64_t count) { head(4, count); }
// count is the number of entries, so 2 * count items must follow, each key directly before its
// value.
void CborWriter::map(std::uint64_t count) { head(5, count); }
void CborWriter::boolean(bool value) { out_.push_back(value ? 0xF5 : 0xF4); }
void CborWriter::null() { out_.push_back(0xF6); }

// Walks the value depth first. An array or object writes its size before its members, so the
// recursion needs no closing marks.
void CborWriter::json(const vbase::Json& value) {
    using Type = vbase::Json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            null();
            return;
        case Type::boolean:
            boolean(value.get<bool>());
            return;
        case Type::number_unsigned:
            unsigned_int(value.get<std::uint64_t>());
            return;
        case Type::number_integer:
            signed_int(value.get<std::int64_t>());
            return;
        case Type::number_float:
            float_value(value.get<double>());
            return;
        case Type::string:
            text(value.get_ref<const std::string&>());
            return;
        case Type::array:
            array(value.size());
            for (const auto& element : value) json(element);
            return;
        case Type::object:
            map(value.size());
            for (const auto& [key, member] : value.items()) {
                text(key);
                json(member);
            }
            return;
        case Type::binary: {
            // Never made from JSON text; kept as the CBOR item that holds the same bytes.
            const auto& data = value.get_binary();
            head(2, data.size());
            out_.insert(out_.end(), data.begin(), data.end());
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Errors and integers

std::string CborError::to_string() const {
    const std::string at = offset ? fmt::format(" at offset {}", *offset) : std::string();
    switch (kind) {
        case Kind::InputExhausted: return "input exhausted" + at + ": " + message;
        case Kind::Malformed: return "malformed data" + at + ": " + message;
        case Kind::Mismatch: return "invalid data" + at + ": " + message;
        // This kind leaves the message out because the fixed text already says the same.
        case Kind::RecursionLimit: return "recursion limit exceeded" + at;
        case Kind::MemoryLimit: return "memory limit exceeded" + at + ": " + message;
    }
    return message;
}

// Both signs share one bound, since raw = 2^63 - 1 stands for -2^63 when negative. Negating first
// and then subtracting 1 reaches that minimum without overflow.
std::optional<std::int64_t> CborInteger::to_i64() const {
    constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    if (raw > kMax) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(raw);
    return negative ? -magnitude - 1 : magnitude;
}

std::optional<std::uint64_t> CborInteger::to_u64() const {
    if (negative || raw > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(raw);
}

std::string CborInteger::to_string() const {
    if (!negative) return u128_to_string(raw);
    // raw + 1 would wrap to 0 for the all-ones value, so its result, -2^128, is spelled out.
    if (raw == ~static_cast<unsigned __int128>(0)) return "-340282366920938463463374607431768211456";
    return "-" + u128_to_string(raw + 1);
}

// ---------------------------------------------------------------------------------------------
// Reader

CborReader::CborReader(std::span<const std::uint8_t> bytes, CborLimits limits) : bytes_(bytes), limits_(limits) {}

// The single gate to the input: pos_ never passes the end, so the subtraction cannot wrap and a
// huge count from a head is refused before the position moves. The span returned points into the
// input and lives no longer than it.
std::span<const std::uint8_t> CborReader::take(std::uint64_t count) {
    if (count > bytes_.size() - pos_) {
        throw CborFailure({CborError::Kind::InputExhausted, std::nullopt, "failed to fill whole buffer"});
    }
    const auto part = bytes_.subspan(pos_, static_cast<std::size_t>(count));
    pos_ += static_cast<std::size_t>(count);
    return part;
}

std::uint64_t CborReader::read_be(unsigned width) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : take(width)) value = (value << 8) | byte;
    return value;
}

// Reads only the head. Content bytes, elements and a tag's inner item are still ahead, and the
// caller has to consume them.
CborHead CborReader::next() {
    CborHead head;
    head.offset = pos_;
    const std::uint8_t initial = take(1)[0];
    head.major = static_cast<CborMajor>(initial >> 5);
    head.info = initial & 0x1F;
    if (head.info < 24) {
        head.argument = head.info;
    } else if (head.info <= 27) {
        // Codes 24 to 27 map to widths of 1, 2, 4 and 8 bytes. Integers are not required to use
        // the shortest form: 18 05 reads as 5.
        head.argument = read_be(1u << (head.info - 24));
    } else if (head.info <= 30) {
        fail_malformed(fmt::format("reserved additional information {}", head.info), head.offset);
    } else if (head.major == CborMajor::Unsigned || head.major == CborMajor::Negative ||
               head.major == CborMajor::Tag) {
        // Code 31 remains valid for strings, arrays and maps, where it means indefinite length,
        // and for major type 7, where it is the break. The argument stays 0 in those cases.
        fail_malformed("indefinite length on an integer or a tag", head.offset);
    }
    if (head.major == CborMajor::Simple) {
        if (head.info == 25) {
            head.float_bits = half_to_double(static_cast<std::uint16_t>(head.argument));
        } else if (head.info == 26) {
            head.float_bits = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(head.argument)));
        } else if (head.info == 27) {
            head.float_bits = std::bit_cast<double>(head.argument);
        }
    }
    return head;
}

CborHead CborReader::peek() {
    const std::size_t saved = pos_;
    const CborHead head = next();
    pos_ = saved;
    return head;
}

// With nested tags only the innermost number is returned, which is the one integer() needs to
// recognise a big integer. The item after the tags stays unread.
std::optional<std::uint64_t> CborReader::skip_tags() {
    std::optional<std::uint64_t> last;
    while (peek().major == CborMajor::Tag) last = next().argument;
    return last;
}

void CborReader::enter(std::size_t offset) {
    // Tested before counting, so max_depth containers may be open and the next one fails. This
    // also bounds the recursion of json() and skip() through arrays and maps.
    if (depth_ >= limits_.max_depth) {
        throw CborFailure({CborError::Kind::RecursionLimit, offset, "recursion limit exceeded"});
    }
    ++depth_;
}

// For an indefinite container remaining is 0 and has no meaning; has_next() looks for the break
// instead.
CborContainer CborReader::open(const CborHead& head) {
    enter(head.offset);
    return CborContainer{.indefinite = head.indefinite(), .remaining = head.argument};
}

// Call it once before each element and read that element completely before the next call. Stop
// after false: the level has been given back by then, and another call would lower the depth a
// second time.
bool CborReader::has_next(CborContainer& container) {
    if (container.indefinite) {
        // For a map this test happens only ahead of a key, so a break in the place of a value
        // reaches the value's reader and fails there.
        if (peek().is_break()) {
            next();
            --depth_;
            return false;
        }
        return true;
    }
    if (container.remaining == 0) {
        --depth_;
        return false;
    }
    --container.remaining;
    return true;
}

void CborReader::validate_utf8(std::span<const std::uint8_t> text, std::size_t offset) const {
    if (!is_utf8(text)) fail_malformed("invalid UTF-8 in a text string", offset);
}

std::string CborReader::text(const CborHead& head) {
    std::string out;
    const auto append = [&](const CborHead& chunk) {
        // Taking the bytes first proves they exist, so a false length fails before any room is
        // charged or allocated for it.
        const auto part = take(chunk.argument);
        // Each chunk is checked on its own, so a character split between two chunks is rejected
        // even if the joined text would be valid.
        validate_utf8(part, chunk.offset);
        make_room(out, part.size());
        out.append(reinterpret_cast<const char*>(part.data()), part.size());
    };
    if (!head.indefinite()) {
        append(head);
        return out;
    }
    for (;;) {
        const CborHead chunk = next();
        if (chunk.is_break()) return out;
        // Chunks must be definite strings of the same type; nesting another indefinite string is
        // not allowed.
        if (chunk.major != CborMajor::Text || chunk.indefinite()) {
            fail_malformed("a chunk of an indefinite text string is not a definite text string", chunk.offset);
        }
        append(chunk);
    }
}

// Works like text() without the UTF-8 check. The storage stays on the account when it returns, so
// a caller that drops the bytes must release their capacity, as integer() does.
std::vector<std::uint8_t> CborReader::bytes(const CborHead& head) {
    std::vector<std::uint8_t> out;
    const auto append = [&](const CborHead& chunk) {
        const auto part = take(chunk.argument);
        make_room(out, part.size());
        out.insert(out.end(), part.begin(), part.end());
    };
    if (!head.indefinite()) {
        append(head);
        return out;
    }
    for (;;) {
        const CborHead chunk = next();
        if (chunk.is_break()) return out;
        if (chunk.major != CborMajor::Bytes || chunk.indefinite()) {
            fail_malformed("a chunk of an indefinite byte string is not a definite byte string", chunk.offset);
        }
        append(chunk);
    }
}

// Expects a text or byte string head; callers check that first. The view points into the input, so
// nothing is copied or charged, and it must not outlive those bytes.
std::optional<std::string_view> CborReader::short_string(const CborHead& head) {
    if (head.indefinite() || head.argument > limits_.max_text_key) return std::nullopt;
    const auto part = take(head.argument);
    if (head.major == CborMajor::Text) validate_utf8(part, head.offset);
    return std::string_view(reinterpret_cast<const char*>(part.data()), part.size());
}

std::optional<CborInteger> CborReader::integer(const CborHead& head, std::optional<std::uint64_t> tag) {
    if (head.major == CborMajor::Unsigned) return CborInteger{false, head.argument};
    if (head.major == CborMajor::Negative) return CborInteger{true, head.argument};
    // An untagged byte string is no integer. None is returned before the content is touched, so
    // the caller can still read or skip it.
    if (head.major != CborMajor::Bytes || (tag != 2u && tag != 3u)) return std::nullopt;
    // A definite length can be judged from the head alone; an indefinite one is known only once
    // its chunks are joined, hence the second test.
    if (!head.indefinite() && head.argument > 16) fail_mismatch("bigint too large");
    const auto data = bytes(head);
    if (data.size() > 16) fail_mismatch("bigint too large");
    CborInteger value{tag == 3u, 0};
    // Bytes arrive high byte first: 01 00 gives raw = 256, which is 256 after tag 2 and -257 after
    // tag 3.
    for (const std::uint8_t byte : data) value.raw = (value.raw << 8) | byte;
    // The bytes were charged by capacity in make_room(), so the same amount is taken off now that
    // the temporary is about to go.
    release(data.capacity());
    return value;
}

// Tags are passed in a loop, so a long chain of them uses no stack. Skipped content is still
// checked for length, nesting and UTF-8, but nothing is stored or charged.
void CborReader::skip(const CborHead& first) {
    CborHead head = first;
    while (head.major == CborMajor::Tag) head = next();
    switch (head.major) {
        case CborMajor::Unsigned:
        case CborMajor::Negative:
        case CborMajor::Tag:
            return;
        case CborMajor::Bytes:
        case CborMajor::Text: {
            const auto skip_chunk = [&](const CborHead& chunk) {
                const auto part = take(chunk.argument);
                if (chunk.major == CborMajor::Text) validate_utf8(part, chunk.offset);
            };
            if (!head.indefinite()) {
                skip_chunk(head);
                return;
            }
            for (;;) {
                const CborHead chunk = next();
                if (chunk.is_break()) return;
                if (chunk.major != head.major || chunk.indefinite()) {
                    fail_malformed("a chunk of an indefinite string has the wrong type", chunk.offset);
                }
                skip_chunk(chunk);
            }
        }
        case CborMajor::Array: {
            auto container = open(head);
            while (has_next(container)) skip(next());
            return;
        }
        case CborMajor::Map: {
            auto container = open(head);
            while (has_next(container)) {
                // The first call drops the key, which may be any item here, and the second its
                // value.
                skip(next());
                skip(next());
            }
            return;
        }
        case CborMajor::Simple:
            // Breaks that end a container or a string are consumed elsewhere, so one arriving here
            // stands where an item was due.
            if (head.is_break()) fail_malformed("a break outside an indefinite-length item", head.offset);
            return;
    }
}

void CborReader::charge(std::size_t bytes) {
    // charged_ never exceeds the budget, so the subtraction cannot wrap. With a budget of 100 and
    // 90 charged, 10 more bytes pass and 11 throw, leaving the total unchanged.
    if (bytes > limits_.memory_budget - charged_) {
        throw CborFailure({CborError::Kind::MemoryLimit, pos_,
                           fmt::format("decoded data would exceed the budget of {} bytes", limits_.memory_budget)});
    }
    charged_ += bytes;
}

// Capped at the current total, because an unsigned wrap would make the account look enormous.
void CborReader::release(std::size_t bytes) { charged_ -= std::min(bytes, charged_); }

// A value's own slot is its container's storage (or its caller's); what it holds besides is
// charged here: a text, an array and an object each live in a block of their own.
vbase::Json CborReader::json() {
    const CborHead head = next();
    switch (head.major) {
        case CborMajor::Unsigned:
            return vbase::Json(static_cast<std::uint64_t>(head.argument));
        case CborMajor::Negative: {
            const auto value = CborInteger{true, head.argument}.to_i64();
            // Major type 1 reaches down to -2^64, but a negative JSON integer is held in 64 signed
            // bits, so anything below -2^63 is refused.
            if (!value) fail_mismatch("JSON number out of range");
            return vbase::Json(*value);
        }
        case CborMajor::Bytes:
            fail_type(head, "any valid JSON value", true);
        case CborMajor::Text:
            charge(sizeof(vbase::Json::string_t));
            return vbase::Json(text(head));
        case CborMajor::Array: {
            auto container = open(head);
            charge(sizeof(vbase::Json::array_t));
            vbase::Json array = vbase::Json::array();
            auto& elements = array.get_ref<vbase::Json::array_t&>();
            reserve(elements, head);
            while (has_next(container)) {
                // Must come before push_back(): growth then happens inside make_room(), where it
                // is charged, and not unnoticed inside the vector.
                make_room(elements);
                elements.push_back(json());
            }
            return array;
        }
        case CborMajor::Map:
            return json_map(head);
        case CborMajor::Tag: {
            // Big integers are the only tagged items accepted, and only if the value fits 64 bits:
            // unsigned after tag 2, signed after tag 3. Other tags fail, as they are not skipped
            // here.
            if (head.argument == 2 || head.argument == 3) {
                const CborHead content = next();
                if (content.major != CborMajor::Bytes) fail_type(head, "any valid JSON value", true);
                if (const auto value = integer(content, head.argument)) {
                    if (!value->negative) {
                        if (const auto u = value->to_u64()) return vbase::Json(*u);
                    } else if (const auto i = value->to_i64()) {
                        return vbase::Json(*i);
                    }
                    fail_mismatch("JSON number out of range");
                }
            }
            fail_type(head, "any valid JSON value", true);
        }
        case CborMajor::Simple:
            if (head.is_float()) {
                // JSON has no infinity or NaN, so these become null instead of an error.
                if (!std::isfinite(head.float_bits)) return vbase::Json(nullptr);
                return vbase::Json(head.float_bits);
            }
            if (head.is_bool()) return vbase::Json(head.info == 21);
            if (head.is_null() || head.is_undefined()) return vbase::Json(nullptr);
            if (head.is_break()) fail_type(head, "non-break", true);
            fail_type(head, "known simple value", true);
    }
    fail_type(head, "any valid JSON value", true);
}

std::string CborReader::json_key(const CborHead& head, bool first) {
    if (head.major != CborMajor::Text) fail_type(head, "string", true);
    if (!first) return text(head);
    // The first key of an object is matched in place, like a record key.
    const auto key = short_string(head);
    // An indefinite first key, or one longer than max_text_key, is a mismatch, though text() would
    // accept the same key later in the object.
    if (!key) fail_type(head, "str or bytes", true);
    // The view refers to the input, so the key is copied into a string of its own, whose storage
    // is charged before the copy.
    std::string out;
    make_room(out, key->size());
    out.assign(*key);
    return out;
}

vbase::Json CborReader::json_map(const CborHead& head) {
    auto container = open(head);
    charge(sizeof(vbase::Json::object_t));
    vbase::Json object = vbase::Json::object();
    // Members live in a vector in insertion order; an index keeps repeated-key lookups from
    // turning a large object into quadratic work.
    auto& members = object.get_ref<vbase::Json::object_t&>();
    // The object type derives from this vector, so members and storage name the same object. The
    // vector view is what reserve() and make_room() can work on.
    auto& storage = static_cast<std::vector<std::pair<const std::string, vbase::Json>>&>(members);
    reserve(storage, head);
    // Holds positions rather than pointers, so entries stay valid when storage grows and moves its
    // members.
    std::unordered_map<std::string, std::size_t> index;
    // An index entry: its node (a copy of the key, the position, a link and a hash) and its
    // share of the buckets.
    constexpr std::size_t kIndexEntryBytes =
        sizeof(std::pair<const std::string, std::size_t>) + 3 * sizeof(void*);
    std::size_t index_bytes = 0;
    bool first = true;
    while (has_next(container)) {
        std::string key = json_key(next(), first);
        first = false;
        vbase::Json value = json();
        if (const auto found = index.find(key); found != index.end()) {
            // A repeated key keeps its first place and takes the last value: a:1, b:2, a:3 ends as
            // a:3, b:2.
            storage[found->second].second = std::move(value);
        } else {
            const std::size_t entry_bytes = kIndexEntryBytes + detail::storage_bytes(key, key.size());
            charge(entry_bytes);
            index_bytes += entry_bytes;
            // Must run before the member is added: it copies the key before the move below empties
            // it, and storage.size() is still the position the new member will get.
            index.emplace(key, storage.size());
            make_room(storage);
            storage.emplace_back(std::move(key), std::move(value));
        }
    }
    // The index ends with this call, so only the members stay charged. The total was gathered
    // entry by entry because key lengths differ.
    release(index_bytes);
    return object;
}

// Supplies the "found" half of type errors. It works from the head alone, so it can be called
// whether or not the content has been read.
std::string CborReader::describe(const CborHead& head, bool in_json) const {
    switch (head.major) {
        case CborMajor::Unsigned: return "integer `" + CborInteger{false, head.argument}.to_string() + "`";
        case CborMajor::Negative: return "integer `" + CborInteger{true, head.argument}.to_string() + "`";
        case CborMajor::Bytes: return in_json ? "byte array" : "bytes";
        case CborMajor::Text: return "string";
        case CborMajor::Array: return "sequence";
        case CborMajor::Map: return "map";
        case CborMajor::Tag: return "enum";
        case CborMajor::Simple:
            if (head.is_float()) return "floating point `" + float_text(head.float_bits) + "`";
            if (head.is_bool()) return head.info == 21 ? "boolean `true`" : "boolean `false`";
            if (head.is_null()) return "null";
            if (head.is_undefined()) return "undefined";
            if (head.is_break()) return "break";
            return "simple";
    }
    return "simple";
}

// Ends as a Mismatch without an offset, with text such as "invalid type: map, expected string".
void CborReader::fail_type(const CborHead& head, std::string_view expected, bool in_json) const {
    fail_mismatch(fmt::format("invalid type: {}, expected {}", describe(head, in_json), expected));
}

void CborReader::fail_mismatch(std::string message, std::optional<std::size_t> offset) const {
    throw CborFailure({CborError::Kind::Mismatch, offset, std::move(message)});
}

// Unlike a mismatch, this always carries an offset, so callers pass the start of the offending
// item or chunk.
void CborReader::fail_malformed(std::string message, std::size_t offset) const {
    throw CborFailure({CborError::Kind::Malformed, offset, std::move(message)});
}

// Only CborFailure becomes an error value; other exceptions, such as a failed allocation, pass
// through to the caller.
vbase::Result<vbase::Json, CborError> cbor_to_json(std::span<const std::uint8_t> bytes, CborLimits limits) {
    return cbor_decode(bytes, limits, [](CborReader& reader) { return reader.json(); });
}

}  // namespace vantorix_core::util
