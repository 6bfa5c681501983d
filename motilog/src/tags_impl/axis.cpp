/*
 * Forwards the tag model's axis remapping to the implementation in the enclosing motilog
 * namespace.
 */
#include "motilog/axis_orientation.hpp"
#include "motilog/tags_impl.hpp"

namespace motilog::tags_impl {

Vector3d apply_axis_orientation(const Vector3d& value, std::string_view orientation) {
    // The qualification matters: unqualified lookup would find this very function.
    return motilog::apply_axis_orientation(value, orientation);
}

}  // namespace motilog::tags_impl
