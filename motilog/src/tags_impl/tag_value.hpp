/*
 * A tag value is a closed variant whose alternatives are the LazyValue of each row's type. The
 * table is expanded once into enumerators and once into alternatives, both in row order, so a
 * TagValueKind and the variant's index are the same number and can be cast into each other. Values
 * enter through the converting constructor, make or unknown. They leave either as the lazy value,
 * through get_if or storage, without being parsed, or as text, which parses on demand.
 */
#pragma once
// The 76 kinds of tag value, each holding one lazily parsed value of the type its name
// spells. Everything kind-specific is generated from the one table below; the position of
// a row is the kind's number.
#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/tags_impl/lazy_value.hpp"
#include "motilog/tags_impl/value_types.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace motilog::tags_impl {

// The value type of `Unknown`: only its raw bytes count.
struct NoValue {
    // There are no members to compare, so two NoValue objects are equal; the bytes of two unknown
    // tags have to be compared through raw_bytes().
    friend bool operator==(NoValue, NoValue) = default;
};

using TimeVector3_i64f64 = TimeVector3<std::int64_t, double>;

// X(identifier, variant name, value type); LAST takes the final row.
#define MOTILOG_TAG_VALUE_KINDS(X, LAST)                                                  \
    X(u8, "u8", std::uint8_t)                                                             \
    X(i8, "i8", std::int8_t)                                                              \
    X(u16, "u16", std::uint16_t)                                                          \
    X(i16, "i16", std::int16_t)                                                           \
    X(u32, "u32", std::uint32_t)                                                          \
    X(i32, "i32", std::int32_t)                                                           \
    X(u64, "u64", std::uint64_t)                                                          \
    X(i64, "i64", std::int64_t)                                                           \
    X(f32, "f32", float)                                                                  \
    X(f64, "f64", double)                                                                 \
    X(String, "String", std::string)                                                      \
    X(Bool, "bool", bool)                                                                 \
    X(u32x2, "u32x2", U32x2)                                                              \
    X(f32x2, "f32x2", F32x2)                                                              \
    X(Uuid, "Uuid", Uuid)                                                                 \
    X(f64x3, "f64x3", F64x3)                                                              \
    X(GpsData, "GpsData", GpsData)                                                        \
    X(Vec_Quaternioni16, "Vec_Quaternioni16", std::vector<Quaternion<std::int16_t>>)      \
    X(Vec_TimeScalar_f64, "Vec_TimeScalar_f64", std::vector<TimeScalar<double>>)          \
    X(Vec_TimeScalar_i64, "Vec_TimeScalar_i64", std::vector<TimeScalar<std::int64_t>>)    \
    X(Vec_GpsData, "Vec_GpsData", std::vector<GpsData>)                                   \
    X(Json, "Json", Json)                                                                 \
    X(Vec_Json, "Vec_Json", std::vector<Json>)                                            \
    X(Vec_TimeScalar_Json, "Vec_TimeScalar_Json", std::vector<TimeScalar<Json>>)          \
    X(Vector3_i8, "Vector3_i8", Vector3<std::int8_t>)                                     \
    X(Vector3_i16, "Vector3_i16", Vector3<std::int16_t>)                                  \
    X(Vector3_i32, "Vector3_i32", Vector3<std::int32_t>)                                  \
    X(Vec_String, "Vec_String", std::vector<std::string>)                                 \
    X(Vec_Scalar, "Vec_Scalar", std::vector<Scalar>)                                      \
    X(Vec_Vec_Scalar, "Vec_Vec_Scalar", std::vector<std::vector<Scalar>>)                 \
    X(Vec_i8, "Vec_i8", std::vector<std::int8_t>)                                         \
    X(Vec_Vec_i8, "Vec_Vec_i8", std::vector<std::vector<std::int8_t>>)                    \
    X(Vec_Vector3_i8, "Vec_Vector3_i8", std::vector<Vector3<std::int8_t>>)                \
    X(Vec_TimeVector3_i8, "Vec_TimeVector3_i8", std::vector<TimeVector3<std::int8_t>>)    \
    X(Vec_u8, "Vec_u8", std::vector<std::uint8_t>)                                        \
    X(Vec_Vec_u8, "Vec_Vec_u8", std::vector<std::vector<std::uint8_t>>)                   \
    X(Vec_Vector3_u8, "Vec_Vector3_u8", std::vector<Vector3<std::uint8_t>>)               \
    X(Vec_TimeVector3_u8, "Vec_TimeVector3_u8", std::vector<TimeVector3<std::uint8_t>>)   \
    X(Vec_i16, "Vec_i16", std::vector<std::int16_t>)                                      \
    X(Vec_Vec_i16, "Vec_Vec_i16", std::vector<std::vector<std::int16_t>>)                 \
    X(Vec_Vector3_i16, "Vec_Vector3_i16", std::vector<Vector3<std::int16_t>>)             \
    X(Vec_TimeVector3_i16, "Vec_TimeVector3_i16", std::vector<TimeVector3<std::int16_t>>) \
    X(Vec_u16, "Vec_u16", std::vector<std::uint16_t>)                                     \
    X(Vec_Vec_u16, "Vec_Vec_u16", std::vector<std::vector<std::uint16_t>>)                \
    X(Vec_Vector3_u16, "Vec_Vector3_u16", std::vector<Vector3<std::uint16_t>>)            \
    X(Vec_TimeVector3_u16, "Vec_TimeVector3_u16", std::vector<TimeVector3<std::uint16_t>>) \
    X(Vec_i32, "Vec_i32", std::vector<std::int32_t>)                                      \
    X(Vec_Vec_i32, "Vec_Vec_i32", std::vector<std::vector<std::int32_t>>)                 \
    X(Vec_Vector3_i32, "Vec_Vector3_i32", std::vector<Vector3<std::int32_t>>)             \
    X(Vec_TimeVector3_i32, "Vec_TimeVector3_i32", std::vector<TimeVector3<std::int32_t>>) \
    X(Vec_u32, "Vec_u32", std::vector<std::uint32_t>)                                     \
    X(Vec_Vec_u32, "Vec_Vec_u32", std::vector<std::vector<std::uint32_t>>)                \
    X(Vec_Vector3_u32, "Vec_Vector3_u32", std::vector<Vector3<std::uint32_t>>)            \
    X(Vec_TimeVector3_u32, "Vec_TimeVector3_u32", std::vector<TimeVector3<std::uint32_t>>) \
    X(Vec_f32, "Vec_f32", std::vector<float>)                                             \
    X(Vec_Vec_f32, "Vec_Vec_f32", std::vector<std::vector<float>>)                        \
    X(Vec_Vector3_f32, "Vec_Vector3_f32", std::vector<Vector3<float>>)                    \
    X(Vec_TimeVector3_f32, "Vec_TimeVector3_f32", std::vector<TimeVector3<float>>)        \
    X(Vec_f64, "Vec_f64", std::vector<double>)                                            \
    X(Vec_Vec_f64, "Vec_Vec_f64", std::vector<std::vector<double>>)                       \
    X(Vec_Vector3_f64, "Vec_Vector3_f64", std::vector<Vector3<double>>)                   \
    X(Vec_TimeVector3_f64, "Vec_TimeVector3_f64", std::vector<TimeVector3<double>>)       \
    X(Vec_i64, "Vec_i64", std::vector<std::int64_t>)                                      \
    X(Vec_Vec_i64, "Vec_Vec_i64", std::vector<std::vector<std::int64_t>>)                 \
    X(Vec_Vector3_i64, "Vec_Vector3_i64", std::vector<Vector3<std::int64_t>>)             \
    X(Vec_TimeVector3_i64, "Vec_TimeVector3_i64", std::vector<TimeVector3<std::int64_t>>) \
    X(Vec_u64, "Vec_u64", std::vector<std::uint64_t>)                                     \
    X(Vec_Vec_u64, "Vec_Vec_u64", std::vector<std::vector<std::uint64_t>>)                \
    X(Vec_Vector3_u64, "Vec_Vector3_u64", std::vector<Vector3<std::uint64_t>>)            \
    X(Vec_TimeVector3_u64, "Vec_TimeVector3_u64", std::vector<TimeVector3<std::uint64_t>>) \
    X(Vec_TimeVector3_i64f64, "Vec_TimeVector3_i64f64", std::vector<TimeVector3_i64f64>)  \
    X(Vec_TimeQuaternion_f64, "Vec_TimeQuaternion_f64", std::vector<TimeQuaternion<double>>) \
    X(Vec_TimeArray8_f64, "Vec_TimeArray8_f64", std::vector<TimeArray8<double>>)          \
    X(Vec_TimeArray4_f64, "Vec_TimeArray4_f64", std::vector<TimeArray4<double>>)          \
    X(Vec_TimeArray2_f64, "Vec_TimeArray2_f64", std::vector<TimeArray2<double>>)          \
    LAST(Unknown, "Unknown", NoValue)

// Numbers follow the rows: u8 is 0, i8 is 1 and Unknown, the last of the 76, is 75. A row inserted
// in the middle renumbers every kind after it, so code must use the enumerators and not their
// numbers.
enum class TagValueKind : std::uint8_t {
#define MOTILOG_TAG_KIND_ID(id, name, type) id,
    // The same macro serves for X and LAST because an enumerator list may end in a comma.
    MOTILOG_TAG_VALUE_KINDS(MOTILOG_TAG_KIND_ID, MOTILOG_TAG_KIND_ID)
#undef MOTILOG_TAG_KIND_ID
};

namespace detail {
// The preprocessor splits macro arguments at commas that are not inside parentheses, and angle
// brackets do not protect them. A row's type therefore must not contain a comma:
// TimeVector3<std::int64_t, double> goes in through its alias TimeVector3_i64f64.
#define MOTILOG_TAG_KIND_LAZY(id, name, type) LazyValue<type>,
// A template argument list may not end in a comma, unlike the enumerators above, which is why the
// table takes a separate macro for its final row.
#define MOTILOG_TAG_KIND_LAZY_LAST(id, name, type) LazyValue<type>
using TagValueStorage = std::variant<MOTILOG_TAG_VALUE_KINDS(MOTILOG_TAG_KIND_LAZY, MOTILOG_TAG_KIND_LAZY_LAST)>;
#undef MOTILOG_TAG_KIND_LAZY
#undef MOTILOG_TAG_KIND_LAZY_LAST
}  // namespace detail

// Taken from the variant itself and also used as the size of the name table, so neither has a
// count of its own to maintain.
inline constexpr std::size_t kTagValueKindCount = std::variant_size_v<detail::TagValueStorage>;
// A row added or removed has to be acknowledged here, so the set of kinds cannot change by
// accident.
static_assert(kTagValueKindCount == 76);

// The value type of a kind, such as std::vector<Vector3<std::int16_t>> for Vec_Vector3_i16.
template <TagValueKind K>
using tag_value_t = typename std::variant_alternative_t<static_cast<std::size_t>(K), detail::TagValueStorage>::value_type;

// Holds exactly one kind at a time and owns its bytes and parsed value. Constness does not make
// reading passive: the first read of a const TagValue still writes the cache inside its lazy
// value. Changing the kind takes an assignment of a whole new TagValue.
class TagValue {
public:
    // Every kind has its own value type, so the lazy value alone says which kind it is.
    template <typename T>
    TagValue(LazyValue<T> value) : storage_(std::in_place_type<LazyValue<T>>, std::move(value)) {}  // NOLINT: implicit by design

    // Copies the raw bytes and, if there is one, the parsed value. The copies share nothing
    // afterwards: parsing or changing one leaves the other as it was.
    TagValue(const TagValue& other);
    // The source keeps its kind, as a moved-from variant keeps its index, but its bytes and parsed
    // value have been moved away. Assign to it or destroy it; do not read it.
    TagValue(TagValue&& other) noexcept;
    // May replace the kind, which ends the life of the old lazy value. Pointers from get_if and
    // references to the raw bytes or the parsed value must not be used after an assignment.
    TagValue& operator=(const TagValue& other);
    TagValue& operator=(TagValue&& other) noexcept;
    ~TagValue();

    // Names the kind explicitly and derives the argument type from it, so a lazy value of another
    // type does not compile: make<TagValueKind::Vec_i8> takes only a
    // LazyValue<std::vector<std::int8_t>>.
    template <TagValueKind K>
    static TagValue make(LazyValue<tag_value_t<K>> value) {
        // Selects the alternative by index, where the converting constructor selects it by type.
        // As no two rows share a type, both arrive at the same kind.
        return TagValue(detail::TagValueStorage(std::in_place_index<static_cast<std::size_t>(K)>, std::move(value)));
    }
    // Raw bytes that no parser claims.
    static TagValue unknown(std::vector<std::uint8_t> raw_bytes);

    // The cast relies on enumerators and alternatives coming from the same rows. The index always
    // names a row: with moves that cannot throw, assignment builds a throwing copy aside first and
    // so never leaves the variant without a value.
    TagValueKind kind() const { return static_cast<TagValueKind>(storage_.index()); }
    // The view refers to a string literal and stays valid after the TagValue is gone.
    std::string_view name() const { return kind_name(kind()); }
    // Throws std::out_of_range for a number that is not in the table.
    static std::string_view kind_name(TagValueKind kind);

    // The kind's lazy value, or nullptr for another kind. Nothing is parsed.
    template <TagValueKind K>
    const LazyValue<tag_value_t<K>>* get_if() const {
        // The pointer leads into this object's own storage, so it lasts only as long as the
        // TagValue does and keeps its kind.
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }
    // This overload is the way to lazy_value_get_mut, which needs a non-const lazy value. A change
    // made through it reaches later reads and the text form, but not raw_bytes(), which still
    // returns the original bytes.
    template <TagValueKind K>
    LazyValue<tag_value_t<K>>* get_if() {
        return std::get_if<static_cast<std::size_t>(K)>(&storage_);
    }

    // Parsing does not discard the bytes, so they are available before and after the first read.
    // They are empty for a value made with from_parsed, which never had any.
    const std::vector<std::uint8_t>& raw_bytes() const;

    // The multi-line frame: the kind's name, the value's debug text and its formatted value.
    void fmt_debug(std::string& out) const;

    // For visitors that handle all kinds alike. Such a visitor is compiled for every row, NoValue
    // included, so it must either accept that type or branch around it with if constexpr.
    const detail::TagValueStorage& storage() const { return storage_; }

private:
    // Private, so code outside the class names a value type or a kind instead of building the
    // variant itself. make is the member that calls it.
    explicit TagValue(detail::TagValueStorage storage);
    detail::TagValueStorage storage_;
};

// The value's own format function applied to its parsed value; for `Unknown` the byte
// count, " bytes: " and the bytes in hex.
std::string format_tag_value(const TagValue& value);

// Two lower-case hex digits and a blank per byte: "00 ab ".
std::string format_hex_bytes(std::span<const std::uint8_t> bytes);

}  // namespace motilog::tags_impl
