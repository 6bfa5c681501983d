/*
 * Turns a value into text by compile-time dispatch: fmt_debug chooses one branch from the static
 * type, appends to the caller's string and calls itself for every part of a list, tuple, variant
 * or record. The recursion ends at numbers, bools, texts and Json, and the append_debug functions
 * take the leaves that std::to_string does not cover. All levels write to the same buffer, so a
 * nested value costs no temporary string of its own. The traits in detail recognise templates such
 * as Vector3 whatever their arguments, while plain types are compared directly.
 */
#pragma once
// One-line debug texts of every value a tag can hold: integers in decimal, floats in their
// shortest round-trip digits, texts quoted with escapes, tuples in parentheses, lists in
// brackets, records as "Name { field: value, … }". Display texts only: nothing parses
// them back.
#include "motilog/tags_impl/value_types.hpp"

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace motilog::tags_impl {

void append_debug_f64(std::string& out, double value);
// Kept apart from the double version because the shortest digits depend on the width: 0.1f widened
// to double would need 0.10000000149011612 to round-trip.
void append_debug_f32(std::string& out, float value);
void append_debug_text(std::string& out, std::string_view text);
void append_debug_json(std::string& out, const Json& value);

namespace detail {

// These traits match exact types only. That is enough because fmt_debug deduces T from a const T&
// parameter, so T itself arrives without const or reference.
template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct is_std_array : std::false_type {};
template <typename T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <typename T>
struct is_tuple : std::false_type {};
template <typename... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

template <typename T>
struct is_vector3 : std::false_type {};
template <typename T>
struct is_vector3<Vector3<T>> : std::true_type {};
template <typename T>
struct is_time_vector3 : std::false_type {};
template <typename T, typename Tt>
struct is_time_vector3<TimeVector3<T, Tt>> : std::true_type {};
template <typename T>
struct is_time_scalar : std::false_type {};
template <typename T>
struct is_time_scalar<TimeScalar<T>> : std::true_type {};
template <typename T>
struct is_time_array : std::false_type {};
template <typename T, std::size_t N>
struct is_time_array<TimeArray<T, N>> : std::true_type {};
template <typename T>
struct is_quaternion : std::false_type {};
template <typename T>
struct is_quaternion<Quaternion<T>> : std::true_type {};
template <typename T>
struct is_time_quaternion : std::false_type {};
template <typename T>
struct is_time_quaternion<TimeQuaternion<T>> : std::true_type {};

// Indexed by the variant index of a Scalar, so the order here must be the order of its
// alternatives. A new alternative needs its name at the same position.
inline constexpr std::string_view kScalarNames[] = {"u8",  "i8",  "u16", "i16", "u32",    "i32",
                                                     "u64", "i64", "f32", "f64", "String", "bool"};

}  // namespace detail

// Declared ahead of field and list, which call it and are called by it. Argument-dependent lookup
// would not find it for a double or a std::string, as neither belongs to this namespace.
template <typename T>
void fmt_debug(std::string& out, const T& value);

namespace detail {

// The caller passes first = true for the field right after the opening brace, since the function
// cannot tell from the buffer whether a separator is due.
template <typename T>
void field(std::string& out, std::string_view name, const T& value, bool first = false) {
    if (!first) out += ", ";
    out += name;
    out += ": ";
    fmt_debug(out, value);
}

// An empty range gives "[]". Nested ranges come back here through fmt_debug, so a vector holding
// {1, 2} and {} prints as [[1, 2], []].
template <typename Range>
void list(std::string& out, const Range& range) {
    out += '[';
    bool first = true;
    for (const auto& element : range) {
        if (!first) out += ", ";
        first = false;
        fmt_debug(out, element);
    }
    out += ']';
}

}  // namespace detail

template <typename T>
void fmt_debug(std::string& out, const T& value) {
    // Must stay ahead of the integral branch: bool counts as an integral type and would print as 1
    // or 0 there.
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        // Widen first so that 8-bit values print as numbers, not characters.
        if constexpr (std::is_signed_v<T>)
            out += std::to_string(static_cast<long long>(value));
        else
            out += std::to_string(static_cast<unsigned long long>(value));
    } else if constexpr (std::is_same_v<T, double>) {
        append_debug_f64(out, value);
    } else if constexpr (std::is_same_v<T, float>) {
        append_debug_f32(out, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        append_debug_text(out, value);
    } else if constexpr (std::is_same_v<T, Json>) {
        append_debug_json(out, value);
    } else if constexpr (std::is_same_v<T, Scalar>) {
        std::visit(
            [&](const auto& held) {
                // The index is taken from the outer variant, as the held value alone does not
                // carry its name. Index 0 holding 5 gives "u8(5)".
                out += detail::kScalarNames[value.index()];
                out += '(';
                fmt_debug(out, held);
                out += ')';
            },
            value);
    } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
        detail::list(out, value);
    } else if constexpr (detail::is_tuple<T>::value) {
        out += '(';
        std::apply(
            [&](const auto&... elements) {
                // The fold over the comma operator runs left to right, so elements keep their
                // order and only the first goes without a separator. A single element gives "(1)",
                // an empty tuple "()".
                bool first = true;
                ((out += first ? "" : ", ", first = false, fmt_debug(out, elements)), ...);
            },
            value);
        out += ')';
    } else if constexpr (detail::is_vector3<T>::value) {
        // The blank after the brace belongs to this literal and the one before the closing brace
        // to the last, so 1, 2, 3 give "Vector3 { x: 1, y: 2, z: 3 }".
        out += "Vector3 { ";
        detail::field(out, "x", value.x, true);
        detail::field(out, "y", value.y);
        detail::field(out, "z", value.z);
        out += " }";
    } else if constexpr (detail::is_time_vector3<T>::value) {
        out += "TimeVector3 { ";
        detail::field(out, "t", value.t, true);
        detail::field(out, "x", value.x);
        detail::field(out, "y", value.y);
        detail::field(out, "z", value.z);
        out += " }";
    } else if constexpr (detail::is_time_scalar<T>::value) {
        out += "TimeScalar { ";
        detail::field(out, "t", value.t, true);
        detail::field(out, "v", value.v);
        out += " }";
    } else if constexpr (detail::is_time_array<T>::value) {
        out += "TimeArray";
        // The length becomes part of the name, so eight elements print as "TimeArray8 { t: …".
        out += std::to_string(value.v.size());
        out += " { ";
        detail::field(out, "t", value.t, true);
        detail::field(out, "v", value.v);
        out += " }";
    } else if constexpr (detail::is_quaternion<T>::value) {
        out += "Quaternion { ";
        detail::field(out, "w", value.w, true);
        detail::field(out, "x", value.x);
        detail::field(out, "y", value.y);
        detail::field(out, "z", value.z);
        out += " }";
    } else if constexpr (detail::is_time_quaternion<T>::value) {
        out += "TimeQuaternion { ";
        detail::field(out, "t", value.t, true);
        detail::field(out, "v", value.v);
        out += " }";
    } else if constexpr (std::is_same_v<T, GpsData>) {
        out += "GpsData { ";
        detail::field(out, "is_acquired", value.is_acquired, true);
        detail::field(out, "unix_timestamp", value.unix_timestamp);
        detail::field(out, "lat", value.lat);
        detail::field(out, "lon", value.lon);
        detail::field(out, "speed", value.speed);
        detail::field(out, "track", value.track);
        detail::field(out, "altitude", value.altitude);
        out += " }";
    } else {
        // The condition depends on T, so it is checked only when a type reaches this branch, and a
        // pointer's size is never zero, so it then fails. A type without a branch thus stops the
        // build instead of printing nothing.
        static_assert(!sizeof(T*), "no debug text for this type");
    }
}

template <typename T>
std::string debug_text(const T& value) {
    std::string out;
    fmt_debug(out, value);
    return out;
}

// The two common format functions of tag values: the debug text, and for texts the text itself.
template <typename T>
std::string format_as_debug(const T& value) {
    // The signature is that of LazyValue's FormatFn, so format_as_debug<T> can be handed over as a
    // value's format function.
    return debug_text(value);
}
// Fits the same FormatFn pointer, but for std::string values only.
std::string format_text_itself(const std::string& value);

}  // namespace motilog::tags_impl
