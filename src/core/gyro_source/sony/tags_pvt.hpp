/*
 * Turns lookups in grouped telemetry tags into optional values. A caller first finds a group's
 * table with `find_group`, then passes that pointer, null or not, to a typed getter. The getters
 * for numbers and pairs go through `copy_of`, which folds a missing table and a missing tag into
 * one empty optional, so callers test once per value. `get_bool` walks the table itself and folds
 * the same cases into false.
 */
#pragma once
// Tag-map lookups shared by the per-sample camera routines.
#include "motilog/tags_impl/tags.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantorix_core::gyro_source::sony::detail {

using motilog::tags_impl::GroupedTags;
using motilog::tags_impl::TagGroup;
using motilog::tags_impl::TagKey;
using motilog::tags_impl::TagTable;

inline constexpr std::string_view kLogTarget = "vantorix_core::gyro_source::sony";

// The pointer refers into `tags` and is usable only while that map lives and keeps the entry.
inline const TagTable* find_group(const GroupedTags& tags, const TagGroup& group) {
    const auto found = tags.find(group);
    return found == tags.end() ? nullptr : &found->second;
}

inline const TagTable* find_custom_group(const GroupedTags& tags, std::string_view text) {
    return find_group(tags, TagGroup::custom(std::string(text)));
}

// A looked-up value, copied; nothing when the table or the tag is absent or of another kind.
template <typename Lookup>
auto copy_of(const TagTable* table, Lookup lookup) -> std::optional<std::remove_cvref_t<decltype(*lookup(*table))>> {
    // Accepting null here lets the result of `find_group` be passed on unchecked.
    if (table == nullptr) return std::nullopt;
    const auto* value = lookup(*table);
    if (value == nullptr) return std::nullopt;
    return *value;
}

inline std::optional<double> get_f64(const TagTable* table, TagKey key) {
    return copy_of(table, [&](const TagTable& t) { return t.get_f64(key); });
}
inline std::optional<float> get_f32(const TagTable* table, TagKey key) {
    return copy_of(table, [&](const TagTable& t) { return t.get_f32(key); });
}
inline std::optional<std::int32_t> get_i32(const TagTable* table, TagKey key) {
    return copy_of(table, [&](const TagTable& t) { return t.get_i32(key); });
}
// Repacks the two stored components as a `std::pair`, so callers read `first` and `second`
// whatever type the table holds them in.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> get_u32x2(const TagTable* table, TagKey key) {
    const auto value = copy_of(table, [&](const TagTable& t) { return t.get_u32x2(key); });
    if (!value) return std::nullopt;
    return std::pair{std::get<0>(*value), std::get<1>(*value)};
}
inline std::optional<std::pair<float, float>> get_f32x2(const TagTable* table, TagKey key) {
    const auto value = copy_of(table, [&](const TagTable& t) { return t.get_f32x2(key); });
    if (!value) return std::nullopt;
    return std::pair{std::get<0>(*value), std::get<1>(*value)};
}

// A bool tag; false when absent or of another kind.
inline bool get_bool(const TagTable* table, TagKey key) {
    if (table == nullptr) return false;
    const auto found = table->find(key);
    if (found == table->end()) return false;
    // `get_if` gives null for a tag of another kind, so the value is read only once the kind is
    // known to be Bool.
    const auto* lazy = found->second.value.get_if<motilog::tags_impl::TagValueKind::Bool>();
    return lazy != nullptr && motilog::tags_impl::lazy_value_get(*lazy);
}

// Rounded to f32; beyond its range the result is the infinity of that sign.
inline float to_f32(double value) {
    // Converting a double beyond the float range is undefined behaviour in C++, so both ends are
    // caught before the cast; 1e39 becomes +infinity. NaN fails both comparisons and reaches the
    // cast, which keeps it NaN.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace vantorix_core::gyro_source::sony::detail
