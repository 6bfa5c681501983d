/*
 * Looks up members of parsed project documents and converts them only when their JSON type and
 * range fit. Lookups give a null pointer for a missing member, and the readers accept null, so the
 * two chain without a check between them. Results that are pointers refer into the document itself
 * and hold only while that value stays in place. Timestamps used as map keys are parsed here too,
 * from text.
 */
#include "vantorix_core/project/reading.hpp"

#include <charconv>
#include <limits>

namespace vantorix_core::project {

const vbase::Json* member(const vbase::Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The writable twin of the lookup above: a change through the pointer changes the document.
vbase::Json* member(vbase::Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const vbase::Json* object_member(const vbase::Json& object, std::string_view key) {
    const vbase::Json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const vbase::Json* array_member(const vbase::Json& object, std::string_view key) {
    const vbase::Json* value = member(object, key);
    return value && value->is_array() ? value : nullptr;
}

std::optional<double> read_number(const vbase::Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::uint64_t> read_unsigned(const vbase::Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // The parser files non-negative integers as unsigned; a built value may hold one signed.
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::int64_t> read_signed(const vbase::Json* value) {
    if (!value) return std::nullopt;
    // Tested first because the library's integer test is true for unsigned values as well. Without
    // the range check, 2^63 would turn into a negative number.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

// Out-of-range values wrap instead of counting as absent: 3000000000 gives -1294967296. Only what
// `read_signed` refuses gives none.
std::optional<std::int32_t> read_i32(const vbase::Json* value) {
    const auto v = read_signed(value);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v)));
}

std::optional<bool> read_bool(const vbase::Json* value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

const std::string* read_string(const vbase::Json* value) {
    if (!value || !value->is_string()) return nullptr;
    return value->get_ptr<const std::string*>();
}

// Different texts can give the same number: "7", "+7" and "007" are all 7, and "-0" is 0.
std::optional<std::int64_t> parse_decimal_timestamp(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // The one allowed sign is already gone, so a second one, as in "+-5", fails here.
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // With only digits left, this catches a number too large for 64 unsigned bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > kMaxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // The negative side reaches one further, to 2^63, so that "-9223372036854775808" is accepted.
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // Negated while unsigned, since 2^63 has no positive signed form. For "-5" this is 2^64 - 5,
    // which converts to -5.
    return static_cast<std::int64_t>(0 - magnitude);
}

void remove_member(vbase::Json& object, std::string_view key) {
    if (!object.is_object()) return;
    const auto it = object.find(key);
    if (it != object.end()) object.erase(it);
}

}  // namespace vantorix_core::project
