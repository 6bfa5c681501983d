/*
 * Lays an image out in one sentinel-filled buffer and describes it in a world record, whose data
 * pointer and signed row_bytes let row reach image row y by the same sum in both directions.
 */
#include "testhost/world.hpp"

#include <algorithm>

namespace testhost {

TestWorld::TestWorld(const WorldSpec& spec) : spec_(spec) {
    const auto stride = static_cast<std::size_t>(this->stride());
    memory_.assign(stride * static_cast<std::size_t>(spec.height), spec.sentinel);
    world_.world_flags = spec.flags;
    world_.width = spec.width;
    world_.height = spec.height;
    world_.extent_hint = {0, 0, spec.width, spec.height};
    if (spec.bottom_up) {
        // The pointer is the top row, which is the last one in memory.
        world_.row_bytes = -static_cast<std::int32_t>(stride);
        // Height 3 and stride 20 put the top row at byte 40; max keeps height 0 from giving a
        // negative offset.
        world_.data = memory_.data() + stride * static_cast<std::size_t>(std::max(spec.height - 1, 0));
    } else {
        world_.row_bytes = static_cast<std::int32_t>(stride);
        world_.data = memory_.data();
    }
}

std::uint8_t* TestWorld::row(std::int32_t y) {
    return static_cast<std::uint8_t*>(world_.data) + static_cast<std::ptrdiff_t>(y) * world_.row_bytes;
}

bool TestWorld::untouched() const {
    return std::all_of(memory_.begin(), memory_.end(), [&](std::uint8_t b) { return b == spec_.sentinel; });
}

}  // namespace testhost
