#pragma once
// The tag model every telemetry reader fills: groups and keys, lazily parsed values of 76
// kinds with their text forms, insertion through the parse filters and typed lookups.
#include "motilog/imu_data.hpp"
#include "motilog/tags_impl/debug_text.hpp"
#include "motilog/tags_impl/lazy_value.hpp"
#include "motilog/tags_impl/tag_filter.hpp"
#include "motilog/tags_impl/tag_keys.hpp"
#include "motilog/tags_impl/tag_value.hpp"
#include "motilog/tags_impl/tags.hpp"
#include "motilog/tags_impl/value_types.hpp"

#include <string_view>

namespace motilog::tags_impl {

// `value` with its axes remapped by a three-letter orientation text such as "ZYx"; the
// one axis-letter rule of the system.
Vector3d apply_axis_orientation(const Vector3d& value, std::string_view orientation);

}  // namespace motilog::tags_impl
