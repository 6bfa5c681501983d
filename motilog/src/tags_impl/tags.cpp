/*
 * Appends a tag's debug text field by field to the caller's string, after whatever it already
 * holds.
 */
#include "motilog/tags_impl/tags.hpp"

namespace motilog::tags_impl {

void TagDescription::fmt_debug(std::string& out) const {
    out += "TagDescription { group: ";
    out += group.debug_text();
    out += ", id: ";
    out += id.debug_text();
    out += ", native_id: ";
    // Tests presence, not value: a stored 0 prints Some(0).
    out += native_id ? "Some(" + std::to_string(*native_id) + ")" : std::string("None");
    out += ", description: ";
    append_debug_text(out, description);
    out += ", value: ";
    value.fmt_debug(out);
    out += " }";
}

}  // namespace motilog::tags_impl
