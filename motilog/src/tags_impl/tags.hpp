#pragma once
// One tag (`TagDescription`), the tags of one group (`TagTable`, by key) and of one sample
// (`GroupedTags`, by group). Both maps iterate in the order of their keys. Copies are deep:
// a copy of a read tag keeps its value, a copy of an unread one parses on its own.
#include "motilog/tags_impl/tag_keys.hpp"
#include "motilog/tags_impl/tag_value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace motilog::tags_impl {

struct TagDescription {
    TagGroup group;
    TagKey id;
    std::optional<std::uint32_t> native_id;  // the format's own number for the item, if it has one
    std::string description;                 // "Accelerometer unit", "Lens name", …
    TagValue value;

    // TagDescription { group: …, id: …, native_id: …, description: "…", value: TagValue(…) }
    void fmt_debug(std::string& out) const;
};

// X(lookup, value kind): the typed lookups of a table.
#define MOTILOG_TAG_LOOKUPS(X)                             \
    X(get_f64, f64)                                        \
    X(get_string, String)                                  \
    X(get_vec_vec_f32, Vec_Vec_f32)                        \
    X(get_u32, u32)                                        \
    X(get_json, Json)                                      \
    X(get_i16, i16)                                        \
    X(get_i32, i32)                                        \
    X(get_f32, f32)                                        \
    X(get_u32x2, u32x2)                                    \
    X(get_f32x2, f32x2)                                    \
    X(get_vec_quaternion_i16, Vec_Quaternioni16)           \
    X(get_vec_time_scalar_f64, Vec_TimeScalar_f64)         \
    X(get_vec_scalar, Vec_Scalar)                          \
    X(get_vec_vec_scalar, Vec_Vec_Scalar)                  \
    X(get_vec_vector3_i16, Vec_Vector3_i16)                \
    X(get_vec_time_vector3_i32, Vec_TimeVector3_i32)       \
    X(get_vec_f32, Vec_f32)                                \
    X(get_vec_time_quaternion_f64, Vec_TimeQuaternion_f64)

// The tags of one group of one sample, by key.
class TagTable : public std::map<TagKey, TagDescription> {
public:
    using std::map<TagKey, TagDescription>::map;

    // Each lookup finds the tag by key and, when it holds the lookup's kind, returns its
    // parsed value (parsing it now if this is the first read); nullptr when the tag is
    // missing or of another kind, which is then left unparsed. No conversion between kinds.
#define MOTILOG_TAG_LOOKUP_DECL(lookup, value_kind) \
    const tag_value_t<TagValueKind::value_kind>* lookup(TagKey key) const { return find_as<TagValueKind::value_kind>(key); }
    MOTILOG_TAG_LOOKUPS(MOTILOG_TAG_LOOKUP_DECL)
#undef MOTILOG_TAG_LOOKUP_DECL

private:
    template <TagValueKind K>
    const tag_value_t<K>* find_as(const TagKey& key) const {
        const auto found = find(key);
        if (found == end()) return nullptr;
        const auto* lazy = found->second.value.template get_if<K>();
        return lazy ? &lazy_value_get(*lazy) : nullptr;
    }
};

// The tags of one sample, by group.
using GroupedTags = std::map<TagGroup, TagTable>;

}  // namespace motilog::tags_impl
