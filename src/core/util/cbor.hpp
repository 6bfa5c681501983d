#pragma once
// A small CBOR (RFC 8949) writer and reader for the formats whose bytes and reading rules we
// fix ourselves: the compact file metadata record and the lens profile collections.
//
// The writer emits definite lengths only, the shortest integer heads, and every float in the
// shortest of half, single and double precision that gives back the same bits.
//
// The reader works over bytes in memory. It checks every length against the bytes left,
// limits the nesting of arrays and maps, validates UTF-8, and can charge the memory that
// decoded values take against a budget. Its operations throw `CborFailure`; run a decode
// through `cbor_decode`, which turns that into a `CborError` value.
#include "vbase/json.hpp"
#include "vbase/result.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix_core::util {

// ---------------------------------------------------------------------------------------------
// Writing

class CborWriter {
public:
    explicit CborWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void unsigned_int(std::uint64_t value);
    void signed_int(std::int64_t value);
    // The shortest of half, single and double precision that holds the value exactly. Every
    // NaN is written as the half-precision quiet NaN F9 7E 00.
    void float_value(double value);
    // UTF-8 text; bytes that are not UTF-8 are written as U+FFFD.
    void text(std::string_view value);
    void array(std::uint64_t count);
    void map(std::uint64_t count);
    void boolean(bool value);
    void null();
    // null, booleans, integers (major type 0 when not negative), floats, texts, arrays, and
    // objects as maps in member order.
    void json(const vbase::Json& value);

private:
    void head(std::uint8_t major, std::uint64_t argument);

    std::vector<std::uint8_t>& out_;
};

// The half-precision bits of `value` when half precision holds it exactly (NaN as 0x7E00).
std::optional<std::uint16_t> exact_half(double value);
double half_to_double(std::uint16_t bits);

// ---------------------------------------------------------------------------------------------
// Reading

struct CborError {
    enum class Kind {
        InputExhausted,   // the bytes end inside an item
        Malformed,        // a head CBOR does not allow, or text that is not UTF-8
        Mismatch,         // a well-formed item that does not fit its place
        RecursionLimit,   // too many arrays and maps open at once
        MemoryLimit,      // the decoded values would exceed the caller's memory budget
    };
    Kind kind = Kind::Malformed;
    std::optional<std::size_t> offset;  // byte offset of the offending item, where known
    std::string message;

    // The class, the offset when there is one, and the message.
    std::string to_string() const;
    friend bool operator==(const CborError&, const CborError&) = default;
};

class CborFailure : public std::exception {
public:
    explicit CborFailure(CborError error) : error_(std::move(error)) {}
    const CborError& error() const { return error_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

private:
    CborError error_;
};

struct CborLimits {
    std::size_t max_text_key = 4096;  // longest record key or variant name matched in place
    std::size_t max_depth = 256;      // arrays and maps open at once
    std::size_t memory_budget = std::numeric_limits<std::size_t>::max();  // bytes; see charge()
};

enum class CborMajor : std::uint8_t {
    Unsigned = 0,
    Negative = 1,
    Bytes = 2,
    Text = 3,
    Array = 4,
    Map = 5,
    Tag = 6,
    Simple = 7,
};

// One item head. For floats `float_bits` holds the value widened to double.
struct CborHead {
    CborMajor major = CborMajor::Unsigned;
    std::uint8_t info = 0;        // the low five bits of the initial byte
    std::uint64_t argument = 0;   // count, length, value or tag number
    double float_bits = 0.0;
    std::size_t offset = 0;

    bool indefinite() const { return info == 31; }
    bool is_break() const { return major == CborMajor::Simple && info == 31; }
    bool is_float() const { return major == CborMajor::Simple && info >= 25 && info <= 27; }
    bool is_bool() const { return major == CborMajor::Simple && (info == 20 || info == 21); }
    bool is_null() const { return major == CborMajor::Simple && info == 22; }
    bool is_undefined() const { return major == CborMajor::Simple && info == 23; }
};

// An integer of any CBOR form: value = raw when not negative, else -1 - raw. Big integers
// (tags 2 and 3) of up to 16 bytes fit.
struct CborInteger {
    bool negative = false;
    unsigned __int128 raw = 0;

    std::optional<std::int64_t> to_i64() const;
    std::optional<std::uint64_t> to_u64() const;  // none for negative values too
    std::string to_string() const;
};

// An array or map being read; `remaining` counts elements or entries still to come.
struct CborContainer {
    bool indefinite = false;
    std::uint64_t remaining = 0;
};

class CborReader {
public:
    explicit CborReader(std::span<const std::uint8_t> bytes, CborLimits limits = {});

    std::size_t position() const { return pos_; }
    const CborLimits& limits() const { return limits_; }

    // Reads the next head; `peek` leaves the position where it was.
    CborHead next();
    CborHead peek();
    // Consumes tag heads; returns the number of the last one skipped.
    std::optional<std::uint64_t> skip_tags();

    // Starts an array or map whose head was just read; takes one level of nesting.
    CborContainer open(const CborHead& head);
    // Whether the container has another element (a map: another entry, key and value);
    // consumes the break of an indefinite one. Releases the level at its end.
    bool has_next(CborContainer& container);

    // The content of a text or byte string whose head was just read, definite or not.
    std::string text(const CborHead& head);
    std::vector<std::uint8_t> bytes(const CborHead& head);
    // A definite text or byte string of at most `max_text_key` bytes, in place; none for
    // longer or indefinite ones (which are left unread). Text is checked for UTF-8.
    std::optional<std::string_view> short_string(const CborHead& head);

    // An integer whose head was just read: major type 0 or 1, or a byte string after tag 2
    // or 3 (pass the tag `skip_tags` returned). None for any other item.
    std::optional<CborInteger> integer(const CborHead& head, std::optional<std::uint64_t> tag);

    // Reads and drops the rest of an item whose head was just read.
    void skip(const CborHead& head);
    // One whole item as a JSON value (tags are not skipped here).
    vbase::Json json();

    // Accounts `bytes` of decoded storage against the memory budget; `release` takes storage
    // that decoding has given back off the account.
    void charge(std::size_t bytes);
    void release(std::size_t bytes);
    // What is charged now.
    std::size_t charged() const { return charged_; }

    // Storage for the elements of the array or map whose head was just read, charged. A
    // definite one is reserved whole when the bytes left can hold that many elements (each
    // takes at least one byte, a map entry two), so a count that the payload cannot fill
    // claims nothing; the others grow as their elements arrive.
    template <typename T>
    void reserve(std::vector<T>& out, const CborHead& head);
    // Room for `count` more elements of a vector or bytes of a string, charged. A full one
    // moves into storage twice as large, charged whole while the old storage still holds the
    // elements.
    template <typename Container>
    void make_room(Container& out, std::size_t count = 1);

    // Failures.
    [[noreturn]] void fail_type(const CborHead& head, std::string_view expected, bool in_json = false) const;
    [[noreturn]] void fail_mismatch(std::string message, std::optional<std::size_t> offset = {}) const;
    [[noreturn]] void fail_malformed(std::string message, std::size_t offset) const;
    // "integer `v`", "floating point `v`", "map" and so on; `in_json` names byte strings
    // "byte array" and tags "enum".
    std::string describe(const CborHead& head, bool in_json = false) const;

private:
    std::span<const std::uint8_t> take(std::uint64_t count);
    std::uint64_t read_be(unsigned width);
    void enter(std::size_t offset);
    void validate_utf8(std::span<const std::uint8_t> bytes, std::size_t offset) const;
    vbase::Json json_map(const CborHead& head);
    std::string json_key(const CborHead& head, bool first);

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t charged_ = 0;
    CborLimits limits_;
};

namespace detail {

// The heap storage of a vector or string of `capacity`; a string that short keeps its bytes
// inside itself.
template <typename T>
std::size_t storage_bytes(const std::vector<T>&, std::size_t capacity) {
    return capacity * sizeof(T);
}
inline std::size_t storage_bytes(const std::string&, std::size_t capacity) {
    static const std::size_t kInPlace = std::string().capacity();
    return capacity > kInPlace ? capacity + 1 : 0;
}

}  // namespace detail

template <typename T>
void CborReader::reserve(std::vector<T>& out, const CborHead& head) {
    if (head.indefinite()) return;
    const std::uint64_t least_bytes = head.major == CborMajor::Map ? 2 : 1;
    if (head.argument > (bytes_.size() - pos_) / least_bytes) return;
    make_room(out, static_cast<std::size_t>(head.argument));
}

template <typename Container>
void CborReader::make_room(Container& out, std::size_t count) {
    const std::size_t held = out.capacity();
    if (count <= held - out.size()) return;
    if (count > out.max_size() - out.size()) {
        throw CborFailure({CborError::Kind::MemoryLimit, pos_, "decoded data would exceed the largest size"});
    }
    // The first storage fits exactly; later ones double, as the containers grow themselves.
    const std::size_t wanted = out.size() + count;
    const std::size_t capacity = out.empty() ? wanted : std::max(wanted, std::min(out.max_size(), 2 * held));
    charge(detail::storage_bytes(out, capacity));
    out.reserve(capacity);
    const std::size_t now = detail::storage_bytes(out, out.capacity());
    const std::size_t asked = detail::storage_bytes(out, capacity);
    if (now > asked) charge(now - asked);
    release(detail::storage_bytes(out, held));
}

// Runs `body(reader)` over `bytes` and returns its result, or the failure as a value.
template <typename Body>
auto cbor_decode(std::span<const std::uint8_t> bytes, CborLimits limits, Body&& body)
    -> vbase::Result<decltype(body(std::declval<CborReader&>())), CborError> {
    try {
        CborReader reader(bytes, limits);
        return body(reader);
    } catch (const CborFailure& failure) {
        return vbase::err(failure.error());
    }
}

// One CBOR item from the start of `bytes` as a JSON value; trailing bytes are not read.
vbase::Result<vbase::Json, CborError> cbor_to_json(std::span<const std::uint8_t> bytes, CborLimits limits = {});

}  // namespace vantorix_core::util
