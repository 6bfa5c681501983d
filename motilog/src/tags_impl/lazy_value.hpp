#pragma once
// A tag's value as the reader cut it out of the file, parsed on its first read and at most
// once. A failed parse is logged once and leaves the value type's default, so readers of
// a tag never see a failure.
//
// Not thread-safe: the first read writes the cached value, so a value (and the tag map
// that holds it) is read by one thread at a time.
#include "motilog/io.hpp"
#include "vbase/failure.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace motilog::tags_impl {

// "Length: n (0x…) bytes" and then 16 bytes a line: offset, bytes in groups of four, and
// the bytes as characters.
std::string hex_dump(std::span<const std::uint8_t> bytes);

namespace detail {
// Logs "Parsing error {}: {}" at error level; builds nothing when error logging is off.
void log_parse_error(const IoError& error, std::span<const std::uint8_t> raw_bytes);
}  // namespace detail

template <typename T>
class LazyValue;

namespace detail {

// A tag's value is a variant of every kind's lazy value, so the largest kind sets the size
// of every tag, and an hour of telemetry holds millions of tags. Parsed values larger than
// this many bytes are kept on the heap instead of inside the tag.
inline constexpr std::size_t kInlineValueBytes = 32;

// The parsed value of a large kind: owned through a pointer, copied deep, at one address for
// its whole life. Offers the part of std::optional that LazyValue uses.
template <typename T>
class HeapSlot {
public:
    HeapSlot() = default;
    HeapSlot(const HeapSlot& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    HeapSlot(HeapSlot&&) noexcept = default;
    HeapSlot& operator=(const HeapSlot& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    HeapSlot& operator=(HeapSlot&&) noexcept = default;

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() const { return *value_; }
    template <typename... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }

private:
    std::unique_ptr<T> value_;
};

template <typename T>
using ValueSlot = std::conditional_t<(sizeof(T) > kInlineValueBytes), HeapSlot<T>, std::optional<T>>;

}  // namespace detail

template <typename T>
const T& lazy_value_get(const LazyValue<T>& value);
template <typename T>
T& lazy_value_get_mut(LazyValue<T>& value);

template <typename T>
class LazyValue {
public:
    using value_type = T;
    using ParseFn = IoResult<T> (*)(ByteCursor&);
    using FormatFn = std::string (*)(const T&);

    // Bytes kept for decoding on demand.
    static LazyValue from_raw(std::vector<std::uint8_t> raw_bytes, ParseFn parse_fn, FormatFn format_fn) {
        VCHECK(parse_fn != nullptr && format_fn != nullptr, "LazyValue::from_raw without a function");
        LazyValue out;
        out.raw_bytes_ = std::move(raw_bytes);
        out.parse_fn_ = parse_fn;
        out.format_fn_ = format_fn;
        return out;
    }

    // A value the reader computed itself.
    static LazyValue from_parsed(T value, FormatFn format_fn) {
        VCHECK(format_fn != nullptr, "LazyValue::from_parsed without a format function");
        LazyValue out;
        out.format_fn_ = format_fn;
        out.cached_value_.emplace(std::move(value));
        return out;
    }

    const std::vector<std::uint8_t>& raw_bytes() const { return raw_bytes_; }
    FormatFn format_fn() const { return format_fn_; }
    ParseFn parse_fn() const { return parse_fn_; }
    bool is_parsed() const { return cached_value_.has_value(); }

    // The value's text form: the format function applied to the (parsed) value.
    std::string format() const { return format_fn_(lazy_value_get(*this)); }

private:
    LazyValue() = default;

    friend const T& lazy_value_get<T>(const LazyValue<T>& value);
    friend T& lazy_value_get_mut<T>(LazyValue<T>& value);

    const T& get() const {
        if (cached_value_) return *cached_value_;
        VCHECK(parse_fn_ != nullptr, "value not parsed");
        ByteCursor cursor(raw_bytes_);
        auto parsed = parse_fn_(cursor);
        // A parser sees only its cursor, so the slot is still empty here.
        VCHECK(!cached_value_.has_value(), "LazyValue parsed twice");
        if (parsed) {
            cached_value_.emplace(std::move(parsed).value());
        } else {
            detail::log_parse_error(parsed.error(), raw_bytes_);
            cached_value_.emplace();
        }
        return *cached_value_;
    }

    std::vector<std::uint8_t> raw_bytes_;
    FormatFn format_fn_ = nullptr;
    ParseFn parse_fn_ = nullptr;
    mutable detail::ValueSlot<T> cached_value_;
};

// The parsed value; parses on the first call. Every later call returns the same object.
template <typename T>
const T& lazy_value_get(const LazyValue<T>& value) {
    return value.get();
}

// The same, changeable: later gets and the text form see the change.
template <typename T>
T& lazy_value_get_mut(LazyValue<T>& value) {
    return const_cast<T&>(value.get());
}

}  // namespace motilog::tags_impl
